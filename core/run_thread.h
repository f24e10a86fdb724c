#pragma once
// Background work: every worker is one detached thread started for one
// operation (see docs/DEVELOPING.md, "Threads").
#include <functional>

namespace kestrin {

// Starts `fn` on a new thread and returns at once, keeping no handle: the
// thread is never joined and never keeps the program alive. Each operation
// reports its own failures to the user; one that still escapes `fn` ends that
// worker alone and goes to standard error, never silently lost.
void run_thread(std::function<void()> fn);

// The body of every worker: runs `fn`; an escaping failure is written to
// standard error as "kestrin: worker failed: {e}".
void run_worker(const std::function<void()> &fn) noexcept;

}  // namespace kestrin
