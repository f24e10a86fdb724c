// The remote pane's context menu and rename in place against real servers:
// pyftpdlib (plain, MLSD) and vsftpd (FTPS, LIST only). The Trash and data
// folders are the test's own (a temporary XDG_DATA_HOME).
#include "fixtures/ftp_servers.h"
#include "fixtures/scripted_ftp_server.h"
#include "fixtures/skip_unless.h"
#include "fixtures/temp_data_home.h"
#include "fixtures/tree_menu_support.h"
#include "fixtures/window_keys.h"
#include "local/ui/local_pane.h"
#include "remote/ui/remote_window.h"

#include <QClipboard>
#include <QGuiApplication>
#include <QPushButton>
#include <deque>
#include <gmock/gmock.h>

namespace fs = std::filesystem;

namespace kestrin {
namespace {

using test::choose;
using test::entries_of;
using test::name_editor;
using test::press_in;
using test::read_file;
using test::right_click;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The tests match this log line whole. Counting it tells them that a listing has ended, so it also
// serves as the signal to go on.
const std::string REFRESHED = "Remote list refreshed.";

// Serves both as a base of the PyftpdMenu fixture and as a plain local in the vsftpd test. Members
// are built top to bottom, so data_home is in place before the window exists and goes after it.
// server stays null until the test sets it, and at() and connect() need it set.
struct MenuWindow {
    test::TempDataHome data_home;
    test::RemoteWindow rw;
    std::unique_ptr<test::FtpTestServer> server;

    // A path on the local disk under the server's root, so a test can check what the server did
    // without asking over FTP.
    fs::path at(const std::string &rel) const { return server->root() / rel; }
    ::testing::AssertionResult connect(bool ftps) {
        // Comes after the test has written its files and before the login, so the first listing
        // meets files already handed over. A test that writes files later has to call it again.
        server->hand_over_files();
        auto connected = rw.connect(std::to_string(server->port()), server->user(), server->password(), ftps);
        // The result is passed on as it is, so the message of a failed connect reaches the
        // caller's ASSERT_TRUE.
        if (!connected)
            return connected;
        // The tests send keys and open an editor inside the tree, which need a window on screen. A
        // window that does not show is reported here, not later as a lost key press.
        if (!test::show_window(*rw.w))
            return ::testing::AssertionFailure() << "the window was never shown";
        return ::testing::AssertionSuccess();
    }
    QTreeView *tree() { return rw.pane().remote_tree; }
    // Selects the rows and makes the first name the current row as well. The two are separate in
    // Qt: F2 edits the current row, whatever is selected.
    void select(const std::vector<std::string> &names) {
        rw.select(names);
        // NoUpdate moves the current row without touching the selection: select({"site",
        // "old.txt"}) keeps both rows selected while site is current. An empty list has no
        // front(), so the current row then stays where it was.
        if (!names.empty())
            tree()->selectionModel()->setCurrentIndex(rw.pane().model->index(rw.row_of(names.front()), 0),
                                                      QItemSelectionModel::NoUpdate);
    }
    // F2 on `name` and `typed` into the editor with Return; the queued rename
    // has started when this returns.
    ::testing::AssertionResult type_new_name(const std::string &name, const QString &typed) {
        select({name});
        if (!press_in(tree(), Qt::Key_F2))
            return ::testing::AssertionFailure() << "the tree took no key";
        // A null editor means that the key arrived but editing did not start, which is told apart
        // from a tree that took no key.
        QLineEdit *editor = name_editor(tree());
        if (!editor)
            return ::testing::AssertionFailure() << "F2 opened no editor";
        // setText replaces the old name in one go. It can also put in characters that are hard to
        // type as keys, such as NUL or a line break.
        editor->setText(typed);
        QTest::keyClick(editor, Qt::Key_Return);
        // The editor's commit, then the rename it queued.
        QCoreApplication::processEvents();
        QCoreApplication::processEvents();
        return ::testing::AssertionSuccess();
    }
    // A rename that reaches the server, up to the refresh after it.
    ::testing::AssertionResult rename(const std::string &name, const QString &typed) {
        // Counted before typing, because the refresh may already be logged while type_new_name()
        // runs the events. A count taken afterwards could include it, and the wait below would
        // then run out.
        const std::size_t before = rw.count(REFRESHED);
        auto typed_ok = type_new_name(name, typed);
        if (!typed_ok)
            return typed_ok;
        // Success here means that the folder was listed again, not that the name changed: a rename
        // refused by the server also ends in a refresh. Callers check the log line or the disk for
        // the outcome.
        if (rw.spin_until([&] { return rw.count(REFRESHED) > before; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "no refresh after the rename";
    }
};

// Gives each test its own server and window, with the folder site and the files index.html and
// old.txt in "/".
struct PyftpdMenu : ::testing::Test, MenuWindow {
    void SetUp() override {
        // A skip in SetUp keeps googletest from running the test body, so the bodies can count on
        // server being set.
        KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
        // Plain FTP here has to agree with connect(false) below.
        server = std::make_unique<test::PyftpdServer>(false);
        // The files are written before the connect, so its listing already has rows for them and
        // row_of() can find them.
        fs::create_directories(at("site/css"));
        write_file(at("index.html"), "<p>home</p>");
        write_file(at("old.txt"), "old");
        ASSERT_TRUE(connect(false));
        // Boxes are counted from here on, so a test that expects none is not disturbed by the
        // connect.
        rw.env.prompts.shown.clear();
    }
};

// Opens the menu on one row, on a row of a larger selection, on no row, and then by keyboard.
// Rename is offered for a single item and missing for two.
TEST_F(PyftpdMenu, TheMenuListsWhatAppliesToWhatItWasOpenedOn) {
    right_click(tree(), rw.row_of("index.html"));
    ASSERT_NE(rw.pane().context_menu(), nullptr);
    EXPECT_EQ(rw.pane().context_menu()->accessibleName(), "Remote actions");
    EXPECT_EQ(
        entries_of(rw.pane().context_menu()),
        (std::vector<std::string>{"Open", "Download", "Rename", "Delete", "Permissions\u2026", "New Folder", "Copy Path", "Refresh"}));
    // Nothing was selected beforehand: the right click itself selected the row.
    EXPECT_EQ(rw.pane().selected_items().size(), 1u);

    select({"site", "old.txt"});
    right_click(tree(), rw.row_of("old.txt"));
    EXPECT_EQ(rw.pane().selected_items().size(), 2u) << "a row inside the selection keeps it";
    EXPECT_EQ(entries_of(rw.pane().context_menu()),
              (std::vector<std::string>{"Open", "Download", "Delete", "Permissions\u2026", "New Folder", "Copy Path",
                                        "Refresh"}));

    // Row -1 stands for a click beside the rows. It drops the selection, and what is left are the
    // entries that concern the folder itself.
    right_click(tree(), -1);
    EXPECT_FALSE(rw.pane().has_selection());
    EXPECT_EQ(entries_of(rw.pane().context_menu()),
              (std::vector<std::string>{"New Folder", "Copy Path", "Refresh"}));
    // The menu is closed and the events are run before the next one is asked for, so the keyboard
    // checks do not start with this one still open.
    rw.pane().context_menu()->close();
    QCoreApplication::processEvents();

    select({"old.txt"});
    // Shift+F10 and the Menu key are both tried, because either should open the menu without a
    // mouse. The entry Open shows that the selected row was taken into account.
    ASSERT_TRUE(press_in(tree(), Qt::Key_F10, Qt::ShiftModifier));
    ASSERT_NE(rw.pane().context_menu(), nullptr);
    EXPECT_EQ(entries_of(rw.pane().context_menu()).front(), "Open");
    rw.pane().context_menu()->close();
    QCoreApplication::processEvents();
    ASSERT_TRUE(press_in(tree(), Qt::Key_Menu));
    EXPECT_NE(rw.pane().context_menu(), nullptr);
    EXPECT_THAT(rw.env.prompts.shown, IsEmpty());
}

// Each entry once from its button and once from the menu, each on the same
// server state: the same boxes, log lines and rows.
TEST_F(PyftpdMenu, EachEntryDoesWhatItsButtonDoes) {
    // One entry with what is selected, the answers for the boxes, and the lines expected in the
    // log. The number of lines in log also tells the loop how long to wait.
    struct Case {
        const char *entry;
        QPushButton *button;
        std::vector<std::string> selection;
        std::deque<bool> answers;
        std::deque<std::optional<QString>> texts;
        std::vector<std::string> log;
    };
    // The second Delete is answered with No, so it expects an empty log. New Folder has no
    // selection, which makes the menu pass open on no row.
    const std::vector<Case> cases = {
        {"Delete", rw.pane().delete_button, {"old.txt"}, {true}, {}, {"Deleted: old.txt", REFRESHED}},
        {"Delete", rw.pane().delete_button, {"site", "old.txt"}, {false}, {}, {}},
        {"New Folder", rw.pane().new_folder_button, {}, {}, {QString("made")},
         {"Created folder: made", REFRESHED}},
        {"Refresh", rw.pane().refresh_button, {"old.txt"}, {}, {}, {REFRESHED}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.entry + (" on " + std::to_string(c.selection.size())));
        std::vector<std::vector<test::Shown>> shown;
        std::vector<std::vector<std::string>> logs, rows;
        // The button goes first, so index 0 of shown, logs and rows is the button's result and
        // index 1 the menu's.
        for (const bool from_menu : {false, true}) {
            // The server's folder as it was.
            write_file(at("old.txt"), "old");
            // Removes the folder that the New Folder case made in its first pass. In the other
            // cases it is not there, and fs::remove then just returns false.
            fs::remove(at("made"));
            server->hand_over_files();
            // The rows have to show the restored folder before select() and row_of() look for
            // old.txt, which the pass before may have deleted.
            ASSERT_TRUE(rw.refresh());
            rw.env.prompts.shown.clear();
            // Both passes get their own copy of the answers, so the second does not depend on what
            // the first used up.
            rw.env.prompts.yes_no_answers = c.answers;
            rw.env.prompts.text_answers = c.texts;
            // Marked after the refresh above, whose own log line would otherwise count as the
            // command's.
            const std::size_t mark = rw.log().size();
            select(c.selection);
            if (from_menu) {
                right_click(tree(), c.selection.empty() ? -1 : rw.row_of(c.selection.front()));
                ASSERT_TRUE(choose(rw.pane().context_menu(), c.entry));
            } else {
                c.button->click();
            }
            // A declined Delete logs nothing, so there is no line to wait for and the results are
            // compared at once.
            if (!c.log.empty()) {
                ASSERT_TRUE(rw.spin_until([&] { return rw.log_since(mark).size() >= c.log.size(); }));
            }
            shown.push_back(rw.env.prompts.shown);
            logs.push_back(rw.log_since(mark));
            rows.push_back(rw.names());
        }
        // Has to stop the test on a difference, since the loop below indexes shown[1] by the size
        // of shown[0].
        ASSERT_EQ(shown[0].size(), shown[1].size());
        for (std::size_t i = 0; i < shown[0].size(); ++i) {
            EXPECT_EQ(shown[0][i].text, shown[1][i].text);
            EXPECT_EQ(shown[0][i].destroying, shown[1][i].destroying);
        }
        EXPECT_EQ(logs[0], c.log);
        EXPECT_EQ(logs[1], c.log);
        EXPECT_EQ(rows[0], rows[1]);
    }
}

TEST_F(PyftpdMenu, DownloadFromTheMenuIsTheButtonsDownload) {
    // The download goes to the folder the local pane shows, so that pane is first pointed at an
    // empty folder of the test's own.
    const fs::path local = rw.env.tmp / "local";
    fs::create_directories(local);
    rw.w->local_pane()->set_path_text(local.string());
    rw.w->local_pane()->refresh_local();
    select({"old.txt"});
    right_click(tree(), rw.row_of("old.txt"));
    ASSERT_TRUE(choose(rw.pane().context_menu(), "Download"));
    // Two waits, because the file can exist before its content has been written. Reading it as
    // soon as it appears could find it empty.
    ASSERT_TRUE(rw.spin_until([&] { return fs::exists(local / "old.txt"); }));
    ASSERT_TRUE(rw.spin_until([&] { return read_file(local / "old.txt") == "old"; }));
}

TEST_F(PyftpdMenu, CopyPathCopiesTheRemotePaths) {
    // Two items give one full path per line, in the order of the rows: "/site", then "/old.txt".
    select({"site", "old.txt"});
    right_click(tree(), rw.row_of("site"));
    ASSERT_TRUE(choose(rw.pane().context_menu(), "Copy Path"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/site\n/old.txt");
    // With no row under the click there is no item to name, and the path of the folder shown is
    // copied instead.
    right_click(tree(), -1);
    ASSERT_TRUE(choose(rw.pane().context_menu(), "Copy Path"));
    EXPECT_EQ(QGuiApplication::clipboard()->text(), "/");
}

TEST_F(PyftpdMenu, RenameSendsRenameFromAndToAndRefreshes) {
    ASSERT_TRUE(rename("old.txt", "new.txt"));
    EXPECT_EQ(rw.wait_for_line_starting("Renamed: "), "Renamed: old.txt \u2192 new.txt");
    EXPECT_FALSE(fs::exists(at("old.txt")));
    EXPECT_EQ(read_file(at("new.txt")), "old");
    // The order comes from the refresh after the rename: the folder first, then new.txt behind
    // index.html.
    EXPECT_THAT(rw.names(), ElementsAre("site", "index.html", "new.txt"));

    // A folder, from the menu.
    select({"site"});
    right_click(tree(), rw.row_of("site"));
    ASSERT_TRUE(choose(rw.pane().context_menu(), "Rename"));
    QLineEdit *editor = name_editor(tree());
    ASSERT_NE(editor, nullptr);
    // The editor opens with the present name, so the user edits it and does not start from
    // nothing.
    EXPECT_EQ(editor->text(), "site");
    editor->setText("www");
    // Marked just before Return, so the lines after it belong to this rename: one for the rename
    // and one for the refresh.
    const std::size_t mark = rw.log().size();
    QTest::keyClick(editor, Qt::Key_Return);
    ASSERT_TRUE(rw.spin_until([&] { return rw.log_since(mark).size() >= 2; }));
    EXPECT_THAT(rw.log_since(mark), ElementsAre("Renamed: site \u2192 www", REFRESHED));
    // The folder css came along, so site was renamed as a whole and not made anew.
    EXPECT_TRUE(fs::is_directory(at("www/css")));
    EXPECT_EQ(rw.w->current_remote()->get(), "/") << "Enter renamed the folder and did not open it";
    EXPECT_THAT(rw.env.prompts.shown, IsEmpty());
}

// Nothing reaches the server for a name that cannot be used: no rename, no
// listing, no log line.
TEST_F(PyftpdMenu, ARefusedNameIsToldBeforeAnythingIsSent) {
    // typed is a QString because some cases hold a NUL or half a surrogate pair. reason is the
    // middle part of the message, between "That name cannot be used: " and the full stop.
    struct Case {
        QString typed;
        std::string reason;
    };
    // FTP commands end at CR LF. Sent as typed, the name with a line break would end the rename
    // command early, and "DELE index.html" would follow as a command of its own. The NUL is added
    // as a QChar, since a C string literal would end there. 0xDC00 alone is half a surrogate pair
    // and has no UTF-8 form.
    const std::vector<Case> cases = {
        {"", "it is empty"},
        {".", "\".\" stands for a folder, not a name"},
        {"..", "\"..\" stands for a folder, not a name"},
        {"css/site.css", "it holds \"/\""},
        {"css\\site.css", "it holds \"\\\""},
        {QString("a") + QChar(0) + "b", "it holds a NUL character"},
        {"a\r\nDELE index.html", "it holds a line break (CR or LF)"},
        {QString("a") + QChar(0xDC00), "it is not valid UTF-8"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.reason);
        rw.env.prompts.shown.clear();
        const std::size_t mark = rw.log().size();
        // Uses type_new_name() and not rename(), because a refused name brings no refresh and
        // rename() would wait for one until it timed out.
        ASSERT_TRUE(type_new_name("old.txt", c.typed));
        EXPECT_EQ(rw.env.prompts.texts("error"),
                  std::vector<std::string>{"That name cannot be used: " + c.reason + "."});
        EXPECT_THAT(rw.log_since(mark), IsEmpty());
    }
    // Both files are still as SetUp wrote them after the whole list of names, index.html included,
    // which the line break case names in its DELE.
    EXPECT_EQ(read_file(at("old.txt")), "old");
    EXPECT_EQ(read_file(at("index.html")), "<p>home</p>");
}

TEST_F(PyftpdMenu, AnExistingFileIsReplacedOnlyWhenTheUserSaysSoAndAFolderNever) {
    // Three rounds on the same files: the question answered with No, the same question answered
    // with Yes, and then a folder as the target.
    rw.env.prompts.yes_no_answers = {false};
    const std::size_t start = rw.log().size();
    ASSERT_TRUE(type_new_name("old.txt", "index.html"));
    // The question comes after a look at the server's folder, so it may not be there yet when
    // type_new_name() returns.
    ASSERT_TRUE(rw.wait_for_boxes(1));
    ASSERT_EQ(rw.env.prompts.shown.size(), 1u);
    EXPECT_THAT(rw.log_since(start), IsEmpty()) << "No changes nothing, and lists nothing again";
    EXPECT_EQ(rw.env.prompts.shown[0].text, "index.html already exists. Replace it?");
    EXPECT_TRUE(rw.env.prompts.shown[0].destroying);
    EXPECT_EQ(read_file(at("index.html")), "<p>home</p>");
    EXPECT_TRUE(fs::exists(at("old.txt")));

    rw.env.prompts.yes_no_answers = {true};
    const std::size_t mark = rw.log().size();
    ASSERT_TRUE(type_new_name("old.txt", "index.html"));
    // The count is exactly 1 because the round answered with No logged no rename.
    ASSERT_TRUE(rw.spin_until([&] { return rw.count("Renamed: old.txt \u2192 index.html") == 1; }));
    EXPECT_EQ(read_file(at("index.html")), "old");
    EXPECT_FALSE(fs::exists(at("old.txt")));
    // The log line of the rename comes before the new listing, so the rows are waited for
    // separately.
    ASSERT_TRUE(rw.spin_until([&] { return rw.names() == std::vector<std::string>{"site", "index.html"}; }));
    EXPECT_EQ(rw.wait_for_line_starting("Renamed: ", mark), "Renamed: old.txt \u2192 index.html");

    rw.env.prompts.shown.clear();
    const std::size_t before_folder = rw.log().size();
    // Now index.html holds "old". rename() fits although the rename is refused, because the folder
    // is listed again after a failure too.
    ASSERT_TRUE(rename("index.html", "site"));
    const std::string why = "A folder named site already exists; a folder is never replaced.";
    EXPECT_EQ(rw.wait_for_line_starting("Rename failed for ", before_folder),
              "Rename failed for index.html: " + why);
    EXPECT_EQ(rw.env.prompts.texts("error"), std::vector<std::string>{why});
    // For a folder there is no question at all, just the error, so no answer of the user could
    // replace it.
    EXPECT_THAT(rw.env.prompts.texts("yes_no"), IsEmpty());
    EXPECT_TRUE(fs::is_directory(at("site/css")));
    EXPECT_EQ(read_file(at("index.html")), "old");
}

TEST_F(PyftpdMenu, TheDeleteQuestionDefaultsToNo) {
    select({"old.txt"});
    rw.env.prompts.yes_no_answers = {false};
    // The box is answered within the click, so it can be checked straight after it without a wait.
    rw.pane().delete_button->click();
    ASSERT_EQ(rw.env.prompts.shown.size(), 1u);
    EXPECT_TRUE(rw.env.prompts.shown[0].destroying);
    EXPECT_TRUE(fs::exists(at("old.txt")));
}

// vsftpd over FTPS lists with LIST: the folder test and the rename still
// hold, and a refusal of the server is the log line.
TEST(VsftpdMenu, RenameOverFtpsAndTheServersRefusal) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::VsftpdServer::unavailable_reason());
    // The fixture is tied to pyftpdlib, so this test fills a MenuWindow itself and sets its server
    // before at() is used.
    MenuWindow mw;
    mw.server = std::make_unique<test::VsftpdServer>();
    fs::create_directories(mw.at("site"));
    fs::create_directories(mw.at("locked"));
    // The files hold different letters, so the content of c.txt later shows which of them was
    // renamed to it.
    write_file(mw.at("a.txt"), "a");
    write_file(mw.at("b.txt"), "b");
    write_file(mw.at("locked/stuck.txt"), "s");
    // Connects before the chown below. connect() hands the files over to the server's user, and
    // the folder locked has to belong to root after that.
    ASSERT_TRUE(mw.connect(true));
    // The server's user may not rename in a folder owned by root.
    test::run_command({"chown", "-R", "root:", mw.at("locked").string()});
    test::RemoteWindow &rw = mw.rw;
    rw.env.prompts.shown.clear();

    ASSERT_TRUE(mw.rename("a.txt", "c.txt"));
    EXPECT_EQ(rw.wait_for_line_starting("Renamed: "), "Renamed: a.txt \u2192 c.txt");
    EXPECT_EQ(read_file(mw.at("c.txt")), "a");

    // c.txt now exists from the rename above, so b.txt meets the question, and Yes lets it take
    // the place of the old content.
    rw.env.prompts.yes_no_answers = {true};
    const std::size_t mark = rw.log().size();
    ASSERT_TRUE(mw.type_new_name("b.txt", "c.txt"));
    ASSERT_TRUE(rw.spin_until([&] { return rw.count("Renamed: b.txt \u2192 c.txt") == 1; }));
    EXPECT_EQ(rw.env.prompts.texts("yes_no"), std::vector<std::string>{"c.txt already exists. Replace it?"});
    EXPECT_EQ(read_file(mw.at("c.txt")), "b");
    EXPECT_EQ(rw.wait_for_line_starting("Renamed: ", mark), "Renamed: b.txt \u2192 c.txt");
    // Waits for the listing after the rename, because the next step looks up the row of site.
    ASSERT_TRUE(rw.spin_until([&] {
        return rw.names() == std::vector<std::string>{"locked", "site", "c.txt"};
    }));

    ASSERT_TRUE(mw.rename("site", "www"));
    EXPECT_TRUE(fs::is_directory(mw.at("www")));
    EXPECT_THAT(rw.names(), ElementsAre("locked", "www", "c.txt"));

    // The pane itself finds that www is a folder, here from a LIST reply, and the message is its
    // own and not the server's.
    ASSERT_TRUE(mw.rename("c.txt", "www"));
    EXPECT_EQ(rw.wait_for_line_starting("Rename failed for c.txt: "),
              "Rename failed for c.txt: A folder named www already exists; a folder is never replaced.");

    // Inside the folder the server's user may not change.
    mw.rw.focus("locked");
    // The double-click acts on the row in focus. The wait makes sure that the rows are those of
    // locked before stuck.txt is selected.
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().remote_double_click(); }, REFRESHED));
    rw.env.prompts.shown.clear();
    const std::size_t before = rw.log().size();
    ASSERT_TRUE(mw.rename("stuck.txt", "moved.txt"));
    // Only the first digit is compared: replies starting with 5 are FTP's permanent refusals, and
    // the rest of the text is the server's own.
    EXPECT_THAT(rw.wait_for_line_starting("Rename failed for stuck.txt: ", before),
                ::testing::StartsWith("Rename failed for stuck.txt: 5"));
    EXPECT_EQ(rw.env.prompts.texts("error").size(), 1u);
    EXPECT_TRUE(fs::exists(mw.at("locked/stuck.txt")));
}

// The exact exchange of a rename: the name looked up in a fresh listing,
// RNFR, and RNTO only after a 350; each refusal is the log line and the box,
// then the folder is listed again.
TEST(ScriptedRename, RenameToGoesOnlyAfterThePendingReply) {
    using namespace test::steps;
    using test::ScriptAction;
    using test::ScriptStep;
    // The listing holds one.txt and no two.txt, so the lookup finds the target free and no
    // question comes up.
    const std::string listing = "type=file;size=1; one.txt\r\n";
    // One listing without TYPE: type_a is in the login part of the script once, and the type then
    // holds for the connection.
    const auto mlsd = [&] {
        return std::vector<ScriptStep>{pasv,
                                       {"MLSD", "150 Facts.", ScriptAction::send_data, listing, "226 Done."}};
    };
    std::vector<ScriptStep> script = {greeting,
                                      {"USER bob", "331 Password required."},
                                      {"PASS secret", "230 Logged in."},
                                      {"PWD", "257 \"/\" is the current directory."},
                                      type_a};
    const auto add = [&](std::vector<ScriptStep> steps) {
        script.insert(script.end(), steps.begin(), steps.end());
    };
    add(mlsd());  // the connect's listing
    // Each rename: the lookup's listing, its refusal, the listing after it.
    add(mlsd());
    // No RNTO step follows, so a client that sent one after the 550 would leave the script.
    add({{"RNFR one.txt", "550 Permission denied."}});
    add(mlsd());
    add(mlsd());
    // 250 is a success code, but RNFR has to be answered by 350. The rename counts as failed, and
    // the reply's text is reported as the reason.
    add({{"RNFR one.txt", "250 Odd, but no pending reply."}});
    add(mlsd());
    add(mlsd());
    // The one round in which RNTO is sent. The refusal then comes from the second command and is
    // reported in the same way.
    add({{"RNFR one.txt", "350 Ready for RNTO."}, {"RNTO two.txt", "553 Not allowed."}});
    add(mlsd());
    // The server takes the finished script, so the steps have to be complete before this line.
    test::ScriptedFtpServer server(script);
    test::TempDataHome data_home;
    test::RemoteWindow rw;
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), "bob", "secret", false));
    const std::vector<std::string> failures = {"Rename failed for one.txt: 550 Permission denied.",
                                               "Rename failed for one.txt: 250 Odd, but no pending reply.",
                                               "Rename failed for one.txt: 553 Not allowed."};
    for (const std::string &failure : failures) {
        SCOPED_TRACE(failure);
        const std::size_t mark = rw.log().size();
        // Called directly, past the tree and its editor, so the exchange with the server is tested
        // by itself and the window need not be shown.
        rw.pane().rename_remote("one.txt", "one.txt", "two.txt");
        ASSERT_TRUE(rw.spin_until([&] { return rw.log_since(mark).size() >= 2; }));
        EXPECT_THAT(rw.log_since(mark), ElementsAre(failure, REFRESHED));
    }
    // One box for each of the three failures. They are waited for, as the log lines alone do not
    // prove that the boxes are up.
    ASSERT_TRUE(rw.wait_for_boxes(3));
    EXPECT_EQ(rw.env.prompts.texts("error"),
              (std::vector<std::string>{"550 Permission denied.", "250 Odd, but no pending reply.",
                                        "553 Not allowed."}));
    // Compares the whole exchange, which also shows that RNTO went out just once and that nothing
    // extra was sent.
    EXPECT_EQ(server.transcript(), server.expected());
}

}  // namespace
}  // namespace kestrin
