#pragma once
// The Backup Center's buttons: Enter and Return press the focused one, as in
// Qt's own dialogs, without any button becoming a window's default.
#include <QPushButton>

namespace kestrin {

class EnterButton final : public QPushButton {
    Q_OBJECT
public:
    explicit EnterButton(const QString &text, QWidget *parent = nullptr);

protected:
    void keyPressEvent(QKeyEvent *event) override;
};

}  // namespace kestrin
