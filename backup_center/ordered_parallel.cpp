/*
 * Runs a job for the indices below a count on several threads and settles on the failure with the
 * lowest index, whatever order the threads finish in. Workers draw indices from one atomic
 * counter, so when an index fails, the lower ones have already been handed out and still run to
 * their end.
 */
#include "backup_center/ordered_parallel.h"

#include <algorithm>
#include <atomic>
#include <exception>
#include <limits>
#include <mutex>
#include <thread>
#include <vector>

namespace kestrin::backup_center::detail {

unsigned file_work_threads() {
    // Beyond a handful of threads a local disk or one memory bus is the limit,
    // not SHA-256.
    constexpr unsigned most = 8;
    unsigned cores = std::thread::hardware_concurrency();
    // hardware_concurrency may return 0 when the number is unknown; the clamp makes that 1, and
    // turns 32 into 8.
    return std::clamp(cores, 1u, most);
}

namespace {

class OrderedRun {
public:
    OrderedRun(std::size_t count, const std::function<bool(std::size_t)> &job) : count_(count), job_(job) {}

    void work() {
        for (;;) {
            std::size_t i = next_.fetch_add(1);
            if (i >= count_ || i > lowest_failure_.load())
                return;
            try {
                // A false result is recorded without an exception, so rethrow stays silent and the
                // caller reports its own outcome.
                if (!job_(i))
                    fail(i, nullptr);
            } catch (...) {
                fail(i, std::current_exception());
            }
        }
    }

    void rethrow() {
        if (error_)
            std::rethrow_exception(error_);
    }

private:
    void fail(std::size_t i, std::exception_ptr error) {
        std::lock_guard lock(mutex_);
        // If 7 fails and then 3, 3 takes over; if 3 came first, 7 is dropped.
        if (i > lowest_failure_.load())
            return;
        lowest_failure_.store(i);
        error_ = error;
    }

    const std::size_t count_;
    const std::function<bool(std::size_t)> &job_;
    std::atomic<std::size_t> next_{0};
    std::atomic<std::size_t> lowest_failure_{std::numeric_limits<std::size_t>::max()};
    std::mutex mutex_;
    std::exception_ptr error_;
};

}  // namespace

void run_in_order(std::size_t count, const std::function<bool(std::size_t)> &job) {
    OrderedRun run(count, job);
    // The calling thread works too, hence one helper fewer: 3 jobs on 8 cores start 2. A count of
    // 0 subtracts nothing, which avoids unsigned wrap-around.
    std::size_t helpers = std::min<std::size_t>(file_work_threads(), count) - (count > 0 ? 1 : 0);
    std::vector<std::jthread> threads;
    threads.reserve(helpers);
    try {
        for (std::size_t t = 0; t < helpers; ++t)
            threads.emplace_back([&run] { run.work(); });
    } catch (const std::system_error &) {
        // Fewer threads than asked for only make the work slower.
    }
    run.work();
    // Must come before rethrow, which reads the error without the lock.
    threads.clear();  // joins
    run.rethrow();
}

}  // namespace kestrin::backup_center::detail
