#pragma once
// Shared by the Backup Center's widget tests: bounded waits on the event loop,
// readable box records, and what a reader or a screen shows of a line.
#include "fixtures/scripted_prompts.h"

#include <QAccessible>
#include <QCoreApplication>
#include <QEvent>
#include <QImage>
#include <QLabel>
#include <QPixmap>
#include <QTest>
#include <algorithm>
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

// A key as pressed, with its modifiers (the keypad's for its Enter).
struct Key {
    Qt::Key key;
    Qt::KeyboardModifiers modifiers;
};

// Gives `widget` the focus and presses `key` there.
inline void press_in_focus(QWidget *widget, Key key) {
    widget->setFocus();
    QTest::keyClick(widget, key.key, key.modifiers);
}

// The titles of the boxes shown, in order.
inline std::vector<std::string> box_titles(const std::vector<Shown> &shown) {
    std::vector<std::string> titles;
    for (const Shown &box : shown)
        titles.push_back(box.title);
    return titles;
}

// What assistive technology reads of `widget`.
inline QString accessible_text(QWidget *widget, QAccessible::Text which) {
    QAccessibleInterface *face = QAccessible::queryAccessibleInterface(widget);
    return face ? face->text(which) : QString();
}

// The shown `line` holds all of its text, which contains `stretch`, a run
// with no break point wider than the line: the line stays inside its window
// and `wrap_width`, is tall enough for the stretch broken across lines of its
// width, and is painted down to its last line.
inline void expect_whole_text_shown(QLabel *line, const QString &stretch, int wrap_width) {
    ASSERT_TRUE(line->isVisible());
    ASSERT_TRUE(line->text().contains(stretch));
    const QRect in_window(line->mapTo(line->window(), QPoint(0, 0)), line->size());
    EXPECT_TRUE(line->window()->rect().contains(in_window));
    EXPECT_LE(line->width(), wrap_width);
    const QFontMetrics metrics = line->fontMetrics();
    const int lines = (metrics.horizontalAdvance(stretch) + line->width() - 1) / line->width();
    ASSERT_GE(lines, 3) << "the stretch must be wider than two lines";
    EXPECT_GE(line->height(), lines * metrics.height());

    const QImage image = line->grab().toImage();
    const QRgb background = image.pixel(image.width() - 1, image.height() - 1);
    const int band = metrics.height() * image.height() / std::max(1, line->height());
    bool ink_in_last_line = false;
    for (int y = image.height() - band; y < image.height() && !ink_in_last_line; ++y)
        for (int x = 0; x < image.width() && !ink_in_last_line; ++x)
            ink_in_last_line = image.pixel(x, y) != background;
    EXPECT_TRUE(ink_in_last_line) << "nothing is painted on the last line";
}

}  // namespace kestrin::test
