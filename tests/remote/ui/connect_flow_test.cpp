// Connect and Disconnect from the main window: the checks of the connection
// bar, the connect worker's log lines and boxes against real servers
// (pyftpdlib plain and FTPS, vsftpd FTPS), the exact wire against a scripted
// server, and Disconnect breaking off a running operation.
#include "fixtures/ftp_servers.h"
#include "fixtures/process.h"
#include "fixtures/scripted_ftp_server.h"
#include "fixtures/skip_unless.h"
#include "fixtures/test_ca.h"
#include "core/ui/ui_poster.h"
#include "remote/ui/certificate_question.h"
#include "remote/ui/remote_window.h"

#include <QPushButton>
#include <cstdlib>
#include <future>
#include <gmock/gmock.h>
#include <thread>

namespace kestrin {
namespace {

using test::RemoteWindow;
using test::ScriptAction;
using test::ScriptedFtpServer;
using test::ScriptStep;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::StartsWith;
using Script = std::vector<ScriptStep>;

using namespace test::steps;

// A plain login as bob, the connect's PWD, then the posted refresh of an
// empty "/" (which knows the folder from that PWD), followed by `rest`.
Script connected_then(const Script &rest) {
    // The login is fixed, so a test using this script must connect as bob with the password
    // secret. The listing opens its data connection with PASV before MLSD, and 226 ends the
    // transfer. No second PWD and no CWD is scripted, so a refresh that sent one would differ from
    // the expected wire.
    Script s = {greeting,
                {"USER bob", "331 Password required."},
                {"PASS secret", "230 Logged in."},
                {"PWD", "257 \"/\" is the current directory."},
                type_a,
                pasv,
                {"MLSD", "150 Facts.", ScriptAction::send_data, "", "226 Done."}};
    // The extra steps go behind the refresh. Tests then wait for expected().size() commands to
    // know that the server has received the last of them.
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

std::string port_of(const ScriptedFtpServer &s) { return std::to_string(s.port()); }

// The checks run in a fixed order: is the port a number, is it from 1 to 65535, are host and user
// given. "12x" fails the first, while "-5" parses as a number and fails the second. A blank port
// passes both, so that row is refused for its user.
TEST(ConnectFields, AreCheckedInOrderOnTheUiThreadWithoutAWorker) {
    struct Case {
        const char *host, *port, *user, *box;
    } cases[] = {
        {"", "abc", "", "Port must be a number."},  // the port first
        {"h", "12x", "u", "Port must be a number."},
        {"h", "-5", "u", "Port must be between 1 and 65535."},
        {"h", "0", "u", "Port must be between 1 and 65535."},
        {"h", "65536", "u", "Port must be between 1 and 65535."},
        {"  ", "21", "u", "Host and username are required."},
        {"h", "", " ", "Host and username are required."},
    };
    // A new window for each row keeps the box count at exactly one, with nothing left over from
    // the row before.
    for (const Case &c : cases) {
        SCOPED_TRACE(std::string(c.host) + "|" + c.port + "|" + c.user);
        RemoteWindow rw;
        rw.fill(c.host, c.port, c.user, "pw", false);
        const auto before = rw.log();
        rw.w->connection_bar()->connect_button->click();
        // Checked straight after the click, with no events processed in between: the box must come
        // from the click itself and not from something a worker posted.
        ASSERT_EQ(rw.env.prompts.shown.size(), 1u);
        EXPECT_EQ(rw.env.prompts.shown[0].kind, "error");
        EXPECT_EQ(rw.env.prompts.shown[0].title, "Kestrin");
        EXPECT_EQ(rw.env.prompts.shown[0].text, c.box);
        // The condition is never true, so this simply runs the event loop for 50 ms. A worker
        // started by mistake would get its "Connecting to" line into the log in that time.
        rw.spin_until([] { return false; }, std::chrono::milliseconds(50));
        EXPECT_EQ(rw.log(), before);
    }
}

// One connect against each real server a user would meet.
struct ServerCase {
    // Becomes the last part of the test's name, where GoogleTest allows only letters, digits and
    // underscores.
    const char *name;
    bool vsftpd;
    // Sets the FTPS choice in the connection bar for each server, and for pyftpdlib also the kind
    // of server started.
    bool ftps;
};

class ConnectToRealServer : public ::testing::TestWithParam<ServerCase> {};

TEST_P(ConnectToRealServer, LogsConnectsListsAndSavesWithoutThePassword) {
    const ServerCase c = GetParam();
    KESTRIN_SKIP_UNLESS_AVAILABLE(c.vsftpd ? test::VsftpdServer::unavailable_reason()
                                           : test::PyftpdServer::unavailable_reason());
    std::unique_ptr<test::FtpTestServer> server;
    if (c.vsftpd)
        server = std::make_unique<test::VsftpdServer>();
    else
        server = std::make_unique<test::PyftpdServer>(c.ftps);
    std::filesystem::create_directories(server->root() / "site");
    test::write_file(server->root() / "index.html", "<p>hi</p>");
    server->hand_over_files();

    RemoteWindow rw;
    // A leftover entry from an earlier connection; the empty history checked below shows that
    // connecting clears it.
    rw.w->remote_history()->set({"/stale"});
    const std::string port = std::to_string(server->port());
    // Remembers the length of the log, so that log_since(mark) gives just the lines this connect
    // adds.
    const std::size_t mark = rw.log().size();
    // Leading zeros and spaces: the log shows the parsed number.
    ASSERT_TRUE(rw.connect(" 0" + port + " ", server->user(), server->password(), c.ftps));
    EXPECT_THAT(rw.log_since(mark), ElementsAre("Connecting to 127.0.0.1:" + port + "...", "Connected.",
                                                "Remote list refreshed."));
    EXPECT_TRUE(rw.w->ftp()->connected());
    EXPECT_EQ(rw.path_entry(), "/");
    EXPECT_EQ(rw.w->current_remote()->get(), "/");
    EXPECT_THAT(rw.w->remote_history()->get(), IsEmpty());
    // The folder comes before the file although "index.html" sorts before "site", so this also
    // checks that folders are listed first.
    EXPECT_THAT(rw.names(), ElementsAre("site", "index.html"));
    EXPECT_TRUE(rw.env.prompts.shown.empty());

    // The connect has saved host and user by now. The password is searched for in the whole
    // settings file and then in each log line, in case a message quotes it.
    const std::string settings = rw.env.settings_file_text();
    EXPECT_THAT(settings, HasSubstr("\"host\": \"127.0.0.1\""));
    EXPECT_THAT(settings, HasSubstr(server->user()));
    EXPECT_THAT(settings, Not(HasSubstr(server->password())));
    for (const auto &line : rw.log())
        EXPECT_THAT(line, Not(HasSubstr(server->password())));

    // Disconnect is clicked only after the checks above, since they need the open connection and
    // its rows.
    ASSERT_TRUE(
        rw.act_and_wait([&] { rw.w->connection_bar()->disconnect_button->click(); }, "Disconnected."));
    EXPECT_FALSE(rw.w->ftp()->connected());
}

// The lambda names each instance after its server, so a failure reads as pyftpd_plain and not as a
// bare index.
INSTANTIATE_TEST_SUITE_P(Servers, ConnectToRealServer,
                         testing::Values(ServerCase{"pyftpd_plain", false, false},
                                         ServerCase{"pyftpd_ftps", false, true},
                                         ServerCase{"vsftpd_ftps", true, true}),
                         [](const auto &info) { return std::string(info.param.name); });

// Three ways to fail: no server on the port, a login refused with 530, and a certificate from an
// authority that is not trusted. The last goes through the certificate question and has its own
// branch, because its log line and boxes differ.
TEST(ConnectFailure, IsLoggedAndShownAndLeavesTheWindowDisconnected) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
    test::PyftpdServer tls_server(true);
    struct Case {
        const char *name;
        std::string port, password;
        bool ftps;
        const char *trusted_ca;  // nullptr: the test CA
        const char *reason;      // part of {e}
    } cases[] = {
        {"refused", std::to_string(test::free_port()), "x", false, nullptr, "refused"},
        {"wrong password", std::to_string(tls_server.port()), "wrong", true, nullptr, "530"},
        {"untrusted certificate", std::to_string(tls_server.port()), tls_server.password(), true,
         "rogue-ca.pem", "certificate verify failed"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The trusted authority is set through the environment of the whole process, so each round
        // starts again from the test CA and does not inherit the rogue one.
        test::trust_test_ca();
        // OpenSSL takes its default CA file from SSL_CERT_FILE. Pointing it at another authority
        // makes the server's unchanged certificate unverifiable; the final 1 replaces the value
        // already set.
        if (c.trusted_ca)
            setenv("SSL_CERT_FILE", (test::test_ca_dir() / c.trusted_ca).c_str(), 1);
        RemoteWindow rw;
        // An unknown issuer may be trusted; Cancel ends the connect with a
        // line of its own and no box after the question.
        if (c.trusted_ca) {
            // Queued before the connect, because the question comes up while the connect is
            // running.
            rw.env.prompts.choice_answers.push_back(false);
            rw.fill("127.0.0.1", c.port, tls_server.user(), c.password, c.ftps);
            ASSERT_TRUE(rw.act_and_wait([&] { rw.w->connect(); },
                                        "Connection cancelled: the certificate was not trusted."));
            // Waits up to 200 ms for a second box that must not come. Without the wait, a box
            // posted a little later would go unnoticed.
            rw.spin_until([&] { return rw.env.prompts.shown.size() > 1; }, std::chrono::milliseconds(200));
            ASSERT_EQ(rw.env.prompts.shown.size(), 1u);
            EXPECT_EQ(rw.env.prompts.shown[0].title, "Unknown certificate");
            EXPECT_THAT(rw.log(), Not(Contains(StartsWith("Connection failed: "))));
            EXPECT_EQ(rw.w->connection_bar()->state_line->text().toStdString(), "Not connected");
            EXPECT_FALSE(rw.w->ftp()->connected());
            // The checks below expect a "Connection failed: " line and an error box, neither of
            // which follows a cancelled question.
            continue;
        }
        // The number of boxes expected ahead of the error box, which is also that box's index.
        const std::size_t questions = 0;
        rw.fill("127.0.0.1", c.port, tls_server.user(), c.password, c.ftps);
        rw.w->connect();
        const std::string line = rw.wait_for_line_starting("Connection failed: ");
        ASSERT_THAT(line, HasSubstr(c.reason));
        // The log line and the box arrive separately, so seeing the line does not mean that the
        // box is already there.
        ASSERT_TRUE(rw.wait_for_boxes(questions + 1));
        const auto &box = rw.env.prompts.shown[questions];
        EXPECT_EQ(box.kind, "error");
        EXPECT_EQ(box.title, "Kestrin");
        // The same reason appears in both places: what follows "Connection failed: " in the log
        // stands on a line of its own in the box.
        EXPECT_EQ(box.text, "Connection failed:\n" + line.substr(std::string("Connection failed: ").size()));
        EXPECT_FALSE(rw.w->ftp()->connected());
        EXPECT_THAT(rw.log(), Not(Contains("Connected.")));
    }
    // Restores the test CA for tests that run later in this process, as the last round left the
    // rogue one in place.
    test::trust_test_ca();
}

// A server whose certificate the system rejects, through the connection bar:
// Cancel, then Trust, then a connect that uses the stored trust.
TEST(CertificateTrustFlow, CancelThenTrustThenTheStoredTrust) {
    if (!test::VsftpdServer::unavailable_reason().empty())
        GTEST_SKIP() << test::VsftpdServer::unavailable_reason();
    test::VsftpdServer server("selfsigned");
    test::write_file(server.root() / "index.html", "<p>hi</p>");
    server.hand_over_files();
    // One window serves all four connects, so the boxes add up: one after Cancel, two after Trust,
    // and still two after the connects that need no question.
    RemoteWindow rw;
    auto &prompts = rw.env.prompts;
    const std::string port = std::to_string(server.port());
    // Trust is kept in a file of its own beside the settings. Its absence after Cancel and its
    // contents after Trust are both checked.
    const auto store = rw.env.paths.CONFIG_DIR / "trusted_certificates.json";
    rw.fill("127.0.0.1", port, server.user(), server.password(), true);

    prompts.choice_answers.push_back(false);
    ASSERT_TRUE(rw.act_and_wait([&] { rw.w->connection_bar()->connect_button->click(); },
                                "Connection cancelled: the certificate was not trusted."));
    ASSERT_TRUE(rw.wait_for_boxes(1));
    // A copy and not a reference, since later boxes are added to the same container and may move
    // its elements.
    const test::Shown question = prompts.shown[0];
    EXPECT_EQ(question.kind, "choice");
    EXPECT_EQ(question.title, "Unknown certificate");
    EXPECT_THAT(question.buttons, ElementsAre("Trust this certificate", "Cancel"));
    for (const std::string &part : {"127.0.0.1:" + port, std::string("\u2022 It is self-signed"),
                                   std::string("Subject: CN=localhost\nIssuer: CN=localhost\nValid from: "),
                                   std::string("\nValid until: "), std::string("\nSHA-256 fingerprint: ")})
        EXPECT_THAT(question.text, HasSubstr(part));
    // 21 is the length of "SHA-256 fingerprint: ", so at points to the first hex digit and the
    // text runs up to the end of that line.
    const std::size_t at = question.text.find("SHA-256 fingerprint: ") + 21;
    const std::string fingerprint = question.text.substr(at, question.text.find('\n', at) - at);
    // SHA-256 gives 32 bytes: 64 hex digits and 31 separators make 95 characters. This also
    // catches a fingerprint cut off wrongly above, which would spoil the later comparisons.
    EXPECT_EQ(fingerprint.size(), 95u);
    // The user's Cancel is no failure to be told back: no second box.
    rw.spin_until([&] { return prompts.shown.size() > 1; }, std::chrono::milliseconds(200));
    EXPECT_EQ(prompts.shown.size(), 1u);
    EXPECT_THAT(rw.log(), Not(Contains(StartsWith("Connection failed: "))));
    EXPECT_FALSE(rw.w->ftp()->connected());
    EXPECT_FALSE(std::filesystem::exists(store));

    // The fields are still filled from the first attempt, so a click on Connect repeats it with
    // the other answer.
    prompts.choice_answers.push_back(true);
    ASSERT_TRUE(
        rw.act_and_wait([&] { rw.w->connection_bar()->connect_button->click(); }, "Remote list refreshed."));
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[1].kind, "choice");
    EXPECT_THAT(rw.names(), ElementsAre("index.html"));
    // The store holds the fingerprint in the same written form as the question showed it, so the
    // two texts can be compared directly.
    EXPECT_THAT(test::read_file(store), HasSubstr("\"sha256\": \"" + fingerprint + "\""));
    EXPECT_THAT(rw.env.settings_file_text(), Not(HasSubstr(fingerprint)));

    ASSERT_TRUE(
        rw.act_and_wait([&] { rw.w->connection_bar()->disconnect_button->click(); }, "Disconnected."));
    // Taken after "Disconnected." has been logged, so that line is not among those compared below.
    const std::size_t mark = rw.log().size();
    ASSERT_TRUE(
        rw.act_and_wait([&] { rw.w->connection_bar()->connect_button->click(); }, "Remote list refreshed."));
    EXPECT_THAT(rw.log_since(mark),
                ElementsAre("Connecting to 127.0.0.1:" + port + "...",
                            "Using the certificate you trusted for 127.0.0.1:" + port + " (" + fingerprint + ")",
                            "Connected.", "Remote list refreshed."));
    EXPECT_EQ(prompts.shown.size(), 2u);  // no question, no box

    // The server now shows a certificate the system verifies: the stored
    // trust was not needed, and the log says so before "Connected.".
    ASSERT_TRUE(rw.act_and_wait([&] { rw.w->connection_bar()->disconnect_button->click(); }, "Disconnected."));
    // Same host and port, so the stored trust still applies to this server while the certificate
    // it shows has changed.
    server.show_certificate("server");
    const std::size_t verified = rw.log().size();
    ASSERT_TRUE(
        rw.act_and_wait([&] { rw.w->connection_bar()->connect_button->click(); }, "Remote list refreshed."));
    const auto lines = rw.log_since(verified);
    // Must hold before lines[1] and lines[2] are read. The four are the connecting line, the note
    // about the trust, "Connected." and the refresh.
    ASSERT_EQ(lines.size(), 4u);
    EXPECT_THAT(lines[1],
                StartsWith("The certificate you trusted for 127.0.0.1:" + port +
                           " was not needed: this computer verifies the one the server shows now ("));
    // The note gives the fingerprint of the certificate shown now, so the stored one must not
    // appear in it.
    EXPECT_THAT(lines[1], Not(HasSubstr(fingerprint)));
    EXPECT_EQ(lines[2], "Connected.");
    EXPECT_EQ(prompts.shown.size(), 2u);
}

// The worker's wait for the answer: the answer, the limit, and Disconnect.
TEST(CertificateQuestionWait, EndsWithTheAnswerTheLimitOrABreakOff) {
    // Tests the question without a window. The test's own thread plays the UI thread, so a posted
    // box can open only while this thread processes events; the cases below rely on choosing when
    // that happens.
    test::ScriptedPrompts prompts;
    QObject target;
    auto poster = std::make_shared<UiPoster>(&target);
    remote::CertificateProblem problem;
    problem.host = "example.net";
    problem.port = 21;
    // Runs the event loop while a worker waits for its answer. Blocking on the future instead
    // would keep the box from opening. The 30-second limit turns a hang into a failed check, and
    // done() is asked once more at the end so that a result arriving at the limit still counts.
    const auto run_loop_until = [](const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(30);
        while (!done() && std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents();
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return done();
    };
    const auto ask_on_worker = [&](const std::shared_ptr<CertificateQuestion> &q) {
        // std::launch::async forces a real thread; a deferred call would run ask() on this thread,
        // inside get(). The shared_ptr and the problem are captured by value, so the worker does
        // not depend on the caller's variables. The three outcomes become text: "trust", "cancel"
        // or the message of the exception.
        return std::async(std::launch::async, [q, problem]() -> std::string {
            try {
                return q->ask(problem) ? "trust" : "cancel";
            } catch (const std::exception &e) {
                return e.what();
            }
        });
    };
    const auto ready = [](std::future<std::string> &f) {
        // A wait of zero seconds only asks for the state, so the event loop is not held up.
        return f.wait_for(std::chrono::seconds(0)) == std::future_status::ready;
    };

    prompts.choice_answers = {true};
    auto answered = std::make_shared<CertificateQuestion>(prompts, nullptr, poster);
    auto trust = ask_on_worker(answered);
    ASSERT_TRUE(run_loop_until([&] { return ready(trust); }));
    EXPECT_EQ(trust.get(), "trust");
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_THAT(prompts.shown[0].text, HasSubstr("example.net:21"));

    // Nobody answers: the worker gives up as if Cancel was pressed, and the
    // box, shown late, is not opened at all.
    auto unanswered = std::make_shared<CertificateQuestion>(prompts, nullptr, poster, std::chrono::milliseconds(50));
    auto late = ask_on_worker(unanswered);
    // Waits without processing events, so the posted question cannot open its box and the 50 ms
    // limit is what ends the worker's wait.
    ASSERT_EQ(late.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(late.get(), "cancel");
    // Now the posted question gets its turn. It must notice that the worker has given up, so the
    // count of boxes stays at one.
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.shown.size(), 1u);

    // Disconnect while the question waits, and a question asked after it.
    auto broken = std::make_shared<CertificateQuestion>(prompts, nullptr, poster);
    auto waiting = ask_on_worker(broken);
    // The time-out is the wanted result: after 100 ms the worker is still waiting, so break_off()
    // really meets a question in progress.
    EXPECT_EQ(waiting.wait_for(std::chrono::milliseconds(100)), std::future_status::timeout);
    // Wakes the worker with an exception and not with a "no", so a closed connection can be told
    // apart from a certificate the user declined.
    broken->break_off();
    ASSERT_EQ(waiting.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(waiting.get(), "The connection was closed while the command was running.");
    // Breaking off is lasting: a later ask() on the same object fails with the same message and
    // opens no box.
    auto after = ask_on_worker(broken);
    ASSERT_EQ(after.wait_for(std::chrono::seconds(30)), std::future_status::ready);
    EXPECT_EQ(after.get(), "The connection was closed while the command was running.");
    QCoreApplication::processEvents();
    EXPECT_EQ(prompts.shown.size(), 1u);
}

TEST(ConnectFlow, EmptyPortConnectsToPort21) {
    // A short time-out, because port 21 on the machine running the test may accept the connection
    // and then stay silent.
    RemoteWindow rw(std::chrono::seconds(2));
    rw.fill("127.0.0.1", "  ", "bob", "", false);
    rw.w->connect();
    // Whatever answers (or not) on 21 here, the attempt went to 21.
    EXPECT_EQ(rw.wait_for_line_starting("Connecting to "), "Connecting to 127.0.0.1:21...");
    // "Conn" is the common start of "Connected." and "Connection failed: ", so either outcome is
    // accepted.
    EXPECT_FALSE(rw.wait_for_line_starting("Conn", 1).empty());
}

TEST(ConnectFlow, TheWireOfAPlainConnectAndItsRefresh) {
    ScriptedFtpServer server(connected_then({}));
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(port_of(server), "bob", "secret", false));
    // Compares the whole exchange, so an extra command fails the test just as a missing one does.
    EXPECT_EQ(server.transcript(), server.expected());
}

// The login succeeds and then PWD is refused. The user must not be left with a half-made
// connection, so connected() is false even though the server accepted the password.
TEST(ConnectFlow, AFailureAfterLoginLeavesNoConnectionAndNoHistory) {
    ScriptedFtpServer server({greeting,
                              {"USER bob", "331 Password required."},
                              {"PASS secret", "230 Logged in."},
                              {"PWD", "550 No current directory."}});
    RemoteWindow rw;
    // The old history is dropped although the connect fails, as the check at the end shows.
    rw.w->remote_history()->set({"/old"});
    rw.fill("127.0.0.1", port_of(server), "bob", "secret", false);
    rw.w->connect();
    EXPECT_EQ(rw.wait_for_line_starting("Connection failed"),
              "Connection failed: 550 No current directory.");
    ASSERT_TRUE(rw.wait_for_boxes(1));
    EXPECT_EQ(rw.env.prompts.shown[0].text, "Connection failed:\n550 No current directory.");
    EXPECT_FALSE(rw.w->ftp()->connected());
    EXPECT_THAT(rw.w->remote_history()->get(), IsEmpty());
}

TEST(Disconnect, WhileDisconnectedDoesNothing) {
    RemoteWindow rw;
    const auto before = rw.log();
    rw.w->connection_bar()->disconnect_button->click();
    // Gives a line or a box posted by mistake 50 ms to turn up before the log is compared.
    rw.spin_until([] { return false; }, std::chrono::milliseconds(50));
    EXPECT_EQ(rw.log(), before);
    EXPECT_TRUE(rw.env.prompts.shown.empty());
}

TEST(Disconnect, SendsQuitOffTheUiThreadLogsOnceAndLeavesTheRows) {
    ScriptedFtpServer server(connected_then({{"QUIT", "221 Bye."}}));
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(port_of(server), "bob", "secret", false));
    const std::size_t mark = rw.log().size();
    rw.w->disconnect();
    // The window counts as disconnected as soon as the call returns, without waiting for the
    // server's answer to QUIT.
    EXPECT_FALSE(rw.w->ftp()->connected());
    // QUIT is sent from another thread, so the transcript can be read only after the server has
    // received it.
    ASSERT_TRUE(server.wait_for_commands(server.expected().size()));
    EXPECT_EQ(server.transcript().back(), "QUIT");
    rw.w->disconnect();  // nothing more to end
    // Neither the plain nor the silent form has anything left to end, so the log keeps its single
    // "Disconnected." line.
    rw.w->disconnect(DisconnectNotice::silent);
    EXPECT_THAT(rw.log_since(mark), ElementsAre("Disconnected."));
    EXPECT_TRUE(rw.env.prompts.shown.empty());
    // A command on the rows left on screen meets the guard.
    rw.pane().refresh_remote();
    // The guard answers with a warning box before any work starts, which is why the log gains no
    // failure line.
    ASSERT_EQ(rw.env.prompts.texts("warning"), std::vector<std::string>{"Connect to your host first."});
    EXPECT_THAT(rw.log_since(mark), ElementsAre("Disconnected."));
}

// The old connection is closed politely but without a message: its server receives QUIT, while the
// log goes straight to the new "Connecting to" line with no "Disconnected." in between.
TEST(ConnectFlow, ConnectWhileConnectedEndsTheOldConnectionSilently) {
    ScriptedFtpServer old_server(connected_then({{"QUIT", "221 Bye."}}));
    ScriptedFtpServer new_server(connected_then({}));
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(port_of(old_server), "bob", "secret", false));
    const std::size_t mark = rw.log().size();
    ASSERT_TRUE(rw.connect(port_of(new_server), "bob", "secret", false));
    EXPECT_THAT(rw.log_since(mark), ElementsAre("Connecting to 127.0.0.1:" + port_of(new_server) + "...",
                                                "Connected.", "Remote list refreshed."));
    // The goodbye to the old server runs apart from the new connect and may still be under way
    // when that one has finished.
    ASSERT_TRUE(old_server.wait_for_commands(old_server.expected().size()));
    EXPECT_EQ(old_server.transcript().back(), "QUIT");
    EXPECT_EQ(new_server.transcript(), new_server.expected());
}

TEST(Disconnect, BreaksARunningOperationOffAtOnce) {
    // The refresh's PASV never gets an answer; the default time-out is far off.
    ScriptedFtpServer server(connected_then({{"PASV", "", ScriptAction::stall}}));
    // With 60 seconds for a server that does not answer, a time-out cannot be mistaken for the
    // effect of Disconnect.
    RemoteWindow rw(std::chrono::seconds(60));
    ASSERT_TRUE(rw.connect(port_of(server), "bob", "secret", false));
    rw.pane().refresh_remote();
    // Once the server has seen PASV the refresh is waiting for a reply that does not come;
    // clicking earlier might hit it before it had started.
    ASSERT_TRUE(server.wait_for_commands(server.expected().size()));
    rw.w->connection_bar()->disconnect_button->click();
    const std::string failed = rw.wait_for_line_starting("Remote refresh failed: ");
    EXPECT_EQ(failed, "Remote refresh failed: The connection was closed while the command was running.");
    ASSERT_TRUE(rw.wait_for_boxes(1));
    EXPECT_EQ(rw.env.prompts.shown[0].kind, "error");
    EXPECT_EQ(rw.env.prompts.shown[0].text, "The connection was closed while the command was running.");
    EXPECT_THAT(rw.log(), Contains("Disconnected."));
}

// Disconnect during a Delete of several files, with a server that answers:
// the file whose DELE was running fails, the rest fail at once without a
// command, and no reply that comes later is taken for theirs.
TEST(Disconnect, DuringAMultiEntryDeleteEveryLineMatchesTheServer) {
    // a.txt is deleted normally, while the reply for b.txt is held back 500 ms. That is the gap in
    // which the test disconnects. c.txt and d.txt have no steps, since no command may be sent for
    // them.
    ScriptedFtpServer server(connected_then({
        {"DELE a.txt", "250 Deleted."},
        {"CWD /", "250 OK."},
        {"DELE b.txt", "250 Deleted.", ScriptAction::reply_late, "", "", 500},
    }));
    RemoteWindow rw(std::chrono::seconds(60));
    ASSERT_TRUE(rw.connect(port_of(server), "bob", "secret", false));
    std::vector<ListingRow> rows;
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        rows.push_back(make_listing_row(rw.w->file_icons(), name, false, 1));
    // The rows are put straight into the model, because the scripted listing was empty; the server
    // knows these names only from the DELE commands.
    rw.pane().model->append_rows(std::move(rows));
    rw.select({"a.txt", "b.txt", "c.txt", "d.txt"});
    rw.env.prompts.yes_no_answers = {true};
    const std::size_t mark = rw.log().size();
    rw.pane().delete_button->click();
    // The last scripted command is DELE b.txt, so from here on the worker is waiting for its late
    // reply.
    ASSERT_TRUE(server.wait_for_commands(server.expected().size()));
    rw.w->connection_bar()->disconnect_button->click();
    // d.txt is the last of the four, so its line means that the worker has been through the whole
    // selection.
    ASSERT_FALSE(rw.wait_for_line_starting("Delete failed for d.txt: ", mark).empty());
    // 700 ms is longer than the 500 ms delay, so the late reply has been sent before the log is
    // compared. If it were taken for the answer to c.txt, a "Deleted: c.txt" line would show it.
    rw.spin_until([] { return false; }, std::chrono::milliseconds(700));  // the late reply, a refresh if any
    // "Disconnected." comes from the UI thread while the worker logs its
    // failures, so it may fall anywhere after the first line.
    std::vector<std::string> lines = rw.log_since(mark);
    // Counted before the removal below, which would hide a second "Disconnected." line.
    EXPECT_THAT(lines, Contains("Disconnected.").Times(1));
    std::erase(lines, "Disconnected.");
    // The two messages differ on purpose. For b.txt the command had been sent, so the outcome on
    // the server is unknown to the user; for c.txt and d.txt nothing was sent at all.
    EXPECT_THAT(lines,
                ElementsAre("Deleted: a.txt",
                            "Delete failed for b.txt: The connection was closed while the command was running.",
                            "Delete failed for c.txt: The connection was closed before this command could start.",
                            "Delete failed for d.txt: The connection was closed before this command could start."));
    // The exchange ends with DELE b.txt: nothing for c.txt or d.txt, and no QUIT on a connection
    // broken off in the middle of a command.
    EXPECT_EQ(server.transcript(), server.expected());
}

// Here the old connection is busy, so it is broken off and not ended with QUIT. Its refresh still
// reports the failure, yet the new connection must come up undisturbed.
TEST(ConnectFlow, ANewConnectBreaksARunningOperationOffAndConnects) {
    ScriptedFtpServer old_server(connected_then({{"PASV", "", ScriptAction::stall}}));
    ScriptedFtpServer new_server(connected_then({}));
    RemoteWindow rw(std::chrono::seconds(60));
    ASSERT_TRUE(rw.connect(port_of(old_server), "bob", "secret", false));
    rw.pane().refresh_remote();
    ASSERT_TRUE(old_server.wait_for_commands(old_server.expected().size()));
    ASSERT_TRUE(rw.connect(port_of(new_server), "bob", "secret", false));
    EXPECT_EQ(rw.wait_for_line_starting("Remote refresh failed: "),
              "Remote refresh failed: The connection was closed while the command was running.");
    // Replacing a connection is silent even when an operation was cut short; the failed refresh is
    // the one trace of the old one.
    EXPECT_THAT(rw.log(), Not(Contains("Disconnected.")));
    EXPECT_TRUE(rw.w->ftp()->connected());
    EXPECT_EQ(new_server.transcript(), new_server.expected());
}

// Disconnect also ends a connect that is still waiting for the server;
// there was no connection yet, so nothing says "Disconnected.".
TEST(Disconnect, EndsAConnectStillWaitingForTheServer) {
    // The server accepts the connection and then sends nothing, so the connect hangs before the
    // login begins.
    ScriptedFtpServer server({{"", "", ScriptAction::stall}});
    RemoteWindow rw(std::chrono::seconds(60));
    rw.fill("127.0.0.1", port_of(server), "bob", "secret", false);
    rw.w->connect();
    ASSERT_FALSE(rw.wait_for_line_starting("Connecting to ").empty());
    // Give the worker time to reach the greeting; either way the connect fails.
    rw.spin_until([] { return false; }, std::chrono::milliseconds(200));
    rw.w->disconnect();
    const std::string failed = rw.wait_for_line_starting("Connection failed: ");
    // The reason depends on how far the worker had come, so the test does not fix the text; it
    // checks below that the box gives the same reason as the log.
    EXPECT_FALSE(failed.empty());
    EXPECT_THAT(rw.log(), Not(Contains("Disconnected.")));
    EXPECT_FALSE(rw.w->ftp()->connected());
    ASSERT_TRUE(rw.wait_for_boxes(1));
    // 19 is the length of "Connection failed: ", so the rest is the bare reason.
    EXPECT_EQ(rw.env.prompts.shown[0].text, "Connection failed:\n" + failed.substr(19));
}

TEST(Lease, ACommandStartedWhileAnotherHoldsTheConnectionWaitsItsTurn) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
    test::PyftpdServer server(false);
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), server.user(), server.password(), false));
    // The answer for the folder name that make_remote_folder() asks for.
    rw.env.prompts.text_answers.push_back(QStringLiteral("made"));
    {
        // The test holds the connection as a slow operation would.
        auto slow = rw.w->ftp()->lease();
        // The command starts its worker, which then has to wait for the lease held by this block.
        rw.pane().make_remote_folder();
        // Leaves 300 ms in which a worker that ignored the lease would create the folder.
        rw.spin_until([] { return false; }, std::chrono::milliseconds(300));
        EXPECT_FALSE(std::filesystem::exists(server.root() / "made"));
        // The waiting worker sends nothing meanwhile: this command gets its own reply.
        EXPECT_EQ(slow->pwd(), "/");
    }
    // There is nothing to start here: the end of the block released the lease, which lets the
    // waiting command run. The refresh that follows it marks its end.
    ASSERT_TRUE(rw.act_and_wait([] {}, "Remote list refreshed."));
    EXPECT_THAT(rw.log(), Contains("Created folder: made"));
    EXPECT_TRUE(std::filesystem::is_directory(server.root() / "made"));
}

TEST(Lease, ACommandWaitingForTheConnectionFailsWhenItIsDisconnected) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
    test::PyftpdServer server(false);
    RemoteWindow rw;
    ASSERT_TRUE(rw.connect(std::to_string(server.port()), server.user(), server.password(), false));
    rw.env.prompts.text_answers.push_back(QStringLiteral("never"));
    // Declared outside the block so that the message outlives the lease.
    std::string failed;
    {
        auto slow = rw.w->ftp()->lease();
        rw.pane().make_remote_folder();
        // Most likely the worker is waiting by now; if not, it finds the
        // window disconnected, which fails the command just the same.
        rw.spin_until([] { return false; }, std::chrono::milliseconds(200));
        // The lease is still held, so neither disconnect() nor the waiting command may depend on
        // its being released; the failure line is awaited inside the block to prove that.
        rw.w->disconnect();
        failed = rw.wait_for_line_starting("Create folder failed: ");
    }
    // Both messages are right: the first if the worker was already waiting for the connection, the
    // second if it came to look after the window was disconnected.
    EXPECT_THAT(failed, testing::AnyOf(
                            "Create folder failed: The connection was closed before this command could start.",
                            "Create folder failed: Connect to your host first."));
    // The prompt for the folder name counts as a shown box too, so the error has index 1.
    ASSERT_TRUE(rw.wait_for_boxes(2));  // the prompt, then the error
    EXPECT_EQ(rw.env.prompts.shown[1].kind, "error");
    EXPECT_FALSE(std::filesystem::exists(server.root() / "never"));
}

}  // namespace
}  // namespace kestrin
