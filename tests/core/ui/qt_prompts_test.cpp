// The real message boxes: each shows its text as given, even a text that
// looks like markup (a path or a server reply may).
#include "core/ui/prompts.h"

#include <QApplication>
#include <QCheckBox>
#include <QDialog>
#include <QListWidget>
#include <QKeyEvent>
#include <QTest>
#include <QMessageBox>
#include <QPushButton>
#include <QTextDocument>
#include <QTimer>
#include <functional>
#include <gtest/gtest.h>

namespace kestrin {
namespace {

struct Seen {
    QString title, text;
    Qt::TextFormat format = Qt::AutoText;
    QString enter;  // the default button's text
    bool found = false;
};

// Runs `show`, which opens one box; the box is read and then escaped.
Seen read_box(const std::function<void()> &show) {
    Seen seen;
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            // Ten seconds: give up rather than hang, closing whatever else opened.
            if (++tries > 5000) {
                poll.stop();
                if (QWidget *other = QApplication::activeModalWidget())
                    other->close();
            }
            return;
        }
        poll.stop();
        QPushButton *enter = box->defaultButton();
        seen = {box->windowTitle(), box->text(), box->textFormat(), enter ? enter->text() : QString(), true};
        box->reject();
    });
    poll.start(2);
    show();
    poll.stop();
    return seen;
}

TEST(QtPrompts, EveryBoxShowsItsTextAsGiven) {
    QtPrompts prompts;
    const QString text = QStringLiteral("<b>550</b> /site/<i>old</i>: Permission denied");
    ASSERT_TRUE(Qt::mightBeRichText(text));
    const std::function<void()> boxes[] = {
        [&] { prompts.show_info(nullptr, "Info", text); },
        [&] { prompts.show_warning(nullptr, "Warning", text); },
        [&] { prompts.show_error(nullptr, "Error", text); },
        [&] { EXPECT_FALSE(prompts.ask_yes_no(nullptr, "Question", text)); },
        [&] { EXPECT_FALSE(prompts.ask_choice(nullptr, "Choice", text, "Trust", "Cancel")); },
        [&] {
            EXPECT_EQ(
                prompts.ask_options(nullptr, "Options", text, {"Upload", "Not now", "Stop Watching"}, 1), 1);
        },
    };
    const char *titles[] = {"Info", "Warning", "Error", "Question", "Choice", "Options"};
    QMessageBox reference;
    const QString ok = reference.addButton(QMessageBox::Ok)->text();
    // Enter as in Qt's own boxes: OK; in a question no button of its own.
    const QString enters[] = {ok, ok, ok, QString(), "Cancel", "Not now"};
    for (std::size_t i = 0; i < std::size(boxes); ++i) {
        SCOPED_TRACE(titles[i]);
        const Seen seen = read_box(boxes[i]);
        ASSERT_TRUE(seen.found);
        EXPECT_EQ(seen.title, titles[i]);
        EXPECT_EQ(seen.text, text);
        EXPECT_EQ(seen.format, Qt::PlainText);
        EXPECT_EQ(seen.enter, enters[i]);
    }
}

// A question that deletes or replaces: No is the default button, and Escape
// answers No; an ordinary question keeps Qt's own choice.
TEST(QtPrompts, ADestroyingQuestionDefaultsToNoAndEscapeAnswersNo) {
    QtPrompts prompts;
    QMessageBox reference;
    const QString no = reference.addButton(QMessageBox::No)->text();
    QString enter;
    bool answered_yes = true;
    bool found = false;
    QTimer poll;
    int tries = 0;
    QObject::connect(&poll, &QTimer::timeout, [&] {
        auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
        if (!box) {
            if (++tries > 5000) {
                poll.stop();
                if (QWidget *other = QApplication::activeModalWidget())
                    other->close();
            }
            return;
        }
        poll.stop();
        found = true;
        enter = box->defaultButton() ? box->defaultButton()->text() : QString();
        QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
        QApplication::sendEvent(box, &escape);
    });
    poll.start(2);
    answered_yes = prompts.ask_yes_no_destroying(nullptr, "Question", "Delete saved FTP account 'site'?");
    poll.stop();
    ASSERT_TRUE(found);
    EXPECT_EQ(enter, no);
    EXPECT_FALSE(answered_yes);
}

// A buttons box: each button and the check box carry their names for
// assistive technology; Escape answers the escape button, and the check box
// is read as it was left.
TEST(QtPrompts, AButtonsBoxNamesItsControlsAndEscapeAnswersItsEscapeButton) {
    QtPrompts prompts;
    const ButtonsQuestion question{"Kestrin",
                                   "a.txt already exists in /site.",
                                   {"Replace", "Skip", "Later"},
                                   1,
                                   "Do the same for the rest of this transfer"};
    for (const bool tick : {false, true}) {
        SCOPED_TRACE(tick);
        QStringList names;
        QString check_name;
        QTimer poll;
        int tries = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *box = qobject_cast<QMessageBox *>(QApplication::activeModalWidget());
            if (!box) {
                if (++tries > 5000)
                    poll.stop();
                return;
            }
            poll.stop();
            for (QAbstractButton *b : box->buttons())
                names << b->accessibleName();
            ASSERT_TRUE(box->checkBox());
            check_name = box->checkBox()->accessibleName();
            box->checkBox()->setChecked(tick);
            QTest::keyClick(box, Qt::Key_Escape);
        });
        poll.start(2);
        const ButtonsAnswer answer = prompts.ask_buttons(nullptr, question);
        poll.stop();
        names.sort();
        EXPECT_EQ(names, (QStringList{"Later", "Replace", "Skip"}));
        EXPECT_EQ(check_name, "Do the same for the rest of this transfer");
        EXPECT_EQ(answer, (ButtonsAnswer{1, tick}));
    }
}

// The ticks question: each item with its tick as given, the names a screen
// reader reads, Cancel the default; the ticks come back as the user left
// them, and Escape gives nothing.
TEST(QtPrompts, ATicksQuestionGivesBackTheTicksAsLeftAndEscapeCancels) {
    QtPrompts prompts;
    const TicksQuestion question{QStringLiteral("Undo Last Publish"), QStringLiteral("Undo the publish?"),
                                 {QStringLiteral("Put back a.html"), QStringLiteral("Remove b.html")},
                                 {true, false},
                                 QStringLiteral("Undo")};
    for (const bool accept : {true, false}) {
        SCOPED_TRACE(accept ? "accepted" : "escaped");
        std::vector<bool> shown;
        QStringList names;
        QString enter;
        bool found = false;
        QTimer poll;
        int tries = 0;
        QObject::connect(&poll, &QTimer::timeout, [&] {
            auto *dialog = qobject_cast<QDialog *>(QApplication::activeModalWidget());
            if (!dialog) {
                if (++tries > 5000)
                    poll.stop();
                return;
            }
            poll.stop();
            found = true;
            auto *list = dialog->findChild<QListWidget *>();
            for (int i = 0; list && i < list->count(); ++i)
                shown.push_back(list->item(i)->checkState() == Qt::Checked);
            for (QPushButton *b : dialog->findChildren<QPushButton *>()) {
                names << b->accessibleName();
                if (b->isDefault())
                    enter = b->accessibleName();
            }
            if (!accept) {
                QKeyEvent escape(QEvent::KeyPress, Qt::Key_Escape, Qt::NoModifier);
                QApplication::sendEvent(dialog, &escape);
                return;
            }
            list->item(1)->setCheckState(Qt::Checked);
            for (QPushButton *b : dialog->findChildren<QPushButton *>())
                if (b->text() == QStringLiteral("Undo"))
                    b->click();
        });
        poll.start(2);
        const auto answer = prompts.ask_ticks(nullptr, question);
        poll.stop();
        ASSERT_TRUE(found);
        EXPECT_EQ(shown, (std::vector<bool>{true, false}));
        EXPECT_TRUE(names.contains(QStringLiteral("Undo")));
        EXPECT_NE(enter, QStringLiteral("Undo"));
        if (accept) {
            ASSERT_TRUE(answer);
            EXPECT_EQ(*answer, (std::vector<bool>{true, true}));
        } else {
            EXPECT_FALSE(answer);
        }
    }
}

}  // namespace
}  // namespace kestrin
