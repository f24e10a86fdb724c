#include "core/ui/prompts.h"

#include <QFileDialog>
#include <QInputDialog>
#include <QMessageBox>
#include <QPushButton>
#include <vector>

namespace kestrin {
namespace {

// The texts carry paths, file names and server replies: shown as they are,
// never read as markup. `enter` is the default button, as in Qt's own boxes
// (none for a question).
int run_box(QMessageBox::Icon icon, QWidget *parent, const QString &title, const QString &text,
            QMessageBox::StandardButtons buttons, QMessageBox::StandardButton enter) {
    QMessageBox box(icon, title, text, buttons, parent);
    box.setTextFormat(Qt::PlainText);
    if (enter != QMessageBox::NoButton)
        box.setDefaultButton(enter);
    return box.exec();
}

}  // namespace

void QtPrompts::show_info(QWidget *parent, const QString &title, const QString &text) {
    run_box(QMessageBox::Information, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtPrompts::show_warning(QWidget *parent, const QString &title, const QString &text) {
    run_box(QMessageBox::Warning, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

void QtPrompts::show_error(QWidget *parent, const QString &title, const QString &text) {
    run_box(QMessageBox::Critical, parent, title, text, QMessageBox::Ok, QMessageBox::Ok);
}

bool QtPrompts::ask_yes_no(QWidget *parent, const QString &title, const QString &text) {
    return run_box(QMessageBox::Question, parent, title, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::NoButton) == QMessageBox::Yes;
}

bool QtPrompts::ask_yes_no_destroying(QWidget *parent, const QString &title, const QString &text) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtPrompts::ask_text(QWidget *parent, const QString &title, const QString &prompt) {
    bool ok = false;
    QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, {}, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<QString> QtPrompts::choose_folder(QWidget *parent, const QString &title, const QString &start) {
    QString folder = QFileDialog::getExistingDirectory(parent, title, start);
    if (folder.isEmpty())
        return std::nullopt;
    return folder;
}

bool QtPrompts::ask_choice(QWidget *parent, const QString &title, const QString &text, const QString &accept,
                           const QString &cancel) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    QPushButton *yes = box.addButton(accept, QMessageBox::AcceptRole);
    QPushButton *no = box.addButton(cancel, QMessageBox::RejectRole);
    yes->setAccessibleName(accept);
    no->setAccessibleName(cancel);
    box.setDefaultButton(no);
    box.setEscapeButton(no);
    box.exec();
    return box.clickedButton() == yes;
}

int QtPrompts::ask_options(QWidget *parent, const QString &title, const QString &text,
                           const QStringList &buttons, int escape) {
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    std::vector<QPushButton *> pressed;
    for (int i = 0; i < buttons.size(); ++i) {
        QPushButton *b =
            box.addButton(buttons[i], i == escape ? QMessageBox::RejectRole : QMessageBox::ActionRole);
        b->setAccessibleName(buttons[i]);
        pressed.push_back(b);
    }
    if (escape >= 0 && escape < buttons.size()) {
        box.setDefaultButton(pressed[static_cast<std::size_t>(escape)]);
        box.setEscapeButton(pressed[static_cast<std::size_t>(escape)]);
    }
    box.exec();
    for (std::size_t i = 0; i < pressed.size(); ++i)
        if (box.clickedButton() == pressed[i])
            return static_cast<int>(i);
    return escape;
}

}  // namespace kestrin
