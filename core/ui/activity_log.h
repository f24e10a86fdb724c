#pragma once
// The activity log: a read-only text area that the UI thread fills, every
// 150 ms and whole, from the queue that any thread may write.
#include "core/log_queue.h"

#include <QPlainTextEdit>
#include <QTimer>
#include <memory>

namespace kestrin {

class ActivityLog final : public QPlainTextEdit {
    Q_OBJECT
public:
    ActivityLog(std::shared_ptr<LogQueue> queue, QWidget *parent = nullptr);

    // Moves every queued line into the text area and runs again 150 ms later.
    void _poll_log();

    // Lines shown at first, and the fewest the splitter may leave it.
    static constexpr int SHOWN_LINES = 6;
    static constexpr int MIN_LINES = 2;
    int height_of_lines(int lines) const;
    QSize sizeHint() const override;
    QSize minimumSizeHint() const override;

private:
    std::shared_ptr<LogQueue> queue_;
    QTimer timer_;
};

}  // namespace kestrin
