#include "backup_center/ui/enter_button.h"

#include <QKeyEvent>

namespace kestrin {

EnterButton::EnterButton(const QString &text, QWidget *parent) : QPushButton(text, parent) {
    // A default button would take Enter pressed anywhere in a dialog, in the
    // table too; only the focused button answers it here.
    setAutoDefault(false);
}

void EnterButton::keyPressEvent(QKeyEvent *event) {
    if (event->key() == Qt::Key_Return || event->key() == Qt::Key_Enter) {
        click();
        return;
    }
    QPushButton::keyPressEvent(event);
}

}  // namespace kestrin
