#include "core/ui/activity_log.h"

#include "core/ui/text_wrap.h"

#include <QScrollBar>
#include <QTextCursor>

namespace kestrin {

ActivityLog::ActivityLog(std::shared_ptr<LogQueue> queue, QWidget *parent)
    : QPlainTextEdit(parent), queue_(std::move(queue)) {
    setAccessibleName(QStringLiteral("Activity log"));
    setReadOnly(true);
    setLineWrapMode(QPlainTextEdit::WidgetWidth);
    setWordWrapMode(LONG_TEXT_WRAP);
    setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    const int lines = 6;
    const QMargins m = contentsMargins();
    setFixedHeight(fontMetrics().lineSpacing() * lines + 2 * int(document()->documentMargin()) + m.top() +
                   m.bottom());
    timer_.setSingleShot(true);
    timer_.setInterval(150);
    connect(&timer_, &QTimer::timeout, this, &ActivityLog::_poll_log);
}

void ActivityLog::_poll_log() {
    std::vector<std::string> lines = queue_->take_all();
    if (!lines.empty()) {
        // One insert for the whole batch: a worker logging fast never makes
        // the UI thread repaint line by line.
        std::size_t total = 0;
        for (const auto &l : lines)
            total += l.size() + 1;
        std::string text;
        text.reserve(total);
        for (const auto &l : lines) {
            text += l;
            text += '\n';
        }
        QTextCursor cursor(document());
        cursor.movePosition(QTextCursor::End);
        cursor.insertText(QString::fromUtf8(text.data(), qsizetype(text.size())));
        verticalScrollBar()->setValue(verticalScrollBar()->maximum());
    }
    timer_.start();
}

}  // namespace kestrin
