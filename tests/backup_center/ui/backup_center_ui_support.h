#pragma once
// Shared by the Backup Center's widget tests: bounded waits on the event loop
// and readable box records.
#include "fixtures/scripted_prompts.h"

#include <QCoreApplication>
#include <QEvent>
#include <chrono>
#include <ostream>
#include <thread>

namespace kestrin::test {

inline bool operator==(const Shown &a, const Shown &b) {
    return a.kind == b.kind && a.title == b.title && a.text == b.text;
}
inline void PrintTo(const Shown &s, std::ostream *os) {
    *os << s.kind << " \"" << s.title << "\": \"" << s.text << "\"";
}

// Runs the event loop (deferred deletions included) until `done` holds or a
// generous deadline passes.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::seconds limit = std::chrono::seconds(60)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

// Runs the event loop for a while, for things that must not happen.
inline void spin_for(std::chrono::milliseconds span) {
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

}  // namespace kestrin::test
