#pragma once
// How a worker hands work to the UI thread. Workers hold the poster by
// shared_ptr; the widget detaches it when it goes, so a worker that outlives
// its widget posts into nothing instead of touching freed memory.
#include <QMetaObject>
#include <QObject>
#include <functional>
#include <mutex>

namespace kestrin {

class UiPoster {
public:
    explicit UiPoster(QObject *target) : target_(target) {}

    // Any thread: `fn` runs on the target's thread after the events already
    // waiting; dropped when the target is gone.
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (target_)
            QMetaObject::invokeMethod(target_, std::move(fn), Qt::QueuedConnection);
    }

    // From the target's destructor.
    void detach() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
    }

private:
    std::mutex mutex_;
    QObject *target_;
};

}  // namespace kestrin
