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
    // Six lines at first; the window's splitter may give it more or fewer,
    // and the lines that do not fit scroll.
    setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    setHorizontalScrollBarPolicy(Qt::ScrollBarAlwaysOff);
    setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    timer_.setSingleShot(true);
    timer_.setInterval(150);
    connect(&timer_, &QTimer::timeout, this, &ActivityLog::_poll_log);
}

int ActivityLog::height_of_lines(int lines) const {
    const QMargins m = contentsMargins();
    return fontMetrics().lineSpacing() * lines + 2 * int(document()->documentMargin()) + m.top() + m.bottom();
}

QSize ActivityLog::sizeHint() const {
    return {QPlainTextEdit::sizeHint().width(), height_of_lines(SHOWN_LINES)};
}

QSize ActivityLog::minimumSizeHint() const {
    return {QPlainTextEdit::minimumSizeHint().width(), height_of_lines(MIN_LINES)};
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
