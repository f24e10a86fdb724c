// The upload and download walks, as a user runs them, beside lftp's mirror
// over the same FTPS server (vsftpd, session reuse required), one
// connection each, each round into a new empty target, the clients in turn.
// Also the size sum before an upload beside du -sb.
#include "bench/transfers/bench_tools.h"
#include "bench/transfers/walk_press.h"
#include "fixtures/ftp_servers.h"
#include "fixtures/test_ca.h"
#include "remote/ftp_connect.h"
#include "transfers/download_walk.h"
#include "transfers/local_size.h"
#include "transfers/upload_walk.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <fcntl.h>
#include <openssl/ssl.h>
#include "transfers/local_files.h"
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::remote;
using namespace kestrin::test;
using namespace kestrin::bench;

namespace {

// Directories and other special entries count as 0, so only the files a walk had to carry are
// compared. A missing `dir` makes the iterator throw, which ends the run through the catch in
// main().
std::size_t count_files(const fs::path &dir) {
    std::size_t n = 0;
    for (const auto &e : fs::recursive_directory_iterator(dir))
        n += e.is_regular_file() ? 1 : 0;
    return n;
}

// One server, one engine session and one lftp command prefix, shared by the rounds. The session
// opened in the constructor serves each engine walk, while each lftp call is a new process that
// logs in again within its measured time. The server is held by reference and must outlive this
// object.
struct Bench {
    VsftpdServer &server;
    WalkPress walks;
    std::string lftp_settings;
    // TRANSFER_BENCH_ENGINE_ONLY: the engine's rounds without lftp's, for
    // looping the walks faster while hunting a rare failure.
    const bool with_lftp = std::getenv("TRANSFER_BENCH_ENGINE_ONLY") == nullptr;

    explicit Bench(VsftpdServer &s) : server(s) {
        // lftp (GnuTLS) over TLS 1.3 against vsftpd has every upload longer
        // than a block broken off ("426 Failure reading network stream")
        // and retried after its reconnect delay; over TLS 1.2 it runs
        // cleanly, so both clients use TLS 1.2.
        FtpOptions options;
        options.tls_max_version = TLS1_2_VERSION;
        // The callback shares ownership of the stream, so the trace file stays open as long as a
        // copy of the options exists. Times count from just before the login.
        if (const char *file = std::getenv("TRANSFER_BENCH_TRACE")) {
            // Time-stamped command and reply lines, for finding where time goes.
            auto out = std::make_shared<std::ofstream>(file);
            const auto t0 = std::chrono::steady_clock::now();
            options.trace = [out, t0](const std::string &line) {
                *out << std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count()
                     << " " << line << "\n";
            };
        }
        connect(*walks.session,
                {"127.0.0.1", static_cast<std::uint16_t>(s.port()), s.user(), s.password(), true}, options);
        const char *debug = std::getenv("TRANSFER_BENCH_LFTP_DEBUG");
        // The debug command comes first so that it also covers the login, and the settings come
        // before `open` so that they hold for that connection. The string ends in `open`, so a
        // caller appends "; " and its mirror command.
        lftp_settings = (debug ? "debug -t -o " + std::string(debug) + " 9; " : std::string()) + "set ssl:ca-file " + (test_ca_dir() / "ca.pem").string() +
                        "; set ftp:ssl-force true; set ftp:ssl-protect-data yes; set ssl:verify-certificate yes"
                        "; set ssl:priority NORMAL:-VERS-TLS1.3; set net:connection-limit 1; set ftp:list-options -a; set xfer:clobber yes"
                        "; open -u " + s.user() + "," + s.password() + " ftp://127.0.0.1:" + std::to_string(s.port());
    }
    double engine_up(const fs::path &tree, const std::string &target) { return walks.up(tree, target); }
    double engine_down(const std::string &remote_parent, const std::string &name, const fs::path &into) {
        return walks.down(remote_parent, {name, true}, into);
    }
    // mirror takes the destination folder itself, so the tree's own name is appended to land where
    // the engine puts it, under `target`. The paths go into lftp's command line unquoted and must
    // hold no spaces or semicolons.
    double lftp_up(const fs::path &tree, const std::string &target) {
        return run_tool({"lftp", "-c", lftp_settings + "; mirror -R --no-perms --parallel=1 " + tree.string() + " " +
                                           target + "/" + tree.filename().string()});
    }
    double lftp_down(const std::string &remote, const fs::path &into) {
        return run_tool({"lftp", "-c", lftp_settings + "; mirror --no-perms --parallel=1 " + remote + " " +
                                           into.string()});
    }

    // Rounds in turn, each into new empty targets on both sides.
    void compare(const char *what, const fs::path &tree, int rounds, double bytes) {
        // Seconds per round. The two lftp series stay empty without lftp, which row() takes as its
        // sign to print the engine alone.
        std::vector<double> up_e, up_l, down_e, down_l;
        TempDir local;
        const std::string name = tree.filename().string();
        for (int r = 0; r < rounds; ++r) {
            // The leading slash is for the server's view. On the local side substr(1) drops it,
            // since joining an absolute path with `/` would discard server.root().
            const std::string re = "/engine_r" + std::to_string(r), rl = "/lftp_r" + std::to_string(r);
            fs::create_directories(server.root() / re.substr(1));
            fs::create_directories(server.root() / rl.substr(1));
            // Needed after the folders are made here and before the uploads write into them.
            server.hand_over_files();
            up_e.push_back(engine_up(tree, re));
            if (with_lftp)
                up_l.push_back(lftp_up(tree, rl));
            const fs::path de = local / ("engine_r" + std::to_string(r)), dl = local / ("lftp_r" + std::to_string(r));
            fs::create_directories(de);
            fs::create_directories(dl);
            down_e.push_back(engine_down(re, name, de));
            // lftp fetches the engine's upload, not its own, so both downloads read the same
            // remote files.
            if (with_lftp)
                down_l.push_back(lftp_down(re + "/" + name, dl / name));
            // Only the number of files is checked, not their bytes. A difference is reported on
            // stderr, and the round's times still enter the medians.
            const std::size_t expected = count_files(tree);
            if (count_files(server.root() / re.substr(1)) != expected || count_files(de) != expected ||
                (with_lftp && (count_files(server.root() / rl.substr(1)) != expected || count_files(dl) != expected)))
                std::fprintf(stderr, "  (round %d: file counts differ: engine up %zu, lftp up %zu, engine down %zu, lftp down %zu of %zu)\n",
                             r, count_files(server.root() / re.substr(1)), count_files(server.root() / rl.substr(1)),
                             count_files(de), count_files(dl), expected);
            // Each round leaves up to four copies of the tree, nearly 4 GiB for the big files, so
            // they go before the next round.
            fs::remove_all(server.root() / re.substr(1));
            fs::remove_all(server.root() / rl.substr(1));
            fs::remove_all(de);
            fs::remove_all(dl);
        }
        const double mib = bytes / (1024.0 * 1024.0);
        auto row = [&](const char *label, const char *dir, const std::vector<double> &e, const std::vector<double> &l) {
            if (l.empty()) {
                std::printf("%-26s %-5s engine %7.2f s (%7.1f MiB/s)\n", label, dir, median(e), mib / median(e));
                return;
            }
            // A ratio below 1 means the engine was faster: medians of 3 s and 4 s print 0.75.
            std::printf("%-26s %-5s engine %7.2f s (%7.1f MiB/s) | lftp mirror %7.2f s (%7.1f MiB/s) | time ratio %.2f\n",
                        label, dir, median(e), mib / median(e), median(l), mib / median(l), median(e) / median(l));
        };
        row(what, "up", up_e, up_l);
        row("", "down", down_e, down_l);
    }
};

}  // namespace

int run() {
    if (!VsftpdServer::unavailable_reason().empty()) {
        std::printf("skipped: %s\n", VsftpdServer::unavailable_reason().c_str());
        return 0;
    }
    // Line buffering shows each result as it is ready, also when the output goes to a pipe or
    // file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    trust_test_ca();
    // Only the variable's presence counts, so even TRANSFER_BENCH_QUICK=0 selects the quick sizes.
    const bool quick = std::getenv("TRANSFER_BENCH_QUICK") != nullptr;
    VsftpdServer server;
    Bench bench(server);
    TempDir src;
    std::printf("Transfers over one FTPS connection against vsftpd (medians of rounds, clients in turn)\n");

    {
        const int folders = 20, per_folder = quick ? 10 : 100;
        const fs::path tree = src / "many";
        for (int d = 0; d < folders; ++d) {
            fs::create_directories(tree / ("d" + std::to_string(d)));
            // The last argument differs for every file, as `f` stays below 1000: folder 3, file 7
            // gives 3007.
            for (int f = 0; f < per_folder; ++f)
                fill(tree / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"), 4096, d * 1000 + f);
        }
        char what[64];
        std::snprintf(what, sizeof what, "%d x 4 KiB, %d folders", folders * per_folder, folders);
        // A set value wins over quick mode, for this tree only. Text that is not a number reads as
        // 0 and is raised to 1 round.
        const char *rounds = std::getenv("TRANSFER_BENCH_ROUNDS");
        bench.compare(what, tree, rounds ? std::max(1, std::atoi(rounds)) : quick ? 1 : 5, folders * per_folder * 4096.0);
        if (std::getenv("TRANSFER_BENCH_ONLY_SMALL"))
            return 0;
        fs::remove_all(tree);
    }
    {
        const int files = quick ? 5 : 1000;
        const std::size_t size = 1024 * 1024 + 512;
        const fs::path tree = src / "big";
        for (int i = 0; i < files; ++i) {
            // A hundred files to a folder: the 1000 files fill part0 to part9.
            const fs::path folder = tree / ("part" + std::to_string(i / 100));
            fs::create_directories(folder);
            fill(folder / ("chunk" + std::to_string(i) + ".bin"), size, i);
        }
        char what[64];
        std::snprintf(what, sizeof what, "%d x 1 MiB (%.2f GiB)", files, files * size / 1073741824.0);
        bench.compare(what, tree, quick ? 1 : 2, static_cast<double>(files) * size);
        fs::remove_all(tree);
    }
    {
        const int files = quick ? 10000 : 100000;
        const fs::path tree = src / "sizes";
        for (int i = 0; i < files; ++i) {
            const fs::path folder = tree / ("d" + std::to_string(i / 1000));
            if (i % 1000 == 0)
                fs::create_directories(folder);
            // Sizes run from 0 to 96 bytes, so files 0, 97, 194 and so on are empty. The temporary
            // stream closes at the end of the statement, so the data is written out before the
            // timing starts.
            std::ofstream(folder / ("f" + std::to_string(i)), std::ios::binary) << std::string(i % 97, 'x');
        }
        std::vector<double> ours, du;
        std::uint64_t total = 0;
        for (int r = 0; r < 5; ++r) {
            // Each round overwrites `total`, so the last sum is printed. It is not checked against
            // du, whose -b figure also counts the folders' own sizes; du's time includes starting
            // the process.
            ours.push_back(wall_of([&] { total = _local_total_size(tree); }));
            du.push_back(run_tool({"du", "-sb", tree.string()}));
        }
        std::printf("_local_total_size of %d files: %.3f s (%llu bytes) | du -sb %.3f s | time ratio %.2f\n", files,
                    median(ours), static_cast<unsigned long long>(total), median(du), median(ours) / median(du));
    }
    disconnect(*bench.walks.session);
    return 0;
}

// Catching here also guarantees that the stack unwinds, so the destructors of the server and the
// temporary folders run before the exit with 1.
int main() {
    // A failure that the walks do not report (the connection lost between
    // rounds) ends the run with its reason.
    try {
        return run();
    } catch (const std::exception &e) {
        std::fprintf(stderr, "transfer_bench: %s\n", e.what());
        return 1;
    }
}
