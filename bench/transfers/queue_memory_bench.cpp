// What a queue of 100 000 files adds to the process: a tree of 1000 folders
// of 100 empty files uploaded through the transfer queue on 4 connections
// to vsftpd (FTPS) on 127.0.0.1, its rows kept once done (as they stay
// until Clear Finished), then handed to the queue's list model as the
// window hands them. The heap in use (glibc's own count, every thread's
// arena) before the press, with the engine's rows, and with the list's
// copies too; beside it what the files' names alone take, and the resident
// size after the free memory has gone back to the system.
// Usage: queue_memory_bench [FILES]   (needs root for vsftpd; see run-queue-memory)
#include "bench/transfers/queue_press.h"
#include "fixtures/ftp_servers.h"
#include "fixtures/test_ca.h"
#include "transfers/ui/transfer_queue_model.h"

#include <QCoreApplication>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <malloc.h>
#include <openssl/ssl.h>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::remote;
using namespace kestrin::test;

namespace {

double heap_mib() {
    const struct mallinfo2 m = mallinfo2();
    return static_cast<double>(m.uordblks + m.hblkhd) / 1048576.0;
}

double resident_mib() {
    malloc_trim(0);
    std::ifstream statm("/proc/self/statm");
    long pages = 0, resident = 0;
    statm >> pages >> resident;
    return static_cast<double>(resident) * 4096.0 / 1048576.0;
}

}  // namespace

int main(int argc, char **argv) {
    if (!VsftpdServer::unavailable_reason().empty()) {
        std::printf("skipped: %s\n", VsftpdServer::unavailable_reason().c_str());
        return 0;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QCoreApplication app(argc, argv);
    const int files = argc > 1 ? std::max(100, std::atoi(argv[1])) : 100000;
    const int folders = files / 100;
    trust_test_ca();
    VsftpdServer server;
    TempDir src;
    const fs::path tree = src / "site";
    std::size_t name_bytes = 0;
    for (int d = 0; d < folders; ++d) {
        const fs::path folder = tree / ("folder-" + std::to_string(d));
        fs::create_directories(folder);
        for (int f = 0; f < 100; ++f) {
            const std::string name = "page-" + std::to_string(f) + ".html";
            std::ofstream(folder / name);
            name_bytes += name.size();
        }
    }
    fs::create_directories(server.root() / "queue");
    server.hand_over_files();
    FtpOptions options;
    options.tls_max_version = TLS1_2_VERSION;
    const TransferLogin login{
        {"127.0.0.1", static_cast<std::uint16_t>(server.port()), server.user(), server.password(), true},
        {},
        options};

    auto queue = bench::make_bench_queue(login, 4);
    const double rss_before = resident_mib();
    const double before = heap_mib();
    const auto start = std::chrono::steady_clock::now();
    queue->add_upload({tree}, UploadKind::upload, "/queue");
    const bool idle = queue->wait_until_idle(std::chrono::minutes(20));
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    const double engine = heap_mib();
    TransferQueueModel model;
    QueueChanges changes = queue->take_changes();
    model.apply_changes(std::move(changes.changed));
    changes = {};
    const double with_list = heap_mib();
    const double rss_after = resident_mib();
    const bench::QueuePressResult rows = bench::count_rows(*queue);

    std::printf("a queue of %zu files (%d folders) uploaded on %d connections in %.1f s, %zu done%s\n",
                rows.rows, folders, rows.connections, seconds, rows.done,
                idle ? "" : " (not idle at the limit)");
    std::printf(
        "  heap in use: engine's rows %.1f MiB (%.0f bytes a row), list model's copies %.1f MiB "
        "(%.0f bytes a row), together %.1f MiB of the 50 MiB allowed\n",
        engine - before, (engine - before) * 1048576.0 / static_cast<double>(rows.rows), with_list - engine,
        (with_list - engine) * 1048576.0 / static_cast<double>(rows.rows), with_list - before);
    std::printf("  the files' names alone: %.1f MiB; resident size %.1f MiB before, %.1f MiB after\n",
                static_cast<double>(name_bytes) / 1048576.0, rss_before, rss_after);
    return idle && rows.complete && static_cast<int>(rows.rows) == files ? 0 : 1;
}
