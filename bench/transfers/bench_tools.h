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

}  // namespace kestrin::bench
