// The transfer queue's list in the progress frame, on its own, with rows fed
// in as the queue's engine hands them over: what assistive technology reads
// of it, how a batch reaches the view, and the requests its buttons and
// Delete make.
#include "core/file_types.h"
#include "transfers/ui/transfer_progress.h"
#include "transfers/ui/transfer_queue_model.h"

#include <QAccessible>
#include <QAccessibleTableInterface>
#include <QApplication>
#include <QHeaderView>
#include <QLabel>
#include <QProgressBar>
#include <QItemSelectionModel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTableView>
#include <gmock/gmock.h>
#include <memory>

namespace kestrin {
namespace {

using Ids = std::vector<std::uint64_t>;

// A row with a size of 2048 and nothing set as done. When no path is passed, each call makes its
// own folder string, so rows share a folder only if the caller hands the same pointer to all of
// them.
QueueRow make_row(std::uint64_t id, RowState state = RowState::queued, const SharedPath &local = {},
                  const SharedPath &remote = {}) {
    QueueRow row;
    row.id = id;
    row.name = "file" + std::to_string(id) + ".html";
    row.local_folder = local ? local : std::make_shared<const std::string>("/home/u/site");
    row.remote_folder = remote ? remote : std::make_shared<const std::string>("/www");
    row.size = 2048;
    row.state = state;
    return row;
}

// Ids run upwards without gaps: first 1 and count 10 give 1 to 10. In an empty list, id n then
// lands on row n - 1, which the expected row numbers below rely on.
std::vector<QueueRow> rows_from(std::uint64_t first, std::uint64_t count) {
    std::vector<QueueRow> rows;
    for (std::uint64_t id = first; id < first + count; ++id)
        rows.push_back(make_row(id));
    return rows;
}

// Every signal the model sends to its view, as one line each.
struct ModelSignals {
    // The handlers hold a plain pointer to this object and no context object ends the connections,
    // so it must stay in place and outlive any signal the model still sends. Changes made before
    // it is constructed are not recorded.
    explicit ModelSignals(TransferQueueModel &model) {
        QObject::connect(&model, &QAbstractItemModel::rowsInserted,
                         [this](const QModelIndex &, int a, int b) {
                             seen.push_back("inserted " + std::to_string(a) + "-" + std::to_string(b));
                         });
        // Qt gives the row numbers as they were before this removal, but after any earlier one, so
        // the order of the lines matters when reading them.
        QObject::connect(&model, &QAbstractItemModel::rowsRemoved, [this](const QModelIndex &, int a, int b) {
            seen.push_back("removed " + std::to_string(a) + "-" + std::to_string(b));
        });
        QObject::connect(
            &model, &QAbstractItemModel::dataChanged, [this](const QModelIndex &a, const QModelIndex &b) {
                // Written as top row,left column-bottom row,right column: "changed 3,0-500,5"
                // covers rows 3 to 500 and columns 0 to 5.
                seen.push_back("changed " + std::to_string(a.row()) + "," + std::to_string(a.column()) + "-" +
                               std::to_string(b.row()) + "," + std::to_string(b.column()));
            });
        QObject::connect(&model, &QAbstractItemModel::modelReset, [this] { seen.push_back("reset"); });
        QObject::connect(&model, &QAbstractItemModel::layoutChanged, [this] { seen.push_back("layout"); });
    }
    // Empties the record as it returns it, so each check sees only the signals since the last
    // call.
    std::vector<std::string> take() { return std::exchange(seen, {}); }
    std::vector<std::string> seen;
};

struct QueueFrame : ::testing::Test {
    // Must be declared before the two references, which are bound through its pointers in order of
    // declaration.
    TransferProgressFrame frame;
    TransferQueueModel &model = *frame.queue_model;
    QTableView &view = *frame.queue_view;

    // The frame is shown and its events handled before a test starts, so that the layout has given
    // the widgets the positions and heights the tests compare.
    QueueFrame() {
        frame.resize(1000, 400);
        frame.show();
        QApplication::processEvents();
    }

    Ids ids() const {
        Ids out;
        for (int i = 0; i < model.row_count(); ++i)
            out.push_back(model.row_at(i).id);
        return out;
    }
    // The cell as assistive technology reads it, through the list's table.
    std::string cell(int row, int column) {
        QApplication::processEvents();  // the view lays out new rows late
        QAccessibleInterface *list = QAccessible::queryAccessibleInterface(&view);
        EXPECT_TRUE(list && list->tableInterface());
        // A failed EXPECT does not end the function, so the same condition is tested again to keep
        // a null interface from being used.
        if (!list || !list->tableInterface())
            return {};
        QAccessibleInterface *c = list->tableInterface()->cellAt(row, column);
        return c ? c->text(QAccessible::Name).toStdString() : std::string("(no cell)");
    }
    std::vector<std::string> headings() const {
        std::vector<std::string> out;
        for (int c = 0; c < model.columnCount(); ++c)
            out.push_back(model.headerData(c, Qt::Horizontal, Qt::DisplayRole).toString().toStdString());
        return out;
    }
    // Replaces the selection, then adds whole rows in the order given. Every id must be in the
    // list, because the result of row_of is dereferenced unchecked.
    void select(const Ids &wanted) {
        view.selectionModel()->clearSelection();
        for (std::uint64_t id : wanted)
            view.selectionModel()->select(model.index(*model.row_of(id), 0),
                                          QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

TEST_F(QueueFrame, TheListSitsUnderTheBarAndItsButtonsUnderTheControls) {
    EXPECT_EQ(view.accessibleName(), "Transfer queue");
    EXPECT_EQ(frame.retry_failed_button->accessibleName(), "Retry Failed");
    EXPECT_EQ(frame.retry_failed_button->text(), "Retry Failed");
    EXPECT_EQ(frame.clear_finished_button->accessibleName(), "Clear Finished");
    EXPECT_EQ(frame.clear_finished_button->text(), "Clear Finished");
    EXPECT_THAT(headings(), ::testing::ElementsAre("Direction", "Name", "Local Folder", "Remote Folder",
                                                   "Size", "State"));
    // Measured from the top of the window, so that widgets with different parents can be compared.
    const auto top = [](QWidget *w) { return w->mapTo(w->window(), QPoint(0, 0)).y(); };
    EXPECT_GT(top(&view), top(frame.transfer_progress));
    EXPECT_GT(top(&view), top(frame.rate_label));
    // Beside the lines, under Pause, Resume and Cancel: the frame is no
    // taller than its lines and the list.
    EXPECT_GT(top(frame.retry_failed_button), top(frame.pause_button) + frame.pause_button->height() - 1);
    EXPECT_LT(top(frame.retry_failed_button) + frame.retry_failed_button->height(), top(&view));
    EXPECT_EQ(top(frame.retry_failed_button), top(frame.clear_finished_button));
    EXPECT_GT(view.height(), 4 * view.fontMetrics().height()) << "room for a few rows";
}

TEST_F(QueueFrame, EachColumnReadsAsTheQueueShowsIt) {
    // The cases include the edges of the state text: 420 of 1000 reads 42%, a transfer of size 0
    // reads 0% although there is nothing to divide by, and a cancelled row with 3 of 7 done shows
    // no percentage.
    struct Case {
        TransferDirection direction;
        RowState state;
        std::uint64_t size, done;
        std::string reason;
        std::string direction_text, state_text;
    } cases[] = {
        {TransferDirection::upload,   RowState::queued,       1536, 0,   "", "Upload",   "Queued"},
        {TransferDirection::download, RowState::transferring, 1000, 420, "", "Download", "Transferring 42%"},
        {TransferDirection::upload,   RowState::transferring, 0,    0,   "", "Upload",   "Transferring 0%"},
        {TransferDirection::download, RowState::done,         5,    5,   "", "Download", "Done"},
        {TransferDirection::upload,   RowState::failed,       7,    0,   "550 Permission denied.", "Upload",
         "Failed: 550 Permission denied."},
        {TransferDirection::download, RowState::skipped,      7,    0,   "The name cannot be used here.",
         "Download", "Skipped: The name cannot be used here."},
        {TransferDirection::upload,   RowState::cancelled,    7,    3,   "", "Upload",   "Cancelled"},
    };
    std::vector<QueueRow> rows;
    // Ids start at 10 so that an id cannot be mistaken for a row number, and they rise so that row
    // i holds case i.
    std::uint64_t id = 10;
    for (const Case &c : cases) {
        // The accent and the "<b>" must come back unchanged: a folder name is plain text, never
        // markup.
        QueueRow row = make_row(id++, c.state, std::make_shared<const std::string>("/home/u/caf\u00e9 <b>"),
                                std::make_shared<const std::string>("/www/caf\u00e9"));
        row.direction = c.direction;
        row.size = c.size;
        row.done = c.done;
        row.reason = c.reason;
        rows.push_back(row);
    }
    model.apply_changes(rows);
    // An ASSERT, because the loop uses the row number as an index into the cases and extra rows
    // would read past their end.
    ASSERT_EQ(model.row_count(), static_cast<int>(std::size(cases)));
    for (int i = 0; i < model.row_count(); ++i) {
        const Case &c = cases[i];
        SCOPED_TRACE(c.state_text);
        EXPECT_EQ(cell(i, TransferQueueModel::DirectionColumn), c.direction_text);
        EXPECT_EQ(cell(i, TransferQueueModel::NameColumn), "file" + std::to_string(10 + i) + ".html");
        EXPECT_EQ(cell(i, TransferQueueModel::LocalFolderColumn), "/home/u/caf\u00e9 <b>");
        EXPECT_EQ(cell(i, TransferQueueModel::RemoteFolderColumn), "/www/caf\u00e9");
        EXPECT_EQ(cell(i, TransferQueueModel::SizeColumn), _fmt_size(c.size));
        EXPECT_EQ(cell(i, TransferQueueModel::StateColumn), c.state_text);
    }
    // The loop compares sizes with what _fmt_size returns; this check holds one of them to a
    // written text, 1536 / 1024 = 1.5.
    EXPECT_EQ(cell(0, TransferQueueModel::SizeColumn), "1.5 KB");
}

TEST_F(QueueFrame, ABatchIsOneInsertForItsNewRowsAndOneSpanForTheChangedOnes) {
    ModelSignals signals_seen(model);
    model.apply_changes(rows_from(1, 1000));
    EXPECT_THAT(signals_seen.take(), ::testing::ElementsAre("inserted 0-999"));

    // Three rows changed, far apart and out of order, and two new ones.
    std::vector<QueueRow> batch = {make_row(501, RowState::transferring), make_row(1001),
                                   make_row(4, RowState::done), make_row(1002),
                                   make_row(11, RowState::failed)};
    // Half of the 2048 bytes make_row sets, hence the 50% below.
    batch[0].done = 1024;
    batch[4].reason = "550 No.";
    model.apply_changes(batch);
    // The new ids 1001 and 1002 are inserted first, as rows 1000 and 1001. The changed ids 4, 11
    // and 501 are rows 3, 10 and 500, so a single span from 3 to 500 over all six columns covers
    // them, including unchanged rows in between.
    EXPECT_THAT(signals_seen.take(), ::testing::ElementsAre("inserted 1000-1001", "changed 3,0-500,5"));
    EXPECT_EQ(cell(500, TransferQueueModel::StateColumn), "Transferring 50%");
    EXPECT_EQ(cell(3, TransferQueueModel::StateColumn), "Done");
    EXPECT_EQ(cell(10, TransferQueueModel::StateColumn), "Failed: 550 No.");
    EXPECT_EQ(model.row_count(), 1002);

    // An empty batch must not send the view any signal.
    model.apply_changes({});
    EXPECT_THAT(signals_seen.take(), ::testing::IsEmpty());
}

TEST_F(QueueFrame, RowsStayInTheOrderTheQueueAddedThem) {
    // Handed over out of order on purpose: the list goes by id, not by place in the batch.
    model.apply_changes({make_row(5), make_row(2), make_row(9)});
    EXPECT_EQ(ids(), (Ids{2, 5, 9}));
    // A row the list does not hold yet that belongs between others goes
    // there; the same id twice in a batch keeps its later copy.
    model.apply_changes({make_row(7), make_row(3, RowState::queued), make_row(3, RowState::done)});
    EXPECT_EQ(ids(), (Ids{2, 3, 5, 7, 9}));
    EXPECT_EQ(model.row_at(1).state, RowState::done);
}

TEST_F(QueueFrame, RowsTheQueueDroppedLeaveTheList) {
    model.apply_changes(rows_from(1, 10));
    ModelSignals signals_seen(model);
    // Ids 2 and 3 are rows 1 and 2, and id 9 is row 8. The unknown 42 and the repeated 3 have no
    // effect. Neighbours leave as one run, and the last run goes first, so that rows 1-2 still
    // have their old numbers when their turn comes.
    model.remove_rows({2, 3, 9, 42, 3});
    EXPECT_THAT(signals_seen.take(), ::testing::ElementsAre("removed 8-8", "removed 1-2"));
    EXPECT_EQ(ids(), (Ids{1, 4, 5, 6, 7, 8, 10}));
    model.remove_rows({42});
    EXPECT_THAT(signals_seen.take(), ::testing::IsEmpty());

    // Every other row of a long queue: one reset, not a removal per row.
    model.remove_rows(ids());
    model.apply_changes(rows_from(1, 1000));
    // Drops the signals from emptying and refilling the list, so that only the next removal is
    // checked.
    signals_seen.take();
    Ids odd;
    for (std::uint64_t id = 1; id <= 1000; id += 2)
        odd.push_back(id);
    // The 500 odd ids have no neighbours among them, so removing run by run would send 500
    // signals. The even ids stay in order, from 2 at row 0 to 1000 at row 499.
    model.remove_rows(odd);
    EXPECT_THAT(signals_seen.take(), ::testing::ElementsAre("reset"));
    ASSERT_EQ(model.row_count(), 500);
    EXPECT_EQ(model.row_at(0).id, 2u);
    EXPECT_EQ(model.row_at(499).id, 1000u);
}

TEST_F(QueueFrame, TheButtonsAskTheQueueToRetryAndToClear) {
    QSignalSpy retry(&frame, &TransferProgressFrame::retry_failed_requested);
    QSignalSpy clear(&frame, &TransferProgressFrame::clear_finished_requested);
    // One failed and one finished row, so that each button has a row it applies to.
    model.apply_changes({make_row(1, RowState::failed), make_row(2, RowState::done)});
    frame.retry_failed_button->click();
    EXPECT_EQ(retry.count(), 1);
    EXPECT_EQ(clear.count(), 0);
    frame.clear_finished_button->click();
    EXPECT_EQ(clear.count(), 1);
    // The list changes only when the queue hands over what it did.
    EXPECT_EQ(ids(), (Ids{1, 2}));
}

TEST_F(QueueFrame, DeleteAsksToRemoveOrStopTheSelectedRows) {
    // Collects the ids of each request. Nothing here answers as the queue would, so all four rows
    // must still be listed at the end.
    std::vector<Ids> asked;
    QObject::connect(&frame, &TransferProgressFrame::remove_or_stop_requested,
                     [&](const Ids &ids) { asked.push_back(ids); });
    model.apply_changes(
        {make_row(1, RowState::done), make_row(2, RowState::transferring), make_row(3), make_row(4)});
    view.setFocus();
    // With no row selected, Delete must send no request at all, not one with an empty list.
    QTest::keyClick(&view, Qt::Key_Delete);
    EXPECT_THAT(asked, ::testing::IsEmpty()) << "nothing selected";

    // Selected as 4 then 2 but expected as 2, 4: the request lists ids in the order of the rows,
    // not of the selection.
    select({4, 2});
    QTest::keyClick(&view, Qt::Key_Delete);
    select({3});
    // Delete on the numeric keypad arrives with this modifier and must work like the plain key.
    QTest::keyClick(&view, Qt::Key_Delete, Qt::KeypadModifier);
    EXPECT_THAT(asked, ::testing::ElementsAre(Ids{2, 4}, Ids{3}));
    EXPECT_EQ(ids(), (Ids{1, 2, 3, 4}));
}

TEST_F(QueueFrame, AHundredThousandRowsShareTheirFoldersAndMakeNoWidgets) {
    const auto local = std::make_shared<const std::string>("/home/u/a rather long local folder/site");
    const auto remote = std::make_shared<const std::string>("/www/a rather long remote folder");
    std::vector<QueueRow> rows;
    rows.reserve(100000);
    for (std::uint64_t id = 1; id <= 100000; ++id)
        rows.push_back(make_row(id, RowState::queued, local, remote));
    // Counted before the rows go in, so that a widget made for a row or cell would show as a
    // difference.
    const auto widgets_before = view.findChildren<QWidget *>().size();
    ModelSignals signals_seen(model);
    // Moved, not copied: a vector still filled here would own each folder string another 100000
    // times. The expected count of 100001 is one owner per row plus the pointer this test holds.
    model.apply_changes(std::move(rows));
    QApplication::processEvents();
    EXPECT_THAT(signals_seen.take(), ::testing::ElementsAre("inserted 0-99999"));
    EXPECT_EQ(model.row_count(), 100000);
    EXPECT_EQ(local.use_count(), 100001) << "each row holds the one folder string";
    EXPECT_EQ(remote.use_count(), 100001);
    EXPECT_EQ(view.findChildren<QWidget *>().size(), widgets_before);
    // Brings the last rows into view before the final one is read: row 99999 holds id 100000.
    view.scrollToBottom();
    QApplication::processEvents();
    EXPECT_EQ(cell(99999, TransferQueueModel::NameColumn), "file100000.html");
}

}  // namespace
}  // namespace kestrin
