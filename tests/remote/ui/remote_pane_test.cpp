// The remote pane against real servers (pyftpdlib with MLSD, vsftpd with LIST
// only) and, for exact listings and failures no real server gives, against a
// scripted server.
#include "core/file_types.h"
#include "fixtures/ftp_servers.h"
#include "fixtures/scripted_ftp_server.h"
#include "fixtures/skip_unless.h"
#include "remote/ui/remote_window.h"

#include <QMouseEvent>
#include <QPushButton>
#include <gmock/gmock.h>

namespace fs = std::filesystem;

namespace kestrin {
namespace {

using test::RemoteWindow;
using test::ScriptAction;
using test::ScriptedFtpServer;
using test::ScriptStep;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using Script = std::vector<ScriptStep>;

using namespace test::steps;
// The path stands in quotes in the reply, as the client reads it from there. Used at login and
// again where a delete goes back to "/".
const ScriptStep pwd_root{"PWD", "257 \"/\" is the current directory."};

// Steps of the first listing after login: TYPE, PASV, then MLSD with the lines sent as data
// between the 150 and the 226. An empty string gives an empty folder.
Script mlsd(const std::string &lines) {
    return {type_a, pasv, {"MLSD", "150 Facts.", ScriptAction::send_data, lines, "226 Done."}};
}
// A later listing on the same connection: the type is ASCII already.
Script mlsd_again(const std::string &lines) {
    return {pasv, {"MLSD", "150 Facts.", ScriptAction::send_data, lines, "226 Done."}};
}
// Logged in, the connect's PWD, and the first refresh of "/" with `listing`.
Script connected(const Script &listing, const Script &rest = {}) {
    // The refresh knows the folder from the connect's PWD.
    Script s = {greeting, {"USER bob", "331 Password required."}, {"PASS secret", "230 Logged in."}, pwd_root};
    // The steps are played in this order, so rest describes what the server meets after the
    // connect's own listing.
    s.insert(s.end(), listing.begin(), listing.end());
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}
// Takes the first script by value and leaves the caller's as it was, so scripts can be joined
// inside a single expression.
Script then(Script a, const Script &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// The server needs its script when it is built, so there is no SetUp here: a test calls start()
// with the script before it uses the pane.
struct ScriptedPane : ::testing::Test {
    RemoteWindow rw;
    std::unique_ptr<ScriptedFtpServer> server;
    // Returns void because ASSERT_TRUE leaves the function it stands in with a plain return.
    void start(const Script &script) {
        server = std::make_unique<ScriptedFtpServer>(script);
        ASSERT_TRUE(rw.connect(std::to_string(server->port()), "bob", "secret", false));
    }
};

// A pane connected to a fresh pyftpdlib server (plain, with MLSD).
struct RealPane : ::testing::Test {
    RemoteWindow rw;
    std::unique_ptr<test::FtpTestServer> server;
    void SetUp() override {
        KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
        server = std::make_unique<test::PyftpdServer>(false);
    }
    // Kept apart from SetUp so that a test can first write files under at(). They are then handed
    // over and appear in the first listing.
    void connect() {
        server->hand_over_files();
        ASSERT_TRUE(rw.connect(std::to_string(server->port()), server->user(), server->password(), false));
    }
    fs::path at(const std::string &rel) const { return server->root() / rel; }
    // Types a path and waits for the refresh, so the next step sees the new rows. Meant for
    // folders that can be opened, since a refused change lists nothing and logs another line.
    void go(const std::string &path) {
        rw.pane().path_entry->setText(QString::fromStdString(path));
        ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().go_button->click(); }, "Remote list refreshed."));
    }
    void back() {
        ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().back_button->click(); }, "Remote list refreshed."));
    }
};

// Reads the column from the model's rows: 1 gives the type, any other number the size. Tests use
// it with 1 and 2.
std::vector<std::string> column(RemoteWindow &rw, int col) {
    std::vector<std::string> out;
    for (int i = 0; i < rw.pane().model->row_count(); ++i) {
        const ListingRow &r = rw.pane().model->row_at(i);
        out.push_back((col == 1 ? r.type : r.size).toStdString());
    }
    return out;
}

TEST_F(RealPane, ListsFoldersFirstCaseFoldedWithTypesAndSizes) {
    fs::create_directories(at("b"));
    fs::create_directories(at("A"));
    test::write_file(at("c.txt"), "ccc");
    test::write_file(at("B.txt"), std::string(2048, 'b'));
    connect();
    EXPECT_THAT(rw.names(), ElementsAre("A", "b", "B.txt", "c.txt"));  // no ".." at "/"
    // The expected texts come from _type_for and _fmt_size, so the test does not depend on their
    // wording. Folders have an empty size, not a zero.
    EXPECT_EQ(column(rw, 1), (std::vector<std::string>{"Folder", "Folder", _type_for("B.txt"), _type_for("c.txt")}));
    EXPECT_EQ(column(rw, 2), (std::vector<std::string>{"", "", _fmt_size(2048), _fmt_size(3)}));
    EXPECT_TRUE(rw.env.prompts.shown.empty());
}

// Traces the history: going to /a pushes "/", going to /a/b pushes "/a", and each Back takes off
// the last entry until none is left.
TEST_F(RealPane, GoBackAndDoubleClickKeepTheBackHistory) {
    fs::create_directories(at("a/b"));
    test::write_file(at("a/file.txt"), "x");
    connect();
    go("/a");
    EXPECT_EQ(rw.path_entry(), "/a");
    EXPECT_EQ(rw.w->current_remote()->get(), "/a");
    EXPECT_THAT(rw.names(), ElementsAre("..", "b", "file.txt"));
    go("/a/b");
    EXPECT_EQ(rw.path_entry(), "/a/b");
    go("/a/b");  // already there: nothing pushed
    EXPECT_THAT(rw.w->remote_history()->get(), ElementsAre("/", "/a"));
    back();
    EXPECT_EQ(rw.path_entry(), "/a");
    back();
    EXPECT_EQ(rw.path_entry(), "/");
    EXPECT_THAT(rw.names(), ElementsAre("a"));
    const std::size_t mark = rw.log().size();
    // With the history empty, Back asks nothing of the server and logs its line within the click,
    // so no wait is needed.
    rw.pane().back_button->click();
    EXPECT_THAT(rw.log_since(mark), ElementsAre("No previous remote folder."));

    // A real double-click on the focused folder row, through the tree's viewport.
    rw.focus("a");
    QTreeView *tree = rw.pane().remote_tree;
    // visualRect gives viewport coordinates, and the event is therefore sent to the viewport and
    // not to the tree.
    const QPoint at_row = tree->visualRect(rw.pane().model->index(rw.row_of("a"), 0)).center();
    ASSERT_TRUE(rw.act_and_wait(
        [&] {
            QMouseEvent click(QEvent::MouseButtonDblClick, at_row, tree->viewport()->mapToGlobal(at_row),
                              Qt::LeftButton, Qt::LeftButton, Qt::NoModifier);
            // sendEvent delivers before it returns and does not take ownership, so the event can
            // live on the stack.
            QCoreApplication::sendEvent(tree->viewport(), &click);
        },
        "Remote list refreshed."));
    EXPECT_EQ(rw.path_entry(), "/a");
    // A file row does nothing; the ".." row goes up.
    rw.focus("file.txt");
    const std::size_t before_file = rw.log().size();
    rw.pane().remote_double_click();
    // The condition never holds, so this just runs the event loop for 100 ms. A command started by
    // mistake would get the time to log something.
    rw.spin_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(rw.log().size(), before_file);
    rw.focus("..");
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().remote_double_click(); }, "Remote list refreshed."));
    EXPECT_EQ(rw.path_entry(), "/");
    // Both double-clicks count as moves: opening a pushed "/", and going up through ".." pushed
    // "/a". Going up is not the same as Back, which takes an entry off.
    EXPECT_THAT(rw.w->remote_history()->get(), ElementsAre("/", "/a"));

    // An empty entry goes to "/".
    go("a");
    // An entry of spaces counts as empty. The "a" before it was relative and led from "/" to /a.
    go("  ");
    EXPECT_EQ(rw.path_entry(), "/");
    EXPECT_TRUE(rw.env.prompts.shown.empty());
}

TEST_F(RealPane, NewFolderTakesTheNameAsTyped) {
    connect();
    // One answer for each of the three clicks: cancelled, an empty name, and a name with a space
    // at both ends.
    rw.env.prompts.text_answers = {std::nullopt, QString(), QStringLiteral(" my folder ")};
    rw.pane().new_folder_button->click();  // cancelled
    rw.pane().new_folder_button->click();  // empty
    // Only the third click makes a folder and refreshes, so it is the only one with a wait.
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().new_folder_button->click(); }, "Remote list refreshed."));
    ASSERT_EQ(rw.env.prompts.shown.size(), 3u);
    EXPECT_EQ(rw.env.prompts.shown[0].title, "Kestrin");
    EXPECT_EQ(rw.env.prompts.shown[0].text, "New folder name:");
    // Two spaces follow the colon: one belongs to the message and one to the name, which is not
    // trimmed.
    EXPECT_THAT(rw.log(), Contains("Created folder:  my folder "));
    EXPECT_TRUE(fs::is_directory(at(" my folder ")));
    EXPECT_THAT(rw.names(), ElementsAre(" my folder "));

    // A name that exists already.
    rw.env.prompts.text_answers = {QStringLiteral(" my folder ")};
    rw.pane().new_folder_button->click();
    const std::string failed = rw.wait_for_line_starting("Create folder failed: ");
    ASSERT_THAT(failed, testing::StartsWith("Create folder failed: 550"))
        << "boxes shown: " << rw.env.prompts.shown.size() << "; log:\n" << test::RemoteWindow::joined(rw.log());
    // Three boxes came from the clicks above, the fourth is the new question, and the fifth, at
    // index 4, is the error.
    ASSERT_TRUE(rw.wait_for_boxes(5));
    EXPECT_EQ(rw.env.prompts.shown[4].kind, "error");
    // The box shows the reason alone, so the log line's prefix is cut off before the two are
    // compared.
    EXPECT_EQ(rw.env.prompts.shown[4].text, failed.substr(std::string("Create folder failed: ").size()));
}

TEST_F(RealPane, DeleteAsksThenDeletesFilesAndWholeTrees) {
    fs::create_directories(at("img/deep/er"));
    test::write_file(at("img/deep/er/x.png"), "png");
    test::write_file(at("img/top.png"), "png");
    test::write_file(at("a.txt"), "a");
    test::write_file(at("keep.txt"), "k");
    connect();
    // img holds folders three levels deep, counting itself, and FTP removes a folder only when it
    // is empty, so its content has to go first.
    rw.select({"img", "a.txt"});
    // The first click is answered with No and must leave the disk alone, the second with Yes.
    rw.env.prompts.yes_no_answers = {false, true};
    rw.pane().delete_button->click();
    EXPECT_EQ(rw.env.prompts.shown.at(0).text,
              "Delete selected remote item(s), including folder contents if needed?\n\nimg\na.txt");
    EXPECT_TRUE(fs::exists(at("img")));
    const std::size_t mark = rw.log().size();
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().delete_button->click(); }, "Remote list refreshed."));
    // One line for each selected item, in the order of the rows. The files inside img get no lines
    // of their own.
    EXPECT_THAT(rw.log_since(mark), ElementsAre("Deleted: img", "Deleted: a.txt", "Remote list refreshed."));
    EXPECT_FALSE(fs::exists(at("img")));
    EXPECT_FALSE(fs::exists(at("a.txt")));
    EXPECT_THAT(rw.names(), ElementsAre("keep.txt"));
    EXPECT_EQ(rw.env.prompts.shown.size(), 2u);  // the two questions, no box after
}

// The total is 1000 + 24 + 3000 = 4024 bytes: the stylesheet two folders down, index.html, and the
// file selected beside the folder.
TEST_F(RealPane, ServerSizeAddsUpFilesAndTrees) {
    fs::create_directories(at("site/css"));
    test::write_file(at("site/css/a.css"), std::string(1000, 'a'));
    test::write_file(at("site/index.html"), std::string(24, 'i'));
    test::write_file(at("big.bin"), std::string(3000, 'b'));
    fs::create_directories(at("sub"));
    connect();
    rw.select({"site", "big.bin"});
    const std::string expected = "Selected server size: " + _fmt_size(4024);
    // Waits for the result line itself, because a size calculation does not list the folder again.
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().server_size_button->click(); }, expected));
    ASSERT_TRUE(rw.wait_for_boxes(1));
    EXPECT_EQ(rw.env.prompts.shown[0].kind, "info");
    EXPECT_EQ(rw.env.prompts.shown[0].text, expected);
    // The walk through site does not change the folder that the window shows.
    EXPECT_EQ(rw.w->current_remote()->get(), "/");

    // Only the ".." row: a total of nothing.
    go("/sub");
    // The ".." row leads to the parent and is no item of this folder. If it were counted, the
    // total would take in the whole of "/".
    rw.select({".."});
    const std::string zero = "Selected server size: " + _fmt_size(0);
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().server_size_button->click(); }, zero));
    rw.env.prompts.yes_no_answers = {};
    rw.pane().delete_button->click();  // nothing to delete: no question
    // Both boxes are size results: one from the first calculation and one from this one. The
    // Delete in between added none.
    ASSERT_TRUE(rw.wait_for_boxes(2));
    EXPECT_EQ(rw.env.prompts.texts("yes_no").size(), 0u);
}

TEST_F(RealPane, FailuresOfGoDoubleClickAndBackAreReportedAsTheirRowsSay) {
    fs::create_directories(at("a/b"));
    fs::create_directories(at("gone"));
    connect();
    // Go to a folder that does not exist: log line and box.
    rw.pane().path_entry->setText("/nope");
    // Clicked directly and not through go(), which waits for a refresh that a refused change does
    // not bring.
    rw.pane().go_button->click();
    std::string line = rw.wait_for_line_starting("Could not change folder: ");
    ASSERT_THAT(line, testing::StartsWith("Could not change folder: 550"));
    ASSERT_TRUE(rw.wait_for_boxes(1));
    EXPECT_EQ(rw.env.prompts.shown[0].kind, "error");
    EXPECT_EQ(rw.env.prompts.shown[0].text, line.substr(std::string("Could not change folder: ").size()));
    // The folder left is pushed when the change succeeds, so the refused Go leaves the history
    // empty.
    EXPECT_THAT(rw.w->remote_history()->get(), IsEmpty());

    // A folder row whose folder went meanwhile: log line only.
    fs::remove(at("gone"));
    rw.focus("gone");
    rw.pane().remote_double_click();
    line = rw.wait_for_line_starting("Could not open remote folder: ");
    EXPECT_THAT(line, testing::StartsWith("Could not open remote folder: 550"));
    // Gives a box time to appear, since the check below is that none was added to the one from the
    // Go.
    rw.spin_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(rw.env.prompts.shown.size(), 1u);

    // Back to a folder that went: the entry is not put back.
    go("/a");
    go("/a/b");
    // At this point the history is "/", "/a". Back takes off "/a", fails to open it, and "/" is
    // what remains.
    fs::remove_all(at("a"));
    rw.pane().back_button->click();
    line = rw.wait_for_line_starting("Could not go back to previous remote folder: ");
    ASSERT_THAT(line, testing::StartsWith("Could not go back to previous remote folder: 550"));
    ASSERT_TRUE(rw.wait_for_boxes(2));
    EXPECT_EQ(rw.env.prompts.shown[1].text,
              line.substr(std::string("Could not go back to previous remote folder: ").size()));
    EXPECT_THAT(rw.w->remote_history()->get(), ElementsAre("/"));
}

// Runs the commands on a window that was never connected. Each must stop at the same warning
// before it does anything else.
TEST(DisconnectedPane, EveryCommandMeetsTheGuardAndLogsNothing) {
    RemoteWindow rw;
    RemotePane &pane = rw.pane();
    // A row is put straight into the model, since no server can fill it. Without one, the
    // double-click and the commands on a selection would have nothing to act on.
    pane.model->set_rows({parent_listing_row(rw.w->file_icons())});
    rw.select({".."});
    rw.focus("..");
    // The double-click is called as a method; the other six go through their buttons, so the
    // wiring of the buttons is tested too.
    const std::vector<std::function<void()>> commands = {
        [&] { pane.refresh_button->click(); },     [&] { pane.go_button->click(); },
        [&] { pane.remote_double_click(); },       [&] { pane.back_button->click(); },
        [&] { pane.new_folder_button->click(); },  [&] { pane.delete_button->click(); },
        [&] { pane.server_size_button->click(); },
    };
    const auto before = rw.log();
    for (const auto &command : commands)
        command();
    // The expected list is as long as commands, so a command added above is checked here without
    // further change.
    EXPECT_EQ(rw.env.prompts.texts("warning"),
              std::vector<std::string>(commands.size(), "Connect to your host first."));
    // The total equals the number of warnings, so no question or error came up beside them.
    EXPECT_EQ(rw.env.prompts.shown.size(), commands.size());
    for (const auto &shown : rw.env.prompts.shown)
        EXPECT_EQ(shown.title, "Kestrin");
    EXPECT_EQ(rw.log(), before);
}

// vsftpd has no MLSD: the pane reads LIST, so folders are still folders.
TEST(VsftpdPane, ListsFoldersFromLongListingsAndOpensThem) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::VsftpdServer::unavailable_reason());
    test::VsftpdServer server;
    fs::create_directories(server.root() / "Site" / "css");
    fs::create_directories(server.root() / "locked" / "inner");
    test::write_file(server.root() / "locked" / "inner" / "stuck.txt", "s");
    test::write_file(server.root() / "notes.txt", std::string(5000, 'n'));
    // Handed over before the chown below, so that locked/inner ends up with root and not with the
    // server's user.
    server.hand_over_files();
    // The server's user may not delete in a folder owned by root.
    test::run_command({"chown", "-R", "root:", (server.root() / "locked" / "inner").string()});
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), server.user(), server.password(), true));
    // Case is ignored in the order: by character codes "Site" would come before "locked", because
    // capitals have the lower codes.
    EXPECT_THAT(rw.names(), ElementsAre("locked", "Site", "notes.txt"));
    EXPECT_EQ(column(rw, 1), (std::vector<std::string>{"Folder", "Folder", _type_for("notes.txt")}));
    EXPECT_EQ(column(rw, 2), (std::vector<std::string>{"", "", _fmt_size(5000)}));
    rw.focus("Site");
    // Opening works only for rows known to be folders, so this shows that the folder mark was read
    // from the LIST lines.
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().remote_double_click(); }, "Remote list refreshed."));
    EXPECT_EQ(rw.path_entry(), "/Site");
    EXPECT_THAT(rw.names(), ElementsAre("..", "css"));
    rw.focus("..");
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().remote_double_click(); }, "Remote list refreshed."));

    // A tree holding a file the server refuses to delete stops there, and
    // reports the selected folder's name.
    rw.select({"locked", "notes.txt"});
    rw.env.prompts.yes_no_answers = {true};
    const std::size_t mark = rw.log().size();
    // The refresh comes once, after both items, so its line is a fit signal that the whole command
    // has ended.
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().delete_button->click(); }, "Remote list refreshed."));
    const auto lines = rw.log_since(mark);
    ASSERT_EQ(lines.size(), 3u);
    // The 550 concerns stuck.txt deep in the tree. It ends the work on locked, but the loop goes
    // on to notes.txt, as the next line shows.
    EXPECT_THAT(lines[0], testing::StartsWith("Delete failed for locked: 550"));
    EXPECT_EQ(lines[1], "Deleted: notes.txt");
    EXPECT_TRUE(fs::exists(server.root() / "locked" / "inner" / "stuck.txt"));
    EXPECT_FALSE(fs::exists(server.root() / "notes.txt"));
    EXPECT_THAT(rw.names(), ElementsAre("locked", "Site"));
    // The failure happened inside the tree, and the window's current folder is still the one the
    // command started from.
    EXPECT_EQ(rw.w->current_remote()->get(), "/");
    // The one box is the question: a failed delete is told in the log alone.
    EXPECT_EQ(rw.env.prompts.shown.size(), 1u);
}

// The data holds a folder b and a file b, which both keep their rows. The cdir line for the folder
// itself is left out. Among the files, "b" comes before "B.txt" because case is ignored and the
// shorter name goes first.
TEST_F(ScriptedPane, FactListingRowsSortFoldersFirstAndAFileWithoutSizeShowsZero) {
    start(connected(mlsd("type=dir; b\r\ntype=file;size=12; c.txt\r\ntype=dir; A\r\n"
                         "type=file; B.txt\r\ntype=cdir; .\r\ntype=file;size=7; b\r\n")));
    EXPECT_THAT(rw.names(), ElementsAre("A", "b", "b", "B.txt", "c.txt"));
    EXPECT_EQ(column(rw, 1)[2], _type_for("b"));
    // B.txt came without a size fact and shows the size of 0 bytes, unlike folders, whose size
    // stays empty.
    EXPECT_EQ(column(rw, 2), (std::vector<std::string>{"", "", _fmt_size(7), _fmt_size(0), _fmt_size(12)}));
    EXPECT_EQ(server->transcript(), server->expected());
}

// One line without facts makes the whole MLSD listing unusable, so zeta is missing from the rows
// although its line was good. LIST -a, LIST and NLST are then tried in turn, each after a PASV of
// its own.
TEST_F(ScriptedPane, ALineWithoutFactsFallsBackToTheNameListingInPlainOrder) {
    start(connected(then(mlsd("type=dir; zeta\r\nno facts here\r\n"),
                         {pasv, {"LIST -a", "500 Unknown command."},
                          pasv, {"LIST", "500 Unknown command."},
                          pasv, {"NLST", "150 Names.", ScriptAction::send_data,
                                         "b.txt\r\nsub/\r\nA\r\nweb/index.html\r\n..\r\n", "226 Done."}})));
    // Sorted by the names as sent ("web/index.html" after "sub/"), then cut to their last part.
    EXPECT_THAT(rw.names(), ElementsAre("A", "b.txt", "sub", "index.html"));
    // NLST sends bare names. The size is unknown and left empty, where a file of an MLSD listing
    // without a size shows zero.
    EXPECT_EQ(column(rw, 2), std::vector<std::string>(4, ""));
    EXPECT_EQ(column(rw, 1)[2], _type_for("sub"));
    EXPECT_EQ(column(rw, 1)[3], _type_for("index.html"));
    // Such rows are files: a double-click does nothing.
    rw.focus("sub");
    const std::size_t before = rw.log().size();
    rw.pane().remote_double_click();
    // Runs the events for 100 ms, so that a folder change started by mistake would show up in the
    // log.
    rw.spin_until([] { return false; }, std::chrono::milliseconds(100));
    EXPECT_EQ(rw.log().size(), before);
    EXPECT_EQ(server->transcript(), server->expected());
}

TEST_F(ScriptedPane, BelowTheRootTheParentRowComesFirst) {
    // The server sends f before d, and neither "." nor "..". The parent row is the pane's own, put
    // in front of the sorted rows.
    start(connected(mlsd(""), {{"CWD /a", "250 OK."},
                               {"PWD", "257 \"/a\" is current."},
                               pasv,
                               {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file;size=1; f\r\ntype=dir; d\r\n",
                                "226 Done."}}));
    rw.pane().path_entry->setText("/a");
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().go_button->click(); }, "Remote list refreshed."));
    EXPECT_THAT(rw.names(), ElementsAre("..", "d", "f"));
    EXPECT_EQ(column(rw, 1)[0], "Folder");
    EXPECT_EQ(rw.path_entry(), "/a");
}

TEST_F(ScriptedPane, ATruncatedListingSaysSoInTheLog) {
    // The data is complete as far as it goes and the code is 226, a success. That part is missing
    // can be told just from the text of the reply, here in its second line.
    const Script truncated = {pasv,
                              {"MLSD", "150 Accepted data connection", ScriptAction::send_data,
                               "type=file;size=1; a\r\ntype=file;size=2; b\r\n",
                               "226-Options: -a\n226 Output truncated to 2 matches"}};
    start(connected(mlsd("type=file;size=1; f\r\n"), truncated));
    // The whole first listing said nothing of the kind.
    EXPECT_THAT(rw.log(), Not(Contains(::testing::HasSubstr("only part"))));
    // Marked before the refresh, so the note is looked for among the lines of the second listing.
    const std::size_t mark = rw.log().size();
    ASSERT_TRUE(rw.refresh());
    // The two lines of the reply are joined with a space, so the note stays on one line of the
    // log.
    EXPECT_EQ(rw.wait_for_line_starting("The server listed", mark),
              "The server listed only part of this folder: 226-Options: -a 226 Output truncated to 2 matches");
    // The entries that did arrive are shown: a cut listing is a note and not a failure.
    EXPECT_THAT(rw.names(), ElementsAre("a", "b"));
}

// pure-ftpd cuts a listing at its -L limit, "." and ".." counted.
TEST(PureFtpdPane, ListingCutAtTheServersLimitIsReported) {
    // The reason is empty when the server can be run, and otherwise it is the text of the skip.
    if (!test::PureFtpdServer::unavailable_reason().empty())
        GTEST_SKIP() << test::PureFtpdServer::unavailable_reason();
    test::PureFtpdServer server(20);
    // Thirty files, f100.txt to f129.txt, are more than the limit of 20 lets through.
    for (int i = 0; i < 30; ++i)
        test::write_file(server.root() / ("f" + std::to_string(100 + i) + ".txt"), "x");
    server.hand_over_files();
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), server.user(), server.password(), false));
    // The cut listing is the one made by the connect, so the whole log is searched and no mark is
    // needed.
    EXPECT_EQ(rw.wait_for_line_starting("The server listed"),
              "The server listed only part of this folder: 226 Output truncated to 20 matches");
    // Of the 20 entries listed, "." and ".." take two, which leaves 18 rows.
    EXPECT_EQ(rw.names().size(), 18u);
}

// A stalled MLSD ends the refresh after one time-out, without trying LIST
// and NLST; the connection is closed, and the next refresh says so.
TEST(ScriptedPaneTimeOut, AStalledListingEndsTheRefreshAtOnce) {
    // A short time-out keeps the test quick. It is also the number in the message: 500 ms is
    // written as 0.5 seconds.
    RemoteWindow rw(std::chrono::milliseconds(500));
    // The connect and its listing go through as usual. The second MLSD is left without an answer,
    // and no LIST or NLST is in the script.
    ScriptedFtpServer server(connected(mlsd(""), {pasv, {"MLSD", "", ScriptAction::stall}}));
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), "bob", "secret", false));
    const std::size_t mark = rw.log().size();
    rw.pane().refresh_remote();
    EXPECT_EQ(rw.wait_for_line_starting("Remote refresh failed: ", mark),
              "Remote refresh failed: Timed out after 0.5 seconds waiting for the server.");
    // The exchange ends with the stalled MLSD, which shows that the pane tried no other kind of
    // listing after it.
    EXPECT_EQ(server.transcript(), server.expected());
    // The connection is lost: the state line says why, the pane offers
    // Reconnect, and the next command asks for a connect without a word to
    // the server.
    ASSERT_TRUE(rw.wait_for_boxes(1));
    EXPECT_EQ(rw.w->connection_bar()->state_line->text().toStdString(),
              "Connection lost: Timed out after 0.5 seconds waiting for the server.");
    // isVisibleTo asks whether the button would show if the window did, so it works although this
    // test does not show the window.
    EXPECT_TRUE(rw.pane().reconnect_button->isVisibleTo(rw.w.get()));
    EXPECT_FALSE(rw.w->ftp()->connected());
    rw.pane().refresh_remote();
    ASSERT_TRUE(rw.wait_for_boxes(2));
    // Index 1 is the second box. The first one came with the time-out.
    EXPECT_EQ(rw.env.prompts.shown[1].text, "Connect to your host first.");
}

TEST_F(ScriptedPane, RefreshFailureLogsShowsAndLeavesThePaneEmpty) {
    // The 227 reply carries no address or port, so no data connection can be opened. The first
    // listing gives the pane a row, so that its emptiness afterwards means the row was removed.
    start(connected(mlsd("type=file;size=1; f\r\n"), {{"PASV", "227 No port today."}}));
    ASSERT_THAT(rw.names(), ElementsAre("f"));
    rw.pane().refresh_remote();
    const std::string why = "The server's reply to PASV holds no port: 227 No port today.";
    EXPECT_EQ(rw.wait_for_line_starting("Remote refresh failed: "), "Remote refresh failed: " + why);
    ASSERT_TRUE(rw.wait_for_boxes(1));
    EXPECT_EQ(rw.env.prompts.shown[0].kind, "error");
    EXPECT_EQ(rw.env.prompts.shown[0].text, why);
    // The old rows are gone, so the pane does not show content that it could not confirm.
    EXPECT_THAT(rw.names(), IsEmpty());
}

TEST_F(ScriptedPane, ARefusedDeleteIsLoggedAndTheNextEntryStillGoes) {
    // After the three DELE steps comes the way back to "/" with CWD and PWD, then the listing.
    // That one has no TYPE, which was set by the first.
    start(connected(mlsd("type=file;size=1; one.txt\r\ntype=file;size=2; two.txt\r\n"),
                    then({{"DELE one.txt", "550 Permission denied."},
                          // A 2xx other than 250 or 200 is no success either.
                          {"DELE two.txt", "226 Odd but fine?"}, {"DELE extra.txt", "250 Deleted."}},
                         then({{"CWD /", "250 OK."}, pwd_root}, mlsd_again("")))));
    // The row exists in the model and not in the server's listing. It gives the command a third
    // item, which proves that two failures in a row do not stop it.
    rw.pane().model->append_rows({make_listing_row(rw.w->file_icons(), "extra.txt", false, 3)});
    rw.select({"one.txt", "two.txt", "extra.txt"});
    rw.env.prompts.yes_no_answers = {true};
    const std::size_t mark = rw.log().size();
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().delete_remote_selected(); }, "Remote list refreshed."));
    // One result line per item in the order of the rows, then a single refresh. The 226 for
    // two.txt is reported as a failure with the server's text.
    EXPECT_THAT(rw.log_since(mark),
                ElementsAre("Delete failed for one.txt: 550 Permission denied.",
                            "Delete failed for two.txt: 226 Odd but fine?", "Deleted: extra.txt",
                            "Remote list refreshed."));
    // The one box is the question, so the two refusals are told in the log alone.
    EXPECT_EQ(rw.env.prompts.shown.size(), 1u);
    EXPECT_EQ(server->transcript(), server->expected());
}

// A Go whose CWD and PWD were both refused leaves the working folder
// unknown, so the size calculation asks for it first.
TEST_F(ScriptedPane, ServerSizeFailsWhenTheStartingFolderCannotBeRead) {
    // The first PWD belongs to the Go, which asks where it is after the refused CWD. The second
    // belongs to the size calculation, and its 421 is what the test expects to see.
    start(connected(mlsd("type=file;size=1; f\r\n"), {{"CWD /gone", "550 No such folder."},
                                                        {"PWD", "550 No current folder."},
                                                        {"PWD", "421 Going away."}}));
    rw.pane().path_entry->setText("/gone");
    rw.pane().go_button->click();
    // Waits for the Go to end with its error box before the next command starts, as the script
    // expects the steps in this order.
    ASSERT_TRUE(rw.wait_for_boxes(1));
    // The row f is still there: a refused change leaves the old listing in place.
    rw.select({"f"});
    rw.pane().calculate_remote_selected_size();
    EXPECT_EQ(rw.wait_for_line_starting("Size calculation failed: "), "Size calculation failed: 421 Going away.");
    ASSERT_TRUE(rw.wait_for_boxes(2));
    EXPECT_EQ(rw.env.prompts.shown[1].kind, "error");
    // The reason is the reply to the second PWD and not the 550 of the first, so the calculation
    // did ask again.
    EXPECT_EQ(rw.env.prompts.shown[1].text, "421 Going away.");
}

}  // namespace
}  // namespace kestrin
