// The local pane's context menu, rename in place and Move to Trash, on a
// shown main window and real temporary folders. The Trash is the test's own
// (a temporary XDG_DATA_HOME).
#include "fixtures/main_window_fixture.h"
#include "fixtures/temp_data_home.h"
#include "fixtures/tree_menu_support.h"
#include "fixtures/window_keys.h"
#include "local/ui/local_pane.h"

#include <QAccessible>
#include <QClipboard>
#include <QGuiApplication>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <deque>
#include <functional>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::choose;
using test::entries_of;
using test::log_lines;
using test::name_editor;
using test::press_in;
using test::read_file;
using test::right_click;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// Drives the local pane by mouse, keys and buttons on a real folder, then compares prompts, log
// lines, rows and the disk with what each action should leave. SetUp builds the folder, shows the
// window, lists the folder and drops the prompts and log lines so far, so a test sees only its own
// effects. Answers are queued in env.prompts before the action that asks for them. new_log() hands
// out each stretch of the log once, so calling it also sets the starting point for the next check.
// Renames finish through queued events, which is why events are run before their results are read.
const std::string COMPARE = "Compare with Server\u2026";
// The comparison is element by element, so the order counts as well as the texts. "Rename" belongs
// here because this is the menu for exactly one selected item.
const std::vector<std::string> SELECTION_ENTRIES = {"Open",       "Upload",    "Rename",  "Delete", "Move to Trash",
                                                    "New Folder", "Copy Path", "Refresh", COMPARE};
// These entries need no selected item, so they remain when the menu is opened beside the rows or
// on "..".
const std::vector<std::string> FOLDER_ENTRIES = {"New Folder", "Copy Path", "Refresh", COMPARE};

struct LocalMenuTest : ::testing::Test {
    // Members are built in this order and destroyed in reverse, so the temporary data home exists
    // before the window does and outlives it.
    test::TempDataHome data_home;
    test::WindowEnv env;
    std::unique_ptr<FTPClientApp> w;
    LocalPane *pane = nullptr;
    fs::path root;
    // How many log lines new_log() has already handed out; the next call starts there.
    std::size_t mark = 0;

    void SetUp() override {
        root = env.tmp / "work";
        make_folders();
        w = env.make_window();
        pane = w->local_pane();
        // A failed assertion in SetUp keeps the test body from running, so no test goes on with a
        // window that was not shown.
        ASSERT_TRUE(test::show_window(*w));
        list();
        // Prompts recorded up to here do not belong to the test; several tests count the entries
        // of this list or expect it to be empty.
        env.prompts.shown.clear();
        mark = log_lines(*w).size();
    }
    // The test folder: sub/inner.txt and file.txt.
    void make_folders() {
        // Wiping first gives the same start on every call, even after a round that deleted
        // file.txt or added other entries. On the first call there is nothing to remove, which is
        // no error.
        fs::remove_all(root);
        fs::create_directories(root / "sub");
        write_file(root / "sub" / "inner.txt", "i");
        write_file(root / "file.txt", "f");
    }
    // Goes through the path entry and a refresh. Files a test writes later need another call
    // before row_of() and select() can find them.
    void list() {
        pane->set_path_text(root.string());
        pane->refresh_local();
    }
    // Returns the lines added since the last call and moves the mark. With mark at 3 and five
    // lines in the log it returns the fourth and fifth and sets mark to 5; a second call at once
    // returns nothing.
    std::vector<std::string> new_log() {
        auto lines = log_lines(*w);
        // The min keeps the start within the vector if the log is shorter than mark; the result is
        // then empty.
        std::vector<std::string> out(
            lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())), lines.end());
        mark = lines.size();
        return out;
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 0; i < pane->model->row_count(); ++i)
            out.push_back(pane->model->row_at(i).name.toStdString());
        return out;
    }
    // Finds the first row whose shown name matches. A missing name is recorded as a failure but
    // does not stop the test, and the -1 returned would make right_click() aim beside the rows.
    int row_of(const std::string &name) const {
        for (int i = 0; i < pane->model->row_count(); ++i)
            if (pane->model->row_at(i).name.toStdString() == name)
                return i;
        ADD_FAILURE() << "no row " << name;
        return -1;
    }
    void select(const std::vector<std::string> &names) {
        auto *sel = pane->local_tree->selectionModel();
        // The selection is rebuilt from nothing, because Select only adds to what is there. An
        // empty list therefore just clears it.
        sel->clearSelection();
        for (const auto &n : names)
            sel->select(pane->model->index(row_of(n), 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
        // NoUpdate moves the current row without touching the selection just built; the first name
        // becomes the row that keys start from.
        if (!names.empty())
            sel->setCurrentIndex(pane->model->index(row_of(names.front()), 0), QItemSelectionModel::NoUpdate);
    }
    // Asks the pane and not the view's selection model, so the result is what the pane itself
    // takes as selected.
    std::vector<std::string> selected() const {
        std::vector<std::string> out;
        for (const auto &item : pane->selected_items())
            out.push_back(item.name);
        return out;
    }
    // F2 on `name`, `typed` into the editor, then `key` (Return applies,
    // Escape cancels).
    void rename(const std::string &name, const QString &typed, Qt::Key key = Qt::Key_Return) {
        select({name});
        // A failed ASSERT leaves only this helper, not the test that called it; the caller carries
        // on with its own checks.
        ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_F2));
        QLineEdit *editor = name_editor(pane->local_tree);
        ASSERT_NE(editor, nullptr) << "F2 opened no editor";
        editor->selectAll();
        editor->setText(typed);
        QTest::keyClick(editor, key);
        // One round is not enough: the first lets the editor commit, and that commit queues the
        // rename which the second runs.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
    }
};

TEST_F(LocalMenuTest, TheMenuListsWhatAppliesToWhatItWasOpenedOn) {
    // A row outside the selection becomes the selection.
    select({"sub"});
    right_click(pane->local_tree, row_of("file.txt"));
    ASSERT_NE(pane->context_menu(), nullptr);
    EXPECT_EQ(pane->context_menu()->accessibleName(), "Local actions");
    EXPECT_EQ(entries_of(pane->context_menu()), SELECTION_ENTRIES);
    EXPECT_THAT(selected(), ElementsAre("file.txt"));
    // The current row has to follow the click too, or it would still be on "sub", where select()
    // put it.
    EXPECT_EQ(pane->local_tree->currentIndex().row(), row_of("file.txt"));
    // Each entry's accessible name is its text.
    QAccessibleInterface *menu = QAccessible::queryAccessibleInterface(pane->context_menu());
    // Later lines go through this pointer, so a menu without an accessible interface must end the
    // test here.
    ASSERT_NE(menu, nullptr);
    std::vector<std::string> names;
    for (int i = 0; i < menu->childCount(); ++i)
        names.push_back(menu->child(i)->text(QAccessible::Name).toStdString());
    EXPECT_EQ(names, SELECTION_ENTRIES);

    // A row inside keeps it; two items cannot be renamed as one.
    select({"sub", "file.txt"});
    right_click(pane->local_tree, row_of("file.txt"));
    // The click falls on one of the two selected rows, so both stay selected, and "Rename" is the
    // one entry that drops out.
    EXPECT_THAT(selected(), ElementsAre("sub", "file.txt"));
    EXPECT_EQ(entries_of(pane->context_menu()),
              (std::vector<std::string>{"Open", "Upload", "Delete", "Move to Trash", "New Folder", "Copy Path",
                                        "Refresh", COMPARE}));

    // Beside the rows, and on "..": the folder's menu.
    right_click(pane->local_tree, -1);
    // A click beside the rows clears the selection, which is what turns the menu into the
    // folder's.
    EXPECT_THAT(selected(), IsEmpty());
    EXPECT_EQ(entries_of(pane->context_menu()), FOLDER_ENTRIES);
    right_click(pane->local_tree, row_of(".."));
    EXPECT_EQ(entries_of(pane->context_menu()), FOLDER_ENTRIES);
    // Closed, with its events run, so that no menu is left open when the keys are pressed below.
    pane->context_menu()->close();
    QCoreApplication::processEvents();

    // The keyboard's two keys open the menu of the selection.
    for (auto [key, mods] : {std::pair{Qt::Key_Menu, Qt::KeyboardModifiers(Qt::NoModifier)},
                             std::pair{Qt::Key_F10, Qt::KeyboardModifiers(Qt::ShiftModifier)}}) {
        // Selected anew in each round, since the clicks above left file.txt unselected.
        select({"file.txt"});
        ASSERT_TRUE(press_in(pane->local_tree, key, mods));
        QCoreApplication::processEvents();
        ASSERT_NE(pane->context_menu(), nullptr) << key;
        EXPECT_EQ(entries_of(pane->context_menu()), SELECTION_ENTRIES);
        EXPECT_THAT(selected(), ElementsAre("file.txt")) << "the keyboard's menu keeps the selection";
        pane->context_menu()->close();
        QCoreApplication::processEvents();
    }
    // Opening menus by mouse or key must not ask or report anything by itself.
    EXPECT_THAT(env.prompts.shown, IsEmpty());
}

// Each entry runs on a fresh folder once from its button (or key) and once
// from the menu: both must end alike, boxes, log and rows.
TEST_F(LocalMenuTest, EachEntryDoesWhatItsButtonDoes) {
    struct Case {
        const char *entry;
        std::function<void()> by_button;
        // When empty, the menu is opened beside the rows (row -1), since there is no item to click
        // on.
        std::vector<std::string> selection;
        // Copied into the prompts for each round, because asking uses the answers up; the case
        // keeps its own set for the second round.
        std::deque<bool> answers;
        std::deque<std::optional<QString>> texts;
        std::vector<std::string> log;  // what both give
    };
    // The second Delete is answered with no: the question must still be the same from both sides,
    // while the log stays empty. The Refresh cases log nothing either, so they are told apart by
    // their rows.
    const std::vector<Case> cases = {
        {"Delete", [&] { pane->delete_button->click(); }, {"file.txt"}, {true}, {},
         {"Deleted local: file.txt"}},
        {"Delete", [&] { pane->delete_button->click(); }, {"sub", "file.txt"}, {false}, {}, {}},
        {"New Folder", [&] { pane->new_folder_button->click(); }, {}, {}, {QString("made")},
         {"Created local folder: made"}},
        {"Refresh", [&] { pane->refresh_button->click(); }, {"file.txt"}, {}, {}, {}},
        {"Refresh", [&] { press_in(pane->local_tree, Qt::Key_F5); }, {}, {}, {}, {}},
        // Not connected: the transfers say so, from either.
        {"Upload", [&] { pane->upload_button->click(); }, {"file.txt"}, {}, {}, {}},
    };
    for (const Case &c : cases) {
        // The inner brackets make a std::string first; two plain character pointers could not be
        // added.
        SCOPED_TRACE(c.entry + (" on " + std::to_string(c.selection.size())));
        struct Outcome {
            std::vector<test::Shown> shown;
            std::vector<std::string> log, rows;
        };
        std::vector<Outcome> outcomes;
        // The button goes first, so outcomes[0] is the button's and outcomes[1] the menu's.
        for (const bool from_menu : {false, true}) {
            make_folders();
            list();
            write_file(root / "late.txt", "l");  // shown only after a listing
            env.prompts.shown.clear();
            env.prompts.yes_no_answers = c.answers;
            env.prompts.text_answers = c.texts;
            // Called for its side effect: lines from preparing this round are skipped and not
            // counted as the entry's.
            new_log();
            select(c.selection);
            if (from_menu) {
                right_click(pane->local_tree, c.selection.empty() ? -1 : row_of(c.selection.front()));
                ASSERT_TRUE(choose(pane->context_menu(), c.entry)) << entries_of(pane->context_menu()).size();
            } else {
                c.by_button();
            }
            // Work the entry has queued must run before the outcome is recorded.
            QCoreApplication::processEvents();
            outcomes.push_back({env.prompts.shown, new_log(), rows()});
            // An answer left over means that a question this case expects was never asked.
            EXPECT_THAT(env.prompts.yes_no_answers, IsEmpty());
            EXPECT_THAT(env.prompts.text_answers, IsEmpty());
        }
        // The loop below indexes both lists by the same i, so unequal lengths have to stop the
        // test first.
        ASSERT_EQ(outcomes[0].shown.size(), outcomes[1].shown.size());
        for (std::size_t i = 0; i < outcomes[0].shown.size(); ++i) {
            EXPECT_EQ(outcomes[0].shown[i].kind, outcomes[1].shown[i].kind);
            EXPECT_EQ(outcomes[0].shown[i].text, outcomes[1].shown[i].text);
            EXPECT_EQ(outcomes[0].shown[i].destroying, outcomes[1].shown[i].destroying);
        }
        EXPECT_EQ(outcomes[0].log, c.log);
        EXPECT_EQ(outcomes[1].log, c.log);
        // late.txt was written after the listing, so if only one of the two ways listed the folder
        // again, it would appear in one set of rows and not in the other.
        EXPECT_EQ(outcomes[0].rows, outcomes[1].rows);
    }
}

TEST_F(LocalMenuTest, TheDeleteQuestionDefaultsToNo) {
    select({"file.txt"});
    // The scripted no must leave the file on disk; the rest checks the question as it reaches the
    // prompts, with its exact text and its destroying flag.
    env.prompts.yes_no_answers = {false};
    pane->delete_button->click();
    ASSERT_EQ(env.prompts.shown.size(), 1u);
    EXPECT_EQ(env.prompts.shown[0].text, "Delete selected local item(s)? This cannot be undone.\n\nfile.txt");
    EXPECT_TRUE(env.prompts.shown[0].destroying);
    EXPECT_TRUE(fs::exists(root / "file.txt"));
}

TEST_F(LocalMenuTest, CopyPathCopiesTheSelectionsPathsOrTheFolders) {
    select({"sub", "file.txt"});
    right_click(pane->local_tree, row_of("sub"));
    ASSERT_TRUE(choose(pane->context_menu(), "Copy Path"));
    // One path per line in the order of the rows, with no line break after the last. With nothing
    // selected, the folder's own path is copied instead.
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(),
              (root / "sub").string() + "\n" + (root / "file.txt").string());
    right_click(pane->local_tree, -1);
    ASSERT_TRUE(choose(pane->context_menu(), "Copy Path"));
    EXPECT_EQ(QGuiApplication::clipboard()->text().toStdString(), root.string());
    EXPECT_THAT(new_log(), IsEmpty());
}

TEST_F(LocalMenuTest, F2AndTheMenuRenameInPlaceAndEscapeCancels) {
    rename("file.txt", "notes.txt");
    EXPECT_THAT(new_log(), ElementsAre("Renamed: file.txt \u2192 notes.txt"));
    EXPECT_FALSE(fs::exists(root / "file.txt"));
    EXPECT_EQ(read_file(root / "notes.txt"), "f");
    // The rows show the new name without a call to list(), so the rename itself brings the pane up
    // to date.
    EXPECT_THAT(rows(), ElementsAre("..", "sub", "notes.txt"));
    EXPECT_EQ(pane->current_local(), root.string()) << "Enter in the editor opened nothing";

    // A folder, from the menu; Enter renames and does not open it.
    select({"sub"});
    right_click(pane->local_tree, row_of("sub"));
    ASSERT_TRUE(choose(pane->context_menu(), "Rename"));

    QLineEdit *editor = name_editor(pane->local_tree);
    ASSERT_NE(editor, nullptr);
    // The editor starts with the present name, so a user can change part of it.
    EXPECT_EQ(editor->text(), "sub");
    editor->setText("pages");
    QTest::keyClick(editor, Qt::Key_Return);
    // The editor's commit, then the rename it queued.
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_THAT(new_log(), ElementsAre("Renamed: sub \u2192 pages"));
    EXPECT_EQ(read_file(root / "pages" / "inner.txt"), "i");
    EXPECT_EQ(pane->current_local(), root.string());

    // The editor's keys are its own: Delete and Backspace edit the text.
    select({"notes.txt"});
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_F2));
    editor = name_editor(pane->local_tree);
    ASSERT_NE(editor, nullptr);
    // From "notes.txt" with the cursor at 0, Delete takes the "n", End jumps to the end and
    // Backspace takes the last "t", which leaves "otes.tx".
    editor->setCursorPosition(0);
    ASSERT_TRUE(press_in(editor, Qt::Key_Delete));
    ASSERT_TRUE(press_in(editor, Qt::Key_End));
    ASSERT_TRUE(press_in(editor, Qt::Key_Backspace));
    EXPECT_EQ(editor->text(), "otes.tx");
    EXPECT_THAT(env.prompts.shown, IsEmpty()) << "no delete question";
    EXPECT_EQ(pane->current_local(), root.string()) << "Backspace did not go up";
    // Escape throws "otes.tx" away, so the file is still notes.txt for the steps below.
    QTest::keyClick(editor, Qt::Key_Escape);
    QCoreApplication::processEvents();

    rename("notes.txt", "kept.txt", Qt::Key_Escape);
    EXPECT_EQ(name_editor(pane->local_tree), nullptr);
    EXPECT_TRUE(fs::exists(root / "notes.txt"));
    EXPECT_THAT(new_log(), IsEmpty());

    // The same name, and the ".." row, which has no name to change.
    rename("notes.txt", "notes.txt");
    // Entering the same name counts as no change: it neither logs a rename nor asks about
    // replacing the file with itself.
    EXPECT_THAT(new_log(), IsEmpty());
    select({".."});
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_F2));
    EXPECT_EQ(name_editor(pane->local_tree), nullptr);
    EXPECT_THAT(env.prompts.shown, IsEmpty());
}

TEST_F(LocalMenuTest, ARefusedNameIsToldAndNothingIsRenamed) {
    struct Case {
        QString typed;
        std::string box;
    };
    // The NUL case is put together from pieces because a plain literal would end at the NUL when
    // made into a QString. 0xD800 is half of a surrogate pair; alone it has no UTF-8 form.
    const std::vector<Case> cases = {
        {"", "That name cannot be used: it is empty."},
        {".", "That name cannot be used: \".\" stands for a folder, not a name."},
        {"..", "That name cannot be used: \"..\" stands for a folder, not a name."},
        {"css/site.css", "That name cannot be used: it holds \"/\"."},
        {"css\\site.css", "That name cannot be used: it holds \"\\\"."},
        {QString("a") + QChar(0) + "b", "That name cannot be used: it holds a NUL character."},
        {"a\nb", "That name cannot be used: it holds a line break (CR or LF)."},
        {"a\rb", "That name cannot be used: it holds a line break (CR or LF)."},
        {QString("a") + QChar(0xD800), "That name cannot be used: it is not valid UTF-8."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.box);
        // The check below compares the whole list of error boxes, so the box of the case before
        // must be gone.
        env.prompts.shown.clear();
        rename("file.txt", c.typed);
        EXPECT_EQ(env.prompts.texts("error"), std::vector<std::string>{c.box});
        EXPECT_THAT(new_log(), IsEmpty());
        EXPECT_TRUE(fs::exists(root / "file.txt"));
        EXPECT_THAT(rows(), ElementsAre("..", "sub", "file.txt"));
    }
}

TEST_F(LocalMenuTest, AnExistingFileIsReplacedOnlyWhenTheUserSaysSoAndAFolderNever) {
    write_file(root / "other.txt", "other");
    list();
    // Used in order: the first rename takes the no, the second the yes. None is left for the
    // folder case at the end.
    env.prompts.yes_no_answers = {false, true};
    rename("file.txt", "other.txt");
    ASSERT_EQ(env.prompts.shown.size(), 1u);
    EXPECT_EQ(env.prompts.shown[0].text, "other.txt already exists. Replace it?");
    EXPECT_TRUE(env.prompts.shown[0].destroying);
    EXPECT_EQ(read_file(root / "other.txt"), "other");
    EXPECT_TRUE(fs::exists(root / "file.txt"));
    // A refused replacement is the user's choice and not a failure, so it leaves no log line.
    EXPECT_THAT(new_log(), IsEmpty());

    rename("file.txt", "other.txt");
    EXPECT_THAT(new_log(), ElementsAre("Renamed: file.txt \u2192 other.txt"));
    EXPECT_EQ(read_file(root / "other.txt"), "f");
    EXPECT_FALSE(fs::exists(root / "file.txt"));

    // A folder of that name: no question, and the folder stays.
    env.prompts.shown.clear();
    rename("other.txt", "sub");
    // The same sentence is expected in the log, after its prefix, and in the error box.
    const std::string why = "A folder named sub already exists; a folder is never replaced.";
    EXPECT_THAT(new_log(), ElementsAre("Rename failed for other.txt: " + why));
    EXPECT_EQ(env.prompts.texts("error"), std::vector<std::string>{why});
    EXPECT_THAT(env.prompts.texts("yes_no"), IsEmpty());
    EXPECT_EQ(read_file(root / "sub" / "inner.txt"), "i");
    EXPECT_EQ(read_file(root / "other.txt"), "f");
}

// A name that is no UTF-8 is renamed by its own bytes.
TEST_F(LocalMenuTest, ANameThatIsNotUtf8IsRenamedByItsOwnBytes) {
    const std::string raw = "caf\xE9.txt";  // Latin-1
    write_file(root / raw, "c");
    list();
    // The search goes by raw_name, which holds the bytes on disk; the shown name is text and
    // cannot hold the lone byte E9.
    int row = -1;
    for (int i = 0; i < pane->model->row_count(); ++i)
        if (pane->model->row_at(i).raw_name == raw)
            row = i;
    ASSERT_GE(row, 0);
    select({pane->model->row_at(row).name.toStdString()});
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_F2));
    QLineEdit *editor = name_editor(pane->local_tree);
    ASSERT_NE(editor, nullptr);
    editor->setText("cafe.txt");
    QTest::keyClick(editor, Qt::Key_Return);
    QCoreApplication::processEvents();
    QCoreApplication::processEvents();
    EXPECT_EQ(read_file(root / "cafe.txt"), "c");
    EXPECT_FALSE(fs::exists(root / raw));
    // Only the number of lines is checked, not how the odd name is written in the log.
    ASSERT_EQ(new_log().size(), 1u);
}

// Qt holds paths as text: a name that is no UTF-8 would reach the Trash as
// another name, so it is left where it is.
TEST_F(LocalMenuTest, ANameThatIsNotUtf8IsNotMovedToTheTrashUnderAnotherName) {
    const std::string raw = "caf\xE9.txt";
    const std::string lookalike = "caf\xEF\xBF\xBD.txt";  // what Qt would make of it
    write_file(root / raw, "c");
    // With this file present, a path that had passed through text would name a real but wrong
    // file; its content "other" shows below that it was not taken.
    write_file(root / lookalike, "other");
    list();
    int row = -1;
    for (int i = 0; i < pane->model->row_count(); ++i)
        if (pane->model->row_at(i).raw_name == raw)
            row = i;
    ASSERT_GE(row, 0);
    // Selected by row number, because the two names read alike as text and select() would take the
    // first match.
    auto *sel = pane->local_tree->selectionModel();
    sel->select(pane->model->index(row, 0), QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    env.prompts.yes_no_answers = {true};
    pane->move_local_selected_to_trash();
    const auto lines = new_log();
    ASSERT_EQ(lines.size(), 1u);
    EXPECT_THAT(lines[0], ::testing::StartsWith("Could not move "));
    EXPECT_EQ(read_file(root / raw), "c");
    EXPECT_EQ(read_file(root / lookalike), "other");
    // Not even the folder for trashed files may have been created.
    EXPECT_FALSE(fs::exists(data_home.trash_files()));
}

// The link itself is renamed; what it leads to, outside the folder, is not
// touched.
TEST_F(LocalMenuTest, RenamingALinkRenamesTheLinkItself) {
    test::TempDir outside;
    write_file(outside / "target.txt", "t");
    fs::create_symlink(outside / "target.txt", root / "link.txt");
    list();
    rename("link.txt", "moved.txt");
    EXPECT_THAT(new_log(), ElementsAre("Renamed: link.txt \u2192 moved.txt"));
    // is_symlink looks at the entry itself without following it, so a copy of the target under the
    // new name would fail here.
    EXPECT_TRUE(fs::is_symlink(root / "moved.txt"));
    EXPECT_EQ(read_file(outside / "target.txt"), "t");
    // Had the link been followed, the new name would have turned up beside the target.
    EXPECT_FALSE(fs::exists(outside / "moved.txt"));
}

TEST_F(LocalMenuTest, MoveToTrashAsksWithThePreviewThenMovesEachItem) {
    select({"sub", "file.txt"});
    right_click(pane->local_tree, row_of("sub"));
    // The question comes when the entry is chosen, not when the menu opens, so it is soon enough
    // to queue the answer here.
    env.prompts.yes_no_answers = {false};
    ASSERT_TRUE(choose(pane->context_menu(), "Move to Trash"));
    ASSERT_EQ(env.prompts.shown.size(), 1u);
    EXPECT_EQ(env.prompts.shown[0].kind, "yes_no");
    EXPECT_EQ(env.prompts.shown[0].text, "Move selected local item(s) to the Trash?\n\nsub\nfile.txt");
    EXPECT_TRUE(fs::exists(root / "file.txt"));
    EXPECT_THAT(new_log(), IsEmpty());

    select({"sub", "file.txt"});
    right_click(pane->local_tree, row_of("sub"));
    env.prompts.yes_no_answers = {true};
    ASSERT_TRUE(choose(pane->context_menu(), "Move to Trash"));
    // Each item gets its own line, in the order of the rows.
    EXPECT_THAT(new_log(), ElementsAre("Moved to the Trash: sub", "Moved to the Trash: file.txt"));
    EXPECT_FALSE(fs::exists(root / "sub"));
    EXPECT_FALSE(fs::exists(root / "file.txt"));
    // A folder goes to the Trash whole, with its contents under the same name.
    EXPECT_EQ(read_file(data_home.trash_files() / "sub" / "inner.txt"), "i");
    EXPECT_EQ(read_file(data_home.trash_files() / "file.txt"), "f");
    EXPECT_THAT(rows(), ElementsAre(".."));
    // The list was not cleared between the two attempts, so two entries are the two questions; a
    // third would be a box about the result.
    EXPECT_EQ(env.prompts.shown.size(), 2u) << "no box after the question";
}

}  // namespace
}  // namespace kestrin
