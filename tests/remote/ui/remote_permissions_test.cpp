// The Modified and Permissions columns from MLSD and LIST servers, and the
// Permissions box: a file, a tree with separate modes for its files and
// folders (the server's disk checked), and a server that refuses SITE CHMOD.
#include "fixtures/ftp_servers.h"
#include "fixtures/own_data_home.h"
#include "fixtures/scripted_ftp_server.h"
#include "fixtures/skip_unless.h"
#include "remote/ui/permissions_dialog.h"
#include "remote/ui/remote_window.h"

#include <QCheckBox>
#include <QDateTime>
#include <QDialogButtonBox>
#include <QHeaderView>
#include <QPushButton>
#include <gmock/gmock.h>
#include <sys/stat.h>
#include <utime.h>

namespace fs = std::filesystem;

namespace kestrin {
namespace {

using test::RemoteWindow;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::Not;

using test::OwnDataHome;

// Sets access and modification time alike, in whole seconds. The ASSERT leaves only this helper,
// so a failure is recorded and the calling test carries on.
void set_time(const fs::path &p, std::int64_t seconds) {
    const struct utimbuf t { static_cast<time_t>(seconds), static_cast<time_t>(seconds) };
    ASSERT_EQ(::utime(p.c_str(), &t), 0) << p;
}

// lstat reads the entry itself, so a link would report its own mode and not its target's. The mask
// drops the file type bits: 0100640 & 07777 is 0640. If lstat fails, the zeroed struct makes the
// result 0 beside the recorded failure.
unsigned mode_on_disk(const fs::path &p) {
    struct stat st {};
    EXPECT_EQ(::lstat(p.c_str(), &st), 0) << p;
    return st.st_mode & 07777u;
}

// One column as displayed, top to bottom in the model's current order, so the result lines up row
// by row with RemoteWindow::names().
std::vector<std::string> texts(RemoteWindow &rw, int col) {
    std::vector<std::string> out;
    for (int i = 0; i < rw.pane().model->row_count(); ++i)
        out.push_back(
            rw.pane().model->data(rw.pane().model->index(i, col), Qt::DisplayRole).toString().toStdString());
    return out;
}

// Builds the expected text in the zone of the machine running the test, so the checks hold in any
// time zone. Seconds are dropped: LATER, 22:13:20 on 2023-11-14 in UTC, becomes "2023-11-14 22:13"
// there.
std::string local_minute(std::int64_t utc_seconds) {
    return QDateTime::fromSecsSinceEpoch(utc_seconds)
        .toLocalTime()
        .toString("yyyy-MM-dd HH:mm")
        .toStdString();
}

// 2023-03-14 09:15 UTC, and a later time for the second file.
constexpr std::int64_t EARLY = 1678785300, LATER = 1700000000;

// Sorts through the header's indicator, as a click on the header would. The callers check the
// order straight afterwards without running the event loop, so the model has to be reordered
// before this returns.
void sort_by(RemoteWindow &rw, int column, Qt::SortOrder order) {
    rw.pane().remote_tree->header()->setSortIndicator(column, order);
}

TEST(PermissionColumns, MlsdGivesModesAndUtcTimesShownAsLocalTime) {
    // Declared first so that it is destroyed last, after the window and the server.
    OwnDataHome data;
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::PureFtpdServer::unavailable_reason());
    test::PureFtpdServer server;
    fs::create_directories(server.root() / "site");
    test::write_file(server.root() / "a.txt", "a");
    test::write_file(server.root() / "b.txt", "bb");
    server.hand_over_files();
    // Modes and times are set after the files are handed over, so these are the last values
    // written before the server lists them. The three modes differ, which ties each expected
    // string to its row.
    fs::permissions(server.root() / "site", static_cast<fs::perms>(0750));
    fs::permissions(server.root() / "a.txt", static_cast<fs::perms>(0640));
    fs::permissions(server.root() / "b.txt", static_cast<fs::perms>(0604));
    set_time(server.root() / "site", EARLY);
    // a.txt is newer than b.txt, so the order by time is the reverse of the order by name and a
    // sort that did nothing would show.
    set_time(server.root() / "a.txt", LATER);
    set_time(server.root() / "b.txt", EARLY);
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), server.user(), server.password(), false));
    EXPECT_EQ(rw.pane().model->headerData(ListingModel::ModifiedColumn, Qt::Horizontal, Qt::DisplayRole),
              "Modified");
    EXPECT_EQ(rw.pane().model->headerData(ListingModel::PermissionsColumn, Qt::Horizontal, Qt::DisplayRole),
              "Permissions");
    EXPECT_THAT(rw.names(), ElementsAre("site", "a.txt", "b.txt"));
    EXPECT_THAT(texts(rw, ListingModel::PermissionsColumn),
                ElementsAre("rwxr-x---", "rw-r-----", "rw----r--"));
    EXPECT_THAT(texts(rw, ListingModel::ModifiedColumn),
                ElementsAre(local_minute(EARLY), local_minute(LATER), local_minute(EARLY)));

    // Sorted by a column, folders stay first; the order holds over a refresh.
    sort_by(rw, ListingModel::ModifiedColumn, Qt::AscendingOrder);
    // The folder leads although its time equals that of b.txt; then March comes before November.
    EXPECT_THAT(rw.names(), ElementsAre("site", "b.txt", "a.txt"));
    sort_by(rw, ListingModel::PermissionsColumn, Qt::DescendingOrder);
    // Descending puts 0640 before 0604: in "rw-r-----" and "rw----r--" the first difference is the
    // group's r against a dash.
    EXPECT_THAT(rw.names(), ElementsAre("site", "a.txt", "b.txt"));
    sort_by(rw, ListingModel::NameColumn, Qt::DescendingOrder);
    // Unlike the order the first listing came in, so the check after the refresh can tell a kept
    // sort from a reset one.
    EXPECT_THAT(rw.names(), ElementsAre("site", "b.txt", "a.txt"));
    ASSERT_TRUE(rw.refresh());
    EXPECT_THAT(rw.names(), ElementsAre("site", "b.txt", "a.txt"));

    // Below the root the ".." row stays on top whatever the order.
    rw.focus("site");
    // The double click acts on the row focused just before; the wait covers the listing of the
    // folder it enters.
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().remote_double_click(); }, "Remote list refreshed."));
    EXPECT_EQ(rw.names().front(), "..");
}

// vsftpd lists with LIST only: the date as the server wrote it, the mode string.
TEST(PermissionColumns, ListGivesTheServersDateTextAndModeLetters) {
    OwnDataHome data;
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::VsftpdServer::unavailable_reason());
    test::VsftpdServer server;
    fs::create_directories(server.root() / "site");
    test::write_file(server.root() / "old.txt", "o");
    server.hand_over_files();
    fs::permissions(server.root() / "site", static_cast<fs::perms>(0711));
    fs::permissions(server.root() / "old.txt", static_cast<fs::perms>(0640));
    set_time(server.root() / "site", EARLY);
    set_time(server.root() / "old.txt", EARLY);
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), server.user(), server.password(), true));
    EXPECT_THAT(rw.names(), ElementsAre("site", "old.txt"));
    EXPECT_THAT(texts(rw, ListingModel::PermissionsColumn), ElementsAre("rwx--x--x", "rw-r-----"));
    // Compared as fixed text and not through local_minute, because a LIST date is passed on
    // unconverted. EARLY is long past, so the server writes the year in place of a clock time.
    EXPECT_THAT(texts(rw, ListingModel::ModifiedColumn), ElementsAre("Mar 14 2023", "Mar 14 2023"));
}

// A pane on pyftpdlib, which gives no modes without OPTS MLST.
struct PermissionsPane : ::testing::Test {
    OwnDataHome data;
    RemoteWindow rw;
    // Created in SetUp after the availability check, so nothing may use it earlier. As the last
    // member it is destroyed before the window.
    std::unique_ptr<test::FtpTestServer> server;
    void SetUp() override {
        KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
        server = std::make_unique<test::PyftpdServer>(false);
    }
    // Files the test needs in the first listing must be written before this call, as it hands them
    // over and then lists. A failed ASSERT ends only this helper, not the test.
    void connect(bool ftps = false) {
        server->hand_over_files();
        ASSERT_TRUE(rw.connect(std::to_string(server->port()), server->user(), server->password(), ftps));
    }
    fs::path at(const std::string &rel) const { return server->root() / rel; }
    // Opens the box for the current selection and finds it among the window's children.
    // edit_permissions has to return while the box is still open, since the tests go on to work
    // its fields. A missing box is recorded and returned as null, so callers assert on the pointer
    // before using it.
    PermissionsDialog *open_box() {
        rw.pane().edit_permissions();
        auto *box = rw.w->findChild<PermissionsDialog *>();
        EXPECT_NE(box, nullptr);
        return box;
    }
    // The click returns before the server has answered, so it is run inside act_and_wait.
    static void press_ok(PermissionsDialog *box) { box->buttons->button(QDialogButtonBox::Ok)->click(); }
};

TEST_F(PermissionsPane, TheBoxKeepsBoxesAndOctalInStepAndChangesAFile) {
    test::write_file(at("a.txt"), "a");
    connect();
    EXPECT_THAT(texts(rw, ListingModel::PermissionsColumn), ElementsAre(""));
    EXPECT_THAT(texts(rw, ListingModel::ModifiedColumn), Not(ElementsAre("")));
    rw.select({"a.txt"});
    PermissionsDialog *box = open_box();
    ASSERT_NE(box, nullptr);
    // No mode listed: a file starts at 644, and a file offers nothing inside.
    EXPECT_EQ(box->octal_entry->text(), "644");
    EXPECT_EQ(box->inside_check, nullptr);
    // The first index is owner, group, others and the second read, write, execute. 644 gives the
    // owner 4+2, so write is ticked, and others only 4, so it is not.
    EXPECT_TRUE(box->boxes[0][1]->isChecked());
    EXPECT_FALSE(box->boxes[2][1]->isChecked());
    for (const auto &row : box->boxes)
        for (QCheckBox *b : row)
            EXPECT_FALSE(b->accessibleName().isEmpty());
    EXPECT_EQ(box->boxes[1][0]->accessibleName(), "Group read");

    box->octal_entry->setText("600");
    // setText does not emit textEdited, which Qt keeps for typing by the user, so the test emits
    // it to make the boxes follow.
    Q_EMIT box->octal_entry->textEdited("600");
    EXPECT_FALSE(box->boxes[1][0]->isChecked());
    EXPECT_TRUE(box->boxes[0][0]->isChecked());
    // The other direction: ticking group read adds 040 to 600, and the entry must show 640.
    box->boxes[1][0]->setChecked(true);  // group read
    EXPECT_EQ(box->octal_entry->text(), "640");
    // 9 is no octal digit, so the text is not a mode and OK must be off.
    box->octal_entry->setText("69");
    Q_EMIT box->octal_entry->textEdited("69");
    EXPECT_FALSE(box->buttons->button(QDialogButtonBox::Ok)->isEnabled());
    // A valid mode has to be back before OK is pressed: click() does nothing on a disabled button,
    // and the wait below would run to its deadline.
    box->octal_entry->setText("640");
    Q_EMIT box->octal_entry->textEdited("640");
    ASSERT_TRUE(rw.act_and_wait([&] { press_ok(box); }, "Remote list refreshed."));
    EXPECT_THAT(rw.log(), Contains("Permissions of a.txt set to 640."));
    EXPECT_EQ(mode_on_disk(at("a.txt")), 0640u);
    EXPECT_TRUE(rw.env.prompts.shown.empty());
}

// vsftpd marks links in LIST: a link inside the tree is never changed, nor
// what it leads to.
TEST(PermissionsTree, EverythingInsideTakesTheModesForFilesAndFolders) {
    OwnDataHome data;
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::VsftpdServer::unavailable_reason());
    test::VsftpdServer server;
    const fs::path root = server.root();
    fs::create_directories(root / "site" / "css");
    test::write_file(root / "site" / "index.php", "<?php");
    test::write_file(root / "site" / "css" / "a.css", "a{}");
    test::write_file(root / "outside.txt", "o");
    // The target is relative to the link's own folder, so it leads out of the tree to outside.txt
    // in the root.
    fs::create_symlink("../outside.txt", root / "site" / "link.txt");
    test::write_file(root / "other.txt", "x");
    server.hand_over_files();
    // Differs from each mode set below (750, 604, 711), so a change made through the link would
    // show on disk.
    fs::permissions(root / "outside.txt", static_cast<fs::perms>(0600));
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), server.user(), server.password(), true));
    // A folder and a file share one box; having a folder among them brings the option for what
    // lies inside.
    rw.select({"site", "other.txt"});
    rw.pane().edit_permissions();
    auto *box = rw.w->findChild<PermissionsDialog *>();
    ASSERT_NE(box, nullptr);
    ASSERT_NE(box->inside_check, nullptr);
    EXPECT_EQ(box->inside_check->accessibleName(), "Apply to everything inside");
    EXPECT_EQ(box->files_entry->text(), "644");
    EXPECT_EQ(box->folders_entry->text(), "755");
    // The separate modes stay disabled until the option is ticked.
    EXPECT_FALSE(box->files_entry->isEnabled());
    // The main mode goes to the selected entries themselves, site and other.txt. The two entries
    // below apply only to what lies inside site.
    box->octal_entry->setText("750");
    Q_EMIT box->octal_entry->textEdited("750");
    box->inside_check->setChecked(true);
    box->files_entry->setText("604");
    box->folders_entry->setText("711");
    // Taken after the connect, so that the lines checked later come from the change alone.
    const std::size_t mark = rw.log().size();
    ASSERT_TRUE(rw.act_and_wait([&] { box->buttons->button(QDialogButtonBox::Ok)->click(); },
                                "Remote list refreshed."));
    EXPECT_EQ(mode_on_disk(root / "site"), 0750u);
    EXPECT_EQ(mode_on_disk(root / "other.txt"), 0750u);
    EXPECT_EQ(mode_on_disk(root / "site" / "index.php"), 0604u);
    EXPECT_EQ(mode_on_disk(root / "site" / "css"), 0711u);
    EXPECT_EQ(mode_on_disk(root / "site" / "css" / "a.css"), 0604u);
    // Still the mode set before connecting: the link in site was not followed.
    EXPECT_EQ(mode_on_disk(root / "outside.txt"), 0600u);
    const auto lines = rw.log_since(mark);
    EXPECT_THAT(lines, Contains("Permissions of site/css/a.css set to 604."));
    EXPECT_THAT(lines, Contains("Permissions of site/css set to 711."));
    EXPECT_THAT(lines, Contains("Permissions of site set to 750."));
    EXPECT_THAT(lines, Contains("Permissions of other.txt set to 750."));
    for (const auto &l : lines)
        EXPECT_EQ(l.find("link.txt"), std::string::npos) << l;
    // Working through the subfolders must leave the pane in the folder where it began.
    EXPECT_EQ(rw.w->current_remote()->get(), "/");
    EXPECT_THAT(texts(rw, ListingModel::PermissionsColumn), Contains("rwxr-x---"));
}

using namespace test::steps;
using Script = std::vector<test::ScriptStep>;

// A server without SITE CHMOD is named once, and nothing more is sent.
TEST(ScriptedPermissions, ARefusedSiteChmodIsToldOnce) {
    OwnDataHome data;
    // Neither entry carries a mode or a time; the same listing serves the connect and the refresh
    // after the refusal.
    const std::string listing = "type=file;size=1; a.txt\r\ntype=file;size=1; b.txt\r\n";
    // The steps stand in the order the client must send them. A single SITE CHMOD, for a.txt, is
    // followed directly by the refresh, so b.txt has no step of its own.
    const Script script = {greeting,
                           {"USER bob", "331 Password required."},
                           {"PASS secret", "230 Logged in."},
                           {"PWD", "257 \"/\" is the current directory."},
                           type_a,
                           pasv,
                           {"MLSD", "150 Facts.", test::ScriptAction::send_data, listing, "226 Done."},
                           {"SITE CHMOD 600 a.txt", "502 Command not implemented."},
                           pasv,
                           {"MLSD", "150 Facts.", test::ScriptAction::send_data, listing, "226 Done."}};
    test::ScriptedFtpServer server(script);
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), "bob", "secret", false));
    const std::size_t mark = rw.log().size();
    ASSERT_TRUE(rw.act_and_wait(
        [&] {
            // Calls the pane directly with two files, without the box, so that a second request
            // would be due if the first had not been refused.
            rw.pane().change_permissions({{"a.txt", false}, {"b.txt", false}},
                                         remote::PermissionChange{0600});
        },
        "Remote list refreshed."));
    // ElementsAre pins the whole log: one failure line, none for b.txt, then the refresh.
    EXPECT_THAT(rw.log_since(mark),
                ElementsAre("Could not set the permissions of a.txt: 502 Command not implemented.",
                            "Remote list refreshed."));
    EXPECT_EQ(rw.env.prompts.texts("error"),
              (std::vector<std::string>{"This server does not allow changing permissions."}));
}

}  // namespace
}  // namespace kestrin
