// Driver of run-backup: makes the test tree and times the engine's calls.
//   backup_center_bench generate DIR BYTES FILES   a tree of mixed file sizes
//   backup_center_bench backup SOURCE REPOSITORY   prints: seconds id files max_rss_kib
//   backup_center_bench compare REPOSITORY ID DEST prints: seconds rows identical max_rss_kib
#include "backup_center/backup_center.h"

#include <chrono>
#include <cstdint>
#include <cstdio>
#include <fstream>
#include <iostream>
#include <random>
#include <string>
#include <sys/resource.h>
#include <vector>

namespace fs = std::filesystem;
namespace backup_center = kestrin::backup_center;

namespace {

long max_rss_kib() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_maxrss;
}

// Sizes from a few KiB to tens of MiB, as a web site's files are: many small
// pages and scripts, fewer images, a few archives and videos. Scaled so that
// they add up to `total`.
std::vector<std::uint64_t> mixed_sizes(std::uint64_t total, std::size_t count, std::mt19937_64 &random) {
    std::vector<double> weights;
    std::lognormal_distribution<double> spread(11.0, 2.0);  // median about 60 KiB
    double sum = 0;
    for (std::size_t i = 0; i < count; ++i) {
        double w = std::min(spread(random), 64.0 * 1048576);
        weights.push_back(w);
        sum += w;
    }
    std::vector<std::uint64_t> sizes;
    for (double w : weights)
        sizes.push_back(static_cast<std::uint64_t>(w / sum * static_cast<double>(total)));
    return sizes;
}

int generate(const fs::path &root, std::uint64_t total, std::size_t count) {
    std::mt19937_64 random(20250314);
    std::vector<std::uint64_t> sizes = mixed_sizes(total, count, random);
    std::vector<std::uint64_t> block(1 << 17);
    for (std::size_t i = 0; i < sizes.size(); ++i) {
        // Folders two levels deep, about 30 files in each.
        fs::path folder = root / ("site" + std::to_string(i % 7)) / ("part" + std::to_string(i / 30));
        fs::create_directories(folder);
        std::ofstream out(folder / ("file" + std::to_string(i) + ".dat"), std::ios::binary);
        std::uint64_t left = sizes[i];
        while (left > 0) {
            for (auto &word : block)
                word = random();
            std::uint64_t n = std::min<std::uint64_t>(left, block.size() * sizeof block[0]);
            out.write(reinterpret_cast<const char *>(block.data()), static_cast<std::streamsize>(n));
            left -= n;
        }
        if (!out) {
            std::cerr << "cannot write " << folder << "\n";
            return 1;
        }
    }
    return 0;
}

double seconds_since(std::chrono::steady_clock::time_point start) {
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

}  // namespace

int main(int argc, char **argv) {
    std::vector<std::string> args(argv + 1, argv + argc);
    try {
        if (args.size() == 4 && args[0] == "generate")
            return generate(args[1], std::stoull(args[2]), std::stoull(args[3]));
        if (args.size() == 3 && args[0] == "backup") {
            auto start = std::chrono::steady_clock::now();
            nlohmann::ordered_json manifest = backup_center::make_backup(args[1], args[2]);
            double elapsed = seconds_since(start);
            std::printf("%.3f %s %zu %ld\n", elapsed, manifest["id"].get<std::string>().c_str(),
                        manifest["files"].size(), max_rss_kib());
            return 0;
        }
        if (args.size() == 4 && args[0] == "compare") {
            auto start = std::chrono::steady_clock::now();
            std::vector<nlohmann::ordered_json> rows = backup_center::compare_backup(args[1], args[2], args[3]);
            double elapsed = seconds_since(start);
            std::size_t identical = 0;
            for (const auto &row : rows)
                identical += row["status"] == "Identical";
            std::printf("%.3f %zu %zu %ld\n", elapsed, rows.size(), identical, max_rss_kib());
            return 0;
        }
    } catch (const std::exception &e) {
        std::cerr << e.what() << "\n";
        return 1;
    }
    std::cerr << "usage: backup_center_bench generate DIR BYTES FILES | backup SOURCE REPO | compare REPO ID DEST\n";
    return 2;
}
