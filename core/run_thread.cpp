/*
 * Runs each job on its own detached thread, inside a wrapper that turns an escaping exception into
 * one line on standard error.
 */
#include "core/run_thread.h"

#include <cstdio>
#include <exception>
#include <string>
#include <thread>

namespace kestrin {

void run_worker(const std::function<void()> &fn) noexcept {
    std::string what;
    try {
        fn();
        return;
    } catch (const std::exception &e) {
        what = e.what();
    } catch (...) {
        what = "unknown failure";
    }
    // One write, so lines of workers failing together never mix.
    const std::string line = "kestrin: worker failed: " + what + "\n";
    std::fputs(line.c_str(), stderr);
}

void run_thread(std::function<void()> fn) {
    // The thread owns fn, since the caller may return before it runs.
    std::thread([fn = std::move(fn)] { run_worker(fn); }).detach();
}

}  // namespace kestrin
