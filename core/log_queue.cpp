/*
 * Appends and drains lines under one mutex, so no line is taken twice.
 */
#include "core/log_queue.h"

namespace kestrin {

void LogQueue::push(std::string text) {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(text));
}

std::vector<std::string> LogQueue::take_all() {
    std::deque<std::string> taken;
    {
        std::lock_guard lock(mutex_);
        // Swapping is constant-time, so pushing threads need not wait while the vector is built
        // below.
        taken.swap(lines_);
    }
    return {std::make_move_iterator(taken.begin()), std::make_move_iterator(taken.end())};
}

}  // namespace kestrin
