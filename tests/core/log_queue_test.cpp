/*
 * Eight writers push numbered lines into one LogQueue while a reader drains it, then the collected
 * lines are checked for loss and for order within each writer.
 */
#include "core/log_queue.h"

#include <gtest/gtest.h>
#include <map>
#include <thread>

namespace kestrin {
namespace {

TEST(LogQueue, ManyWritersLoseNothingAndKeepEachWritersOrder) {
    LogQueue queue;
    constexpr int threads = 8, lines = 5000;
    std::vector<std::string> taken;
    std::atomic<bool> done{false};
    // The reader drains while the writers write, as the UI thread does.
    std::thread reader([&] {
        while (!done.load()) {
            for (auto &l : queue.take_all())
                taken.push_back(std::move(l));
            std::this_thread::yield();
        }
    });
    std::vector<std::thread> writers;
    for (int t = 0; t < threads; ++t)
        writers.emplace_back([&queue, t] {
            for (int i = 0; i < lines; ++i)
                queue.push("w" + std::to_string(t) + " " + std::to_string(i));
        });
    for (auto &w : writers)
        w.join();
    done = true;
    reader.join();
    // Lines pushed after the reader's last take are still queued. The main thread may touch taken
    // here because the reader has been joined.
    for (auto &l : queue.take_all())
        taken.push_back(std::move(l));

    ASSERT_EQ(taken.size(), std::size_t(threads * lines));
    std::map<int, int> next;
    for (const auto &l : taken) {
        int t = 0, i = 0;
        ASSERT_EQ(std::sscanf(l.c_str(), "w%d %d", &t, &i), 2) << l;
        // A writer's counter starts at 0 on first sight. Lines of different writers may
        // interleave, but each writer's own numbers must rise by one.
        EXPECT_EQ(i, next[t]++) << "out of order: " << l;
    }
    EXPECT_TRUE(queue.take_all().empty());
}

}  // namespace
}  // namespace kestrin
