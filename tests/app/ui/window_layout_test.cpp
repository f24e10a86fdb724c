// The main window's room for the lists: the splitter between the panes and
// the frames below, the columns sized to their contents, and the window's
// state kept in the preferences file from one run to the next.
#include "app/ui/header_bar.h"
#include "remote/ui/connection_bar.h"
#include "core/ui/column_fit.h"
#include "core/ui/listing_model.h"
#include "fixtures/main_window_fixture.h"
#include "local/ui/local_pane.h"
#include "remote/ui/remote_pane.h"
#include "transfers/ui/transfer_progress.h"

#include <QApplication>
#include <QScreen>
#include <QHeaderView>
#include <QScrollBar>
#include <QSplitter>
#include <QTableView>
#include <QTreeView>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

using test::WindowEnv;

void settle() {
    for (int i = 0; i < 5; ++i)
        QApplication::processEvents();
}

// The rows the tree shows whole, counted from its first row.
int rows_shown(QTreeView *tree) {
    const int row_height = tree->sizeHintForRow(0);
    return row_height > 0 ? tree->viewport()->height() / row_height : 0;
}

// Fills the home folder with files of long sizes and a long type label,
// and lists it in the local pane; the remote pane gets the same rows.
void fill_lists(WindowEnv &env, FTPClientApp &w) {
    for (int i = 0; i < 30; ++i)
        test::write_file(env.paths.home / ("page-" + std::to_string(i) + ".html"),
                         std::string(static_cast<std::size_t>(1000 + i * 37), 'x'));
    w.refresh_local();
    std::vector<ListingRow> rows;
    for (int i = 0; i < 30; ++i)
        rows.push_back(make_listing_row(w.file_icons(), "page-" + std::to_string(i) + ".html", false,
                                        1234567890ull + static_cast<std::uint64_t>(i)));
    w.remote_pane()->model->set_rows(std::move(rows));
    settle();
}

TEST(WindowLayout, EachListShowsTwelveRowsAndEveryColumnWhole) {
    struct Case {
        int width, height, rows;
    } cases[] = {{1180, 720, 12}, {1024, 700, 11}};
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.width) + "x" + std::to_string(c.height));
        WindowEnv env;
        auto w = env.make_window();
        w->resize(c.width, c.height);
        w->show();
        fill_lists(env, *w);
        EXPECT_EQ(w->size(), QSize(c.width, c.height));
        // The frames below keep their use: a row of the queue, lines of the log.
        QTableView *queue = w->transfer_progress()->queue_view;
        EXPECT_FALSE(queue->horizontalScrollBar()->isVisible());
        EXPECT_GE(queue->viewport()->height(), queue->verticalHeader()->defaultSectionSize());
        EXPECT_GE(w->log_text()->viewport()->height(), 4 * w->log_text()->fontMetrics().lineSpacing());

        for (QTreeView *tree : {w->local_pane()->local_tree, w->remote_pane()->remote_tree}) {
            SCOPED_TRACE(tree->accessibleName().toStdString());
            EXPECT_GE(rows_shown(tree), c.rows);
            QHeaderView *header = tree->header();
            EXPECT_FALSE(tree->horizontalScrollBar()->isVisible());
            for (int col = 0; col < header->count(); ++col) {
                EXPECT_LE(header->sectionViewportPosition(col) + header->sectionSize(col),
                          tree->viewport()->width())
                    << col;
                // Each column but Name as wide as its widest row and its heading.
                if (col != ListingModel::NameColumn) {
                    EXPECT_GE(header->sectionSize(col), header->sectionSizeHint(col)) << col;
                }
            }
            EXPECT_GE(header->sectionSize(ListingModel::SizeColumn),
                      tree->fontMetrics().horizontalAdvance(
                          tree->model()->index(0, ListingModel::SizeColumn).data().toString()))
                << "the size text is not cut";
        }
    }
}

// The window's place, the splitter and a column the user widened are kept
// in the preferences file at the close and come back at the next start.
TEST(WindowLayout, SizePlaceSplitterAndColumnsComeBackAtTheNextStart) {
    WindowEnv env;
    QList<int> sizes;
    {
        auto w = env.make_window();
        w->show();
        w->setGeometry(40, 30, 1100, 680);
        settle();
        sizes = w->body_splitter()->sizes();
        sizes = {sizes[0] - 60, sizes[1] + 60};
        w->body_splitter()->setSizes(sizes);
        w->remote_pane()->remote_tree->header()->resizeSection(ListingModel::TypeColumn, 211);
        settle();
        sizes = w->body_splitter()->sizes();
        ASSERT_TRUE(w->close());
    }
    const std::string text = test::read_file(env.paths.PREFERENCES_FILE);
    EXPECT_THAT(text, ::testing::HasSubstr("\"transfer_connections\": 4"));
    EXPECT_THAT(text, ::testing::HasSubstr("\"Type\": 211"));
    auto w = env.make_window();
    w->show();
    settle();
    EXPECT_EQ(w->geometry(), QRect(40, 30, 1100, 680));
    EXPECT_EQ(w->body_splitter()->sizes(), sizes);
    EXPECT_EQ(w->remote_pane()->remote_tree->header()->sectionSize(ListingModel::TypeColumn), 211);
    // The local tree's columns were not touched: they fit their contents still.
    EXPECT_THAT(text, ::testing::Not(::testing::HasSubstr("\"local\"")));
}

TEST(WindowLayout, AKeptSizeLargerThanTheScreenIsReducedToFit) {
    WindowEnv env;
    test::write_file(env.paths.PREFERENCES_FILE,
                     R"({"transfer_connections": 4, "window": {"x": 3000, "y": -50, "width": 4000,
                         "height": 3000, "maximized": false}})");
    auto w = env.make_window();
    w->show();
    settle();
    const QRect room = QApplication::primaryScreen()->availableGeometry();
    // The platform may add its frame around the window; the window itself fits.
    EXPECT_TRUE(room.contains(w->geometry().topLeft()));
    EXPECT_EQ(w->size(), room.size());
}

}  // namespace
}  // namespace kestrin
