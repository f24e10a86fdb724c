// Installer download throughput: the update client (stream, hash while
// writing, rename) beside curl(1) writing the file and sha256sum reading it
// back, both against the same HTTPS test server on 127.0.0.1.
#include "update_manager/update_manager.h"

#include "fixtures/https_test_server.h"
#include "fixtures/process.h"
#include "fixtures/temp_dir.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <vector>

using kestrin::test::HttpsTestServer;
using kestrin::test::TempDir;
namespace update_manager = kestrin::update_manager;

namespace {

// 256ull << 20 is 268,435,456 bytes. A size that is not a whole number of MiB would be rounded
// down by the SIZE >> 20 in the printed figures.
constexpr std::uint64_t SIZE = 256ull << 20;
constexpr int RUNS = 5;

// Calls `run` RUNS times and sorts the wall-clock times, so one slow round does not shift the
// result. With 5 runs the index is 5 / 2 = 2, the third smallest; an even RUNS would give the
// upper of the two middle times.
double median_seconds(const std::function<void()> &run) {
    std::vector<double> times;
    for (int i = 0; i < RUNS; ++i) {
        auto start = std::chrono::steady_clock::now();
        run();
        times.push_back(std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(times.begin(), times.end());
    return times[times.size() / 2];
}

void report(const char *name, double seconds) {
    // The integer MiB count is divided by a double, so fractions are kept: 256 MiB in 2 s prints
    // 128.0.
    std::printf("%-38s %8.3f s  %8.1f MiB/s\n", name, seconds, (SIZE >> 20) / seconds);
}

}  // namespace

int main() {
    HttpsTestServer server("server", false);
    server.route("/setup.exe", {{"generate", SIZE}});
    TempDir temp;
    // Computed before the timed rounds, so working out the expected digest is in none of the
    // figures.
    const std::string digest = kestrin::test::generated_body_sha256(SIZE);
    update_manager::Options options;
    options.ca_bundle = HttpsTestServer::ca_file();
    const nlohmann::ordered_json manifest = {{"version", "0.3"},
                                             {"installer_url", server.url("/setup.exe")},
                                             {"sha256", digest}};

    std::printf("Installer download, %llu MiB over HTTPS on 127.0.0.1, median of %d runs\n",
                static_cast<unsigned long long>(SIZE >> 20), RUNS);
    double ours = median_seconds([&] {
        update_manager::download_verified_installer(manifest, temp.path(), options);
    });
    const std::string file = (temp / "curl.bin").string();
    // Shared by both curl measurements, so they differ only in the sha256sum step. Each call
    // writes the same file again.
    auto curl = [&] {
        if (kestrin::test::run_command({"curl", "-sS", "--fail", "--cacert",
                                        HttpsTestServer::ca_file().string(), "-o", file,
                                        server.url("/setup.exe")}) != 0)
            std::fprintf(stderr, "curl failed\n");
    };
    double peer_fetch = median_seconds(curl);
    // Fetches anew in each round, so this median covers download and hashing together and is not
    // derived from `peer_fetch`.
    double peer = median_seconds([&] {
        curl();
        if (kestrin::test::run_command({"sha256sum", file}, (temp / "sum.txt").string()) != 0)
            std::fprintf(stderr, "sha256sum failed\n");
    });
    report("update_manager (stream+hash+rename)", ours);
    report("curl -o (no digest)", peer_fetch);
    report("curl -o, then sha256sum", peer);
    return 0;
}
