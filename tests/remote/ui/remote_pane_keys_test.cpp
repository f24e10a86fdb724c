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

void PrintTo(Server s, std::ostream *out) {
    *out << (s == Server::vsftpd ? "vsftpd" : "pyftpdlib");
}

std::string unavailable(Server s) {
    return s == Server::vsftpd ? test::VsftpdServer::unavailable_reason()
                               : test::PyftpdServer::unavailable_reason();
}

// A shown window connected to a fresh server whose "/" holds a/b/,
// a/file.txt and x.txt.
struct KeysWindow {
    std::unique_ptr<test::FtpTestServer> server;
    RemoteWindow rw;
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
        if (auto shown = test::show_window(*rw.w); !shown)
            return shown;
        return rw.connect(std::to_string(server->port()), server->user(), server->password(), ftps);
    }
    ::testing::AssertionResult go(const std::string &path) {
        rw.pane().path_entry->setText(QString::fromStdString(path));
        return rw.act_and_wait([&] { rw.pane().go_button->click(); }, "Remote list refreshed.");
    }
    // Waits until `n` lines came after `mark`, then a little longer, so a
    // line too many shows too.
    std::vector<std::string> lines_after(std::size_t mark, std::size_t n) {
        rw.spin_until([&] { return rw.log_since(mark).size() >= n; });
        rw.spin_until([] { return false; }, std::chrono::milliseconds(300));
        return rw.log_since(mark);
    }
};

struct RemoteKeys : ::testing::TestWithParam<Server> {
    void SetUp() override {
        if (const std::string reason = unavailable(GetParam()); !reason.empty())
            GTEST_SKIP() << reason;
    }
};

const std::string DELETE_X_QUESTION =
    "Delete selected remote item(s), including folder contents if needed?\n\nx.txt";
const std::string REFRESHED = "Remote list refreshed.";

// Each row is what the button named in `as` does from the same start.
TEST_P(RemoteKeys, EachTreeKeyDoesWhatItsButtonDoes) {
    struct Case {
        const char *as;
        std::vector<std::string> gone_to;  // by "Go" before the key
        std::string focus;
        std::vector<std::string> selection;
        std::deque<bool> answers;
        Qt::Key key;
        Qt::KeyboardModifiers mods;
        std::string folder;
        std::vector<std::string> history;
        std::vector<std::string> log;
        std::vector<std::string> questions;
        std::vector<std::string> rows;
    };
    // "new.txt" is written after the last listing: a row shows it only when
    // the key listed "/" again.
    const std::vector<std::string> old_root = {"a", "x.txt"};
    const std::vector<std::string> new_root = {"a", "new.txt", "x.txt"};
    const std::vector<Case> cases = {
        {"double-click a folder", {}, "a", {}, {}, Qt::Key_Return, Qt::NoModifier, "/a", {"/"}, {REFRESHED}, {},
         {"..", "b", "file.txt"}},
        {"double-click a folder, keypad Enter", {}, "a", {}, {}, Qt::Key_Enter, Qt::KeypadModifier, "/a", {"/"},
         {REFRESHED}, {}, {"..", "b", "file.txt"}},
        {"double-click a file: nothing", {}, "x.txt", {}, {}, Qt::Key_Return, Qt::NoModifier, "/", {}, {}, {},
         old_root},
        {"double-click ..", {"/a"}, "..", {}, {}, Qt::Key_Return, Qt::NoModifier, "/", {"/", "/a"}, {REFRESHED},
         {}, new_root},
        {"double-click .., from a file row", {"/a"}, "file.txt", {}, {}, Qt::Key_Backspace, Qt::NoModifier, "/",
         {"/", "/a"}, {REFRESHED}, {}, new_root},
        {"nothing above /", {}, "a", {}, {}, Qt::Key_Backspace, Qt::NoModifier, "/", {}, {}, {}, old_root},
        {"Delete, yes", {}, "x.txt", {"x.txt"}, {true}, Qt::Key_Delete, Qt::NoModifier, "/", {},
         {"Deleted: x.txt", REFRESHED}, {DELETE_X_QUESTION}, {"a", "new.txt"}},
        {"Delete, no", {}, "x.txt", {"x.txt"}, {false}, Qt::Key_Delete, Qt::NoModifier, "/", {}, {},
         {DELETE_X_QUESTION}, old_root},
        {"Refresh", {}, "x.txt", {}, {}, Qt::Key_F5, Qt::NoModifier, "/", {}, {REFRESHED}, {}, new_root},
        {"Back", {"/a", "/a/b"}, "..", {}, {}, Qt::Key_Left, Qt::AltModifier, "/a", {"/"}, {REFRESHED}, {},
         {"..", "b", "file.txt"}},
        {"Back, empty history", {}, "a", {}, {}, Qt::Key_Left, Qt::AltModifier, "/", {},
         {"No previous remote folder."}, {}, old_root},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.as);
        KeysWindow k(GetParam());
        ASSERT_TRUE(k.show_and_connect());
        for (const auto &path : c.gone_to)
            ASSERT_TRUE(k.go(path));
        test::write_file(k.server->root() / "new.txt", "n");
        k.rw.focus(c.focus);
        if (!c.selection.empty())
            k.rw.select(c.selection);
        k.rw.env.prompts.shown.clear();
        k.rw.env.prompts.yes_no_answers = c.answers;
        const std::size_t mark = k.rw.log().size();

        ASSERT_TRUE(press_in(k.rw.pane().remote_tree, c.key, c.mods));

        EXPECT_THAT(k.lines_after(mark, c.log.size()), ElementsAreArray(c.log));
        EXPECT_EQ(k.rw.path_entry(), c.folder);
        EXPECT_EQ(k.rw.w->current_remote->get(), c.folder);
        EXPECT_THAT(k.rw.w->remote_history->get(), ElementsAreArray(c.history));
        EXPECT_THAT(k.rw.env.prompts.texts("yes_no"), ElementsAreArray(c.questions));
        EXPECT_EQ(k.rw.env.prompts.shown.size(), c.questions.size()) << "no other box";
        EXPECT_THAT(k.rw.names(), ElementsAreArray(c.rows));
    }
}

TEST_P(RemoteKeys, ReturnInThePathEntryRunsGo) {
    KeysWindow k(GetParam());
    ASSERT_TRUE(k.show_and_connect());
    RemotePane &pane = k.rw.pane();
    pane.path_entry->setText(" /a/b ");
    ASSERT_TRUE(k.rw.act_and_wait([&] { EXPECT_TRUE(press_in(pane.path_entry, Qt::Key_Return)); }, REFRESHED));
    EXPECT_EQ(k.rw.path_entry(), "/a/b");
    EXPECT_THAT(k.rw.w->remote_history->get(), ElementsAre("/"));

    // A folder that is not there: the line and the box of "Go".
    pane.path_entry->setText("/nope");
    const std::size_t mark = k.rw.log().size();
    ASSERT_TRUE(press_in(pane.path_entry, Qt::Key_Enter, Qt::KeypadModifier));
    const std::string line = k.rw.wait_for_line_starting("Could not change folder: ", mark);
    EXPECT_THAT(line, StartsWith("Could not change folder: 550"));
    ASSERT_TRUE(k.rw.wait_for_boxes(1));
    EXPECT_EQ(k.rw.env.prompts.shown[0].kind, "error");
    EXPECT_EQ(k.rw.env.prompts.shown[0].text, line.substr(std::string("Could not change folder: ").size()));

    // An empty entry goes to "/".
    pane.path_entry->clear();
    ASSERT_TRUE(k.rw.act_and_wait([&] { EXPECT_TRUE(press_in(pane.path_entry, Qt::Key_Return)); }, REFRESHED));
    EXPECT_EQ(k.rw.path_entry(), "/");
    EXPECT_THAT(k.rw.w->remote_history->get(), ElementsAre("/", "/a/b"));
}

TEST_P(RemoteKeys, ReturnInPasswordConnectsAsTheConnectButton) {
    KeysWindow k(GetParam());
    ASSERT_TRUE(test::show_window(*k.rw.w));
    const std::string port = std::to_string(k.server->port());
    k.rw.fill("127.0.0.1", port, k.server->user(), k.server->password(), k.ftps);
    const std::size_t mark = k.rw.log().size();
    ASSERT_TRUE(k.rw.act_and_wait(
        [&] { EXPECT_TRUE(press_in(k.rw.w->connection_bar->pass_entry, Qt::Key_Return)); }, REFRESHED));
    EXPECT_THAT(k.rw.log_since(mark), ElementsAre("Connecting to 127.0.0.1:" + port + "...", "Connected.",
                                                  REFRESHED));
    EXPECT_TRUE(k.rw.w->ftp->connected());
    EXPECT_THAT(k.rw.names(), ElementsAre("a", "x.txt"));
    EXPECT_THAT(k.rw.env.prompts.shown, IsEmpty());
}

TEST_P(RemoteKeys, LocalKeysLeaveTheRemotePaneAlone) {
    KeysWindow k(GetParam());
    ASSERT_TRUE(k.show_and_connect());
    k.rw.select({"x.txt"});
    LocalPane &local = *k.rw.w->local_pane;
    const std::size_t mark = k.rw.log().size();
    k.rw.env.prompts.shown.clear();
    // The local pane shows the empty home folder: nothing to delete or open.
    for (Qt::Key key : {Qt::Key_F5, Qt::Key_Delete, Qt::Key_Return})
        ASSERT_TRUE(press_in(local.local_tree, key));
    ASSERT_TRUE(press_in(local.local_tree, Qt::Key_Left, Qt::AltModifier));
    EXPECT_THAT(k.lines_after(mark, 1), ElementsAre("No previous local folder."));
    EXPECT_THAT(k.rw.env.prompts.shown, IsEmpty()) << "no remote delete question";
    EXPECT_TRUE(fs::exists(k.server->root() / "x.txt"));
    EXPECT_THAT(k.rw.w->remote_history->get(), IsEmpty());
}

INSTANTIATE_TEST_SUITE_P(Servers, RemoteKeys, ::testing::Values(Server::pyftpdlib, Server::vsftpd),
                         [](const auto &info) {
                             return std::string(info.param == Server::vsftpd ? "vsftpd" : "pyftpdlib");
                         });

}  // namespace
}  // namespace kestrin
