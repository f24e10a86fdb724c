// The keyboard: the focus ring on every kind of focusable control, and the
// menu bar, whose items run what their buttons run.
#include "app/ui/header_bar.h"
#include "core/ui/app_styles.h"
#include "fixtures/main_window_fixture.h"
#include "local/ui/local_pane.h"
#include "remote/ui/connection_bar.h"
#include "remote/ui/remote_pane.h"
#include "transfers/ui/transfer_progress.h"

#include <QAction>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QPlainTextEdit>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSignalSpy>
#include <QTableView>
#include <QTreeView>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

using test::WindowEnv;

// Handling one event can post another, such as a repaint after a focus change, so a single pass
// may leave work behind. Five passes are a fixed bound, with no waiting.
void settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// How many pixels of the widget's picture are the ring's colour.
int ring_pixels(QWidget *w) {
    // Pixels are compared by colour name, and QColor::name() gives #rrggbb in lower case, so
    // FOCUS_RING_COLOR has to be written in that form to match. A blended pixel at a rounded
    // corner has another name and is not counted.
    const QImage shot = w->grab().toImage();
    int found = 0;
    for (int y = 0; y < shot.height(); ++y)
        for (int x = 0; x < shot.width(); ++x)
            if (shot.pixelColor(x, y).name() == QLatin1String(FOCUS_RING_COLOR))
                ++found;
    return found;
}

TEST(FocusRing, IsDrawnOnTheFocusedControlOfEveryKindAndEveryButtonColour) {
    WindowEnv env;
    auto w = env.make_window();
    w->show();
    w->activateWindow();
    settle();
    // The visible buttons are added below by a search, so a new button joins the test without an
    // entry here.
    std::vector<QWidget *> controls = {
        w->connection_bar()->host_entry,
        w->connection_bar()->secure_check,
        w->local_pane()->local_tree,
        w->remote_pane()->remote_tree,
        w->transfer_progress()->queue_view,
        w->log_text(),
        // The account field: the ring is its entry's.
        w->connection_bar()->account_combo,
    };
    // One button of each colour of the table.
    for (QPushButton *b : w->findChildren<QPushButton *>())
        if (b->isVisible())
            controls.push_back(b);
    for (QWidget *control : controls) {
        SCOPED_TRACE(control->accessibleName().isEmpty() ? control->metaObject()->className()
                                                         : control->accessibleName().toStdString());
        // Moving the focus to the window first gives a picture without the ring. The zero also
        // shows that the control has no pixels of that colour which would be counted later.
        w->setFocus();
        settle();
        EXPECT_EQ(ring_pixels(control), 0) << "no ring without the focus";
        // Taken before the focus arrives, at the middle of the left edge. Compared further down
        // with the button's fill, it shows that a margin lay there before the ring did.
        const QColor edge_before = control->grab().toImage().pixelColor(0, control->height() / 2);
        control->setFocus(Qt::TabFocusReason);
        settle();
        // A compound control may hand the focus to a child, as the account field does to its
        // entry, so focus anywhere inside counts.
        ASSERT_TRUE(control->hasFocus() || control->isAncestorOf(QApplication::focusWidget()));
        // Two pixels all round the control's edge, less the rounded corners.
        const int ring = 2 * (control->width() + control->height()) * 2;
        // A control of 100 by 30 gives 2 * 130 * 2 = 520 pixels, of which more than 390 must have
        // the ring's colour.
        EXPECT_GT(ring_pixels(control), ring * 3 / 4);
        if (auto *button = qobject_cast<QPushButton *>(control)) {
            const QImage shot = button->grab().toImage();
            // Row 3 lies just inside a ring that covers rows 0 and 1, and close enough to the top
            // to stay clear of the label.
            const QColor fill = shot.pixelColor(button->width() / 2, 3);
            EXPECT_NE(fill.name(), QLatin1String(FOCUS_RING_COLOR)) << "the fill is not the ring's colour";
            // The ring stands where the window showed around the fill, not
            // on the fill, so it shows on a fill as yellow as itself.
            EXPECT_EQ(shot.pixelColor(0, button->height() / 2).name(), QLatin1String(FOCUS_RING_COLOR));
            EXPECT_NE(edge_before.name(), fill.name());
        }
    }
}

// Each item beside the button whose press it is.
TEST(MenuBar, EachItemPressesItsButton) {
    WindowEnv env;
    auto w = env.make_window();
    // Looks an item up by its visible text. The & that marks an access key is taken out of the
    // menu title, while the item's text must match exactly. A miss is recorded as a failure and
    // gives null, which the loop below checks before use.
    const auto action = [&](const QString &menu, const QString &item) -> QAction * {
        for (QAction *top : w->menu_bar()->actions())
            if (top->text().remove('&') == menu)
                for (QAction *a : top->menu()->actions())
                    if (a->text() == item)
                        return a;
        ADD_FAILURE() << menu.toStdString() << " > " << item.toStdString();
        return nullptr;
    };
    struct Case {
        const char *menu, *item;
        QPushButton *button;
    } cases[] = {
        {"File", "Connect", w->connection_bar()->connect_button},
        {"File", "Disconnect", w->connection_bar()->disconnect_button},
        {"Transfer", "Upload", w->local_pane()->upload_button},
        {"Transfer", "Sync", w->local_pane()->sync_button},
        {"Transfer", "Download", w->remote_pane()->download_button},
        {"Transfer", "Compare with Server\u2026", w->local_pane()->compare_button},
        {"Transfer", "Pause", w->transfer_progress()->pause_button},
        {"Transfer", "Resume", w->transfer_progress()->resume_button},
        {"Transfer", "Cancel", w->transfer_progress()->cancel_button},
        {"Tools", "Backup Center", w->header()->backup_center_button},
        {"Tools", "Check Updates", w->header()->check_updates_button},
        {"Tools", "Settings", w->header()->settings_button},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.menu) + " > " + c.item);
        // The item is decoded as UTF-8 because of the ellipsis in Compare with Server, which
        // Latin-1 would turn into several characters.
        QAction *a = action(QString::fromLatin1(c.menu), QString::fromUtf8(c.item));
        ASSERT_NE(a, nullptr);
        // The spy has to be in place before the trigger. Exactly one click is expected: none would
        // mean an item without its button, two an item wired twice.
        QSignalSpy pressed(c.button, &QPushButton::clicked);
        a->trigger();
        EXPECT_EQ(pressed.count(), 1);
        // Close what the press opened (boxes are scripted; windows are real).
        for (QWidget *top : QApplication::topLevelWidgets())
            if (top != w.get() && top->isVisible())
                top->close();
        settle();
    }
    // Four of the twelve presses need a connection and warn; the exact list also shows that the
    // other eight add no warning.
    EXPECT_EQ(env.prompts.texts("warning"),
              std::vector<std::string>(4, "Connect to your host first."))
        << "Upload, Sync, Download and Compare ask for a connection as their buttons do";

    // The shortcuts: Quit and Refresh, and no key a text field uses.
    EXPECT_EQ(action("File", "Quit")->shortcut(), QKeySequence(Qt::CTRL | Qt::Key_Q));
    EXPECT_EQ(action("View", "Refresh")->shortcut(), QKeySequence(Qt::Key_F5));
    for (QAction *top : w->menu_bar()->actions())
        for (QAction *a : top->menu()->actions()) {
            const QKeySequence keys = a->shortcut();
            if (keys.isEmpty())
                continue;
            SCOPED_TRACE(a->text().toStdString());
            // A standard action can have several keys on a platform, so its whole list of bindings
            // is searched, not just the first.
            for (QKeySequence::StandardKey taken :
                 {QKeySequence::Copy, QKeySequence::Paste, QKeySequence::Cut, QKeySequence::Undo,
                  QKeySequence::Redo, QKeySequence::SelectAll, QKeySequence::Delete, QKeySequence::Back,
                  QKeySequence::Forward, QKeySequence::MoveToNextWord, QKeySequence::MoveToPreviousWord,
                  QKeySequence::DeleteStartOfWord, QKeySequence::DeleteEndOfWord})
                EXPECT_FALSE(QKeySequence::keyBindings(taken).contains(keys));
        }
}

TEST(MenuBar, AboutShowsTheVersionAndTheLicencesOfTheLibrariesShipped) {
    WindowEnv env;
    auto w = env.make_window();
    w->show_about();
    ASSERT_EQ(env.prompts.shown.size(), 1u);
    EXPECT_EQ(env.prompts.shown[0].title, "About Kestrin");
    const std::string text = env.prompts.shown[0].text;
    // The line break after the version makes the match exact: a longer version with the same
    // beginning would fail.
    EXPECT_THAT(text, ::testing::StartsWith(std::string("Kestrin ") + KESTRIN_VERSION + "\n"));
    // Where a name ends in a space, something must follow it, but the test leaves open what;
    // OpenSSL is held to major version 3.
    for (const char *part : {"Qt ", "GNU LGPL version 3", "OpenSSL 3.", "Apache License 2.0", "libcurl ",
                             "ICU ", "nlohmann/json ", "Asio ", "Boost Software License 1.0"})
        EXPECT_THAT(text, ::testing::HasSubstr(part));
}

}  // namespace
}  // namespace kestrin
