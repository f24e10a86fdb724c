#pragma once
// Every message box, text prompt and folder chooser goes through Prompts, so
// tests can script the answers and record what the user was shown.
#include "core/version.h"

#include <QString>
#include <QStringList>
#include <optional>

class QWidget;

namespace kestrin {

// The title of the boxes of the main window and its parts (APP_NAME); the
// other windows give their boxes titles of their own.
inline const QString APP_TITLE = QString::fromLatin1(APP_NAME);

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
    // A question with buttons of its own, in order: the index of the one
    // pressed; `escape`, which is also the default button, for Escape and a
    // closed box.
    virtual int ask_options(QWidget *parent, const QString &title, const QString &text,
                            const QStringList &buttons, int escape) = 0;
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
    int ask_options(QWidget *parent, const QString &title, const QString &text, const QStringList &buttons,
                    int escape) override;
};

}  // namespace kestrin
