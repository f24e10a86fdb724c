// The pane connection's login as the transfers read it from the main
// window, through the connection bar's buttons: set by a connect with its
// certificate decision, cleared at once by Disconnect and by a new Connect,
// and never written anywhere.
#include "fixtures/ftp_servers.h"
#include "fixtures/skip_unless.h"
#include "fixtures/test_ca.h"
#include "remote/transfer_login.h"
#include "remote/ui/remote_window.h"

#include <QPushButton>
#include <filesystem>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

using test::RemoteWindow;
using ::testing::Contains;
using ::testing::Not;

// Every file the program wrote beside itself (settings, preferences, the
// trusted certificates) without `secret`.
void expect_nowhere_on_disk(const RemoteWindow &rw, const std::string &secret) {
    int files = 0;
    for (const auto &entry : std::filesystem::recursive_directory_iterator(rw.env.tmp.path())) {
        if (!entry.is_regular_file())
            continue;
        ++files;
        EXPECT_THAT(test::read_file(entry.path()), Not(::testing::HasSubstr(secret))) << entry.path();
    }
    EXPECT_GT(files, 0);
}

void click(QPushButton *button) { button->click(); }

TEST(TransferLoginsFlow, ConnectDisconnectAndConnectAgainMoveTheGenerationAtOnce) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::VsftpdServer::unavailable_reason());
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
    test::VsftpdServer vsftpd;
    test::PyftpdServer pyftpd(false);
    test::write_file(vsftpd.root() / "index.html", "<p>hi</p>");
    vsftpd.hand_over_files();
    RemoteWindow rw;
    const auto &logins = *rw.w->transfer_logins();
    ConnectionBar &bar = *rw.w->connection_bar();
    EXPECT_FALSE(logins.current());
    const std::uint64_t start = logins.generation();

    rw.fill("127.0.0.1", std::to_string(vsftpd.port()), vsftpd.user(), vsftpd.password(), true);
    ASSERT_TRUE(rw.act_and_wait([&] { click(bar.connect_button); }, "Remote list refreshed."));
    auto current = logins.current();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->generation, start + 1);
    const remote::ConnectRequest &request = current->login.request;
    EXPECT_EQ(request.host, "127.0.0.1");
    EXPECT_EQ(request.port, vsftpd.port());
    EXPECT_EQ(request.username, vsftpd.user());
    EXPECT_EQ(request.password, vsftpd.password());
    EXPECT_TRUE(request.use_ftps);
    EXPECT_EQ(current->login.trusted_fingerprint, "");  // the system verified it
    EXPECT_EQ(current->login.options.timeout, rw.w->ftp_options().timeout);
    // A transfer connection logs in with it beside the pane's.
    auto transfer = remote::open_transfer_connection(current->login);
    EXPECT_THAT(transfer->nlst(), Contains("index.html"));
    transfer->quit();
    expect_nowhere_on_disk(rw, vsftpd.password());
    for (const auto &line : rw.log())
        EXPECT_THAT(line, Not(::testing::HasSubstr(vsftpd.password())));

    // Disconnect: cleared before the window waits for anything.
    click(bar.disconnect_button);
    EXPECT_FALSE(logins.current());
    EXPECT_EQ(logins.generation(), start + 2);
    ASSERT_TRUE(rw.spin_until([&] { return rw.count("Disconnected.") == 1; }));

    // Connect to another server: its login, a new generation.
    rw.fill("127.0.0.1", std::to_string(pyftpd.port()), pyftpd.user(), pyftpd.password(), false);
    ASSERT_TRUE(rw.act_and_wait([&] { click(bar.connect_button); }, "Remote list refreshed."));
    current = logins.current();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->generation, start + 3);
    EXPECT_EQ(current->login.request.port, pyftpd.port());
    EXPECT_EQ(current->login.request.password, pyftpd.password());
    EXPECT_FALSE(current->login.request.use_ftps);

    // Connect while connected: the old login is gone at the click, before
    // the worker ends the old connection.
    rw.fill("127.0.0.1", std::to_string(vsftpd.port()), vsftpd.user(), vsftpd.password(), true);
    click(bar.connect_button);
    EXPECT_FALSE(logins.current());
    EXPECT_EQ(logins.generation(), start + 4);
    ASSERT_TRUE(rw.spin_until([&] { return rw.count("Remote list refreshed.") == 3; }));
    current = logins.current();
    ASSERT_TRUE(current);
    EXPECT_EQ(current->generation, start + 4);
    EXPECT_EQ(current->login.request.port, vsftpd.port());
    expect_nowhere_on_disk(rw, pyftpd.password());
    expect_nowhere_on_disk(rw, vsftpd.password());

    // A Connect refused by its fields starts nothing and ends nothing: the
    // connection and its login stay.
    bar.port_entry->setText(QStringLiteral("abc"));
    click(bar.connect_button);
    EXPECT_TRUE(rw.w->ftp()->connected());
    ASSERT_TRUE(logins.current());
    EXPECT_EQ(logins.generation(), start + 4);
}

TEST(TransferLoginsFlow, AFailedConnectLeavesNoLogin) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
    test::PyftpdServer server(false);
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), server.user(), server.password(), false));
    ASSERT_TRUE(rw.w->transfer_logins()->current());
    rw.fill("127.0.0.1", std::to_string(server.port()), server.user(), "wrong", false);
    click(rw.w->connection_bar()->connect_button);
    EXPECT_THAT(rw.wait_for_line_starting("Connection failed: "), ::testing::HasSubstr("530"));
    EXPECT_FALSE(rw.w->transfer_logins()->current());
}

// The decision the pane's connect made: the fingerprint the user trusted
// (answered now or stored before), or empty once the system verifies the
// certificate the server shows; a transfer connection never asks.
TEST(TransferLoginsFlow, TheCertificateDecisionIsThePanesConnects) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::VsftpdServer::unavailable_reason());
    test::VsftpdServer server("selfsigned");
    test::write_file(server.root() / "index.html", "<p>hi</p>");
    server.hand_over_files();
    RemoteWindow rw;
    auto &prompts = rw.env.prompts;
    const auto &logins = *rw.w->transfer_logins();
    ConnectionBar &bar = *rw.w->connection_bar();
    const std::string selfsigned = test::pem_fingerprint(test::test_ca_dir() / "selfsigned.pem");
    rw.fill("127.0.0.1", std::to_string(server.port()), server.user(), server.password(), true);

    struct Step {
        const char *what;
        const char *certificate;  // what the server shows
        bool asked;               // the question comes (and is answered Trust)
        std::string trusted;      // the decision the login holds
    } steps[] = {
        {"trusted now", "selfsigned", true, selfsigned},
        {"the stored trust", "selfsigned", false, selfsigned},
        {"verified by the system", "server", false, ""},
    };
    for (const Step &s : steps) {
        SCOPED_TRACE(s.what);
        if (std::string(s.certificate) != "selfsigned") {
            click(bar.disconnect_button);
            server.show_certificate(s.certificate);
        }
        const std::size_t boxes = prompts.shown.size();
        if (s.asked)
            prompts.choice_answers.push_back(true);
        ASSERT_TRUE(rw.act_and_wait([&] { click(bar.connect_button); }, "Remote list refreshed."));
        EXPECT_EQ(prompts.shown.size(), boxes + (s.asked ? 1 : 0));
        const auto current = logins.current();
        ASSERT_TRUE(current);
        EXPECT_EQ(current->login.trusted_fingerprint, s.trusted);
        // The store and the question stay the pane's.
        EXPECT_TRUE(current->login.options.certificate_trust.store_file.empty());
        EXPECT_FALSE(current->login.options.certificate_trust.decide);
        auto transfer = remote::open_transfer_connection(current->login);
        EXPECT_THAT(transfer->nlst(), Contains("index.html"));
        transfer->quit();
        EXPECT_EQ(prompts.shown.size(), boxes + (s.asked ? 1 : 0));
    }
    expect_nowhere_on_disk(rw, server.password());
}

}  // namespace
}  // namespace kestrin
