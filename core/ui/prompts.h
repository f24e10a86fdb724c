#pragma once
// Every message box, text prompt and folder chooser goes through Prompts, so
// tests can script the answers and record what the user was shown.
#include "core/version.h"

#include <QString>
#include <QStringList>
#include <optional>
#include <vector>

class QWidget;

namespace kestrin {

// The title of the boxes of the main window and its parts (APP_NAME); the
// other windows give their boxes titles of their own.
inline const QString APP_TITLE = QString::fromLatin1(APP_NAME);

// A question with buttons of its own and, when `check_box` is not empty, a
// check box below the text, unticked at first.
struct ButtonsQuestion {
    QString title;
    QString text;
    QStringList buttons;
    int escape = 0;  // the button that Escape and a closed box answer
    QString check_box = {};
};

struct ButtonsAnswer {
    int button = 0;  // index in `buttons`
    bool checked = false;
    bool operator==(const ButtonsAnswer &) const = default;
};

// A question about several items, each with a tick the user may change:
// `ticks` as they stand at first, `accept` the button that answers yes.
struct TicksQuestion {
    QString title;
    QString text;
    QStringList items;
    std::vector<bool> ticks;
    QString accept;
};

class Prompts {
public:
    virtual ~Prompts() = default;
    virtual void show_info(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void show_warning(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual void show_error(QWidget *parent, const QString &title, const QString &text) = 0;
    virtual bool ask_yes_no(QWidget *parent, const QString &title, const QString &text) = 0;
    // A question whose Yes deletes or replaces something: No is the default
    // button and also answers Escape and a closed box. By default it is asked
    // as any other question.
    virtual bool ask_yes_no_destroying(QWidget *parent, const QString &title, const QString &text) {
        return ask_yes_no(parent, title, text);
    }
    // Nothing when cancelled.
    virtual std::optional<QString> ask_text(QWidget *parent, const QString &title, const QString &prompt) = 0;
    virtual std::optional<QString> choose_folder(QWidget *parent, const QString &title,
                                                 const QString &start) = 0;
    // A question with two buttons of its own: true for `accept`; false for
    // `cancel`, which is the default button and also answers Escape and a
    // closed box.
    virtual bool ask_choice(QWidget *parent, const QString &title, const QString &text, const QString &accept,
                            const QString &cancel) = 0;
    virtual ButtonsAnswer ask_buttons(QWidget *parent, const ButtonsQuestion &question) = 0;
    // The ticks as answered; nothing for Cancel, which is the default button
    // and also answers Escape and a closed box. By default asked as a yes/no
    // question whose Yes destroys, the ticks as they stand.
    virtual std::optional<std::vector<bool>> ask_ticks(QWidget *parent, const TicksQuestion &question) {
        QString text = question.text;
        for (const QString &item : question.items)
            text += QStringLiteral("\n") + item;
        if (!ask_yes_no_destroying(parent, question.title, text))
            return std::nullopt;
        return question.ticks;
    }
    // The same without a check box: the index of the button pressed.
    int ask_options(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons,
                    int escape) {
        return ask_buttons(parent, {title, text, buttons, escape}).button;
    }
};

// The real boxes and dialogs.
class QtPrompts final : public Prompts {
public:
    void show_info(QWidget *parent, const QString &title, const QString &text) override;
    void show_warning(QWidget *parent, const QString &title, const QString &text) override;
    void show_error(QWidget *parent, const QString &title, const QString &text) override;
    bool ask_yes_no(QWidget *parent, const QString &title, const QString &text) override;
    bool ask_yes_no_destroying(QWidget *parent, const QString &title, const QString &text) override;
    std::optional<QString> ask_text(QWidget *parent, const QString &title, const QString &prompt) override;
    std::optional<QString> choose_folder(QWidget *parent, const QString &title,
                                         const QString &start) override;
    bool ask_choice(QWidget *parent, const QString &title, const QString &text, const QString &accept,
                    const QString &cancel) override;
    ButtonsAnswer ask_buttons(QWidget *parent, const ButtonsQuestion &question) override;
    std::optional<std::vector<bool>> ask_ticks(QWidget *parent, const TicksQuestion &question) override;
};

}  // namespace kestrin
