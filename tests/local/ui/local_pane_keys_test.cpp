// The local pane's keys on a shown main window and real temporary folders:
// each key gives what its button (or the double-click) gives, acts only in
// its own pane and not while a modal box is open.
#include "fixtures/main_window_fixture.h"
#include "fixtures/window_keys.h"
#include "local/ui/local_pane.h"
#include "remote/ui/remote_pane.h"

#include <QItemSelectionModel>
#include <QKeyEvent>
#include <QLineEdit>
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

struct LocalKeysTest : ::testing::Test {
    WindowEnv env;
    std::unique_ptr<FTPClientApp> w;
    LocalPane *pane = nullptr;
    fs::path root;
    std::size_t mark = 0;

    void SetUp() override {
        root = env.tmp / "work";
        fs::create_directories(root / "sub");
        write_file(root / "sub" / "inner.txt", "i");
        write_file(root / "file.txt", "f");
        w = env.make_window();
        pane = w->local_pane;
        ASSERT_TRUE(test::show_window(*w));
        list(root);
        env.prompts.shown.clear();
        mark = log_lines(*w).size();
    }
    void list(const fs::path &folder) {
        pane->set_path_text(folder.string());
        pane->refresh_local();
    }
    std::vector<std::string> new_log() {
        auto lines = log_lines(*w);
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(mark, lines.size())), lines.end()};
    }
    std::vector<std::string> rows() const {
        std::vector<std::string> out;
        for (int i = 0; i < pane->model->row_count(); ++i)
            out.push_back(pane->model->row_at(i).name.toStdString());
        return out;
    }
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
    void select(const std::vector<std::string> &names) {
        auto *sel = pane->local_tree->selectionModel();
        sel->clearSelection();
        for (const auto &n : names)
            sel->select(pane->model->index(row_of(n), 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    std::vector<std::string> history_rel() const {
        std::vector<std::string> out;
        for (const auto &h : pane->local_history())
            out.push_back(fs::relative(h, root).string());
        return out;
    }
    std::string folder_rel() const { return fs::relative(pane->current_local(), root).string(); }
};

const std::string DELETE_FILE_QUESTION = "Delete selected local item(s)? This cannot be undone.\n\nfile.txt";

// Each row is what the button named in `as` does from the same start.
TEST_F(LocalKeysTest, EachTreeKeyDoesWhatItsButtonDoes) {
    struct Case {
        const char *as;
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
    const std::vector<std::string> new_rows = {"..", "sub", "file.txt", "new.txt"};
    const std::vector<Case> cases = {
        {"double-click a folder", false, "sub", {}, {}, Qt::Key_Return, Qt::NoModifier, "sub", {"."}, {}, {},
         {"..", "inner.txt"}},
        {"double-click a folder, keypad Enter", false, "sub", {}, {}, Qt::Key_Enter, Qt::KeypadModifier, "sub",
         {"."}, {}, {}, {"..", "inner.txt"}},
        {"double-click a file: nothing", false, "file.txt", {}, {}, Qt::Key_Return, Qt::NoModifier, ".", {}, {},
         {}, old_rows},
        {"double-click ..", true, "..", {}, {}, Qt::Key_Return, Qt::NoModifier, ".", {".", "sub"}, {}, {},
         new_rows},
        {"double-click .., from a file row", true, "inner.txt", {}, {}, Qt::Key_Backspace, Qt::NoModifier, ".",
         {".", "sub"}, {}, {}, new_rows},
        {"Delete Local, yes", false, "file.txt", {"file.txt"}, {true}, Qt::Key_Delete, Qt::NoModifier, ".", {},
         {"Deleted local: file.txt"}, {DELETE_FILE_QUESTION}, {"..", "sub", "new.txt"}},
        {"Delete Local, keypad Delete", false, "file.txt", {"file.txt"}, {true}, Qt::Key_Delete,
         Qt::KeypadModifier, ".", {}, {"Deleted local: file.txt"}, {DELETE_FILE_QUESTION},
         {"..", "sub", "new.txt"}},
        {"Delete Local, no", false, "file.txt", {"file.txt"}, {false}, Qt::Key_Delete, Qt::NoModifier, ".", {},
         {}, {DELETE_FILE_QUESTION}, old_rows},
        {"Delete Local, only ..: nothing asked", false, "..", {".."}, {}, Qt::Key_Delete, Qt::NoModifier, ".",
         {}, {}, {}, old_rows},
        {"Refresh", false, "file.txt", {}, {}, Qt::Key_F5, Qt::NoModifier, ".", {}, {}, {}, new_rows},
        {"Back", true, "inner.txt", {}, {}, Qt::Key_Left, Qt::AltModifier, ".", {}, {}, {}, new_rows},
        {"Back, empty history", false, "file.txt", {}, {}, Qt::Key_Left, Qt::AltModifier, ".", {},
         {"No previous local folder."}, {}, old_rows},
        {"nothing: Ctrl+Return", false, "sub", {}, {}, Qt::Key_Return, Qt::ControlModifier, ".", {}, {}, {},
         old_rows},
        {"nothing: Shift+Delete", false, "file.txt", {"file.txt"}, {}, Qt::Key_Delete, Qt::ShiftModifier, ".",
         {}, {}, {}, old_rows},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.as);
        fs::remove_all(root);
        fs::create_directories(root / "sub");
        write_file(root / "sub" / "inner.txt", "i");
        write_file(root / "file.txt", "f");
        w = env.make_window();
        pane = w->local_pane;
        ASSERT_TRUE(test::show_window(*w));
        list(root);
        if (c.start_in_sub) {
            focus("sub");
            pane->local_double_click();
            ASSERT_EQ(folder_rel(), "sub");
        }
        write_file(root / "new.txt", "n");  // shown only by a new listing
        focus(c.focus);
        if (!c.selection.empty())
            select(c.selection);
        env.prompts.shown.clear();
        env.prompts.yes_no_answers = c.answers;
        mark = log_lines(*w).size();

        ASSERT_TRUE(press_in(pane->local_tree, c.key, c.mods));

        EXPECT_EQ(folder_rel(), c.folder);
        EXPECT_EQ(pane->path_text(), pane->current_local());
        EXPECT_THAT(history_rel(), ElementsAreArray(c.history));
        EXPECT_THAT(new_log(), ElementsAreArray(c.log));
        EXPECT_THAT(env.prompts.texts("yes_no"), ElementsAreArray(c.questions));
        EXPECT_EQ(env.prompts.shown.size(), c.questions.size()) << "no other box";
        EXPECT_THAT(rows(), ElementsAreArray(c.rows));
    }
}

TEST_F(LocalKeysTest, BackspaceAtARootFolderDoesNothing) {
    list("/");
    ASSERT_EQ(pane->current_local(), "/");
    focus(pane->model->row_at(0).name.toStdString());
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_Backspace));
    EXPECT_EQ(pane->current_local(), "/");
    EXPECT_THAT(pane->local_history(), IsEmpty());
    EXPECT_THAT(env.prompts.shown, IsEmpty());
}

TEST_F(LocalKeysTest, BackspaceGoesUpAlsoWithNoRowShown) {
    list(root / "sub");
    pane->model->clear();
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_Backspace));
    EXPECT_EQ(pane->current_local(), root.string());
    EXPECT_THAT(history_rel(), ElementsAre("sub"));
}

TEST_F(LocalKeysTest, ReturnInThePathEntryListsTheTypedFolderAsRefresh) {
    pane->set_path_text("  " + (root / "sub").string() + " ");
    ASSERT_TRUE(press_in(pane->path_entry, Qt::Key_Return));
    EXPECT_EQ(pane->current_local(), (root / "sub").string());
    EXPECT_THAT(rows(), ElementsAre("..", "inner.txt"));
    EXPECT_THAT(pane->local_history(), IsEmpty()) << "Refresh with a typed path pushes nothing";

    pane->set_path_text((root / "missing").string());
    ASSERT_TRUE(press_in(pane->path_entry, Qt::Key_Enter, Qt::KeypadModifier));
    EXPECT_THAT(env.prompts.texts("error"), ElementsAre("Local folder does not exist."));
    EXPECT_EQ(pane->current_local(), (root / "sub").string());
    EXPECT_THAT(new_log(), IsEmpty());
}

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
        QKeyEvent repeat(QEvent::KeyPress, key, Qt::NoModifier, QString(), /*autorep=*/true);
        QApplication::sendEvent(pane->local_tree, &repeat);
    }
    EXPECT_THAT(env.prompts.shown, IsEmpty());
    EXPECT_THAT(rows(), ElementsAre("..", "sub", "file.txt"));
    EXPECT_EQ(pane->current_local(), root.string());
}

TEST_F(LocalKeysTest, TheTreeKeysWinOverAShortcutOfTheWindow) {
    int fired = 0;
    for (Qt::Key key : {Qt::Key_F5, Qt::Key_Delete}) {
        auto *shortcut = new QShortcut(QKeySequence(key), w.get());
        QObject::connect(shortcut, &QShortcut::activated, [&] { ++fired; });
    }
    write_file(root / "new.txt", "n");
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_F5));
    select({"file.txt"});
    env.prompts.yes_no_answers = {false};
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_Delete));
    EXPECT_EQ(fired, 0);
    EXPECT_THAT(rows(), ElementsAre("..", "sub", "file.txt", "new.txt"));
    EXPECT_EQ(env.prompts.texts("yes_no").size(), 1u);
    // Outside the tree the window's shortcut still works.
    ASSERT_TRUE(press_in(pane->refresh_button, Qt::Key_F5));
    EXPECT_EQ(fired, 1);
}

TEST_F(LocalKeysTest, AKeyActsOnlyInThePaneThatHasTheFocus) {
    write_file(root / "new.txt", "n");
    focus("file.txt");
    // F5, Delete and Backspace in the remote tree: its own commands, which
    // while disconnected only warn; the local pane is neither listed nor asked.
    for (Qt::Key key : {Qt::Key_F5, Qt::Key_Delete, Qt::Key_Backspace, Qt::Key_Return})
        ASSERT_TRUE(press_in(w->remote_pane->remote_tree, key));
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
    select({"file.txt"});
    QMessageBox box(QMessageBox::Information, "Kestrin", "A box", QMessageBox::Ok, w.get());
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
    EXPECT_THAT(new_log(), IsEmpty());
    EXPECT_TRUE(fs::exists(root / "file.txt"));

    box.close();
    ASSERT_EQ(QApplication::activeModalWidget(), nullptr);
    env.prompts.yes_no_answers = {false};
    ASSERT_TRUE(press_in(pane->local_tree, Qt::Key_Delete));
    EXPECT_THAT(env.prompts.texts("yes_no"), ElementsAre(DELETE_FILE_QUESTION)) << "the keys work again";
}

}  // namespace
}  // namespace kestrin
