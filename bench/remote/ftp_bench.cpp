// Figures for the FTP engine beside curl and lftp, each run in the same
// process against the same local servers (vsftpd, pyftpdlib).
#include "fixtures/ftp_servers.h"
#include "fixtures/test_ca.h"
#include "remote/ftp_connect.h"
#include "remote/remote_rows.h"
#include "transfers/local_files.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrin::remote;
using namespace kestrin::test;

namespace {

struct Figures {
    double wall = 0;  // seconds
    double cpu = 0;   // user + system seconds of the client
};

// A timeval of 2 s and 500000 µs gives 2.5.
double seconds(const timeval &t) { return static_cast<double>(t.tv_sec) + t.tv_usec / 1e6; }

// RUSAGE_SELF counts all threads of this process since it began, so the CPU time is the difference
// of two readings around the work. The clock is read inside them, which keeps getrusage out of the
// wall time.
Figures measure_engine(const std::function<void()> &work) {
    rusage before{}, after{};
    getrusage(RUSAGE_SELF, &before);
    auto start = std::chrono::steady_clock::now();
    work();
    auto end = std::chrono::steady_clock::now();
    getrusage(RUSAGE_SELF, &after);
    return {std::chrono::duration<double>(end - start).count(),
            seconds(after.ru_utime) - seconds(before.ru_utime) + seconds(after.ru_stime) - seconds(before.ru_stime)};
}

// Runs the peer as a child process. wait4 hands back the usage of that child alone, so nothing is
// subtracted here as in measure_engine. The wall time spans fork to exit and so holds the tool's
// start and login too, while the engine is measured on a connection already open.
Figures measure_tool(const std::vector<std::string> &argv) {
    // These pointers lead into the strings of argv, which must stay unchanged until execvp has
    // run.
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    // execvp finds the end of the arguments by this null pointer.
    args.push_back(nullptr);
    auto start = std::chrono::steady_clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execvp(args[0], args.data());
        // Reached only if execvp failed. _exit skips the exit handlers and the stdio buffers
        // copied from the parent, which exit would flush a second time; 127 is what a shell gives
        // for a command not found.
        _exit(127);
    }
    int status = 0;
    rusage usage{};
    wait4(pid, &status, 0, &usage);
    auto end = std::chrono::steady_clock::now();
    // A failed tool is only reported: its figures are still returned and printed, so a row is
    // worth reading only without such a line.
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "  (%s exited with status %d)\n", args[0], WEXITSTATUS(status));
    return {std::chrono::duration<double>(end - start).count(),
            seconds(usage.ru_utime) + seconds(usage.ru_stime)};
}

// The peak since the process began, in KiB on Linux. It never falls, so a growth between two
// readings shows that the work between them needed more memory than anything before it.
long max_rss_kib() {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_maxrss;
}

// Writes whole blocks of 8192 words, 64 KiB each, so the size is rounded up to a multiple of that:
// 1 GiB is exactly 16384 blocks, while 100 000 bytes would become 131 072. The fixed seed gives
// the same bytes in each run.
void make_random_file(const fs::path &file, std::uint64_t size) {
    std::ofstream out(file, std::ios::binary);
    std::mt19937_64 gen(42);
    std::vector<std::uint64_t> block(8192);
    for (std::uint64_t done = 0; done < size; done += block.size() * 8) {
        for (auto &w : block)
            w = gen();
        out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(block.size() * 8));
    }
}

struct Login {
    int port;
    std::string user, password;
};

std::shared_ptr<FtpConnection> engine_connect(const Login &l, bool ftps) {
    auto session = FtpSession::create();
    return connect(*session, {"127.0.0.1", static_cast<std::uint16_t>(l.port), l.user, l.password, ftps}).connection;
}

// The arguments common to curl's runs; the caller adds the transfer and the URL. -s hides the
// progress meter and -S keeps the error messages. --ssl-reqd makes curl fail where it can't get
// TLS, so an FTPS row can't hold a plain transfer.
std::vector<std::string> curl_base(const Login &l, bool ftps) {
    std::vector<std::string> a = {"curl", "-s", "-S", "--user", l.user + ":" + l.password};
    if (ftps) {
        a.push_back("--ssl-reqd");
        a.push_back("--cacert");
        a.push_back((test_ca_dir() / "ca.pem").string());
    }
    return a;
}

// Both clients moved the same bytes, so the throughput ratio comes down to peer time over engine
// time: 2 s against 3 s prints 1.50, and above 1 the engine is faster. The CPU ratio runs the
// other way, below 1 meaning less CPU for the engine; it prints 0 where the peer's time is 0.
void print_row(const char *what, double bytes, const Figures &engine, const Figures &peer, const char *peer_name) {
    double mib = bytes / (1024.0 * 1024.0);
    std::printf("%-22s engine %8.1f MiB/s  cpu %6.2f s | %-5s %8.1f MiB/s  cpu %6.2f s | throughput ratio %.2f, cpu ratio %.2f\n",
                what, mib / engine.wall, engine.cpu, peer_name, mib / peer.wall, peer.cpu,
                (mib / engine.wall) / (mib / peer.wall), peer.cpu > 0 ? engine.cpu / peer.cpu : 0.0);
}

// lftp's settings for one run against the local server: FTPS as the engine
// uses it (verified, data protected), one connection.
std::string lftp_settings(const Login &l, bool ftps) {
    // The string ends with the open command, so a caller appends "; " and its transfer commands.
    // The plain case forbids TLS outright, as lftp would otherwise use it where the server offers
    // it.
    std::string s = ftps ? "set ssl:ca-file " + (test_ca_dir() / "ca.pem").string() +
                               "; set ftp:ssl-force yes; set ftp:ssl-protect-data yes; set ssl:verify-certificate yes"
                         : "set ftp:ssl-allow no";
    return s + "; set net:connection-limit 1; set cmd:parallel 1; set xfer:clobber yes; open -u " + l.user + "," +
           l.password + " ftp://127.0.0.1:" + std::to_string(l.port);
}

// Moves the same file both ways, first plain and then over FTPS, with the engine, curl and lftp
// one after the other. Each copy is removed before the next transfer starts, so no more than the
// source and one copy take up disk space.
void big_transfers(VsftpdServer &server) {
    const std::uint64_t size = 1024ull * 1024 * 1024;
    // Lies in the server's root, so this one file is read locally for the uploads and fetched as
    // /source.bin for the downloads.
    const fs::path source = server.root() / "source.bin";
    make_random_file(source, size);
    server.hand_over_files();
    TempDir local;
    Login login{server.port(), server.user(), server.password()};
    std::printf("1 GiB over loopback against vsftpd (engine peak RSS before: %ld KiB)\n", max_rss_kib());
    for (bool ftps : {false, true}) {
        // Logging in happens outside the measured work, and this connection serves both the upload
        // and the download of its mode.
        auto ftp = engine_connect(login, ftps);
        // The upload reads its file as the transfer walk does.
        Figures up = measure_engine([&] {
            kestrin::LocalSourceFile file(source, kestrin::LocalSourceFile::Links::refuse);
            std::istream in(&file);
            ftp->stor("up_engine.bin", in);
        });
        fs::remove(server.root() / "up_engine.bin");
        auto curl_up = curl_base(login, ftps);
        curl_up.insert(curl_up.end(), {"-T", source.string(), "ftp://127.0.0.1:" + std::to_string(login.port) + "/up_curl.bin"});
        Figures peer_up = measure_tool(curl_up);
        fs::remove(server.root() / "up_curl.bin");
        print_row(ftps ? "upload FTPS" : "upload plain", static_cast<double>(size), up, peer_up, "curl");
        Figures lftp_up = measure_tool({"lftp", "-c", lftp_settings(login, ftps) + "; put " + source.string() +
                                                         " -o /up_lftp.bin"});
        fs::remove(server.root() / "up_lftp.bin");
        print_row(ftps ? "upload FTPS" : "upload plain", static_cast<double>(size), up, lftp_up, "lftp");

        // The output stream is made and destroyed inside the measured work, so its last flush and
        // its closing count as part of the download.
        Figures down = measure_engine([&] {
            std::ofstream out(local / "down_engine.bin", std::ios::binary);
            ftp->retr("source.bin", [&](std::string_view b) { out.write(b.data(), static_cast<std::streamsize>(b.size())); });
        });
        fs::remove(local / "down_engine.bin");
        auto curl_down = curl_base(login, ftps);
        curl_down.insert(curl_down.end(), {"-o", (local / "down_curl.bin").string(),
                                           "ftp://127.0.0.1:" + std::to_string(login.port) + "/source.bin"});
        Figures peer_down = measure_tool(curl_down);
        fs::remove(local / "down_curl.bin");
        print_row(ftps ? "download FTPS" : "download plain", static_cast<double>(size), down, peer_down, "curl");
        Figures lftp_down = measure_tool({"lftp", "-c", lftp_settings(login, ftps) + "; get /source.bin -o " +
                                                           (local / "down_lftp.bin").string()});
        fs::remove(local / "down_lftp.bin");
        print_row(ftps ? "download FTPS" : "download plain", static_cast<double>(size), down, lftp_down, "lftp");
        quit_quietly(ftp);
    }
    std::printf("engine peak RSS after the 1 GiB transfers: %ld KiB\n\n", max_rss_kib());
    // The server lives on for many_files, so the 1 GiB is given back now.
    fs::remove(source);
}

// Takes its own copy to sort. An even count gives the upper of the two middle values, so 1, 2, 3,
// 4 yields 3; an empty list gives 0.
double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

// Per-file times on a shared machine drift with its load by a factor of two
// or more within a minute, so the files are moved in rounds, each client in
// turn, and each direction's figure is the median of its rounds beside the
// total.
void many_files(VsftpdServer &server) {
    // FTP_BENCH_FILE_COUNT makes the run shorter while iterating.
    const char *count_env = std::getenv("FTP_BENCH_FILE_COUNT");
    // Zero, a negative number or text that isn't a number falls back to 2000.
    const int count = count_env && std::atoi(count_env) > 0 ? std::atoi(count_env) : 2000;
    // The default of 2000 files makes 5 rounds of 400. Below 500 there is one round, whose median
    // is then just its own figure. The division drops a remainder: 2003 files still move 2000.
    const int rounds = count >= 500 ? 5 : 1;
    const int per_round = count / rounds;
    TempDir local;
    std::string content(4096, 'k');
    auto name_of = [](int i) { return "f" + std::to_string(i) + ".txt"; };
    auto round_dir = [](int r) { return "r" + std::to_string(r); };
    // All folders and source files exist before the first measurement, so making them costs
    // neither client anything. File numbers run on across rounds: with 400 a round, r1 begins at
    // f400.txt.
    for (int r = 0; r < rounds; ++r) {
        fs::create_directories(local / "up" / round_dir(r));
        fs::create_directories(local / "down_lftp" / round_dir(r));
        fs::create_directories(server.root() / "engine" / round_dir(r));
        fs::create_directories(server.root() / "lftp" / round_dir(r));
        for (int i = r * per_round; i < (r + 1) * per_round; ++i)
            std::ofstream(local / "up" / round_dir(r) / name_of(i), std::ios::binary) << content;
    }
    // One folder serves the engine's downloads of all rounds, as no file name comes up twice.
    fs::create_directories(local / "down_engine");
    server.hand_over_files();
    Login login{server.port(), server.user(), server.password()};

    const std::string settings = lftp_settings(login, true);
    auto ftp = engine_connect(login, true);
    Figures store, fetch, lftp_store, lftp_fetch;
    std::vector<double> store_ms, fetch_ms, lftp_store_ms, lftp_fetch_ms;
    // Adds a round to the totals and keeps its time per file in ms: 2 s for 400 files is 5 ms. For
    // lftp this spreads its start and login over the files of the round.
    auto add = [&](Figures &total, std::vector<double> &per_file, const Figures &round) {
        total.wall += round.wall;
        total.cpu += round.cpu;
        per_file.push_back(round.wall * 1000 / per_round);
    };
    // Within a round the engine stores, lftp stores, the engine fetches, lftp fetches. Each client
    // fetches what it has just stored itself, so the stores have to come first.
    for (int r = 0; r < rounds; ++r) {
        const int first = r * per_round, last = (r + 1) * per_round;
        // The path is absolute because the round before left the connection in another folder. It
        // holds for the stores and the fetches of this round, and its time is not counted.
        ftp->cwd("/engine/" + round_dir(r));
        add(store, store_ms, measure_engine([&] {
                for (int i = first; i < last; ++i) {
                    std::ifstream in(local / "up" / round_dir(r) / name_of(i), std::ios::binary);
                    ftp->stor(name_of(i), in);
                }
            }));
        add(lftp_store, lftp_store_ms,
            measure_tool({"lftp", "-c", settings + "; cd /lftp/" + round_dir(r) + "; lcd " +
                                            (local / "up" / round_dir(r)).string() + "; mput *.txt"}));
        add(fetch, fetch_ms, measure_engine([&] {
                for (int i = first; i < last; ++i) {
                    std::ofstream out(local / "down_engine" / name_of(i), std::ios::binary);
                    ftp->retr(name_of(i),
                              [&](std::string_view b) { out.write(b.data(), static_cast<std::streamsize>(b.size())); });
                }
            }));
        add(lftp_fetch, lftp_fetch_ms,
            measure_tool({"lftp", "-c", settings + "; cd /lftp/" + round_dir(r) + "; lcd " +
                                            (local / "down_lftp" / round_dir(r)).string() + "; mget *.txt"}));
    }
    // The connection is kept through all rounds, so the engine's login is in none of the figures.
    quit_quietly(ftp);

    const int moved = rounds * per_round;
    std::printf("%d files of 4 KiB over one FTPS connection against vsftpd, %d rounds taken in turn\n", moved, rounds);
    // The ratio compares the medians of both clients, not their totals; below 1 the engine needs
    // less time for a file.
    auto row = [&](const char *what, const Figures &engine, const std::vector<double> &engine_ms, const Figures &peer,
                   const std::vector<double> &peer_ms) {
        std::printf("%-8s engine %5.2f ms a file (median of rounds; %6.2f s in all, cpu %5.2f s) | "
                    "lftp %5.2f ms a file (%6.2f s, cpu %5.2f s) | ratio %.2f\n",
                    what, median(engine_ms), engine.wall, engine.cpu, median(peer_ms), peer.wall, peer.cpu,
                    median(engine_ms) / median(peer_ms));
    };
    row("store", store, store_ms, lftp_store, lftp_store_ms);
    row("retrieve", fetch, fetch_ms, lftp_fetch, lftp_fetch_ms);
    // Counts files at any depth and leaves out the round folders. Each of the four numbers equals
    // the files moved when every transfer came through.
    auto count_files = [](const fs::path &dir) {
        std::size_t n = 0;
        for (const auto &e : fs::recursive_directory_iterator(dir))
            n += e.is_regular_file() ? 1 : 0;
        return n;
    };
    std::printf("(files stored by the engine: %zu, by lftp: %zu; retrieved by the engine: %zu, by lftp: %zu)\n\n",
                count_files(server.root() / "engine"), count_files(server.root() / "lftp"),
                count_files(local / "down_engine"), count_files(local / "down_lftp"));
}

void big_listing() {
    const int count = 100000;
    PyftpdServer server(false);
    fs::create_directories(server.root() / "big");
    // 7919 shares no factor with 100 000, so the products modulo count give each number once, in
    // scattered order, and no two files share a name: 1 gives File_7919 and 13 gives File_2947.
    // The largest product, about 792 million, still fits an int. Together 2000 folders and 98 000
    // files make up the count.
    for (int i = 0; i < count; ++i) {
        // Mixed case and a folder in every 50 entries, so the sort has work to do.
        std::string name = (i % 3 ? "File_" : "file_") + std::to_string((i * 7919) % count);
        if (i % 50 == 0)
            fs::create_directory(server.root() / "big" / ("Dir_" + std::to_string(i)));
        else
            std::ofstream(server.root() / "big" / (name + ".html"));
    }
    Login login{server.port(), server.user(), server.password()};
    auto ftp = engine_connect(login, false);
    ftp->cwd("big");
    std::vector<std::string> lines;
    // The listing is fetched once and its lines kept, so parsing can be measured apart from the
    // network.
    Figures transfer = measure_engine([&] { lines = ftp->mlsd(); });
    // Larger than any real run, so the first one replaces it.
    Figures best{1e9, 1e9};
    std::size_t rows = 0;
    for (int run = 0; run < 3; ++run) {
        // Each run gets a fresh copy in the order of arrival, made before the clock starts.
        std::vector<std::string> copy = lines;
        Figures f = measure_engine([&] { rows = rows_from_mlsd(copy).size(); });
        if (f.wall < best.wall)
            best = f;
    }
    // -X MLSD replaces the LIST that curl would send, and the slash at the end of the URL marks a
    // folder to be listed.
    auto curl = curl_base(login, false);
    curl.insert(curl.end(), {"-X", "MLSD", "-o", "/dev/null", "ftp://127.0.0.1:" + std::to_string(login.port) + "/big/"});
    Figures curl_listing = measure_tool(curl);
    quit_quietly(ftp);
    std::printf("MLSD listing of %zu entries from pyftpdlib\n", lines.size());
    std::printf("listing transfer: engine %.3f s, curl %.3f s | engine parse + sort into %zu rows: %.3f s (%.1f%% of the transfer)\n",
                transfer.wall, curl_listing.wall, rows, best.wall, 100.0 * best.wall / transfer.wall);
}

}  // namespace

int main() {
    std::string why = VsftpdServer::unavailable_reason();
    if (!why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    // Has to come before the first FTPS login of the engine, which verifies the server's
    // certificate.
    trust_test_ca();
    // FTP_BENCH_PARTS picks parts ("big files listing"); all by default.
    const char *env = std::getenv("FTP_BENCH_PARTS");
    // The names are looked for anywhere in the text, so their order and separators don't matter; a
    // variable that is set but names no part runs none.
    std::string parts = env ? env : "big files listing";
    {
        // Lives only in this block, so vsftpd is gone before big_listing starts its own server.
        VsftpdServer server;
        if (parts.find("big") != std::string::npos)
            big_transfers(server);
        if (parts.find("files") != std::string::npos)
            many_files(server);
    }
    if (parts.find("listing") != std::string::npos)
        big_listing();
    return 0;
}
