/*
 * Puts the question about an existing file into a box of buttons and turns the button pressed back
 * into a decision. Both steps rely on one button order and on the same can_continue() result, so
 * ask_when_exists hands the same question to both.
 */
#include "transfers/ui/exists_box.h"

#include "core/file_types.h"

#include <QDateTime>

namespace kestrin {

namespace {

// The place of "Skip" in box.buttons, counted from 0.
const int SKIP_BUTTON = 2;

QString q(const std::string &text) {
    return QString::fromStdString(text);
}

// "12.0 KB, modified 2026-12-21 14:30:05" in the local clock.
QString facts_line(const FileFacts &facts) {
    QString line = q(_fmt_size(facts.size));
    if (facts.modified)
        line +=
            QStringLiteral(", modified ") +
            QDateTime::fromSecsSinceEpoch(*facts.modified).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
    return line;
}

}  // namespace

ButtonsQuestion exists_box(const ExistsQuestion &question) {
    ButtonsQuestion box;
    box.title = APP_TITLE;
    box.text = q(question.name) + QStringLiteral(" already exists in ") + q(question.folder) +
               QStringLiteral(".\n\nExisting file: ") + facts_line(question.existing) +
               QStringLiteral("\nNew file: ") + facts_line(question.incoming);
    box.buttons = {QStringLiteral("Replace"), QStringLiteral("Replace if Newer"), QStringLiteral("Skip")};
    // Added last, so the first three buttons keep their numbers whether or not it is there.
    if (question.can_continue())
        box.buttons << QStringLiteral("Continue from ") + q(_fmt_size(question.existing.size));
    box.escape = SKIP_BUTTON;
    box.check_box = QStringLiteral("Do the same for the rest of this transfer");
    return box;
}

ExistsDecision exists_decision(const ExistsQuestion &question, const ButtonsAnswer &answer) {
    // In the order of box.buttons: changed alone, a press on "Skip" could replace the file.
    static const ExistsAnswer by_button[] = {ExistsAnswer::replace, ExistsAnswer::replace_if_newer,
                                             ExistsAnswer::skip, ExistsAnswer::continue_from};
    // Button 3 counts only if it was offered. Other numbers, such as -1, become skip, which leaves
    // the existing file as it is.
    const int last = question.can_continue() ? 3 : 2;
    const ExistsAnswer chosen =
        answer.button >= 0 && answer.button <= last ? by_button[answer.button] : ExistsAnswer::skip;
    return {chosen, answer.checked};
}

ExistsDecision ask_when_exists(Prompts &prompts, QWidget *parent, const ExistsQuestion &question) {
    return exists_decision(question, prompts.ask_buttons(parent, exists_box(question)));
}

}  // namespace kestrin
