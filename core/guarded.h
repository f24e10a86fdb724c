#pragma once
// A value that workers and the UI thread share (the current folders, the
// remote back history). Held by shared_ptr, so a worker that outlives the
// window never touches freed memory; every read and write is atomic.
#include <mutex>
#include <utility>

namespace kestrin {

template <class T>
class Guarded {
public:
    Guarded() = default;
    explicit Guarded(T value) : value_(std::move(value)) {}

    T get() const {
        std::lock_guard lock(mutex_);
        return value_;
    }
    void set(T value) {
        std::lock_guard lock(mutex_);
        value_ = std::move(value);
    }
    // Runs `fn` on the value under the lock, for a read-modify-write such as
    // a push or a pop.
    template <class Fn>
    auto with(Fn &&fn) {
        std::lock_guard lock(mutex_);
        return std::forward<Fn>(fn)(value_);
    }

private:
    mutable std::mutex mutex_;
    T value_{};
};

}  // namespace kestrin
