// The connections the transfers open beside the pane's: they log in as the
// pane did, take its certificate decision without asking, keep a TLS
// session each, and tell a server's login limit from other refusals.
#include "fixtures/ftp_servers.h"
#include "fixtures/scripted_ftp_server.h"
#include "fixtures/skip_unless.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_ca.h"
#include "remote/ftp_connect.h"
#include "remote/ftp_error.h"
#include "remote/server_features.h"
#include "remote/transfer_login.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <functional>
#include <memory>
#include <sstream>
#include <thread>

using namespace kestrin::remote;
using namespace kestrin::test;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;

namespace {

TransferLogin login_to(const FtpTestServer &server, bool ftps, const std::string &trusted = {}) {
    TransferLogin login;
    login.request = {"127.0.0.1", static_cast<std::uint16_t>(server.port()), server.user(), server.password(),
                     ftps};
    login.trusted_fingerprint = trusted;
    login.options.timeout = std::chrono::seconds(20);
    return login;
}

// What open_transfer_connection threw: "ok", or the kind and the text.
std::string outcome(const TransferLogin &login) {
    try {
        open_transfer_connection(login)->quit();
        return "ok";
    } catch (const NoMoreLogins &e) {
        return std::string("no more logins: ") + e.what();
    } catch (const std::exception &e) {
        return std::string("failed: ") + e.what();
    }
}

// Only the command a refusal answers makes it a login limit.
TEST(TransferLoginRefusals, OnlyA421GreetingOrA530ToPassIsALoginLimit) {
    using namespace steps;
    struct Case {
        const char *name;
        std::vector<ScriptStep> script;
        const char *outcome;
    } cases[] = {
        {"421 greeting", {{"", "421 Too many connections (2) from this IP"}},
         "no more logins: 421 Too many connections (2) from this IP"},
        {"530 to PASS",
         {greeting, {"USER bob", "331 Password required."}, {"PASS secret", "530 Sorry, the maximum number."}},
         "no more logins: 530 Sorry, the maximum number."},
        {"530 to USER", {greeting, {"USER bob", "530 Not allowed."}}, "failed: 530 Not allowed."},
        {"421 to PASS",
         {greeting, {"USER bob", "331 Password required."}, {"PASS secret", "421 Timeout."}},
         "failed: 421 Timeout."},
        {"530 to ACCT",
         {greeting,
          {"USER bob", "331 Password required."},
          {"PASS secret", "332 Account needed."},
          {"ACCT ", "530 No account."}},
         "failed: 530 No account."},
        {"other greeting", {{"", "500 Go away."}}, "failed: 500 Go away."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(c.script);
        TransferLogin login;
        login.request = {"127.0.0.1", static_cast<std::uint16_t>(server.port()), "bob", "secret", false};
        std::vector<std::string> trace;
        login.options.trace = [&](const std::string &line) { trace.push_back(line); };
        EXPECT_EQ(outcome(login), c.outcome);
        // The pane's trace still sees the exchange, the password masked.
        EXPECT_THAT(trace, Not(IsEmpty()));
        for (const auto &line : trace)
            EXPECT_THAT(line, Not(HasSubstr("secret")));
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

// Disconnect breaks a login in progress off: here a server that never
// sends its greeting, within a time-out far longer than the test.
TEST(TransferLoginRefusals, ALoginInProgressIsBrokenOffThroughTheOpeningHook) {
    ScriptedFtpServer server({{"", "", ScriptAction::stall}});
    TransferLogin login;
    login.request = {"127.0.0.1", static_cast<std::uint16_t>(server.port()), "bob", "secret", false};
    login.options.timeout = std::chrono::minutes(5);
    std::shared_ptr<FtpConnection> seen;
    std::thread disconnect;
    try {
        open_interruptible_transfer_connection(login, [&](const std::shared_ptr<FtpConnection> &c) {
            seen = c;
            disconnect = std::thread([c] { c->interrupt(); });
        });
        ADD_FAILURE() << "the login went through";
    } catch (const NoMoreLogins &e) {
        ADD_FAILURE() << "a break-off taken for a login limit: " << e.what();
    } catch (const FtpError &e) {
        EXPECT_EQ(e.kind(), FtpErrorKind::stopped) << e.what();
    }
    disconnect.join();
    ASSERT_TRUE(seen);
    EXPECT_FALSE(seen->is_open());
}

// Each server that limits logins from one address, limited to 2: the pane
// and one transfer connection log in, the next is refused with the
// server's own reply; the two logged in still work side by side.
struct LimitCase {
    const char *name;
    std::function<std::string()> unavailable;
    std::function<std::unique_ptr<FtpTestServer>()> start;
    bool ftps;
    const char *refusal;  // the start of the server's reply
};

void PrintTo(const LimitCase &c, std::ostream *os) { *os << c.name; }

class TransferLoginLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TransferLoginLimit, TheLoginPastTheLimitIsRefusedAsNoMoreLogins) {
    const LimitCase &c = GetParam();
    KESTRIN_SKIP_UNLESS_AVAILABLE(c.unavailable());
    std::unique_ptr<FtpTestServer> server = c.start();
    write_file(server->root() / "index.html", "<p>hi</p>");
    server->hand_over_files();
    const TransferLogin login = login_to(*server, c.ftps);

    auto pane = FtpSession::create();
    connect(*pane, login.request, login.options);
    std::shared_ptr<FtpConnection> transfer = open_transfer_connection(login);
    try {
        open_transfer_connection(login);
        ADD_FAILURE() << "a third login was accepted";
    } catch (const NoMoreLogins &e) {
        EXPECT_THAT(e.what(), StartsWith(c.refusal));
    }
    EXPECT_THAT(transfer->nlst(), Contains("index.html"));
    EXPECT_THAT(pane->lease()->nlst(), Contains("index.html"));
    transfer->quit();
    disconnect(*pane);
}

const LimitCase limit_cases[] = {
    {"vsftpd_max_per_ip", VsftpdServer::unavailable_reason,
     [] { return std::make_unique<VsftpdServer>("server", LoginLimit{2}); }, true, "421 "},
    {"pure_ftpd_per_ip", PureFtpdServer::unavailable_reason,
     [] { return std::make_unique<PureFtpdServer>(200000, LoginLimit{2}); }, false, "421 "},
    {"proftpd_max_clients_per_host", ProftpdServer::unavailable_reason,
     [] { return std::make_unique<ProftpdServer>(false, LoginLimit{2}); }, false, "530 "},
    {"proftpd_tls_max_clients_per_host", ProftpdServer::unavailable_reason,
     [] { return std::make_unique<ProftpdServer>(true, LoginLimit{2}); }, true, "530 "},
};

INSTANTIATE_TEST_SUITE_P(Servers, TransferLoginLimit, ::testing::ValuesIn(limit_cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Servers that require a data connection to resume its own control
// connection's TLS session (vsftpd's require_ssl_reuse, ProFTPD's default):
// the pane and two transfer connections move data in turns.
class TransferLoginSessions : public ::testing::TestWithParam<LimitCase> {};

TEST_P(TransferLoginSessions, EachConnectionResumesItsOwnSession) {
    const LimitCase &c = GetParam();
    KESTRIN_SKIP_UNLESS_AVAILABLE(c.unavailable());
    std::unique_ptr<FtpTestServer> server = c.start();
    const TransferLogin login = login_to(*server, true);
    auto pane = FtpSession::create();
    connect(*pane, login.request, login.options);
    std::shared_ptr<FtpConnection> first = open_transfer_connection(login);
    std::shared_ptr<FtpConnection> second = open_transfer_connection(login);
    for (int round = 0; round < 3; ++round) {
        const std::string name = "f" + std::to_string(round) + ".bin";
        const std::string content(100000 + round, static_cast<char>('a' + round));
        std::istringstream source(content);
        first->stor(name, source);
        std::string back;
        second->retr(name, [&](std::string_view block) { back.append(block); });
        EXPECT_EQ(back, content);
        EXPECT_THAT(pane->lease()->nlst(), Contains(name));
    }
    first->quit();
    second->quit();
    disconnect(*pane);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TransferLoginSessions,
    ::testing::Values(LimitCase{"vsftpd", VsftpdServer::unavailable_reason,
                                [] { return std::make_unique<VsftpdServer>(); }, true, ""},
                      LimitCase{"proftpd_tls", ProftpdServer::unavailable_reason,
                                [] { return std::make_unique<ProftpdServer>(true); }, true, ""}),
    [](const auto &info) { return std::string(info.param.name); });

// A transfer connection asks FEAT once after its login and, where MLST
// offers the permission bits unselected (pyftpdlib), selects them: its
// listings carry modes on every server with MLSD, and it knows which
// servers resume and set times.
struct FeatureCase {
    const char *name;
    std::function<std::string()> unavailable;
    std::function<std::unique_ptr<FtpTestServer>()> start;
    bool ftps;
    bool mlsd;
    bool mfmt;
};

void PrintTo(const FeatureCase &c, std::ostream *os) { *os << c.name; }

class TransferFeatures : public ::testing::TestWithParam<FeatureCase> {};

TEST_P(TransferFeatures, AreAskedOnceAndSelectTheModeFact) {
    const FeatureCase &c = GetParam();
    KESTRIN_SKIP_UNLESS_AVAILABLE(c.unavailable());
    std::unique_ptr<FtpTestServer> server = c.start();
    write_file(server->root() / "index.html", "<p>hi</p>");
    server->hand_over_files();
    std::shared_ptr<FtpConnection> transfer = open_transfer_connection(login_to(*server, c.ftps));
    const ServerFeatures &features = transfer->features();
    EXPECT_TRUE(features.asked);
    EXPECT_TRUE(features.rest_stream);
    EXPECT_TRUE(features.size);
    EXPECT_EQ(features.mfmt, c.mfmt);
    if (c.mlsd) {
        const std::vector<std::string> lines = transfer->mlsd();
        std::string line;
        for (const auto &l : lines)
            if (l.ends_with("; index.html"))
                line = l;
        EXPECT_THAT(line, HasSubstr("mode=")) << line;
    }
    transfer->quit();
}

INSTANTIATE_TEST_SUITE_P(
    Servers, TransferFeatures,
    ::testing::Values(FeatureCase{"vsftpd", VsftpdServer::unavailable_reason,
                                  [] { return std::make_unique<VsftpdServer>(); }, true, false, false},
                      FeatureCase{"pyftpdlib", PyftpdServer::unavailable_reason,
                                  [] { return std::make_unique<PyftpdServer>(false); }, false, true, true},
                      FeatureCase{"pure_ftpd", PureFtpdServer::unavailable_reason,
                                  [] { return std::make_unique<PureFtpdServer>(); }, false, true, true},
                      FeatureCase{"proftpd_tls", ProftpdServer::unavailable_reason,
                                  [] { return std::make_unique<ProftpdServer>(true); }, true, true, true}),
    [](const auto &info) { return std::string(info.param.name); });

// vsftpd keeps the listener of a port asked for ahead across the commands
// that finish an upload (its time, its mode, its rename): the next upload
// takes that port and no PASV of its own.
TEST(PassiveAhead, APortAskedAheadServesTheNextUploadAcrossTheFinishingCommands) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(VsftpdServer::unavailable_reason());
    VsftpdServer server;
    TransferLogin login = login_to(server, true);
    std::mutex mutex;
    std::vector<std::string> sent;
    login.options.trace = [&](const std::string &line) {
        std::lock_guard lock(mutex);
        if (line.rfind("> ", 0) == 0)
            sent.push_back(line.substr(2));
    };
    std::shared_ptr<FtpConnection> ftp = open_transfer_connection(login);
    std::istringstream first("first");
    ftp->stor(".a.kestrin-00000000.txt", first);
    const auto replies = ftp->exchange_together({"MDTM 20260101120000 .a.kestrin-00000000.txt",
                                                 "SITE CHMOD 640 .a.kestrin-00000000.txt",
                                                 "RNFR .a.kestrin-00000000.txt", "RNTO a.txt"});
    ASSERT_EQ(replies.size(), 4u);
    EXPECT_EQ(replies[3].code, 250);
    std::istringstream second("second");
    ftp->stor("b.txt", second);
    ftp->quit();
    std::lock_guard lock(mutex);
    EXPECT_EQ(std::count(sent.begin(), sent.end(), "PASV"), 3) << testing::PrintToString(sent);
    EXPECT_EQ(read_file(server.root() / "a.txt"), "first");
    EXPECT_EQ(read_file(server.root() / "b.txt"), "second");
}

TEST(ServerFeatures, ReadFromTheFeatReply) {
    const ServerFeatures f = features_from_reply("211-Features:\n mdtm\n Rest Stream\n SIZE\n"
                                                 " MLST type*;perm*;size*;modify*;unique*;unix.mode;unix.uid;\n"
                                                 " UTF8\n211 End");
    EXPECT_TRUE(f.asked);
    EXPECT_TRUE(f.mdtm);
    EXPECT_TRUE(f.rest_stream);
    EXPECT_TRUE(f.size);
    EXPECT_FALSE(f.mfmt);
    ASSERT_NE(f.fact("UNIX.mode"), nullptr);
    EXPECT_FALSE(f.fact("unix.MODE")->selected);
    EXPECT_EQ(mlst_options_for(f), "OPTS MLST type;perm;size;modify;unique;unix.mode;");
    // Selected already, or not offered: nothing to ask.
    EXPECT_EQ(mlst_options_for(features_from_reply("211-Features:\n MLST type*;UNIX.mode*;\n211 End")),
              std::nullopt);
    EXPECT_EQ(mlst_options_for(features_from_reply("211-Features:\n MLST type*;size*;\n211 End")), std::nullopt);
    EXPECT_FALSE(features_from_reply("211 No features.").rest_stream);
}

// The pane's certificate decision, and nothing else: a certificate the
// system verifies, or exactly the one the user trusted. The pane's own
// question, store and log are never used.
TEST(TransferLoginCertificates, TakeThePanesDecisionWithoutAsking) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(VsftpdServer::unavailable_reason());
    const std::string selfsigned = pem_fingerprint(test_ca_dir() / "selfsigned.pem");
    const std::string untrusted = pem_fingerprint(test_ca_dir() / "untrusted.pem");
    struct Case {
        const char *certificate;
        std::string trusted;
        const char *outcome;
    } cases[] = {
        {"server", "", "ok"},
        // One the system verifies passes whatever the user trusted.
        {"server", selfsigned, "ok"},
        {"selfsigned", selfsigned, "ok"},
        {"selfsigned", "", "failed: certificate verify failed: self-signed certificate"},
        {"selfsigned", untrusted, "failed: certificate verify failed: self-signed certificate"},
        {"untrusted", selfsigned, "failed: certificate verify failed: unable to get local issuer certificate"},
    };
    std::unique_ptr<VsftpdServer> server;
    std::string showing;
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.certificate) + " trusting " + (c.trusted.empty() ? "none" : c.trusted));
        if (!server)
            server = std::make_unique<VsftpdServer>(c.certificate);
        else if (showing != c.certificate)
            server->show_certificate(c.certificate);
        showing = c.certificate;
        TempDir config;
        TransferLogin login = login_to(*server, true, c.trusted);
        // What the pane's connect had: a question, a store that trusts this
        // very certificate, a log. None of them may be used here.
        int questions = 0;
        std::vector<std::string> log;
        login.options.certificate_trust.decide = [&](const CertificateProblem &) { return ++questions > 0; };
        login.options.certificate_trust.log = [&](const std::string &line) { log.push_back(line); };
        login.options.certificate_trust.store_file = config.path() / TRUSTED_CERTIFICATES_FILE;
        const std::string shown = pem_fingerprint(test_ca_dir() / (std::string(c.certificate) + ".pem"));
        TrustedCertificates(login.options.certificate_trust.store_file)
            .trust("127.0.0.1", static_cast<std::uint16_t>(server->port()), shown);
        const std::string stored = read_file(login.options.certificate_trust.store_file);

        if (std::string(c.outcome) == "ok") {
            // Its data connections hold to the decision too.
            std::shared_ptr<FtpConnection> ftp = open_transfer_connection(login);
            const std::string content(70000, 'x');
            std::istringstream source(content);
            ftp->stor("up.bin", source);
            std::string back;
            ftp->retr("up.bin", [&](std::string_view block) { back.append(block); });
            EXPECT_EQ(back, content);
            ftp->quit();
        } else {
            EXPECT_EQ(outcome(login), c.outcome);
        }
        EXPECT_EQ(questions, 0);
        EXPECT_THAT(log, IsEmpty());
        EXPECT_EQ(read_file(login.options.certificate_trust.store_file), stored);
    }
}

// A connect overtaken by Disconnect or a newer Connect sets nothing.
TEST(TransferLogins, ASetForAGenerationThatMovedOnIsRefused) {
    TransferLogins logins;
    TransferLogin login;
    login.request.host = "a.example";
    const std::uint64_t first = logins.generation();
    EXPECT_TRUE(logins.set_for(first, login));
    ASSERT_TRUE(logins.current());
    EXPECT_EQ(logins.current()->generation, first);
    logins.clear();
    EXPECT_FALSE(logins.current());
    EXPECT_EQ(logins.generation(), first + 1);
    EXPECT_FALSE(logins.set_for(first, login));
    EXPECT_FALSE(logins.current());
    login.request.host = "b.example";
    EXPECT_TRUE(logins.set_for(first + 1, login));
    EXPECT_EQ(logins.current()->login.request.host, "b.example");
}

}  // namespace
