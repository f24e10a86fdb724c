// The connection's state line, Reconnect after a lost connection, and the
// remote folder remembered per account (or per host, port and user), on the
// main window against real servers.
#include "fixtures/ftp_servers.h"
#include "fixtures/skip_unless.h"
#include "fixtures/test_ca.h"
#include "remote/ui/remote_window.h"

#include <QComboBox>
#include <QPushButton>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

using test::RemoteWindow;
using ::testing::Contains;
using ::testing::MatchesRegex;
using ::testing::StartsWith;

std::string state_of(RemoteWindow &rw) {
    QLabel *line = rw.w->connection_bar()->state_line;
    // The description follows the text at every change.
    EXPECT_EQ(line->accessibleDescription(), line->text());
    return line->text().toStdString();
}

::testing::AssertionResult go_to(RemoteWindow &rw, const std::string &path) {
    rw.pane().path_entry->setText(QString::fromStdString(path));
    return rw.act_and_wait([&] { rw.pane().goto_remote_path(); }, "Remote list refreshed.");
}

struct StateCase {
    const char *name;
    bool vsftpd;
    const char *connected;  // a pattern of the line once connected
};

class ConnectionStateLine : public ::testing::TestWithParam<StateCase> {};

TEST_P(ConnectionStateLine, FollowsConnectAndDisconnect) {
    const StateCase c = GetParam();
    KESTRIN_SKIP_UNLESS_AVAILABLE(c.vsftpd ? test::VsftpdServer::unavailable_reason()
                                           : test::PyftpdServer::unavailable_reason());
    test::trust_test_ca();
    std::unique_ptr<test::FtpTestServer> server;
    if (c.vsftpd)
        server = std::make_unique<test::VsftpdServer>();
    else
        server = std::make_unique<test::PyftpdServer>(false);
    RemoteWindow rw;
    EXPECT_EQ(rw.w->connection_bar()->state_line->accessibleName().toStdString(), "Connection state");
    EXPECT_EQ(state_of(rw), "Not connected");
    EXPECT_FALSE(rw.pane().reconnect_button->isVisibleTo(rw.w.get()));
    const std::string port = std::to_string(server->port());
    rw.fill("127.0.0.1", port, server->user(), server->password(), c.vsftpd);
    rw.w->connect();
    // Set at once, on the UI thread, before the worker is done.
    EXPECT_EQ(state_of(rw), "Connecting to 127.0.0.1:" + port + "...");
    ASSERT_TRUE(rw.spin_until([&] { return rw.count("Remote list refreshed.") == 1; }));
    EXPECT_THAT(state_of(rw), MatchesRegex(std::string("Connected to 127\\.0\\.0\\.1 as ") + server->user() +
                                           " " + c.connected));
    ASSERT_TRUE(
        rw.act_and_wait([&] { rw.w->connection_bar()->disconnect_button->click(); }, "Disconnected."));
    EXPECT_EQ(state_of(rw), "Not connected");

    // A failed connect ends as not connected too.
    rw.fill("127.0.0.1", port, server->user(), "wrong", c.vsftpd);
    rw.env.prompts.shown.clear();
    rw.w->connect();
    EXPECT_THAT(rw.wait_for_line_starting("Connection failed: "), StartsWith("Connection failed: "));
    ASSERT_TRUE(rw.wait_for_boxes(1));
    EXPECT_EQ(state_of(rw), "Not connected");
}

INSTANTIATE_TEST_SUITE_P(Servers, ConnectionStateLine,
                         testing::Values(StateCase{"pyftpd_plain", false, "\\(plain FTP\\)"},
                                         StateCase{"vsftpd_ftps", true, "\\(FTPS, TLS 1\\.[23]\\)"}),
                         [](const auto &info) { return std::string(info.param.name); });

// The network drops under an idle session: the next command finds the
// connection gone; Reconnect connects with the fields as they are and returns
// to the folder the user was in.
TEST(Reconnect, AfterALostConnectionReturnsToTheFolderItWasIn) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
    test::PyftpdServer server(false);
    std::filesystem::create_directories(server.root() / "site" / "css");
    test::write_file(server.root() / "site" / "css" / "main.css", "a{}");
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), server.user(), server.password(), false));
    ASSERT_TRUE(go_to(rw, "/site/css"));
    // The socket goes away under the session, as when the network drops.
    rw.w->ftp()->lease()->close();
    const std::size_t mark = rw.log().size();
    rw.pane().refresh_remote();
    EXPECT_EQ(rw.wait_for_line_starting("Remote refresh failed: ", mark),
              "Remote refresh failed: The connection is closed.");
    ASSERT_TRUE(rw.wait_for_boxes(1));
    EXPECT_EQ(state_of(rw), "Connection lost: The connection is closed.");
    EXPECT_TRUE(rw.pane().reconnect_button->isVisibleTo(rw.w.get()));
    EXPECT_EQ(rw.pane().reconnect_button->accessibleName().toStdString(), "Reconnect");
    EXPECT_FALSE(rw.w->ftp()->connected());

    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().reconnect_button->click(); }, "Remote list refreshed."));
    EXPECT_EQ(rw.path_entry(), "/site/css");
    EXPECT_EQ(rw.w->current_remote()->get(), "/site/css");
    EXPECT_THAT(rw.names(), Contains("main.css"));
    EXPECT_THAT(state_of(rw), StartsWith("Connected to 127.0.0.1 as "));
    EXPECT_FALSE(rw.pane().reconnect_button->isVisibleTo(rw.w.get()));
}

// The folder is kept per saved account (and per host, port and user for
// unsaved fields) across runs; a folder gone since lands in the login folder.
TEST(RememberedFolder, IsKeptPerAccountAcrossRunsAndAVanishedOneLandsInTheLoginFolder) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
    test::PyftpdServer server(false);
    std::filesystem::create_directories(server.root() / "site" / "old");
    std::filesystem::create_directories(server.root() / "other");
    const std::string port = std::to_string(server.port());
    RemoteWindow rw;
    rw.env.write_settings(R"({"last_account": "Site", "accounts": {"Site": {"host": "127.0.0.1", "port": ")" +
                          port + R"(", "username": ")" + server.user() + R"(", "use_ftps": false}}})");
    rw.w = rw.env.make_window();
    rw.w->connection_bar()->pass_entry->setText(QString::fromStdString(server.password()));
    ASSERT_TRUE(rw.act_and_wait([&] { rw.w->connect(); }, "Remote list refreshed."));
    ASSERT_TRUE(go_to(rw, "/site/old"));
    ASSERT_TRUE(rw.act_and_wait([&] { rw.w->disconnect(); }, "Disconnected."));

    // The same server as unsaved fields (another account name) is a key of
    // its own: the login folder, then a folder of its own.
    rw.w->connection_bar()->account_combo->setEditText("");
    ASSERT_TRUE(rw.act_and_wait([&] { rw.w->connect(); }, "Remote list refreshed."));
    EXPECT_EQ(rw.path_entry(), "/");
    ASSERT_TRUE(go_to(rw, "/other"));
    ASSERT_TRUE(rw.w->close());

    // The next run: the account lands where it was left.
    rw.w = rw.env.make_window();
    rw.w->connection_bar()->account_combo->setEditText("Site");
    rw.w->connection_bar()->pass_entry->setText(QString::fromStdString(server.password()));
    ASSERT_TRUE(rw.act_and_wait([&] { rw.w->connect(); }, "Remote list refreshed."));
    EXPECT_EQ(rw.path_entry(), "/site/old");
    ASSERT_TRUE(rw.act_and_wait([&] { rw.w->disconnect(); }, "Disconnected."));

    std::filesystem::remove(server.root() / "site" / "old");
    const std::size_t mark = rw.log().size();
    ASSERT_TRUE(rw.act_and_wait([&] { rw.w->connect(); }, "Remote list refreshed."));
    EXPECT_THAT(rw.log_since(mark),
                ::testing::ElementsAre("Connecting to 127.0.0.1:" + port + "...", "Connected.",
                                       "The folder /site/old no longer exists; showing the login folder.",
                                       "Remote list refreshed."));
    EXPECT_EQ(rw.path_entry(), "/");
    EXPECT_TRUE(rw.env.prompts.shown.empty());
}

}  // namespace
}  // namespace kestrin
