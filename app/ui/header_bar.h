#pragma once
// Row 0 of the main window: the brand at the left, the two tool buttons, the
// Settings button and the credit text at the right.
#include <QFrame>
#include <QImage>
#include <filesystem>

class QLabel;
class QPushButton;

namespace kestrin {

// Keeps every factor-th pixel of every factor-th row, starting with the
// first, with factor = max(1, height / 28); a null image stays null.
QImage reduce_logo(const QImage &logo);

class HeaderBar final : public QFrame {
    Q_OBJECT
public:
    HeaderBar(const std::filesystem::path &logo_file, QWidget *parent = nullptr);

    QLabel *brand = nullptr;  // the logo, or "Kestrin" in bold
    QPushButton *backup_center_button = nullptr;
    QPushButton *check_updates_button = nullptr;
    QPushButton *settings_button = nullptr;  // "Settings"
    QLabel *credit = nullptr;
    QImage logo_image;  // the reduced logo; null when the name is shown instead
};

}  // namespace kestrin
