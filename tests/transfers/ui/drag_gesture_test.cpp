// Dragging rows between the panes, with real mouse events on the real trees
// of a shown main window; the questions go through the scripted prompts.
#include "core/ui/file_icons.h"
#include "fixtures/main_window_fixture.h"
#include "local/ui/local_pane.h"
#include "remote/ui/remote_pane.h"
#include "transfers/ui/drag_gesture.h"

#include <QApplication>
#include <QElapsedTimer>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QPushButton>
#include <QScrollBar>
#include <QTest>
#include <QTreeView>
#include <QWindow>
#include <QScreen>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::Shown;
using test::WindowEnv;
using test::write_file;
using ::testing::ElementsAre;

// Plays presses, moves and releases on the local and remote trees, then checks which questions
// were asked, what stayed selected and which transfer ran. SetUp fills both trees and waits until
// the window is exposed and wholly on the screen, because drop targets are looked up by screen
// position. A test queues its answers in env.prompts before a gesture and reads the recorded
// questions after it. Most tests call count_transfers first, so that a confirmed drop only raises
// a counter. Most events are sent straight to a chosen widget; the last test sends them through
// the window, where Qt picks the receiver.
const std::string TITLE = "Confirm drag and drop";

// Delivers one event synchronously to target, without the window system, so the caller decides who
// receives it. The position inside the widget comes from global, while reported_global replaces
// only the screen position carried by the event. That lets a press hit a certain row and yet claim
// to have happened elsewhere on the screen.
void send_mouse(QWidget *target, QEvent::Type type, QPoint global, Qt::MouseButton button,
                Qt::MouseButtons buttons, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
                std::optional<QPoint> reported_global = std::nullopt) {
    const QPointF local = target->mapFromGlobal(QPointF(global));
    QMouseEvent event(type, local, QPointF(reported_global.value_or(global)), button, buttons,
                      modifiers);
    QApplication::sendEvent(target, &event);
}

// Handling one event can post others, so a few passes are made. The fixed number keeps this from
// running on if events keep coming.
void settle() {
    for (int i = 0; i < 3; ++i)
        QCoreApplication::processEvents();
}

// env is declared before w, so the window is destroyed first, while the prompts its gesture refers
// to still exist. The tree pointers belong to the window.
struct DragTest : ::testing::Test {
    WindowEnv env;
    std::unique_ptr<FTPClientApp> w;
    QTreeView *local = nullptr;
    QTreeView *remote = nullptr;
    int uploads = 0;
    int downloads = 0;

    void SetUp() override {
        // A few local rows, so the tree has empty area below them.
        const fs::path site = env.tmp / "site";
        fs::create_directories(site / "sub");
        for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
            write_file(site / name, "x");
        w = env.make_window();
        local = w->local_pane()->local_tree;
        remote = w->remote_pane()->remote_tree;
        w->local_pane()->set_path_text(site.string());
        w->refresh_local();
        // The parent row in front shows that the listing was really loaded before any test relies
        // on it.
        ASSERT_THAT(names(local).front(), "..");

        // Enough remote rows to give the scroll bar a range.
        std::vector<ListingRow> rows{parent_listing_row(w->file_icons())};
        for (int i = 0; i < 60; ++i)
            rows.push_back(make_listing_row(w->file_icons(), "r" + std::to_string(i) + ".txt", false, 10));
        // The rows go straight into the model, so no server connection is needed to have something
        // to drag.
        w->remote_pane()->model->set_rows(std::move(rows));

        w->show();
        QElapsedTimer waited;
        waited.start();
        // The native window handle can be null at first, so it is tested before it is used. The
        // wait gives up after 10 seconds and leaves the failure to the assertion below.
        while (!(w->windowHandle() && w->windowHandle()->isExposed()) && waited.elapsed() < 10000)
            QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        ASSERT_TRUE(w->windowHandle()->isExposed());
        ASSERT_TRUE(w->screen()->geometry().contains(w->frameGeometry()))
            << "widgets off the screen cannot be found under a screen position";
        settle();
        // With no range there may be no scroll bar to drop on, which a later test needs.
        ASSERT_GT(remote->verticalScrollBar()->maximum(), 0);
        // Prompts from building the window are dropped, so each test counts only its own.
        env.prompts.shown.clear();
    }

    // The window's transfers are swapped for counters, so a test sees which
    // one a drop starts; the trees and their own handling stay the window's.
    void count_transfers() {
        w->replace_drag_gesture(new DragGesture(
            {local, remote, env.prompts, w.get(), [this] { ++uploads; }, [this] { ++downloads; }}, w.get()));
    }

    static std::vector<std::string> names(QTreeView *tree) {
        std::vector<std::string> out;
        // The cast holds only while the tree shows the ListingModel directly. A proxy model in
        // between would make it invalid.
        auto *model = static_cast<ListingModel *>(tree->model());
        for (int i = 0; i < model->row_count(); ++i)
            out.push_back(model->row_at(i).name.toStdString());
        return out;
    }
    static int row_of(QTreeView *tree, const std::string &name) {
        const auto all = names(tree);
        const auto it = std::find(all.begin(), all.end(), name);
        // A missing name gives -1, which at_row reports as a failed expectation.
        return it == all.end() ? -1 : static_cast<int>(it - all.begin());
    }
    static std::vector<std::string> selected(QTreeView *tree) {
        std::vector<std::string> out;
        auto *model = static_cast<ListingModel *>(tree->model());
        QModelIndexList rows = tree->selectionModel()->selectedRows();
        // Selected rows come in no promised order, so they are sorted into tree order for the
        // exact comparisons in the tests.
        std::sort(rows.begin(), rows.end());
        for (const QModelIndex &i : rows)
            out.push_back(model->row_at(i.row()).name.toStdString());
        return out;
    }
    // The screen position of the middle of a row's name.
    static QPoint at_row(QTreeView *tree, const std::string &name) {
        const int row = row_of(tree, name);
        EXPECT_GE(row, 0) << name;
        // The rectangle is relative to the viewport and follows the scrolling, so a row scrolled
        // out of sight would give a point outside it. The tests use rows near the top.
        const QRect rect = tree->visualRect(tree->model()->index(row, 0));
        return tree->viewport()->mapToGlobal(QPoint(rect.left() + 20, rect.center().y()));
    }
    static QPoint middle_of(QWidget *widget) {
        return widget->mapToGlobal(widget->rect().center());
    }
    QPoint outside_window() const {
        return w->mapToGlobal(QPoint(w->width() + 40, w->height() + 40));
    }

    void press(QTreeView *tree, QPoint global, Qt::KeyboardModifiers modifiers = Qt::NoModifier,
               std::optional<QPoint> reported_global = std::nullopt) {
        send_mouse(tree->viewport(), QEvent::MouseButtonPress, global, Qt::LeftButton,
                   Qt::LeftButton, modifiers, reported_global);
    }
    void move(QTreeView *tree, QPoint global, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // A move is caused by no button, so the held left button appears only in the set of
        // buttons that are down.
        send_mouse(tree->viewport(), QEvent::MouseMove, global, Qt::NoButton, Qt::LeftButton,
                   modifiers);
    }
    // The release goes to the viewport that had the press, wherever the
    // pointer is, as the pointer grab delivers it.
    void release(QTreeView *tree, QPoint global, Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        // The opposite of the press: the left button is the cause and is no longer among the
        // buttons held.
        send_mouse(tree->viewport(), QEvent::MouseButtonRelease, global, Qt::LeftButton,
                   Qt::NoButton, modifiers);
        settle();
    }
    // With the same start and end this is a plain click, which several tests use to set up a
    // selection.
    void drag(QTreeView *from, QPoint start, QPoint end,
              Qt::KeyboardModifiers modifiers = Qt::NoModifier) {
        press(from, start, modifiers);
        move(from, end, modifiers);
        release(from, end, modifiers);
    }
    // Only yes/no prompts are returned. Tests that allow no prompt of any kind look at
    // env.prompts.shown instead.
    std::vector<std::string> questions() const { return env.prompts.texts("yes_no"); }
};

TEST_F(DragTest, TheWidgetUnderThePointerIsFoundOnTheOffscreenScreen) {
    // The drop tests rest on these lookups, so a failure here points to the platform's screen
    // handling and not to the gesture.
    EXPECT_EQ(QApplication::widgetAt(at_row(remote, "r2.txt")), remote->viewport());
    EXPECT_EQ(QApplication::widgetAt(at_row(local, "b.txt")), local->viewport());
    EXPECT_EQ(QApplication::widgetAt(middle_of(remote->header()->viewport())),
              remote->header()->viewport());
    EXPECT_EQ(QApplication::widgetAt(middle_of(remote->verticalScrollBar())),
              remote->verticalScrollBar());
    // At x = 0 the point lies on the tree's frame, outside its viewport, so the tree itself is
    // found.
    EXPECT_EQ(QApplication::widgetAt(remote->mapToGlobal(QPoint(0, remote->height() / 2))), remote);
    EXPECT_EQ(QApplication::widgetAt(outside_window()), nullptr);
}

TEST_F(DragTest, FifteenPixelsIsADragAndFourteenAClick) {
    count_transfers();
    // The trees stand further apart than 15 pixels, so the press reports a
    // screen position that many pixels from a release over the remote rows.
    const QPoint end = at_row(remote, "r2.txt");
    struct Case {
        QPoint offset;
        bool asks;
    };
    // The distance is the sum of both axes: (10, 4) makes 14 and asks nothing, while (10, 5) and
    // (-7, -8) make 15 and ask. Measured in a straight line, those two would be only about 11
    // pixels.
    for (const Case &c : {Case{{10, 4}, false}, Case{{-14, 0}, false}, Case{{0, -14}, false},
                          Case{{10, 5}, true}, Case{{-15, 0}, true}, Case{{-7, -8}, true}}) {
        env.prompts.shown.clear();
        env.prompts.yes_no_answers = {false};
        // The press still lands on b.txt, but it reports a position exactly c.offset away from the
        // release point.
        press(local, at_row(local, "b.txt"), Qt::NoModifier, end - c.offset);
        release(local, end);
        EXPECT_EQ(questions().size(), c.asks ? 1u : 0u)
            << c.offset.x() << ", " << c.offset.y();
        // Cases that ask nothing leave their answer unused, so it is removed before the next one.
        env.prompts.yes_no_answers.clear();
    }
    EXPECT_EQ(uploads, 0);
}

TEST_F(DragTest, APressOnTheHeadingsOrTheEmptyAreaStartsNothing) {
    count_transfers();
    const QPoint empty_area = local->viewport()->mapToGlobal(
        QPoint(20, local->viewport()->height() - 5));
    // Guards the setup: if rows reached down to this point, the drag would start on a row and test
    // something else.
    ASSERT_FALSE(local->indexAt(local->viewport()->mapFromGlobal(empty_area)).isValid());
    // A row is selected beforehand, so there is a selection that a drag from the wrong place could
    // have picked up.
    local->selectionModel()->select(local->model()->index(row_of(local, "a.txt"), 0),
                                    QItemSelectionModel::Select | QItemSelectionModel::Rows);
    drag(local, empty_area, at_row(remote, "r2.txt"));

    QWidget *heading = local->header()->viewport();
    const QPoint on_heading = middle_of(heading);
    send_mouse(heading, QEvent::MouseButtonPress, on_heading, Qt::LeftButton, Qt::LeftButton);
    // The release goes to the heading, which had the press, although the pointer is over the
    // remote rows by then.
    send_mouse(heading, QEvent::MouseButtonRelease, at_row(remote, "r2.txt"), Qt::LeftButton,
               Qt::NoButton);
    settle();
    EXPECT_TRUE(env.prompts.shown.empty());
    EXPECT_EQ(uploads, 0);
}

TEST_F(DragTest, OnlyTheOtherTreeAndItsHeadingsTakeADrop) {
    count_transfers();
    struct Case {
        const char *where;
        QPoint end;
        bool asks;
    };
    const Case cases[] = {
        {"the remote rows", at_row(remote, "r3.txt"), true},
        {"the remote headings", middle_of(remote->header()->viewport()), true},
        {"the remote tree's frame", remote->mapToGlobal(QPoint(0, remote->height() / 2)), true},
        {"the remote scroll bar", middle_of(remote->verticalScrollBar()), false},
        {"the origin tree", at_row(local, "sub"), false},
        {"a button of the remote pane", middle_of(w->remote_pane()->delete_button), false},
        {"the remote path entry", middle_of(w->remote_pane()->path_entry), false},
        {"outside the window", outside_window(), false},
    };
    for (const Case &c : cases) {
        env.prompts.shown.clear();
        // Yes is queued for each case, so a wrongly accepted drop would also show up in the upload
        // count.
        env.prompts.yes_no_answers = {true};
        drag(local, at_row(local, "d.txt"), c.end);
        EXPECT_EQ(questions().size(), c.asks ? 1u : 0u) << c.where;
        env.prompts.yes_no_answers.clear();
    }
    // One for each of the three cases that ask: the rows, the headings and the frame. The scroll
    // bar belongs to the same tree but takes no drop.
    EXPECT_EQ(uploads, 3);
    EXPECT_EQ(downloads, 0);
}

TEST_F(DragTest, TheQuestionCountsTheSelectionAndOnlyYesTransfers) {
    count_transfers();
    // A Ctrl press adds to the selection; dragging then asks about both.
    drag(local, at_row(local, "a.txt"), at_row(local, "a.txt"));
    env.prompts.yes_no_answers = {false};
    // The click before left a.txt selected and the Ctrl press adds c.txt, which makes 2.
    drag(local, at_row(local, "c.txt"), at_row(remote, "r1.txt"), Qt::ControlModifier);
    ASSERT_EQ(env.prompts.shown.size(), 1u);
    EXPECT_EQ(env.prompts.shown[0].kind, "yes_no");
    EXPECT_EQ(env.prompts.shown[0].title, TITLE);
    EXPECT_EQ(env.prompts.shown[0].text, "Upload to the remote server 2 selected item(s)?");
    EXPECT_EQ(uploads, 0) << "No transfers nothing";

    drag(local, at_row(local, "a.txt"), at_row(local, "a.txt"));
    env.prompts.yes_no_answers = {true};
    // The click on a.txt sets the anchor, so the Shift press on c.txt selects the range of three.
    drag(local, at_row(local, "c.txt"), at_row(remote, "r1.txt"), Qt::ShiftModifier);
    EXPECT_THAT(selected(local), ElementsAre("a.txt", "b.txt", "c.txt"));
    EXPECT_EQ(questions().back(), "Upload to the remote server 3 selected item(s)?");
    EXPECT_EQ(uploads, 1);

    // The other way round.
    env.prompts.yes_no_answers = {true};
    // The remote tree has its own selection, so the three rows still selected locally do not enter
    // this count.
    drag(remote, at_row(remote, "r4.txt"), at_row(local, "b.txt"));
    EXPECT_EQ(questions().back(), "Download to the local folder 1 selected item(s)?");
    EXPECT_EQ(downloads, 1);
    EXPECT_EQ(uploads, 1);
}

TEST_F(DragTest, ACtrlPressThatUnselectsTheRowDragsThatRowAlone) {
    count_transfers();
    drag(remote, at_row(remote, "r1.txt"), at_row(remote, "r1.txt"));
    drag(remote, at_row(remote, "r2.txt"), at_row(remote, "r2.txt"), Qt::ControlModifier);
    ASSERT_THAT(selected(remote), ElementsAre("r1.txt", "r2.txt"));
    env.prompts.yes_no_answers = {true};
    // r2.txt is already selected, so this Ctrl press takes it out and leaves r1.txt. The drag has
    // to carry the row under the pointer all the same.
    drag(remote, at_row(remote, "r2.txt"), at_row(local, "a.txt"), Qt::ControlModifier);
    EXPECT_THAT(questions(), ElementsAre("Download to the local folder 1 selected item(s)?"));
    // The selection ends up matching what was asked about: the dragged row, not the r1.txt that
    // the toggle left behind.
    EXPECT_THAT(selected(remote), ElementsAre("r2.txt"));
    EXPECT_EQ(downloads, 1);
}

TEST_F(DragTest, TheParentRowCountsAsAnItem) {
    count_transfers();
    // One answer for each of the two drags, used in order.
    env.prompts.yes_no_answers = {true, true};
    drag(local, at_row(local, ".."), at_row(remote, "r1.txt"));
    drag(remote, at_row(remote, ".."), at_row(local, "a.txt"));
    // The parent row is neither filtered out nor refused at this stage: dragged alone, it still
    // makes a count of 1.
    EXPECT_THAT(questions(), ElementsAre("Upload to the remote server 1 selected item(s)?",
                                         "Download to the local folder 1 selected item(s)?"));
    EXPECT_THAT(selected(local), ElementsAre(".."));
    EXPECT_EQ(uploads, 1);
    EXPECT_EQ(downloads, 1);
}

TEST_F(DragTest, MovingOverOtherRowsWithTheButtonHeldKeepsThePressedSelection) {
    count_transfers();
    env.prompts.yes_no_answers = {true};
    // This press fixes what is dragged: a.txt alone, whatever the moves select afterwards.
    press(local, at_row(local, "a.txt"));
    for (const char *name : {"b.txt", "c.txt", "d.txt"})
        move(local, at_row(local, name));
    // The tree's own handling extends its selection as the pointer moves.
    ASSERT_THAT(selected(local), ElementsAre("a.txt", "b.txt", "c.txt", "d.txt"));
    move(local, at_row(remote, "r2.txt"));
    release(local, at_row(remote, "r2.txt"));
    EXPECT_THAT(questions(), ElementsAre("Upload to the remote server 1 selected item(s)?"));
    // The drop puts the selection back to what it was at the press, so the transfer cannot take
    // the rows the pointer merely passed over.
    EXPECT_THAT(selected(local), ElementsAre("a.txt"));
    EXPECT_EQ(uploads, 1);

    // Within one tree that is still how a range is chosen: no drop, no question.
    press(local, at_row(local, "b.txt"));
    move(local, at_row(local, "d.txt"));
    release(local, at_row(local, "d.txt"));
    // A release inside the origin tree is no drop, so here the extended selection is kept.
    EXPECT_THAT(selected(local), ElementsAre("b.txt", "c.txt", "d.txt"));
    // Still the one question from the drag to the other tree.
    EXPECT_EQ(questions().size(), 1u);
}

TEST_F(DragTest, RowsReplacedDuringTheDragEndItWithoutAQuestion) {
    count_transfers();
    press(local, at_row(local, "b.txt"));
    move(local, at_row(remote, "r1.txt"));
    // The folder is unchanged, so b.txt is listed again, yet the drag must not carry on with rows
    // that were set anew.
    w->refresh_local();  // as Refresh or a finished download does
    release(local, at_row(remote, "r1.txt"));
    EXPECT_TRUE(env.prompts.shown.empty());
    EXPECT_EQ(uploads, 0);
}

TEST_F(DragTest, TheWindowWiresBothTreesAndClicksKeepWorking) {
    // The window's own gesture, while disconnected: the question comes first.
    env.prompts.yes_no_answers = {false, false};
    drag(local, at_row(local, "b.txt"), at_row(remote, "r1.txt"));
    drag(remote, at_row(remote, "r1.txt"), at_row(local, "b.txt"));
    EXPECT_THAT(questions(), ElementsAre("Upload to the remote server 1 selected item(s)?",
                                         "Download to the local folder 1 selected item(s)?"));
    env.prompts.shown.clear();

    // A plain click selects its row and asks nothing.
    drag(local, at_row(local, "c.txt"), at_row(local, "c.txt"));
    EXPECT_THAT(selected(local), ElementsAre("c.txt"));

    // A double-click on a folder row opens it; neither click asks anything.
    const fs::path site = w->local_pane()->current_local();
    const QPoint folder = at_row(local, "sub");
    press(local, folder);
    release(local, folder);
    // Qt sends a double-click event in place of the second press, so the sequence is press,
    // release, double-click, release.
    send_mouse(local->viewport(), QEvent::MouseButtonDblClick, folder, Qt::LeftButton,
               Qt::LeftButton);
    release(local, folder);
    EXPECT_EQ(w->local_pane()->current_local(), (site / "sub").string());
    // sub was created empty, so only the parent row is left.
    EXPECT_THAT(names(local), ElementsAre(".."));
    EXPECT_TRUE(env.prompts.shown.empty());
}

TEST_F(DragTest, EventsFromTheWindowSystemFollowThePointerGrab) {
    count_transfers();
    QWindow *window = w->windowHandle();
    // The QTest calls below take positions relative to the window, while the helpers return screen
    // positions.
    const auto in_window = [&](QPoint global) { return w->mapFromGlobal(global); };

    // The moves and the release go to the tree that had the press, wherever
    // the pointer is, and the moves extend that tree's selection on the way.
    env.prompts.yes_no_answers = {true};
    QTest::mousePress(window, Qt::LeftButton, Qt::NoModifier, in_window(at_row(local, "a.txt")));
    QTest::mouseMove(window, in_window(at_row(local, "c.txt")));
    ASSERT_THAT(selected(local), ElementsAre("a.txt", "b.txt", "c.txt"));
    // The pointer is over the remote tree now, but the grab keeps sending its events to the local
    // one.
    QTest::mouseMove(window, in_window(at_row(remote, "r1.txt")));
    QTest::mouseRelease(window, Qt::LeftButton, Qt::NoModifier, in_window(at_row(remote, "r1.txt")));
    settle();
    // Three rows were selected on the way, yet the question counts the single row that was
    // pressed.
    EXPECT_THAT(questions(), ElementsAre("Upload to the remote server 1 selected item(s)?"));
    EXPECT_EQ(uploads, 1);

    // Two quick clicks make a double-click, which still opens the folder.
    const fs::path site = w->local_pane()->current_local();
    QTest::mouseDClick(window, Qt::LeftButton, Qt::NoModifier, in_window(at_row(local, "sub")));
    settle();
    EXPECT_EQ(w->local_pane()->current_local(), (site / "sub").string());
    // The double-click added no question to the one from the drag.
    EXPECT_EQ(questions().size(), 1u);
}

}  // namespace
}  // namespace kestrin
