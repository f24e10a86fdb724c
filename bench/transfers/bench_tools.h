#pragma once
// What the transfer benchmarks share: wall time of a piece of work or of a
// peer tool's whole run, medians, files of random bytes, lftp's settings.
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

namespace kestrin::bench {

inline double wall_of(const std::function<void()> &work) {
    const auto start = std::chrono::steady_clock::now();
    work();
    return std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
}

// The wall time of a whole run of `argv`, its output thrown away; a run that
// fails says so on stderr.
inline double run_tool(const std::vector<std::string> &argv) {
    std::vector<char *> args;
    for (const auto &a : argv)
        args.push_back(const_cast<char *>(a.c_str()));
    args.push_back(nullptr);
    return wall_of([&] {
        pid_t pid = fork();
        if (pid == 0) {
            int null = ::open("/dev/null", O_WRONLY);
            ::dup2(null, 1);
            execvp(args[0], args.data());
            _exit(127);
        }
        int status = 0;
        waitpid(pid, &status, 0);
        if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
            std::fprintf(stderr, "  (%s exited with status %d)\n", args[0], WEXITSTATUS(status));
    });
}

inline double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v.empty() ? 0 : v[v.size() / 2];
}

inline void fill(const std::filesystem::path &file, std::size_t size, unsigned seed) {
    std::mt19937_64 gen(seed);
    std::vector<std::uint64_t> words((size + 7) / 8);
    for (auto &w : words)
        w = gen();
    std::ofstream(file, std::ios::binary)
        .write(reinterpret_cast<const char *>(words.data()), static_cast<std::streamsize>(size));
}

inline bool same_file(const std::filesystem::path &a, const std::filesystem::path &b) {
    std::error_code ec;
    if (std::filesystem::file_size(a, ec) != std::filesystem::file_size(b, ec) || ec)
        return false;
    std::ifstream fa(a, std::ios::binary), fb(b, std::ios::binary);
    std::vector<char> ba(1 << 20), bb(1 << 20);
    while (fa && fb) {
        fa.read(ba.data(), static_cast<std::streamsize>(ba.size()));
        fb.read(bb.data(), static_cast<std::streamsize>(bb.size()));
        if (fa.gcount() != fb.gcount() || !std::equal(ba.begin(), ba.begin() + fa.gcount(), bb.begin()))
            return false;
    }
    return fa.eof() && fb.eof();
}

// Every file of `sent` is in `copy` with the same bytes, and nothing more.
inline bool same_tree(const std::filesystem::path &sent, const std::filesystem::path &copy) {
    std::size_t files = 0;
    for (const auto &e : std::filesystem::recursive_directory_iterator(sent)) {
        if (!e.is_regular_file())
            continue;
        ++files;
        if (!same_file(e.path(), copy / std::filesystem::relative(e.path(), sent)))
            return false;
    }
    std::size_t copies = 0;
    std::error_code ec;
    for (const auto &e : std::filesystem::recursive_directory_iterator(copy, ec))
        copies += e.is_regular_file() ? 1 : 0;
    return !ec && copies == files;
}

}  // namespace kestrin::bench
