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

private:
    std::shared_ptr<LogQueue> queue_;
    QTimer timer_;
};

}  // namespace kestrin
