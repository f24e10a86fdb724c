// The remote pane's keys and Return in Password, on a shown main window
// connected to real servers: each key gives the log lines and results of its
// button (or of the double-click), and acts only in its own pane.
#include "fixtures/ftp_servers.h"
#include "fixtures/window_keys.h"
#include "local/ui/local_pane.h"
#include "remote/ui/remote_window.h"

#include <QPushButton>
#include <deque>
#include <gmock/gmock.h>

namespace fs = std::filesystem;

namespace kestrin {
namespace {

using test::press_in;
using test::RemoteWindow;
using ::testing::ElementsAre;
using ::testing::ElementsAreArray;
using ::testing::IsEmpty;
using ::testing::StartsWith;

enum class Server { pyftpdlib, vsftpd };

// GoogleTest finds this by argument-dependent lookup, so it has to stay in the namespace of
// Server. Failure messages then show the server's name instead of a raw value.
void PrintTo(Server s, std::ostream *out) {
    *out << (s == Server::vsftpd ? "vsftpd" : "pyftpdlib");
}

// An empty result means the server can be started here; any other text is the reason that
// RemoteKeys::SetUp gives for skipping.
std::string unavailable(Server s) {
    return s == Server::vsftpd ? test::VsftpdServer::unavailable_reason()
                               : test::PyftpdServer::unavailable_reason();
}

// A shown window connected to a fresh server whose "/" holds a/b/,
// a/file.txt and x.txt.
struct KeysWindow {
    // Declared before the window, so it is destroyed after it: the window never outlives the
    // server it is connected to.
    std::unique_ptr<test::FtpTestServer> server;
    RemoteWindow rw;
    // Has to match the kind of server started, since it is passed on as the connection's FTPS
    // setting.
    bool ftps = false;

    explicit KeysWindow(Server s) {
        if (s == Server::vsftpd) {
            server = std::make_unique<test::VsftpdServer>();
            ftps = true;
        } else {
            server = std::make_unique<test::PyftpdServer>(false);
        }
        fs::create_directories(server->root() / "a" / "b");
        test::write_file(server->root() / "a" / "file.txt", "f");
        test::write_file(server->root() / "x.txt", "x");
        server->hand_over_files();
    }
    ::testing::AssertionResult show_and_connect() {
        // A window that can't be shown ends the set-up here, and its own failure message reaches
        // the caller's assertion.
        if (auto shown = test::show_window(*rw.w); !shown)
            return shown;
        return rw.connect(std::to_string(server->port()), server->user(), server->password(), ftps);
    }
    ::testing::AssertionResult go(const std::string &path) {
        rw.pane().path_entry->setText(QString::fromStdString(path));
        // Waits for a fresh listing, so this is only for folders that exist. Each call also puts
        // the folder being left into the history: "/a" and then "/a/b" leave {"/", "/a"}.
        return rw.act_and_wait([&] { rw.pane().go_button->click(); }, "Remote list refreshed.");
    }
    // Waits until `n` lines came after `mark`, then a little longer, so a
    // line too many shows too.
    std::vector<std::string> lines_after(std::size_t mark, std::size_t n) {
        // The result is dropped on purpose. When too few lines come, the short log is returned and
        // the caller's comparison fails with the lines that did arrive.
        rw.spin_until([&] { return rw.log_since(mark).size() >= n; });
        // The condition is never true, so the full 300 ms pass. With `n` = 0 the wait above ends
        // at once and this one alone gives an unwanted line time to appear.
        rw.spin_until([] { return false; }, std::chrono::milliseconds(300));
        return rw.log_since(mark);
    }
};

struct RemoteKeys : ::testing::TestWithParam<Server> {
    void SetUp() override {
        // A skip in SetUp keeps the test body from running, so no server is started where it is
        // unavailable.
        if (const std::string reason = unavailable(GetParam()); !reason.empty())
            GTEST_SKIP() << reason;
    }
};

// Compared as a whole with the text of the box, so the blank line and the item's name count too.
const std::string DELETE_X_QUESTION =
    "Delete selected remote item(s), including folder contents if needed?\n\nx.txt";
const std::string REFRESHED = "Remote list refreshed.";

// What the user does with the mouse for a key.
enum class ByHand { double_click, parent_row, delete_button, refresh_button, back_button };

// Each key runs once against a fresh server and window and once the mouse's
// way from the same start: both must end alike, and as the row says.
TEST_P(RemoteKeys, EachTreeKeyDoesWhatItsButtonDoes) {
    struct Case {
        const char *name;
        ByHand by_hand;
        std::vector<std::string> gone_to;  // by "Go" before the key
        std::string focus;
        std::vector<std::string> selection;
        // Handed to the prompts just before the action; left empty where no question should come
        // up.
        std::deque<bool> answers;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        // Expected both as the window's current folder and as the text of the path entry.
        std::string folder;
        // Expected history after the key, oldest first. Going up from "/a" adds to it and gives
        // {"/", "/a"}, while Alt+Left takes the last entry off: {"/", "/a"} becomes {"/"} and "/a"
        // is shown.
        std::vector<std::string> history;
        std::vector<std::string> log;
        // Texts only: the comparison adds the "yes_no: " in front, and the number of boxes has to
        // match as well.
        std::vector<std::string> questions;
        std::vector<std::string> rows;
    };
    // "new.txt" is written after the last listing: a row shows it only when
    // the key listed "/" again.
    const std::vector<std::string> old_root = {"a", "x.txt"};
    const std::vector<std::string> new_root = {"a", "new.txt", "x.txt"};
    // Below the top the list starts with a ".." row, which the listings of "/" above don't have.
    const std::vector<std::string> a_rows = {"..", "b", "file.txt"};
    const Qt::KeyboardModifiers none = Qt::NoModifier;
    using enum ByHand;
    const std::vector<Case> cases = {
        {"Return on a folder", double_click, {}, "a", {}, {}, Qt::Key_Return, none, "/a", {"/"}, {REFRESHED}, {},
         a_rows},
        {"keypad Enter on a folder", double_click, {}, "a", {}, {}, Qt::Key_Enter, Qt::KeypadModifier, "/a", {"/"},
         {REFRESHED}, {}, a_rows},
        {"Return on a file: nothing", double_click, {}, "x.txt", {}, {}, Qt::Key_Return, none, "/", {}, {}, {},
         old_root},
        {"Return on ..", double_click, {"/a"}, "..", {}, {}, Qt::Key_Return, none, "/", {"/", "/a"}, {REFRESHED},
         {}, new_root},
        {"Backspace on a file row", parent_row, {"/a"}, "file.txt", {}, {}, Qt::Key_Backspace, none, "/",
         {"/", "/a"}, {REFRESHED}, {}, new_root},
        {"Delete, yes", delete_button, {}, "x.txt", {"x.txt"}, {true}, Qt::Key_Delete, none, "/", {},
         {"Deleted: x.txt", REFRESHED}, {DELETE_X_QUESTION}, {"a", "new.txt"}},
        {"Delete, no", delete_button, {}, "x.txt", {"x.txt"}, {false}, Qt::Key_Delete, none, "/", {}, {},
         {DELETE_X_QUESTION}, old_root},
        {"F5", refresh_button, {}, "x.txt", {}, {}, Qt::Key_F5, none, "/", {}, {REFRESHED}, {}, new_root},
        {"Alt+Left", back_button, {"/a", "/a/b"}, "..", {}, {}, Qt::Key_Left, Qt::AltModifier, "/a", {"/"},
         {REFRESHED}, {}, a_rows},
        {"Alt+Left, empty history", back_button, {}, "a", {}, {}, Qt::Key_Left, Qt::AltModifier, "/", {},
         {"No previous remote folder."}, {}, old_root},
    };
    // The defaulted comparison covers every member, so a difference between key and mouse shows
    // even in something the row's own checks would let pass.
    struct Outcome {
        std::string folder, path_text;
        std::vector<std::string> history, log, boxes, rows;
        bool operator==(const Outcome &) const = default;
    };
    // Builds its own server and window each time, so a file deleted by the mouse's run is there
    // again for the key's. The checks inside are EXPECT, because a fatal ASSERT can't be used in a
    // function that returns a value.
    auto run = [&](const Case &c, bool by_key) {
        KeysWindow k(GetParam());
        Outcome out;
        EXPECT_TRUE(k.show_and_connect());
        for (const auto &path : c.gone_to)
            EXPECT_TRUE(k.go(path));
        test::write_file(k.server->root() / "new.txt", "n");
        k.rw.focus(c.focus);
        if (!c.selection.empty())
            k.rw.select(c.selection);
        // Cleared after connecting and moving about, so the outcome holds only boxes raised by the
        // action itself.
        k.rw.env.prompts.shown.clear();
        k.rw.env.prompts.yes_no_answers = c.answers;
        // Taken after the "Go" steps, whose own "Remote list refreshed." lines would otherwise
        // count as the key's.
        const std::size_t mark = k.rw.log().size();
        RemotePane &pane = k.rw.pane();
        if (by_key) {
            EXPECT_TRUE(press_in(pane.remote_tree, c.key, c.mods));
        } else {
            switch (c.by_hand) {
            case double_click: pane.remote_double_click(); break;
            case parent_row:
                // Going up has no button of its own here, so the mouse's way is a double-click on
                // "..", while the key is pressed on the row the case names.
                k.rw.focus("..");
                pane.remote_double_click();
                break;
            case delete_button: pane.delete_button->click(); break;
            case refresh_button: pane.refresh_button->click(); break;
            case back_button: pane.back_button->click(); break;
            }
        }
        // Read first: waiting for the expected lines lets the action finish before the folder,
        // history and rows are looked at.
        out.log = k.lines_after(mark, c.log.size());
        out.folder = k.rw.w->current_remote()->get();
        out.path_text = k.rw.path_entry();
        out.history = k.rw.w->remote_history()->get();
        // The kind goes in front of the text, so a box of another kind with the same words doesn't
        // pass as the question.
        for (const auto &shown : k.rw.env.prompts.shown)
            out.boxes.push_back(shown.kind + ": " + shown.text);
        out.rows = k.rw.names();
        return out;
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Only the key's outcome is checked against the row; this one is held to it through the
        // comparison at the end.
        const Outcome by_hand = run(c, false);
        const Outcome by_key = run(c, true);
        EXPECT_THAT(by_key.log, ElementsAreArray(c.log));
        EXPECT_EQ(by_key.folder, c.folder);
        EXPECT_EQ(by_key.path_text, c.folder);
        EXPECT_THAT(by_key.history, ElementsAreArray(c.history));
        EXPECT_EQ(by_key.boxes.size(), c.questions.size()) << "no other box";
        // The count check above doesn't stop the test, so the loop keeps to the shorter list and
        // can't read past either end.
        for (std::size_t i = 0; i < std::min(by_key.boxes.size(), c.questions.size()); ++i)
            EXPECT_EQ(by_key.boxes[i], "yes_no: " + c.questions[i]);
        EXPECT_THAT(by_key.rows, ElementsAreArray(c.rows));
        EXPECT_TRUE(by_key == by_hand) << "the mouse's way ended elsewhere: folder " << by_hand.folder
                                       << ", rows " << ::testing::PrintToString(by_hand.rows) << ", log "
                                       << ::testing::PrintToString(by_hand.log);
    }
}

// "/" has no parent: Backspace there sends nothing, where the ".." row is
// not shown either.
TEST_P(RemoteKeys, BackspaceAtTheTopDoesNothing) {
    KeysWindow k(GetParam());
    ASSERT_TRUE(k.show_and_connect());
    k.rw.focus("a");
    const std::size_t mark = k.rw.log().size();
    ASSERT_TRUE(press_in(k.rw.pane().remote_tree, Qt::Key_Backspace));
    EXPECT_THAT(k.lines_after(mark, 0), IsEmpty());
    EXPECT_EQ(k.rw.w->current_remote()->get(), "/");
    EXPECT_THAT(k.rw.w->remote_history()->get(), IsEmpty());
    EXPECT_THAT(k.rw.env.prompts.shown, IsEmpty());
}

TEST_P(RemoteKeys, ReturnInThePathEntryRunsGo) {
    KeysWindow k(GetParam());
    ASSERT_TRUE(k.show_and_connect());
    RemotePane &pane = k.rw.pane();
    // The spaces around the path have to be dropped on the way: the entry reads "/a/b" afterwards.
    pane.path_entry->setText(" /a/b ");
    ASSERT_TRUE(k.rw.act_and_wait([&] { EXPECT_TRUE(press_in(pane.path_entry, Qt::Key_Return)); }, REFRESHED));
    EXPECT_EQ(k.rw.path_entry(), "/a/b");
    EXPECT_THAT(k.rw.w->remote_history()->get(), ElementsAre("/"));

    // A folder that is not there: the line and the box of "Go".
    pane.path_entry->setText("/nope");
    const std::size_t mark = k.rw.log().size();
    ASSERT_TRUE(press_in(pane.path_entry, Qt::Key_Enter, Qt::KeypadModifier));
    const std::string line = k.rw.wait_for_line_starting("Could not change folder: ", mark);
    EXPECT_THAT(line, StartsWith("Could not change folder: 550"));
    // Waits for the box separately from the log line, and stops the test if none comes, since
    // shown[0] is read next.
    ASSERT_TRUE(k.rw.wait_for_boxes(1));
    EXPECT_EQ(k.rw.env.prompts.shown[0].kind, "error");
    // Cuts the prefix off the log line, so the box has to carry just the rest, starting with the
    // 550 reply.
    EXPECT_EQ(k.rw.env.prompts.shown[0].text, line.substr(std::string("Could not change folder: ").size()));

    // An empty entry goes to "/".
    pane.path_entry->clear();
    ASSERT_TRUE(k.rw.act_and_wait([&] { EXPECT_TRUE(press_in(pane.path_entry, Qt::Key_Return)); }, REFRESHED));
    EXPECT_EQ(k.rw.path_entry(), "/");
    // The failed "/nope" left no entry: "/" was added on going to "/a/b", and "/a/b" on going back
    // to "/".
    EXPECT_THAT(k.rw.w->remote_history()->get(), ElementsAre("/", "/a/b"));
}

TEST_P(RemoteKeys, ReturnInPasswordConnectsAsTheConnectButton) {
    KeysWindow k(GetParam());
    // Shown but not connected through the helper, because the key press itself has to start the
    // connection.
    ASSERT_TRUE(test::show_window(*k.rw.w));
    const std::string port = std::to_string(k.server->port());
    k.rw.fill("127.0.0.1", port, k.server->user(), k.server->password(), k.ftps);
    const std::size_t mark = k.rw.log().size();
    ASSERT_TRUE(k.rw.act_and_wait(
        [&] { EXPECT_TRUE(press_in(k.rw.w->connection_bar()->pass_entry, Qt::Key_Return)); }, REFRESHED));
    EXPECT_THAT(k.rw.log_since(mark), ElementsAre("Connecting to 127.0.0.1:" + port + "...", "Connected.",
                                                  REFRESHED));
    EXPECT_TRUE(k.rw.w->ftp()->connected());
    EXPECT_THAT(k.rw.names(), ElementsAre("a", "x.txt"));
    EXPECT_THAT(k.rw.env.prompts.shown, IsEmpty());
}

TEST_P(RemoteKeys, LocalKeysLeaveTheRemotePaneAlone) {
    KeysWindow k(GetParam());
    ASSERT_TRUE(k.show_and_connect());
    // With a remote file selected, a Delete that reached the wrong pane would have something to
    // ask about.
    k.rw.select({"x.txt"});
    LocalPane &local = *k.rw.w->local_pane();
    const std::size_t mark = k.rw.log().size();
    k.rw.env.prompts.shown.clear();
    // The local pane shows the empty home folder: nothing to delete or open.
    for (Qt::Key key : {Qt::Key_F5, Qt::Key_Delete, Qt::Key_Return})
        ASSERT_TRUE(press_in(local.local_tree, key));
    ASSERT_TRUE(press_in(local.local_tree, Qt::Key_Left, Qt::AltModifier));
    // Alt+Left accounts for the one line. An F5 that also refreshed the remote pane would add
    // "Remote list refreshed." and fail the match.
    EXPECT_THAT(k.lines_after(mark, 1), ElementsAre("No previous local folder."));
    EXPECT_THAT(k.rw.env.prompts.shown, IsEmpty()) << "no remote delete question";
    EXPECT_TRUE(fs::exists(k.server->root() / "x.txt"));
    EXPECT_THAT(k.rw.w->remote_history()->get(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteKeys, ::testing::Values(Server::pyftpdlib, Server::vsftpd),
                         [](const auto &info) {
                             // Becomes the suffix of each test's name, where GoogleTest takes only
                             // letters, digits and underscores and wants no duplicates.
                             return std::string(info.param == Server::vsftpd ? "vsftpd" : "pyftpdlib");
                         });

}  // namespace
}  // namespace kestrin
