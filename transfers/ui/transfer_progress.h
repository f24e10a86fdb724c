#pragma once
// The "Transfer Progress" frame: status and detail lines, the bar and the
// three control buttons. Layout only; the transfers wire the buttons and set
// the texts through the main window's `_set_transfer_ui`.
#include <QGroupBox>

class QLabel;
class QProgressBar;
class QPushButton;

namespace kestrin {

class TransferProgressFrame final : public QGroupBox {
    Q_OBJECT
public:
    explicit TransferProgressFrame(QWidget *parent = nullptr);

    QLabel *status_label = nullptr;  // "Ready" at first
    QLabel *detail_label = nullptr;  // empty at first
    QProgressBar *transfer_progress = nullptr;
    QPushButton *pause_button = nullptr;
    QPushButton *resume_button = nullptr;
    QPushButton *cancel_button = nullptr;
};

}  // namespace kestrin
