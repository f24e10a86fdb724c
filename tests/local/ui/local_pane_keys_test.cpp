// The local pane's keys on a shown main window and real temporary folders:
// each key gives what its button (or the double-click) gives, acts only in
// its own pane and not while a modal box is open.
#include "fixtures/main_window_fixture.h"
#include "fixtures/window_keys.h"
#include "local/ui/local_pane.h"
#include "remote/ui/remote_pane.h"

#include <QAction>
#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
#include <QMenu>
#include <QMenuBar>
#include <QMessageBox>
#include <QPushButton>
#include <QShortcut>
#include <QTreeView>
#include <deque>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::log_lines;
using test::press_in;
using test::WindowEnv;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;

// Gives each test a shown window whose local pane lists a small temporary folder. Message boxes go
// to env.prompts, which records them in shown and answers yes/no questions from yes_no_answers.
// The environment is declared before the window so that it outlives it: members are destroyed in
// reverse order.
struct LocalKeysTest : ::testing::Test {
    WindowEnv env;
    std::unique_ptr<FTPClientApp> w;
    LocalPane *pane = nullptr;
    fs::path root;
    // Length of the log when the part under test begins; new_log() returns the lines after it.
    std::size_t mark = 0;

    // The folder must exist before the first listing. The recorded boxes are cleared and the log
    // mark is taken last, so nothing from the start of the window counts as a result of a key.
    void SetUp() override {
        root = env.tmp / "work";
        make_folders();
        w = env.make_window();
        pane = w->local_pane();
        ASSERT_TRUE(test::show_window(*w));
        list(root);
        env.prompts.shown.clear();
        mark = log_lines(*w).size();
    }
    // The test folder: sub/inner.txt and file.txt.
    void make_folders() {
        // Clearing first makes this usable as a reset: it brings back a deleted file.txt and drops
        // a new.txt left by an earlier run.
        fs::remove_all(root);
        fs::create_directories(root / "sub");
        write_file(root / "sub" / "inner.txt", "i");
        write_file(root / "file.txt", "f");
    }
    // Goes the way of a typed path and Refresh, which adds nothing to the history, so tests start
    // with an empty one.
    void list(const fs::path &folder) {
        pane->set_path_text(folder.string());
        pane->refresh_local();
    }
    std::vector<std::string> new_log() {
        auto lines = log_lines(*w);
        // The mark is capped at the current length, since a log shorter than the mark would put
        // the start past the end.
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())), lines.end()};
    }
    // Reads what the pane shows, not what is on disk. Tests rely on the difference: a file written
    // after the last listing is missing here until the pane lists again.
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 0; i < pane->model->row_count(); ++i)
            out.push_back(pane->model->row_at(i).name.toStdString());
        return out;
    }
    // An unknown name marks the test as failed but lets it run on, with -1 as the row.
    int row_of(const std::string &name) const {
        for (int i = 0; i < pane->model->row_count(); ++i)
            if (pane->model->row_at(i).name.toStdString() == name)
                return i;
        ADD_FAILURE() << "no row " << name;
        return -1;
    }
    void focus(const std::string &name) {
        pane->local_tree->setCurrentIndex(pane->model->index(row_of(name), 0));
    }
    // Works on the selection model and leaves the current row alone, so a test can call focus()
    // first and then choose other rows. Clearing comes first because setting the current row may
    // have selected it.
    void select(const std::vector<std::string> &names) {
        auto *sel = pane->local_tree->selectionModel();
        sel->clearSelection();
        for (const auto &n : names)
            sel->select(pane->model->index(row_of(n), 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    // Paths are made relative to the test folder, so the folder itself appears as "." and the
    // expected values don't depend on where the temporary folder lies.
    std::vector<std::string> history_rel() const {
        std::vector<std::string> out;
        for (const auto &h : pane->local_history())
            out.push_back(fs::relative(h, root).string());
        return out;
    }
    std::string folder_rel() const { return fs::relative(pane->current_local(), root).string(); }
};

const std::string DELETE_FILE_QUESTION = "Delete selected local item(s)? This cannot be undone.\n\nfile.txt";

// What the user does with the mouse for a key.
enum class ByHand { double_click, parent_row, delete_button, refresh_button, back_button, nothing };

// Each key runs once on a fresh window and once the mouse's way from the same
// start: both must end alike, and as the row says.
TEST_F(LocalKeysTest, EachTreeKeyDoesWhatItsButtonDoes) {
    struct Case {
        const char *name;
        ByHand by_hand;
        bool start_in_sub;  // opened from the root, so the history holds "."
        std::string focus;
        std::vector<std::string> selection;
        std::deque<bool> answers;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::string folder;  // relative to the test folder
        std::vector<std::string> history;
        std::vector<std::string> log;
        std::vector<std::string> questions;
        std::vector<std::string> rows;
    };
    // "new.txt" is written after the first listing: a row shows it only
    // when the key listed the test folder again.
    const std::vector<std::string> old_rows = {"..", "sub", "file.txt"};
    // Seeing new.txt proves that the key caused a new listing; old_rows proves that it did not.
    const std::vector<std::string> new_rows = {"..", "sub", "file.txt", "new.txt"};
    const std::vector<std::string> sub_rows = {"..", "inner.txt"};
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    using enum ByHand;
    // The history tells going up from going back. Both start in sub with the history {"."}. Return
    // on ".." is a new step and adds the folder it leaves, giving {".", "sub"}; Alt+Left takes the
    // last entry off, giving {}. Rows with an empty answer list expect no question.
    const std::vector<Case> cases = {
        {"Return on a folder", double_click, false, "sub", {}, {}, Qt::Key_Return, none, "sub", {"."}, {}, {},
         sub_rows},
        {"keypad Enter on a folder", double_click, false, "sub", {}, {}, Qt::Key_Enter, Qt::KeypadModifier, "sub",
         {"."}, {}, {}, sub_rows},
        {"Return on a file: nothing", double_click, false, "file.txt", {}, {}, Qt::Key_Return, none, ".", {}, {},
         {}, old_rows},
        {"Return on ..", double_click, true, "..", {}, {}, Qt::Key_Return, none, ".", {".", "sub"}, {}, {},
         new_rows},
        {"Backspace on a file row", parent_row, true, "inner.txt", {}, {}, Qt::Key_Backspace, none, ".",
         {".", "sub"}, {}, {}, new_rows},
        {"Delete, yes", delete_button, false, "file.txt", {"file.txt"}, {true}, Qt::Key_Delete, none, ".", {},
         {"Deleted local: file.txt"}, {DELETE_FILE_QUESTION}, {"..", "sub", "new.txt"}},
        {"keypad Delete, yes", delete_button, false, "file.txt", {"file.txt"}, {true}, Qt::Key_Delete,
         Qt::KeypadModifier, ".", {}, {"Deleted local: file.txt"}, {DELETE_FILE_QUESTION},
         {"..", "sub", "new.txt"}},
        {"Delete, no", delete_button, false, "file.txt", {"file.txt"}, {false}, Qt::Key_Delete, none, ".", {}, {},
         {DELETE_FILE_QUESTION}, old_rows},
        {"Delete on only ..: nothing asked", delete_button, false, "..", {".."}, {}, Qt::Key_Delete, none, ".",
         {}, {}, {}, old_rows},
        {"F5", refresh_button, false, "file.txt", {}, {}, Qt::Key_F5, none, ".", {}, {}, {}, new_rows},
        {"Alt+Left", back_button, true, "inner.txt", {}, {}, Qt::Key_Left, Qt::AltModifier, ".", {}, {}, {},
         new_rows},
        {"Alt+Left, empty history", back_button, false, "file.txt", {}, {}, Qt::Key_Left, Qt::AltModifier, ".",
         {}, {"No previous local folder."}, {}, old_rows},
        {"Ctrl+Return: nothing", nothing, false, "sub", {}, {}, Qt::Key_Return, Qt::ControlModifier, ".", {}, {},
         {}, old_rows},
        {"Shift+Delete: nothing", nothing, false, "file.txt", {"file.txt"}, {}, Qt::Key_Delete,
         Qt::ShiftModifier, ".", {}, {}, {}, old_rows},
    };
    // The defaulted comparison covers all the fields, so one added here is compared between mouse
    // and key without further work.
    struct Outcome {
        std::string folder, path_text;
        std::vector<std::string> history, log, boxes, rows;
        bool operator==(const Outcome &) const = default;
    };
    // Plays one case from scratch and returns how it ended. Folder, window and pane are made anew
    // because the previous run may have deleted the file, changed folder or filled the history.
    auto run = [&](const Case &c, bool by_key) {
        make_folders();
        w = env.make_window();
        pane = w->local_pane();
        // This can't be an ASSERT: those return without a value, and this lambda returns an
        // Outcome.
        EXPECT_TRUE(test::show_window(*w));
        list(root);
        // Sub is opened by double-click and not with list(), because only the former puts the test
        // folder in the history.
        if (c.start_in_sub) {
            focus("sub");
            pane->local_double_click();
        }
        write_file(root / "new.txt", "n");
        focus(c.focus);
        if (!c.selection.empty())
            select(c.selection);
        // Reset after the preparation, so that boxes and log lines from opening the window or sub
        // are not taken for the result.
        env.prompts.shown.clear();
        env.prompts.yes_no_answers = c.answers;
        mark = log_lines(*w).size();
        if (by_key) {
            EXPECT_TRUE(press_in(pane->local_tree, c.key, c.mods));
        } else {
            switch (c.by_hand) {
            case double_click: pane->local_double_click(); break;
            case parent_row:
                // The mouse's equal of Backspace is a double-click on the ".." row, whichever row
                // had the focus before.
                focus("..");
                pane->local_double_click();
                break;
            case delete_button: pane->delete_button->click(); break;
            case refresh_button: pane->refresh_button->click(); break;
            case back_button: pane->back_button->click(); break;
            case nothing: break;
            }
        }
        Outcome out{folder_rel(), pane->path_text(), history_rel(), new_log(), {}, rows()};
        for (const auto &shown : env.prompts.shown)
            out.boxes.push_back(shown.kind + ": " + shown.text);
        return out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The key's run must come second. The checks below read pane and env.prompts directly, and
        // these hold the state of the latest run, here the key's.
        const Outcome by_hand = run(c, false);
        const Outcome by_key = run(c, true);
        EXPECT_EQ(by_key.folder, c.folder);
        EXPECT_EQ(by_key.path_text, pane->current_local());
        EXPECT_THAT(by_key.history, ElementsAreArray(c.history));
        EXPECT_THAT(by_key.log, ElementsAreArray(c.log));
        EXPECT_THAT(env.prompts.texts("yes_no"), ElementsAreArray(c.questions));
        // The line above looks at yes/no questions alone; comparing the total also catches an
        // information, warning or error box.
        EXPECT_EQ(by_key.boxes.size(), c.questions.size()) << "no other box";
        EXPECT_THAT(by_key.rows, ElementsAreArray(c.rows));
        // The mouse's outcome is not checked against the case itself, but equality with the key's
        // outcome, checked above, ties it to the same values.
        EXPECT_TRUE(by_key == by_hand) << "the mouse's way ended elsewhere: folder " << by_hand.folder
                                       << ", rows " << ::testing::PrintToString(by_hand.rows) << ", log "
                                       << ::testing::PrintToString(by_hand.log);
    }
}

TEST_F(LocalKeysTest, BackspaceAtARootFolderDoesNothing) {
    list("/");
    ASSERT_EQ(pane->current_local(), "/");
    // The file system's root has no ".." row, so the first row, whatever it is called, takes the
    // focus.
    focus(pane->model->row_at(0).name.toStdString());
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_Backspace));
    EXPECT_EQ(pane->current_local(), "/");
    EXPECT_THAT(pane->local_history(), IsEmpty());
    EXPECT_THAT(env.prompts.shown, IsEmpty());
}

TEST_F(LocalKeysTest, BackspaceGoesUpAlsoWithNoRowShown) {
    list(root / "sub");
    // With the model emptied there is no ".." row to open, so Backspace has to work out the parent
    // from the current folder. It still counts as a step: "sub" enters the history.
    pane->model->clear();
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_Backspace));
    EXPECT_EQ(pane->current_local(), root.string());
    EXPECT_THAT(history_rel(), ElementsAre("sub"));
}

TEST_F(LocalKeysTest, ReturnInThePathEntryListsTheTypedFolderAsRefresh) {
    // The blanks around the path must be trimmed, or no such folder would be found.
    pane->set_path_text("  " + (root / "sub").string() + " ");
    ASSERT_TRUE(press_in(pane->path_entry, Qt::Key_Return));
    EXPECT_EQ(pane->current_local(), (root / "sub").string());
    EXPECT_THAT(rows(), ElementsAre("..", "inner.txt"));
    EXPECT_THAT(pane->local_history(), IsEmpty()) << "Refresh with a typed path pushes nothing";

    pane->set_path_text((root / "missing").string());
    ASSERT_TRUE(press_in(pane->path_entry, Qt::Key_Enter, Qt::KeypadModifier));
    // A folder that doesn't exist gives an error box and no log line, and the pane stays in the
    // last folder that could be listed.
    EXPECT_THAT(env.prompts.texts("error"), ElementsAre("Local folder does not exist."));
    EXPECT_EQ(pane->current_local(), (root / "sub").string());
    EXPECT_THAT(new_log(), IsEmpty());
}

// The pane's own key handling must let the tree's navigation through. From "..", Down moves to
// "sub" and Shift+Down extends to "file.txt", so two rows are selected, not three; Home then
// returns to row 0.
TEST_F(LocalKeysTest, TheTreeKeepsItsOwnKeys) {
    focus("..");
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_Down));
    EXPECT_EQ(pane->local_tree->currentIndex().row(), row_of("sub"));
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_Down, Qt::ShiftModifier));
    EXPECT_EQ(pane->local_tree->currentIndex().row(), row_of("file.txt"));
    EXPECT_EQ(pane->local_tree->selectionModel()->selectedRows().size(), 2);
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_Home));
    EXPECT_EQ(pane->local_tree->currentIndex().row(), 0);
    EXPECT_EQ(pane->current_local(), root.string());
}

TEST_F(LocalKeysTest, AHeldKeyActsOnce) {
    // The repeats a held key sends are taken without acting: one question,
    // one listing, however long Delete or F5 is held.
    select({"file.txt"});
    pane->local_tree->setFocus();
    write_file(root / "new.txt", "n");
    for (Qt::Key key : {Qt::Key_Delete, Qt::Key_F5, Qt::Key_Backspace, Qt::Key_Return}) {
        // The event is built by hand because its auto-repeat flag has to be set, which marks it as
        // coming from a held key and not from a fresh press.
        QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), /*autorep=*/true);
        QApplication::sendEvent(pane->local_tree, &repeat);
    }
    EXPECT_THAT(env.prompts.shown, IsEmpty());
    // The missing new.txt shows that the repeated F5 listed nothing; the unchanged folder below
    // does the same for Backspace.
    EXPECT_THAT(rows(), ElementsAre("..", "sub", "file.txt"));
    EXPECT_EQ(pane->current_local(), root.string());
}

// Qt offers a key to the focused widget before it triggers a shortcut, and the tree has to claim
// it there. If it did not, the window's shortcut would take the key and the tree would never act.
TEST_F(LocalKeysTest, TheTreeKeysWinOverAShortcutOfTheWindow) {
    int fired = 0;
    // F5 of the window is its View > Refresh; Delete a shortcut of the test's.
    auto *shortcut = new QShortcut(QKeySequence(Qt::Key_Delete), w.get());
    // One counter serves both the test's Delete shortcut and the window's F5 item, so a single
    // zero below covers the two.
    QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    for (QAction *menu : w->menu_bar()->actions())
        for (QAction *item : menu->menu()->actions())
            if (item->shortcut() == QKeySequence(Qt::Key_F5))
                QObject::connect(item, &QAction::triggered, [&] { ++fired; });
    write_file(root / "new.txt", "n");
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_F5));
    select({"file.txt"});
    // Answering no keeps file.txt, so the rows below reflect the F5 listing alone.
    env.prompts.yes_no_answers = {false};
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_Delete));
    EXPECT_EQ(fired, 0);
    EXPECT_THAT(rows(), ElementsAre("..", "sub", "file.txt", "new.txt"));
    EXPECT_EQ(env.prompts.texts("yes_no").size(), 1u);
    // Outside the tree the window's shortcut still works.
    ASSERT_TRUE(press_in(pane->refresh_button, Qt::Key_F5));
    // Exactly one: the F5 pressed on the button reached the menu item, and the earlier presses in
    // the tree added nothing.
    EXPECT_EQ(fired, 1);
}

TEST_F(LocalKeysTest, AKeyActsOnlyInThePaneThatHasTheFocus) {
    // Written after the listing, so it would show up in the local rows if a key pressed in the
    // remote tree also refreshed this pane.
    write_file(root / "new.txt", "n");
    focus("file.txt");
    // F5, Delete and Backspace in the remote tree: its own commands, which
    // while disconnected only warn; the local pane is neither listed nor asked.
    for (Qt::Key key : {Qt::Key_F5, Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Return})
        ASSERT_TRUE(press_in(w->remote_pane()->remote_tree, key));
    // Four keys, four warnings: each key was handled once, by the remote pane.
    EXPECT_THAT(env.prompts.texts("warning"), ElementsAre("Connect to your host first.", "Connect to your host first.",
                                                          "Connect to your host first.", "Connect to your host first."));
    EXPECT_THAT(rows(), ElementsAre("..", "sub", "file.txt"));
    EXPECT_EQ(pane->current_local(), root.string());

    // And the local keys never reach the remote pane: no warning.
    env.prompts.shown.clear();
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_F5));
    EXPECT_THAT(rows(), ElementsAre("..", "sub", "file.txt", "new.txt"));
    EXPECT_THAT(env.prompts.shown, IsEmpty());
}

TEST_F(LocalKeysTest, KeysDoNothingWhileAModalBoxIsOpen) {
    // Without a selected file Delete would have nothing to ask about, and its silence would prove
    // nothing.
    select({"file.txt"});
    QMessageBox box(QMessageBox::Information, "Kestrin", "A box", QMessageBox::Ok, w.get());
    // Modality has to be set before the box is shown to take effect. The box is opened with show()
    // and not exec(), so the test can go on sending keys while it is open.
    box.setWindowModality(Qt::ApplicationModal);
    box.show();
    ASSERT_TRUE(test::show_window(box));
    ASSERT_EQ(QApplication::activeModalWidget(), &box);
    // Through the window system the blocked window gets no key at all; sent
    // to the tree directly, the tree itself still refuses to act.
    pane->local_tree->setFocus();
    for (Qt::Key key : {Qt::Key_Delete, Qt::Key_F5, Qt::Key_Backspace}) {
        QTest::keyClick(w->windowHandle(), key);
        QTest::keyClick(pane->local_tree, key);
    }
    QTest::keyClick(pane->local_tree, Qt::Key_Left, Qt::AltModifier);
    EXPECT_THAT(env.prompts.shown, IsEmpty()) << "Delete asked nothing";
    EXPECT_EQ(pane->current_local(), root.string());
    // Alt+Left with an empty history normally logs "No previous local folder.", so an empty log
    // shows that this key was refused too.
    EXPECT_THAT(new_log(), IsEmpty());
    EXPECT_TRUE(fs::exists(root / "file.txt"));

    box.close();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    // The same key on the same selection now asks its question, which shows that the open box was
    // what held it back.
    env.prompts.yes_no_answers = {false};
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_Delete));
    EXPECT_THAT(env.prompts.texts("yes_no"), ElementsAre(DELETE_FILE_QUESTION)) << "the keys work again";
}

}  // namespace
}  // namespace kestrin
