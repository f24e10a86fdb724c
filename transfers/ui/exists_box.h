#pragma once
// The question "When a file exists" asks: a box titled "Kestrin" naming the
// file, its folder and both files' sizes and times, with "Replace",
// "Replace if Newer", "Skip" and, for a smaller target only, "Continue from
// {size}"; a check box "Do the same for the rest of this transfer". Escape
// answers "Skip".
#include "core/ui/prompts.h"
#include "transfers/existing_files.h"

class QWidget;

namespace kestrin {

ButtonsQuestion exists_box(const ExistsQuestion &question);
// The answer the button pressed stands for.
ExistsDecision exists_decision(const ExistsQuestion &question, const ButtonsAnswer &answer);
// Asks through `prompts`, on the UI thread.
ExistsDecision ask_when_exists(Prompts &prompts, QWidget *parent, const ExistsQuestion &question);

}  // namespace kestrin
