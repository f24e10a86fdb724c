#include "app/ui/termination_signals.h"

#include <QApplication>
#include <QDialog>
#include <QPointer>
#include <QSocketNotifier>
#include <QTimer>
#include <QWidget>
#include <array>
#include <atomic>
#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <unistd.h>

namespace kestrin {

namespace {

constexpr std::array<int, 3> TERMINATION_SIGNALS = {SIGTERM, SIGINT, SIGHUP};
// How many modal dialogs are ended, one after the other, before the window
// is closed in any case.
constexpr int MAX_MODAL_DIALOGS = 20;

int wake_write_end = -1;
std::atomic<bool> termination_requested{false};
static_assert(std::atomic<bool>::is_always_lock_free, "used in a signal handler");

// Async-signal-safe: an atomic exchange, write, signal and raise only.
void on_termination_signal(int signal_number) {
    if (termination_requested.exchange(true)) {
        std::signal(signal_number, SIG_DFL);
        std::raise(signal_number);
        return;
    }
    const int saved_errno = errno;
    const char byte = static_cast<char>(signal_number);
    [[maybe_unused]] const ssize_t written = ::write(wake_write_end, &byte, 1);
    errno = saved_errno;
}

// On the UI thread: reads the pipe and closes the window.
class WindowCloser final : public QObject {
public:
    WindowCloser(QWidget &window, int read_end)
        : QObject(&window),
          window_(&window),
          read_end_(read_end),
          notifier_(new QSocketNotifier(read_end, QSocketNotifier::Read, this)) {
        QObject::connect(notifier_, &QSocketNotifier::activated, this, [this] {
            char bytes[16];
            while (::read(read_end_, bytes, sizeof bytes) > 0) {
            }
            notifier_->setEnabled(false);
            close_window();
        });
    }

private:
    void close_window() {
        if (!window_)
            return;
        // A modal dialog runs an event loop of its own above the window's;
        // the window's close would delete the dialog under it. The dialog
        // ends as if cancelled, and the window closes once its loop is back.
        if (QWidget *modal = QApplication::activeModalWidget(); modal && ended_dialogs_ < MAX_MODAL_DIALOGS) {
            ++ended_dialogs_;
            if (auto *dialog = qobject_cast<QDialog *>(modal))
                dialog->reject();
            else
                modal->close();
            QTimer::singleShot(0, this, [this] { close_window(); });
            return;
        }
        window_->close();
    }

    QPointer<QWidget> window_;
    int read_end_;
    QSocketNotifier *notifier_;
    int ended_dialogs_ = 0;
};

}  // namespace

bool termination_signal_received() {
    return termination_requested.load();
}

void close_on_termination_signals(QWidget &window) {
    int ends[2];
    if (::pipe2(ends, O_CLOEXEC | O_NONBLOCK) != 0)
        return;  // the signals keep their default action
    wake_write_end = ends[1];
    new WindowCloser(window, ends[0]);

    struct sigaction action {};
    action.sa_handler = on_termination_signal;
    // Interrupted system calls of the workers resume where they were.
    action.sa_flags = SA_RESTART;
    sigemptyset(&action.sa_mask);
    for (int signal_number : TERMINATION_SIGNALS)
        sigaddset(&action.sa_mask, signal_number);
    for (int signal_number : TERMINATION_SIGNALS) {
        struct sigaction inherited {};
        if (::sigaction(signal_number, nullptr, &inherited) == 0 && inherited.sa_handler == SIG_IGN)
            continue;
        ::sigaction(signal_number, &action, nullptr);
    }
}

}  // namespace kestrin
