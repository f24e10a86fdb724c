// The transfer queue on 127.0.0.1 beside lftp, against vsftpd over FTPS
// (session reuse required): the 2000-file tree (20 folders of 100 files of
// 4 KiB) up and down through the queue on 4 transfer connections beside
// lftp's mirror on one connection and on four (--parallel=4); and one 1 GiB
// file each way through the queue beside the walk of one connection (the
// path of a single file before the queue) and lftp's put and get. Each
// round goes into new empty targets, the clients in turn, and every copy is
// compared byte for byte with what was sent.
// Usage: queue_bench   (needs root for vsftpd; see run-queue)
#include "bench/transfers/bench_tools.h"
#include "bench/transfers/queue_press.h"
#include "bench/transfers/walk_press.h"
#include "fixtures/ftp_servers.h"
#include "fixtures/test_ca.h"
#include "remote/ftp_connect.h"
#include "transfers/download_walk.h"
#include "transfers/local_size.h"
#include "transfers/upload_walk.h"

#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <mutex>
#include <openssl/ssl.h>
#include <thread>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::remote;
using namespace kestrin::test;
using namespace kestrin::bench;

namespace {

// The fallback stands only for an unset variable. A set one is raised to at least 1, so "0" or
// text that isn't a number gives 1.
int env_int(const char *name, int fallback) {
    const char *v = std::getenv(name);
    return v ? std::max(1, std::atoi(v)) : fallback;
}

// What the rounds share: the server, one login for the queue and the walks, and lftp's settings
// for one and for four connections. The server is held by reference and has to outlive this
// object.
struct Bench {
    VsftpdServer &server;
    TransferLogin login;
    WalkPress walks;
    std::string lftp1, lftp4;
    // Only ever goes from true to false, in queue and check, and decides the exit status at the
    // end of run.
    bool all_same = true;

    explicit Bench(VsftpdServer &s) : server(s) {
        // lftp (GnuTLS) over TLS 1.3 against vsftpd has uploads broken off
        // ("426 Failure reading network stream") and retried; over TLS 1.2
        // it runs cleanly, so both clients use TLS 1.2.
        FtpOptions options;
        // The limit for the engine's side; lftp gets its own through ssl:priority in the settings
        // below. The two have to be changed together.
        options.tls_max_version = TLS1_2_VERSION;
        // Several connections may trace at once, so the mutex keeps lines whole. The file and the
        // mutex sit behind shared pointers because a std::function must be copyable, and its
        // copies then write to one file. A line holds the ms since t0, the thread and the text.
        if (const char *file = std::getenv("QUEUE_BENCH_TRACE")) {
            auto out = std::make_shared<std::ofstream>(file);
            auto mutex = std::make_shared<std::mutex>();
            const auto t0 = std::chrono::steady_clock::now();
            options.trace = [out, mutex, t0](const std::string &line) {
                std::lock_guard lock(*mutex);
                *out << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0)
                            .count()
                     << " " << std::this_thread::get_id() << " " << line << "\n";
            };
        }
        login = {
            {"127.0.0.1", static_cast<std::uint16_t>(s.port()), s.user(), s.password(), true}, {}, options};
        // The walks use this one session in all rounds, so their times hold no login, while each
        // lftp run logs in anew. run disconnects it at the end.
        connect(*walks.session, login.request, options);
        // Without lftp's cache each run asks the server for its listings again, and the low retry
        // limit keeps a failing transfer from passing as a slow one.
        const std::string common =
            "set ssl:ca-file " + (test_ca_dir() / "ca.pem").string() +
            "; set ftp:ssl-force true; set ftp:ssl-protect-data yes; set ssl:verify-certificate yes"
            "; set ssl:priority NORMAL:-VERS-TLS1.3; set ftp:list-options -a; set xfer:clobber yes"
            "; set net:max-retries 1; set cache:enable false";
        const std::string open =
            "; open -u " + s.user() + "," + s.password() + " ftp://127.0.0.1:" + std::to_string(s.port());
        // Both strings end with the open command, so the commands of a run can follow directly.
        // The limit of 5 below is one above the 4 parallel transfers that mirror is asked for.
        lftp1 = common + "; set net:connection-limit 1" + open;
        lftp4 = common + "; set net:connection-limit 5" + open;
    }
    double lftp(const std::string &settings, const std::string &commands) {
        return run_tool({"lftp", "-c", settings + "; " + commands});
    }
    // Gives back only the seconds. An incomplete run still counts in the medians but clears
    // all_same, so the benchmark ends with a failure.
    double queue(const std::function<void(TransferQueue &)> &press) {
        const QueuePressResult r = run_queue_press(login, 4, press);
        if (!r.complete)
            all_same = false;
        return r.seconds;
    }
    // A folder is compared as a tree, where a missing, differing or surplus file fails. A
    // difference is noted and the rounds go on.
    void check(const fs::path &sent, const fs::path &copy, bool folder) {
        if (!(folder ? same_tree(sent, copy) : same_file(sent, copy))) {
            std::fprintf(stderr, "  (%s differs from what was sent)\n", copy.c_str());
            all_same = false;
        }
    }
    fs::path remote(const std::string &folder) const { return server.root() / folder; }
    // Makes the folders directly on disk, not over FTP, and hands them over only once all of them
    // exist.
    void fresh_remote(std::initializer_list<std::string> folders) {
        for (const auto &f : folders)
            fs::create_directories(remote(f));
        server.hand_over_files();
    }
};

// Each round uploads the tree with the three clients, checks the copies, downloads with all three
// and checks again. The checks lie outside the measured calls. In the names, u and d stand for up
// and down, and l4 for lftp with four transfers.
void tree_rounds(Bench &b, const fs::path &tree, int rounds) {
    std::vector<double> qu, lu, l4u, qd, ld, l4d;
    TempDir local;
    for (int r = 0; r < rounds; ++r) {
        const std::string n = std::to_string(r), q = "queue" + n, l = "lftp" + n, l4 = "lftp4_" + n;
        b.fresh_remote({q, l, l4});
        qu.push_back(
            b.queue([&](TransferQueue &queue) { queue.add_upload({tree}, UploadKind::upload, "/" + q); }));
        lu.push_back(
            b.lftp(b.lftp1, "mirror -R --no-perms --parallel=1 " + tree.string() + " /" + l + "/tree"));
        l4u.push_back(
            b.lftp(b.lftp4, "mirror -R --no-perms --parallel=4 " + tree.string() + " /" + l4 + "/tree"));
        // The uploads have added files since fresh_remote, so the handing over is repeated before
        // they are read.
        b.server.hand_over_files();
        b.check(tree, b.remote(q) / "tree", true);
        b.check(tree, b.remote(l) / "tree", true);
        b.check(tree, b.remote(l4) / "tree", true);
        const fs::path dq = local / q, dl = local / l, dl4 = local / l4;
        // All three clients download the copy the queue uploaded, so they read the same files on
        // the server.
        qd.push_back(b.queue([&](TransferQueue &queue) {
            queue.add_download({{"tree", true}}, "/" + q, dq);
        }));
        ld.push_back(
            b.lftp(b.lftp1, "mirror --no-perms --parallel=1 /" + q + "/tree " + (dl / "tree").string()));
        l4d.push_back(
            b.lftp(b.lftp4, "mirror --no-perms --parallel=4 /" + q + "/tree " + (dl4 / "tree").string()));
        b.check(tree, dq / "tree", true);
        b.check(tree, dl / "tree", true);
        b.check(tree, dl4 / "tree", true);
        // Both sides are cleared after each round, so disk use doesn't grow with the number of
        // rounds.
        for (const auto &f : {q, l, l4})
            fs::remove_all(b.remote(f));
        for (const auto &f : {dq, dl, dl4})
            fs::remove_all(f);
    }
    std::printf("tree-up kestrin=%.2f lftp=%.2f lftp4=%.2f\n", median(qu), median(lu), median(l4u));
    std::printf("tree-down kestrin=%.2f lftp=%.2f lftp4=%.2f\n", median(qd), median(ld), median(l4d));
    std::printf(
        "  queue on 4 connections: up %.2f of lftp, %.2f of lftp --parallel=4; "
        "down %.2f of lftp, %.2f of lftp --parallel=4\n",
        median(qu) / median(lu), median(qu) / median(l4u), median(qd) / median(ld), median(qd) / median(l4d));
}

// Like tree_rounds, but for a single file and with the walk of one connection in place of lftp's
// four.
void big_rounds(Bench &b, const fs::path &file, int rounds) {
    std::vector<double> qu, wu, lu, qd, wd, ld;
    TempDir local;
    const std::string name = file.filename().string();
    for (int r = 0; r < rounds; ++r) {
        const std::string n = std::to_string(r), q = "bq" + n, w = "bw" + n, l = "bl" + n;
        b.fresh_remote({q, w, l});
        qu.push_back(
            b.queue([&](TransferQueue &queue) { queue.add_upload({file}, UploadKind::upload, "/" + q); }));
        wu.push_back(b.walks.up(file, "/" + w));
        lu.push_back(b.lftp(b.lftp1, "put " + file.string() + " -o /" + l + "/" + name));
        b.server.hand_over_files();
        for (const auto &f : {q, w, l})
            b.check(file, b.remote(f) / name, false);
        // The queue's copy stays for now, as the three downloads below read it; it goes at the end
        // of the round.
        for (const auto &f : {w, l})
            fs::remove_all(b.remote(f));
        const fs::path dq = local / q, dw = local / w, dl = local / l;
        // lftp's get writes to a path inside its folder, so the folder has to exist; the other two
        // get theirs in the same way.
        for (const auto &f : {dq, dw, dl})
            fs::create_directories(f);
        qd.push_back(b.queue([&](TransferQueue &queue) {
            queue.add_download({{name, false}}, "/" + q, dq);
        }));
        wd.push_back(b.walks.down("/" + q, {name, false}, dw));
        ld.push_back(b.lftp(b.lftp1, "get /" + q + "/" + name + " -o " + (dl / name).string()));
        for (const auto &f : {dq, dw, dl}) {
            b.check(file, f / name, false);
            fs::remove_all(f);
        }
        fs::remove_all(b.remote(q));
    }
    const double mib = static_cast<double>(fs::file_size(file)) / 1048576.0;
    // 1024 MiB in 4 s prints 256 MiB/s. The last column compares times, so below 1 the queue beats
    // the walk.
    auto row = [&](const char *dir, double q, double w, double l) {
        std::printf(
            "%.0f MiB file %-4s queue %6.2f s (%6.1f MiB/s) | walk of one connection %6.2f s (%6.1f MiB/s) "
            "| lftp %6.2f s (%6.1f MiB/s) | queue/walk %.2f\n",
            mib, dir, q, mib / q, w, mib / w, l, mib / l, q / w);
    };
    row("up", median(qu), median(wu), median(lu));
    row("down", median(qd), median(wd), median(ld));
}

int run() {
    if (!VsftpdServer::unavailable_reason().empty()) {
        std::printf("skipped: %s\n", VsftpdServer::unavailable_reason().c_str());
        return 0;
    }
    // Line buffering shows each result at once even when stdout is a pipe or a file. setvbuf has
    // to come before the first output to the stream, which holds here because the skip above
    // returns.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    trust_test_ca();
    VsftpdServer server;
    // Logs in while it is built, so the trust in the test CA and the server have to be there
    // first. Declared after the server, it is also destroyed before it.
    Bench bench(server);
    TempDir src;
    const int per_folder = env_int("QUEUE_BENCH_PER_FOLDER", 100);
    const int rounds = env_int("QUEUE_BENCH_ROUNDS", 3);
    std::printf(
        "The transfer queue on 4 connections against vsftpd FTPS on 127.0.0.1 "
        "(medians of %d rounds, clients in turn)\n",
        rounds);
    const fs::path tree = src / "tree";
    // Each file has its own seed, such as 3007 for file 7 of folder 3, so files mixed up with one
    // another fail the comparison. Seeds stay distinct up to 1000 files a folder.
    for (int d = 0; d < 20; ++d) {
        fs::create_directories(tree / ("d" + std::to_string(d)));
        for (int f = 0; f < per_folder; ++f)
            fill(tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".bin"), 4096,
                 static_cast<unsigned>(d * 1000 + f));
    }
    std::printf("%d files of 4 KiB in 20 folders\n", 20 * per_folder);
    tree_rounds(bench, tree, rounds);
    // Any value skips the big file, even "0" or an empty one.
    if (std::getenv("QUEUE_BENCH_NO_BIG") == nullptr) {
        const fs::path big = src / "big.bin";
        {
            // Written in pieces of 4 MiB, each unlike the others.
            const std::uint64_t size = static_cast<std::uint64_t>(env_int("QUEUE_BENCH_BIG_MIB", 1024)) << 20;
            // Closed at the end of this block, so all bytes are written out before big_rounds
            // reads the file.
            std::ofstream out(big, std::ios::binary);
            std::mt19937_64 gen(7);
            std::vector<std::uint64_t> words(512 * 1024);
            // The buffer holds 512 * 1024 words of 8 bytes, 4 MiB, and the last piece is cut to
            // fit: 10 MiB is written as 4, 4 and 2.
            for (std::uint64_t written = 0; written < size; written += 4 << 20) {
                for (auto &w : words)
                    w = gen();
                out.write(reinterpret_cast<const char *>(words.data()),
                          static_cast<std::streamsize>(std::min<std::uint64_t>(4 << 20, size - written)));
            }
        }
        big_rounds(bench, big, env_int("QUEUE_BENCH_BIG_ROUNDS", 2));
    }
    disconnect(*bench.walks.session);
    if (!bench.all_same)
        std::printf("NOT every copy is complete and the same as what was sent (see stderr)\n");
    // A wrong or incomplete copy makes the exit status 1, so a caller needn't read the output to
    // notice it.
    return bench.all_same ? 0 : 1;
}

}  // namespace

// Turns an exception from the setup or a round into one line on stderr and status 1. Catching it
// also makes sure the stack is unwound, so the server and the temporary folders are destroyed.
int main() {
    try {
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "queue_bench: %s\n", e.what());
        return 1;
    }
}
