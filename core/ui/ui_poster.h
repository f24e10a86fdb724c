#pragma once
// How a worker hands work to the UI thread. Workers hold the poster by
// shared_ptr; the widget detaches it when it goes, so a worker that outlives
// its widget posts into nothing instead of touching freed memory.
#include <QMetaObject>
#include <QObject>
#include <atomic>
#include <functional>
#include <memory>
#include <mutex>

namespace kestrin {

class UiPoster {
public:
    explicit UiPoster(QObject *target) : target_(target) {}

    // Any thread: `fn` runs on the target's thread after the events already
    // waiting; dropped when the target is gone or the poster detached by then.
    void post(std::function<void()> fn) {
        std::lock_guard lock(mutex_);
        if (target_)
            QMetaObject::invokeMethod(
                target_,
                [attached = attached_, fn = std::move(fn)] {
                    if (*attached)
                        fn();
                },
                Qt::QueuedConnection);
    }

    // On the target's thread: from its destructor, or earlier (a window that
    // is closed takes no late result). Work posted before and still waiting
    // is dropped too.
    void detach() {
        std::lock_guard lock(mutex_);
        target_ = nullptr;
        *attached_ = false;
    }

private:
    std::mutex mutex_;
    QObject *target_;
    std::shared_ptr<std::atomic<bool>> attached_ = std::make_shared<std::atomic<bool>>(true);
};

}  // namespace kestrin
