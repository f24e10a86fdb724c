/*
 * Answers each prompt at once without opening a window, so a run goes on by itself: warnings and
 * errors leave their text on stderr, plain information is dropped, and questions get "no" or no
 * value.
 */
#pragma once
// Prompts that show nothing: a benchmark must never wait for a box.
#include "core/ui/prompts.h"

#include <cstdio>

namespace kestrin::bench {

class SilentPrompts final : public Prompts {
public:
    void show_info(QWidget *, const QString &, const QString &) override {}
    void show_warning(QWidget *, const QString &, const QString &t) override { report(t); }
    void show_error(QWidget *, const QString &, const QString &t) override { report(t); }
    bool ask_yes_no(QWidget *, const QString &, const QString &) override { return false; }
    std::optional<QString> ask_text(QWidget *, const QString &, const QString &) override { return {}; }
    std::optional<QString> choose_folder(QWidget *, const QString &, const QString &) override { return {}; }
    bool ask_choice(QWidget *, const QString &, const QString &, const QString &, const QString &) override {
        return false;
    }
    // The answer comes from the question itself, so no button is assumed here.
    ButtonsAnswer ask_buttons(QWidget *, const ButtonsQuestion &q) override { return {q.escape, false}; }

private:
    // The temporary from toUtf8 lives until the whole call ends, so its pointer stays valid while
    // fprintf reads it.
    static void report(const QString &t) { std::fprintf(stderr, "box: %s\n", t.toUtf8().constData()); }
};

}  // namespace kestrin::bench
