#pragma once
// The activity log's queue: any number of threads put lines in, the UI thread
// takes them all out. Held by shared_ptr so a worker that outlives the window
// can still log harmlessly.
#include <deque>
#include <mutex>
#include <string>
#include <vector>

namespace kestrin {

class LogQueue {
public:
    void push(std::string text);
    // Every queued line, oldest first; the queue is empty afterwards.
    std::vector<std::string> take_all();

private:
    std::mutex mutex_;
    std::deque<std::string> lines_;
};

}  // namespace kestrin
