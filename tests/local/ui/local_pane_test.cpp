// The local pane on real temporary folders, driven with scripted prompts.
#include "fixtures/main_window_fixture.h"
#include "fixtures/own_data_home.h"
#include "local/ui/local_pane.h"

#include <QDateTime>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QMouseEvent>
#include <QTreeView>
#include <QUrl>
#include <chrono>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::log_lines;
using test::WindowEnv;
using test::write_file;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;

// Calls the pane's methods directly on real folders and checks the rows, the history, the log, the
// prompts and the disk. Tests fill root, show it with list(), queue the answers an action will ask
// for and then run it. SetUp leaves the pane in the folder it started in, so a test that works in
// root has to list it first. The path entry and the current folder are two separate states: list()
// sets the entry and then refreshes, and several tests check where the two part.
struct LocalPaneTest : ::testing::Test {
    WindowEnv env;
    std::unique_ptr<FTPClientApp> w;
    LocalPane *pane = nullptr;
    fs::path root;  // a folder of the test's own, listed after start-up

    void SetUp() override {
        root = env.tmp / "work";
        fs::create_directories(root);
        w = env.make_window();
        pane = w->local_pane();
        log_lines(*w);
    }
    // An empty log gives an empty string, as back() on an empty vector is undefined.
    std::string last_log() {
        auto lines = log_lines(*w);
        return lines.empty() ? std::string() : lines.back();
    }
    void list(const fs::path &folder) {
        pane->set_path_text(folder.string());
        pane->refresh_local();
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 0; i < pane->model->row_count(); ++i)
            out.push_back(pane->model->row_at(i).name.toStdString());
        return out;
    }
    // A missing name gives -1 and records no failure, so a misspelt name shows only in the checks
    // that follow.
    int row_of(const std::string &name) const {
        for (int i = 0; i < pane->model->row_count(); ++i)
            if (pane->model->row_at(i).name.toStdString() == name)
                return i;
        return -1;
    }
    // Makes one row the current one, which is what a double-click acts on; select() is for actions
    // that work on the whole selection.
    void focus(const std::string &name) {
        pane->local_tree->setCurrentIndex(pane->model->index(row_of(name), 0));
    }
    // Selects whole rows on top of a cleared selection and leaves the current row alone. An empty
    // list just clears.
    void select(const std::vector<std::string> &names) {
        auto *sel = pane->local_tree->selectionModel();
        sel->clearSelection();
        for (const auto &n : names)
            sel->select(pane->model->index(row_of(n), 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
};

TEST_F(LocalPaneTest, StartUpListsTheHomeFolderAndRecordsIt) {
    EXPECT_EQ(pane->current_local(), env.paths.home.string());
    // The test's home folder is empty, so the parent row is the only one.
    EXPECT_THAT(rows(), ElementsAre(".."));
    // Compared with the raw text of the file, so the spacing after the colon matters too.
    EXPECT_THAT(env.settings_file_text(),
                HasSubstr("\"last_local_folder\": \"" + env.paths.home.string() + "\""));
}

TEST_F(LocalPaneTest, RowsAreSortedWithTypesSizesAndTheParentRow) {
    fs::create_directory(root / "b-dir");
    fs::create_directory(root / "A-dir");
    write_file(root / "c.txt", std::string(2048, 'x'));
    write_file(root / "B.html", "");
    // A link to a folder has to be sorted and typed like a folder, so it belongs before the files.
    fs::create_directory_symlink(root / "b-dir", root / "link-dir");
    // The blanks around the path are dropped before it is used; current_local() at the end shows
    // the bare path.
    list("  " + root.string() + "  ");
    EXPECT_THAT(rows(), ElementsAre("..", "A-dir", "b-dir", "link-dir", "B.html", "c.txt"));
    // The row numbers below rest on the order just checked: 0 is "..", 3 link-dir, 4 B.html and 5
    // c.txt.
    const ListingRow &parent = pane->model->row_at(0);
    EXPECT_EQ(parent.type, "Folder");
    EXPECT_EQ(parent.size, "");
    EXPECT_EQ(pane->model->row_at(3).type, "Folder") << "a link to a folder is a folder";
    EXPECT_EQ(pane->model->row_at(3).size, "");
    EXPECT_EQ(pane->model->row_at(4).type, "HTML File");
    EXPECT_EQ(pane->model->row_at(5).type, "Text Document");
    EXPECT_FALSE(pane->model->row_at(5).size.isEmpty());
    EXPECT_FALSE(pane->model->row_at(5).icon.isNull());
    EXPECT_EQ(pane->current_local(), root.string());
}

TEST_F(LocalPaneTest, ARootFolderHasNoParentRow) {
    list("/");
    // Row 0 is read next, so an empty listing has to end the test here.
    ASSERT_GT(pane->model->row_count(), 0);
    EXPECT_NE(pane->model->row_at(0).name, "..");
}

TEST_F(LocalPaneTest, AMissingFolderChangesNothingAndAnEmptyEntryListsHome) {
    list(root);
    write_file(root / "file.txt", "x");
    const auto before = rows();
    // The path exists but is a file, and it is refused with the same words as a missing folder.
    list(root / "file.txt");
    EXPECT_EQ(env.prompts.texts("error"), std::vector<std::string>{"Local folder does not exist."});
    EXPECT_EQ(rows(), before);
    EXPECT_EQ(pane->current_local(), root.string());
    EXPECT_EQ(pane->path_text(), (root / "file.txt").string()) << "the entry keeps the typed text";

    // Blanks alone are trimmed to nothing, and nothing means the home folder. The entry itself is
    // not rewritten.
    list("   ");
    EXPECT_EQ(pane->current_local(), env.paths.home.string());
    EXPECT_EQ(pane->path_text(), "   ");
    EXPECT_THAT(env.settings_file_text(),
                HasSubstr("\"last_local_folder\": \"" + env.paths.home.string() + "\""));
}

TEST_F(LocalPaneTest, AnUnreadableEntryShowsTheErrorAndKeepsTheRowsBeforeIt) {
    fs::create_directory(root / "folder");
    write_file(root / "a.txt", "a");
    write_file(root / "z.txt", "z");
    // The link's target is never created, so reading its details fails. Its name falls between
    // a.txt and z.txt, which leaves rows on both sides of the failure.
    fs::create_symlink(root / "gone", root / "m-broken");
    list(root);
    // Entries are taken folders first, then by name: "folder" and "a.txt" are in before m-broken
    // fails, and z.txt is not reached.
    EXPECT_THAT(rows(), ElementsAre("..", "folder", "a.txt"));
    // The message names the link and not the missing target.
    EXPECT_EQ(env.prompts.texts("error"),
              std::vector<std::string>{"No such file or directory: '" + (root / "m-broken").string() + "'"});
    EXPECT_EQ(pane->current_local(), root.string()) << "the folder is current all the same";
}

TEST_F(LocalPaneTest, DoubleClickOpensTheFocusedFolderRowAndBackReturns) {
    fs::create_directories(root / "sub" / "deeper");
    write_file(root / "file.txt", "x");
    list(root);
    focus("file.txt");
    pane->local_double_click();
    EXPECT_EQ(pane->current_local(), root.string()) << "files are not opened";

    focus("sub");
    // A double-click below the rows acts on the focused row.
    QWidget *viewport = pane->local_tree->viewport();
    // Three pixels above the lower edge of the viewport, past the few rows at its top.
    const QPointF below(10, viewport->height() - 3);
    // Item views receive their mouse events on the viewport, so the event is built for it and sent
    // there, not to the tree.
    QMouseEvent dbl(QEvent::MouseButtonDblClick, below, viewport->mapToGlobal(below), Qt::LeftButton,
                    Qt::LeftButton, Qt::NoModifier);
    QCoreApplication::sendEvent(viewport, &dbl);
    QCoreApplication::processEvents();
    EXPECT_EQ(pane->current_local(), (root / "sub").string());
    EXPECT_THAT(rows(), ElementsAre("..", "deeper"));

    focus("..");
    pane->local_double_click();
    EXPECT_EQ(pane->current_local(), root.string());
    // Opening "sub" stored root, and going up through ".." stored root/sub, so the latest folder
    // is at the end.
    ASSERT_EQ(pane->local_history().size(), 2u);
    EXPECT_EQ(pane->local_history()[0], root.string());
    EXPECT_EQ(pane->local_history()[1], (root / "sub").string());

    // The latest folder is gone: Back drops it, the next Back goes one further.
    fs::remove_all(root / "sub");
    // Back takes root/sub from the history, finds it gone, says so and stays where it is. That
    // leaves root as the one entry.
    pane->local_back();
    EXPECT_EQ(last_log(), "Previous local folder no longer exists: " + (root / "sub").string());
    EXPECT_EQ(pane->current_local(), root.string());
    // Moves to the parent of root so that the next Back has somewhere to return to.
    list(root / "..");
    pane->local_back();
    EXPECT_EQ(pane->current_local(), root.string());
    EXPECT_TRUE(pane->local_history().empty()) << "Back pushes nothing";
    pane->local_back();
    EXPECT_EQ(last_log(), "No previous local folder.");
}

TEST_F(LocalPaneTest, BrowsePushesOnlyWhenTheFolderChanges) {
    fs::create_directory(root / "x");
    list(root);
    // One answer for each call below: cancelled, the folder already shown, and a new one.
    env.prompts.folder_answers = {std::nullopt, QString::fromStdString(root.string()),
                                  QString::fromStdString((root / "x").string())};
    pane->choose_local_folder();  // cancelled
    pane->choose_local_folder();  // the current folder again
    EXPECT_TRUE(pane->local_history().empty());
    pane->choose_local_folder();
    EXPECT_EQ(pane->current_local(), (root / "x").string());
    // What is stored is the folder that was left, not the one chosen.
    EXPECT_EQ(pane->local_history(), std::vector<std::string>{root.string()});
    EXPECT_EQ(env.prompts.shown.front().text, root.string()) << "the chooser starts in the current folder";
}

TEST_F(LocalPaneTest, NewFolderChecksTheNameAndReportsAnExistingFolder) {
    list(root);
    // Made after the listing, so no row shows it yet; the refusal below comes from the disk and
    // not from the rows.
    fs::create_directory(root / "taken");
    // The cancelled prompt and the blank name end silently. The two names with a slash or
    // backslash each bring the path message. " taken " is trimmed and then found to exist, and "
    // fresh " is trimmed and made.
    env.prompts.text_answers = {std::nullopt, QString("  "), QString("a/b"), QString("a\\b"),
                                QString(" taken "), QString(" fresh ")};
    for (int i = 0; i < 6; ++i)
        pane->make_local_folder();
    EXPECT_EQ(env.prompts.texts("error"),
              (std::vector<std::string>{"Enter a folder name only, not a path.",
                                        "Enter a folder name only, not a path.",
                                        "A local folder named 'taken' already exists."}));
    EXPECT_TRUE(fs::is_directory(root / "fresh"));
    EXPECT_THAT(rows(), Contains("fresh"));
    // Only the folder that was made is logged; refused names appear in boxes alone.
    EXPECT_EQ(log_lines(*w), std::vector<std::string>{"Created local folder: fresh"});
}

// No-break, ideographic and em spaces count as white space like the ASCII ones,
// in the typed path, in a new folder's name and in the saved folder alike.
TEST_F(LocalPaneTest, UnicodeWhiteSpaceIsTrimmedFromPathsAndNames) {
    // The UTF-8 bytes of U+00A0, U+3000 and U+2003.
    const std::string nbsp = "\xC2\xA0", ideographic = "\xE3\x80\x80", em = "\xE2\x80\x83";
    pane->set_path_text(nbsp + root.string() + ideographic);
    pane->refresh_local();
    EXPECT_TRUE(env.prompts.shown.empty());
    EXPECT_EQ(pane->current_local(), root.string());
    const std::string settings = env.settings_file_text();
    EXPECT_THAT(settings, HasSubstr("\"last_local_folder\": \"" + root.string() + "\""));
    // An ideographic space left in the saved path could be written as this JSON escape, so the
    // escaped form is looked for as well.
    EXPECT_THAT(settings, ::testing::Not(HasSubstr("\\u3000")));

    env.prompts.text_answers = {QString::fromStdString(nbsp + "fresh" + em),
                                QString::fromStdString(em + nbsp)};
    pane->make_local_folder();
    pane->make_local_folder();  // white space only: nothing is made
    EXPECT_TRUE(fs::is_directory(root / "fresh"));
    EXPECT_EQ(log_lines(*w), std::vector<std::string>{"Created local folder: fresh"});
    // Reads the disk and not the rows, so a folder with a blank-looking name would be found too.
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(root))
        names.push_back(entry.path().filename().string());
    EXPECT_EQ(names, std::vector<std::string>{"fresh"});
}

TEST_F(LocalPaneTest, NewFolderGoesIntoTheCurrentFolderThenListsTheTypedPath) {
    fs::create_directory(root / "other");
    list(root);
    // Only the entry changes here, as no refresh follows; the current folder is still root. That
    // is why "made" lands in root, while the listing afterwards goes to the typed path.
    pane->set_path_text((root / "other").string());
    env.prompts.text_answers = {QString("made")};
    pane->make_local_folder();
    EXPECT_TRUE(fs::is_directory(root / "made"));
    EXPECT_EQ(pane->current_local(), (root / "other").string());
}

TEST_F(LocalPaneTest, DeletingThirteenItemsPreviewsTwelve) {
    std::vector<std::string> names;
    // Odd numbers become folders with a nested file, even ones plain files, so the delete has to
    // handle both, and folders that are not empty.
    for (int i = 0; i < 13; ++i) {
        char name[16];
        std::snprintf(name, sizeof name, "item%02d", i);
        names.push_back(name);
        if (i % 2)
            write_file(root / name / "inner" / "f.txt", "x");
        else
            write_file(root / name, "x");
    }
    write_file(root / "stays.txt", "x");
    list(root);
    // The iterator pair builds a vector of all the names, not a list of two elements.
    select({names.begin(), names.end()});
    // The first delete is refused and must leave item00 in place; the second is confirmed.
    env.prompts.yes_no_answers = {false, true};
    pane->delete_local_selected();
    EXPECT_TRUE(fs::exists(root / "item00"));
    pane->delete_local_selected();
    // Pane order: the folders (odd numbers) first.
    std::string preview;
    // Six folders and then six of the seven files make twelve names. item12 is the thirteenth and
    // appears only as "...and 1 more".
    for (int i : {1, 3, 5, 7, 9, 11, 0, 2, 4, 6, 8, 10})
        preview += names[i] + "\n";
    EXPECT_EQ(env.prompts.texts("yes_no").back(),
              "Delete selected local item(s)? This cannot be undone.\n\n" + preview + "...and 1 more");
    EXPECT_THAT(rows(), ElementsAre("..", "stays.txt"));
    // One line for each of the thirteen deleted items; the refused attempt added none.
    EXPECT_EQ(log_lines(*w).size(), 13u);
    EXPECT_TRUE(env.prompts.texts("error").empty());
}

TEST_F(LocalPaneTest, ADeleteWithFailuresGoesOnAndSummarisesTheFirstEight) {
    fs::create_directory(root / "target");
    write_file(root / "target" / "keep.txt", "k");
    std::vector<std::string> selected;
    // Links to folders are refused, honestly even for root.
    for (int i = 0; i < 10; ++i) {
        // One digit each, so link0 to link9 sort in the order of their numbers and the expected
        // text can be built by counting.
        std::string name = "link" + std::to_string(i);
        fs::create_directory_symlink(root / "target", root / name);
        selected.push_back(name);
    }
    // Sorts after the links, which count as folders, so its deletion shows that the ten failures
    // before it did not stop the run.
    write_file(root / "zz-file.txt", "x");
    selected.push_back("zz-file.txt");
    list(root);
    select(selected);
    env.prompts.yes_no_answers = {true};
    pane->delete_local_selected();
    EXPECT_FALSE(fs::exists(root / "zz-file.txt"));
    // A link to a folder must not lead the delete into the folder behind it.
    EXPECT_TRUE(fs::exists(root / "target" / "keep.txt"));
    auto errors = env.prompts.texts("error");
    // All failures share one box, where a box for each would give ten.
    ASSERT_EQ(errors.size(), 1u);
    std::string expected = "Some local items could not be deleted:\n\n";
    // The box holds link0 to link7; link8 and link9 are left to the log.
    for (int i = 0; i < 8; ++i)
        expected += (i ? "\n" : "") + std::string("link") + std::to_string(i) +
                    ": Cannot delete a link to a folder: '" + (root / ("link" + std::to_string(i))).string() + "'";
    EXPECT_EQ(errors[0], expected);
    auto lines = log_lines(*w);
    // Ten failures and one deletion, in pane order, so index 9 is link9, which the box left out,
    // and index 10 is the file.
    ASSERT_EQ(lines.size(), 11u);
    EXPECT_EQ(lines[9], "Local delete failed for link9: Cannot delete a link to a folder: '" +
                            (root / "link9").string() + "'");
    EXPECT_EQ(lines[10], "Deleted local: zz-file.txt");
}

TEST_F(LocalPaneTest, ANameThatIsNotUtf8IsDeletedByItsOwnBytes) {
    const std::string odd = "caf\xE9.txt";  // Latin-1, not UTF-8
    write_file(root / odd, "x");
    write_file(root / "caf\xEF\xBF\xBD.txt", "a different file");  // what the row shows
    list(root);
    ASSERT_EQ(pane->model->row_count(), 3);
    // Row 1 is the first of the two files. As text their names are alike, so the test does not
    // assume which file that is.
    pane->local_tree->selectionModel()->select(
        pane->model->index(1, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
    ASSERT_EQ(pane->selected_items().size(), 1u);
    // Worked out before the delete, while the selected item is still there to be asked for its
    // real path.
    const bool odd_is_first = pane->selected_items()[0].path == root / odd;
    env.prompts.yes_no_answers = {true};
    pane->delete_local_selected();
    EXPECT_TRUE(env.prompts.texts("error").empty());
    // Exactly the chosen file must be gone. If the odd name was first, it no longer exists and the
    // other does; if not, it is the other way round.
    EXPECT_NE(fs::exists(root / odd), odd_is_first);
    EXPECT_EQ(fs::exists(root / "caf\xEF\xBF\xBD.txt"), odd_is_first);
}

TEST_F(LocalPaneTest, OnlyTheParentRowSelectedDeletesNothingAndAsksNothing) {
    list(root);
    // ".." can be selected in the view but is not an item to delete, so the result is the same as
    // with no selection.
    select({".."});
    pane->delete_local_selected();
    select({});
    pane->delete_local_selected();
    EXPECT_TRUE(env.prompts.shown.empty());
}

// The Modified column in local time, sorted with folders first; Open hands
// each selected file, and no folder, to the desktop.
struct LocalColumnsAndOpen : LocalPaneTest {
    // Built together with the test object, before SetUp makes the window, so the window starts
    // with this data home in place.
    test::OwnDataHome data;
};

TEST_F(LocalColumnsAndOpen, ModifiedIsLocalTimeSortableAndOpenTakesFilesOnly) {
    fs::create_directory(root / "site");
    write_file(root / "new.txt", "n");
    write_file(root / "old.txt", "oooo");
    // Turns seconds since 1970 into the file system's own clock, which may count from another
    // starting point.
    const auto at = [](std::int64_t s) {
        return fs::file_time_type::clock::from_sys(std::chrono::sys_seconds(std::chrono::seconds(s)));
    };
    fs::last_write_time(root / "new.txt", at(1700000000));
    fs::last_write_time(root / "old.txt", at(1600000000));
    list(root);
    // The sorts below are judged against this first order, by name with the folder on top.
    ASSERT_THAT(rows(), ElementsAre("..", "site", "new.txt", "old.txt"));
    EXPECT_EQ(pane->model->columnCount(), 4);  // no Permissions column
    EXPECT_EQ(pane->model->headerData(ListingModel::ModifiedColumn, Qt::Horizontal, Qt::DisplayRole),
              "Modified");
    const auto shown = [&](const std::string &name) {
        return pane->model->index(row_of(name), ListingModel::ModifiedColumn).data().toString().toStdString();
    };
    // The expected text is made from the same instant in local time, so the test holds in whatever
    // time zone it runs.
    EXPECT_EQ(shown("new.txt"),
              QDateTime::fromSecsSinceEpoch(1700000000).toString("yyyy-MM-dd HH:mm").toStdString());
    EXPECT_EQ(shown("old.txt"),
              QDateTime::fromSecsSinceEpoch(1600000000).toString("yyyy-MM-dd HH:mm").toStdString());
    // Setting the indicator sorts as a click on the header would. 1600000000 is the earlier time,
    // so old.txt moves up, while ".." and the folder keep their places.
    pane->local_tree->header()->setSortIndicator(ListingModel::ModifiedColumn, Qt::AscendingOrder);
    EXPECT_THAT(rows(), ElementsAre("..", "site", "old.txt", "new.txt"));
    // Descending order turns only the files round; ".." and "site" stay on top.
    pane->local_tree->header()->setSortIndicator(ListingModel::NameColumn, Qt::DescendingOrder);
    EXPECT_THAT(rows(), ElementsAre("..", "site", "old.txt", "new.txt"));
    // new.txt holds one byte and old.txt four, so ascending size puts new.txt first.
    pane->local_tree->header()->setSortIndicator(ListingModel::SizeColumn, Qt::AscendingOrder);
    EXPECT_THAT(rows(), ElementsAre("..", "site", "new.txt", "old.txt"));

    // The folder is selected along with the file to show that it is passed over; a single opened
    // address is expected.
    select({"site", "old.txt"});
    pane->open_selected_file();
    ASSERT_EQ(env.opener.opened.size(), 1u);
    EXPECT_EQ(env.opener.opened[0], QUrl::fromLocalFile(QString::fromStdString((root / "old.txt").string())));
    // From here on the opener reports that it has no application. The selection is unchanged, so
    // the same file is tried again.
    env.opener.found = false;
    pane->open_selected_file();
    EXPECT_EQ(last_log(), "Could not open old.txt: no application was found for it.");
    // A file that cannot be opened is told in the log alone, without a box.
    EXPECT_TRUE(env.prompts.shown.empty());
}

}  // namespace
}  // namespace kestrin
