#pragma once
// The "Transfer Progress" frame: status, detail and rate lines, the bar, the
// three control buttons, and under them the transfer queue's list with its
// two buttons. Layout only; the transfers wire the buttons and set the texts
// through the main window's `_set_transfer_ui`, and the queue's engine feeds
// the list and answers its requests.
#include <QGroupBox>
#include <cstdint>
#include <vector>

class QLabel;
class QProgressBar;
class QPushButton;
class QTableView;

namespace kestrin {

class TransferQueueModel;

class TransferProgressFrame final : public QGroupBox {
    Q_OBJECT
public:
    explicit TransferProgressFrame(QWidget *parent = nullptr);

    // Sets a line's text and, equal to it, its accessible description.
    static void set_line(QLabel *line, const QString &text);

    // The ids of the selected rows of the list, in the list's order.
    std::vector<std::uint64_t> selected_row_ids() const;

    QLabel *status_label = nullptr;  // "Ready" at first
    QLabel *detail_label = nullptr;  // empty at first
    QLabel *rate_label = nullptr;    // rate and time left while a transfer runs
    QProgressBar *transfer_progress = nullptr;
    QPushButton *pause_button = nullptr;
    QPushButton *resume_button = nullptr;
    QPushButton *cancel_button = nullptr;
    TransferQueueModel *queue_model = nullptr;
    QTableView *queue_view = nullptr;  // "Transfer queue"
    QPushButton *retry_failed_button = nullptr;
    QPushButton *clear_finished_button = nullptr;

Q_SIGNALS:
    // "Retry Failed": the queue's failed rows are to be queued again.
    void retry_failed_requested();
    // "Clear Finished": the queue's finished rows are to leave it.
    void clear_finished_requested();
    // Delete on the list: of these rows, the queue removes those still
    // queued and stops those that run; a finished one stays as it is.
    void remove_or_stop_requested(const std::vector<std::uint64_t> &ids);
};

}  // namespace kestrin
