#pragma once
// File work of many records side by side, settled as if done one by one.
#include <cstddef>
#include <functional>

namespace kestrin::backup_center::detail {

// How many threads share the copying and digesting of one operation.
unsigned file_work_threads();

// Runs job(i) for every i below `count` on up to file_work_threads() threads.
// Indices are claimed in increasing order. A job that returns false or throws
// marks its index as failed; indices after the lowest failed one are not
// started, and every index before it still runs to its end. So the lowest
// failure is the one that running the jobs one by one would have met first:
// its exception, if any, is rethrown here after all threads have ended.
void run_in_order(std::size_t count, const std::function<bool(std::size_t)> &job);

}  // namespace kestrin::backup_center::detail
