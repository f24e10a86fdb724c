#pragma once
// The latch that lets another thread break a connection off at once
// (Disconnect, a new Connect), shared by all the channels of a connection.
#include <atomic>
#include <mutex>
#include <vector>

namespace kestrin::remote {

// A one-way latch: once triggered, every wait of every channel that shares it
// fails at once with a "stopped" error, and their sockets are shut down, so
// not one more byte goes out or is taken in, whether a wait was running or not.
class Interrupter {
public:
    Interrupter();
    ~Interrupter();
    Interrupter(const Interrupter &) = delete;
    Interrupter &operator=(const Interrupter &) = delete;
    void trigger();
    bool triggered() const { return triggered_.load(std::memory_order_acquire); }
    int wait_fd() const { return fds_[0]; }

    // The sockets to shut down; a socket watched after the trigger is shut
    // down at once. A socket is unwatched before it is closed, so the trigger
    // never reaches a number the system has handed out again.
    void watch(int fd);
    void unwatch(int fd);

private:
    int fds_[2] = {-1, -1};
    std::atomic<bool> triggered_{false};
    std::mutex mutex_;
    std::vector<int> sockets_;
};

// The text of a command that a shut-down connection did not send.
extern const char *const not_started_text;
// The text of a command that was running when the connection was shut down.
extern const char *const stopped_text;

}  // namespace kestrin::remote
