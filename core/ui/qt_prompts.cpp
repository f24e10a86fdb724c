/*
 * Asks the user through modal Qt boxes and dialogs and turns what was pressed into a plain answer:
 * a bool, an index, or an optional that is empty on cancel. No state is kept between calls; each
 * call blocks in the dialog's own event loop, so other events are still handled before it returns.
 * The plain notices and yes/no questions share run_box, while questions that name their escape
 * button or bring their own buttons build the box themselves.
 */
#include "core/ui/prompts.h"

#include <QCheckBox>
#include <QDialog>
#include <QDialogButtonBox>
#include <QFileDialog>
#include <QInputDialog>
#include <QLabel>
#include <QListWidget>
#include <QMessageBox>
#include <QPushButton>
#include <QVBoxLayout>
#include <algorithm>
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
    // The buttons here are all standard ones, so exec() returns the StandardButton that was
    // pressed and callers can compare it directly.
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
    // NoButton leaves the choice of default button to Qt. Any result other than Yes counts as no.
    return run_box(QMessageBox::Question, parent, title, text, QMessageBox::Yes | QMessageBox::No,
                   QMessageBox::NoButton) == QMessageBox::Yes;
}

bool QtPrompts::ask_yes_no_destroying(QWidget *parent, const QString &title, const QString &text) {
    // Not built through run_box, which has no way to name an escape button. With No as both
    // default and escape, Enter pressed out of habit changes nothing.
    QMessageBox box(QMessageBox::Question, title, text, QMessageBox::Yes | QMessageBox::No, parent);
    box.setTextFormat(Qt::PlainText);
    box.setDefaultButton(QMessageBox::No);
    box.setEscapeButton(QMessageBox::No);
    return box.exec() == QMessageBox::Yes;
}

std::optional<QString> QtPrompts::ask_text(QWidget *parent, const QString &title, const QString &prompt) {
    bool ok = false;
    // `ok` tells a cancel from an empty answer: OK on an empty field returns an empty string, not
    // nullopt, so callers must expect one.
    QString text = QInputDialog::getText(parent, title, prompt, QLineEdit::Normal, {}, &ok);
    if (!ok)
        return std::nullopt;
    return text;
}

std::optional<QString> QtPrompts::choose_folder(QWidget *parent, const QString &title, const QString &start) {
    // Qt reports a cancelled chooser as an empty string, which is never a folder's path, so it can
    // stand for no answer.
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
    // The value of exec() is no StandardButton for buttons added by text, so the pressed button is
    // compared by pointer. Escape and a closed box give `no`, hence false.
    return box.clickedButton() == yes;
}

ButtonsAnswer QtPrompts::ask_buttons(QWidget *parent, const ButtonsQuestion &question) {
    QMessageBox box(QMessageBox::Question, question.title, question.text, QMessageBox::NoButton, parent);
    box.setTextFormat(Qt::PlainText);
    // Kept in the order of `question.buttons`, because the box may arrange its buttons differently
    // on each platform; the answer is a position in this vector.
    std::vector<QPushButton *> buttons;
    for (const QString &text : question.buttons) {
        QPushButton *button = box.addButton(text, QMessageBox::ActionRole);
        button->setAccessibleName(text);
        buttons.push_back(button);
    }
    // An index out of range is pulled to the nearest button: with three buttons, 5 becomes 2 and
    // -1 becomes 0.
    const int escape = std::clamp(question.escape, 0, static_cast<int>(buttons.size()) - 1);
    if (!buttons.empty()) {
        box.setEscapeButton(buttons[static_cast<std::size_t>(escape)]);
        box.setDefaultButton(buttons[static_cast<std::size_t>(escape)]);
    }
    QCheckBox *check = nullptr;
    if (!question.check_box.isEmpty()) {
        check = new QCheckBox(question.check_box, &box);
        check->setAccessibleName(question.check_box);
        box.setCheckBox(check);
    }
    box.exec();
    // If the third of three buttons was pressed, the iterator is two past begin() and the answer
    // is 2. A clicked button that is not in the vector counts as the escape button.
    const auto clicked = std::find(buttons.begin(), buttons.end(), box.clickedButton());
    ButtonsAnswer answer;
    answer.button = clicked == buttons.end() ? escape : static_cast<int>(clicked - buttons.begin());
    // Read whichever button closed the box, so a tick can come back together with the escape
    // answer. Without a check box, `check` is null and the answer is false.
    answer.checked = check && check->isChecked();
    return answer;
}

std::optional<std::vector<bool>> QtPrompts::ask_ticks(QWidget *parent, const TicksQuestion &question) {
    // The widgets made below become children of this stack dialog and are deleted with it on
    // return.
    QDialog dialog(parent);
    dialog.setWindowTitle(question.title);
    dialog.setAccessibleName(question.title);
    auto *layout = new QVBoxLayout(&dialog);
    auto *text = new QLabel(question.text, &dialog);
    text->setTextFormat(Qt::PlainText);
    text->setWordWrap(true);
    text->setAccessibleName(question.text);
    layout->addWidget(text);
    auto *list = new QListWidget(&dialog);
    list->setAccessibleName(question.title);
    for (int i = 0; i < question.items.size(); ++i) {
        // Passing the list as parent appends the item and gives the list ownership of it.
        auto *item = new QListWidgetItem(question.items[i], list);
        item->setFlags(item->flags() | Qt::ItemIsUserCheckable);
        const auto at = static_cast<std::size_t>(i);
        // `ticks` may be shorter than `items`: three items with ticks {true} start as ticked,
        // unticked, unticked. The state is set for unticked items too, because an item without one
        // shows no check box.
        item->setCheckState(at < question.ticks.size() && question.ticks[at] ? Qt::Checked : Qt::Unchecked);
    }
    layout->addWidget(list, 1);
    auto *buttons = new QDialogButtonBox(&dialog);
    QPushButton *accept = buttons->addButton(question.accept, QDialogButtonBox::AcceptRole);
    accept->setAccessibleName(question.accept);
    // Buttons in a dialog are auto-default and would become the default just by taking the focus;
    // this one must not.
    accept->setAutoDefault(false);
    QPushButton *cancel = buttons->addButton(QDialogButtonBox::Cancel);
    cancel->setAccessibleName(cancel->text());
    // Without an explicit default, the button box would make its first accept button the default
    // when shown.
    cancel->setDefault(true);
    QObject::connect(buttons, &QDialogButtonBox::accepted, &dialog, &QDialog::accept);
    QObject::connect(buttons, &QDialogButtonBox::rejected, &dialog, &QDialog::reject);
    layout->addWidget(buttons);
    dialog.resize(560, 380);
    if (dialog.exec() != QDialog::Accepted)
        return std::nullopt;
    std::vector<bool> ticks;
    // The closed dialog still holds its list. Rows were added in item order, so the answer has one
    // tick for each item, whatever the length of `question.ticks`.
    for (int i = 0; i < list->count(); ++i)
        ticks.push_back(list->item(i)->checkState() == Qt::Checked);
    return ticks;
}

}  // namespace kestrin
