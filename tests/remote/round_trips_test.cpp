// Commands the engine leaves out because the connection already knows their
// answer (a TYPE that is already set, an MLSD the server refused as unknown,
// a PWD whose folder has not moved), and waits it overlaps.
#include "fixtures/scripted_ftp_server.h"
#include "fixtures/ftp_servers.h"
#include "remote/ftp_connection.h"
#include "remote/ftp_error.h"
#include "remote/remote_listing.h"
#include "remote/remote_rows.h"

#include <algorithm>
#include <functional>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <unistd.h>

using namespace kestrin::remote;
using namespace kestrin::test;
using namespace kestrin::test::steps;
using namespace std::chrono_literals;
using Script = std::vector<ScriptStep>;

namespace {
// The rows' names, kinds and sizes: their modes and times are the columns' tests' own.
std::vector<RemoteRow> names_and_sizes(std::vector<RemoteRow> rows) {
    for (RemoteRow &r : rows)
        r.mode.reset(), r.modified = {};
    return rows;
}
}  // namespace
using Lines = std::vector<std::string>;

namespace {

Script with_login(const Script &rest) {
    Script s = {greeting, {"USER bob", "331 Password required."}, {"PASS secret", "230 Logged in."}};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

void log_in(FtpConnection &ftp, const ScriptedFtpServer &server) {
    ftp.open("127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpSecurity::plain);
    ftp.login("bob", "secret");
}

FtpOptions quick() {
    FtpOptions o;
    o.timeout = 3s;
    return o;
}

ScriptStep names(const char *command, const char *lines) {
    return {command, "150 Here.", ScriptAction::send_data, lines, "226 Done."};
}

const char *const long_list = "-rw-r--r-- 1 o g 10 Mar 14 09:15 b.txt\r\n";

// A PASV reply naming a loopback port where nothing listens (bound, then closed).
std::string pasv_to_closed_port() {
    const int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t size = sizeof address;
    ::bind(fd, reinterpret_cast<sockaddr *>(&address), size);
    ::getsockname(fd, reinterpret_cast<sockaddr *>(&address), &size);
    ::close(fd);
    const int port = ntohs(address.sin_port);
    return "227 Entering Passive Mode (127,0,0,1," + std::to_string(port / 256) + "," + std::to_string(port % 256) +
           ").";
}

}  // namespace

TEST(RoundTrips, TypeGoesOutOnlyWhenTheTransferNeedsTheOtherOne) {
    ScriptedFtpServer server(with_login({
        type_a, pasv, names("NLST", "a\r\n"),
        pasv, names("LIST", long_list),
        type_i, pasv, names("RETR a", "x"),
        pasv, names("RETR a", "y"),
        type_a, pasv, names("NLST", "a\r\n"),
        // A TYPE left unanswered leaves the type unknown: it is asked again.
        {"TYPE I", "", ScriptAction::stall},
    }));
    FtpConnection ftp(quick());
    log_in(ftp, server);
    EXPECT_EQ(ftp.nlst(), Lines{"a"});
    EXPECT_EQ(ftp.list().size(), 1u);
    std::string got;
    ftp.retr("a", [&](std::string_view b) { got += b; });
    ftp.retr("a", [&](std::string_view b) { got += b; });
    EXPECT_EQ(got, "xy");
    EXPECT_EQ(ftp.nlst(), Lines{"a"});
    EXPECT_THROW(ftp.retr("a", [](std::string_view) {}), FtpError);
    EXPECT_FALSE(ftp.type_is_image());
    EXPECT_EQ(server.transcript(), server.expected());
}

// 500 and 502 say the server does not know MLSD: later refreshes on the same
// control connection go straight to LIST, with the same rows. Any other
// refusal (a folder it will not list) is asked again.
TEST(RoundTrips, MlsdRefusedAsUnknownIsNotAskedAgainOnTheSameConnection) {
    struct Case {
        const char *refusal;
        bool asked_again;
    };
    for (const Case c : {Case{"500 Unknown command.", false}, Case{"502 Command not implemented.", false},
                         Case{"550 Permission denied.", true}}) {
        SCOPED_TRACE(c.refusal);
        Script script = with_login({type_a});
        for (int listing = 0; listing < 3; ++listing) {
            if (listing == 2)
                script.push_back({"CWD sub", "250 Okay."});
            if (listing == 0 || c.asked_again)
                script.insert(script.end(), {pasv, {"MLSD", c.refusal}});
            script.insert(script.end(), {pasv, names("LIST -a", long_list)});
        }
        ScriptedFtpServer server(script);
        FtpConnection ftp(quick());
        log_in(ftp, server);
        const std::vector<RemoteRow> rows = {{"b.txt", false, 10}};
        RemoteRows first = read_remote_rows(ftp);
        EXPECT_EQ(first.source, RemoteListingSource::long_list);
        EXPECT_EQ(names_and_sizes(first.rows), rows);
        RemoteRows second = read_remote_rows(ftp);
        EXPECT_EQ(second.source, RemoteListingSource::long_list);
        EXPECT_EQ(names_and_sizes(second.rows), rows);
        // The entries of a folder walk follow the same ladder.
        ftp.cwd("sub");
        auto entries = _remote_entries(ftp);
        ASSERT_EQ(entries.size(), 1u);
        EXPECT_EQ(entries[0].name, "b.txt");
        EXPECT_EQ(entries[0].size, 10u);
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

TEST(RoundTrips, ANewControlConnectionAsksForMlsdAgain) {
    const Script script = with_login({type_a, pasv, {"MLSD", "500 Unknown command."}, pasv, names("LIST -a", long_list)});
    ScriptedFtpServer first_server(script);
    ScriptedFtpServer second_server(script);
    FtpConnection ftp(quick());
    log_in(ftp, first_server);
    EXPECT_EQ(read_remote_rows(ftp).source, RemoteListingSource::long_list);
    ftp.close();
    log_in(ftp, second_server);
    EXPECT_EQ(read_remote_rows(ftp).source, RemoteListingSource::long_list);
    EXPECT_EQ(first_server.transcript(), first_server.expected());
    EXPECT_EQ(second_server.transcript(), second_server.expected());
}

TEST(RoundTrips, AClosedConnectionFailsTheRememberedMlsdLikeAnyOtherCommand) {
    ScriptedFtpServer server(with_login({type_a, pasv, {"MLSD", "500 Unknown command."}}));
    FtpConnection ftp(quick());
    log_in(ftp, server);
    EXPECT_THROW(ftp.mlsd(), FtpError);
    ftp.close();
    try {
        ftp.mlsd();
        ADD_FAILURE() << "no error";
    } catch (const FtpError &e) {
        EXPECT_EQ(e.kind(), FtpErrorKind::network);
    }
    EXPECT_EQ(server.transcript(), server.expected());
}

// The data connection's ClientHello goes out with the transfer command only to
// servers known to read it after answering (pyftpdlib would lose it); the
// transfer, a refused command after it and the certificate check are the
// same either way.
TEST(RoundTrips, DataHandshakeBeginsWithTheCommandOnlyWhereTheServerWaitsForIt) {
    trust_test_ca();
    struct Case {
        const char *greeting;
        bool early;
    };
    for (const Case c : {Case{"220 (vsFTPd 3.0.3)", true}, Case{"220 ProFTPD Server (Debian) [::ffff:127.0.0.1]", true},
                         Case{"220---------- Welcome to Pure-FTPd [privsep] [TLS] ----------\n"
                              "220 You will be disconnected after 15 minutes of inactivity.",
                              true},
                         Case{"220 pyftpdlib 1.5.7 ready.", false}, Case{"220 FTP server ready.", false}}) {
        SCOPED_TRACE(c.greeting);
        ScriptedFtpServer server({{"", c.greeting},
                                  {"AUTH TLS", "234 Proceed.", ScriptAction::start_tls},
                                  {"USER bob", "331 Password required."},
                                  {"PASS secret", "230 Logged in."},
                                  {"PBSZ 0", "200 PBSZ=0"},
                                  {"PROT P", "200 Protection set to Private."},
                                  type_i, pasv,
                                  {"RETR a", "150 Here.", ScriptAction::send_data, "the file", "226 Done."},
                                  pasv, {"RETR gone", "550 No such file."},
                                  {"PWD", "257 \"/\""}});
        std::vector<std::string> trace;
        FtpOptions options = quick();
        options.trace = [&](const std::string &line) { trace.push_back(line); };
        FtpConnection ftp(options);
        ftp.open("127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpSecurity::explicit_tls);
        ftp.login("bob", "secret");
        ftp.protect_data_channel();
        std::string got;
        ftp.retr("a", [&](std::string_view b) { got += b; });
        EXPECT_EQ(got, "the file");
        EXPECT_THROW(ftp.retr("gone", [](std::string_view) {}), FtpError);
        EXPECT_EQ(ftp.pwd(), "/");
        EXPECT_EQ(server.transcript(), server.expected());
        int early = 0, data_connections = 0;
        for (const auto &line : trace) {
            data_connections += line.find("data connection:") != std::string::npos;
            early += line.find("handshake begun with the command") != std::string::npos;
        }
        EXPECT_EQ(data_connections, 1);
        EXPECT_EQ(early, c.early ? 1 : 0);
    }
}

// vsftpd takes the PASV of the next transfer while it finishes the last one;
// the port serves that transfer, across the folder and type commands of a
// walk, while any other command in between makes the engine ask again. Other
// servers are asked after the final reply, as always.
TEST(RoundTrips, VsftpdIsAskedForTheNextPassivePortBeforeTheFinalReply) {
    for (const char *greeting : {"220 (vsFTPd 3.0.3)", "220 ProFTPD Server (Debian) [::ffff:127.0.0.1]"}) {
        SCOPED_TRACE(greeting);
        const bool ahead = std::string(greeting).find("vsFTPd") != std::string::npos;
        Script script = {{"", greeting}, {"USER bob", "331 Password required."}, {"PASS secret", "230 Logged in."},
                         type_i, pasv, names("RETR a", "1")};
        script.push_back(pasv);  // ahead for vsftpd, else when the next RETR starts
        script.push_back(names("RETR b", "2"));
        if (ahead)
            script.push_back(pasv);  // asked ahead, used after the TYPE, CWD and PWD
        script.insert(script.end(), {{"CWD sub", "250 Okay."}, {"PWD", "257 \"/sub\""}, type_a});
        if (!ahead)
            script.push_back(pasv);
        script.push_back(names("NLST", "a\r\n"));
        if (ahead)
            script.push_back(pasv);  // asked ahead, forgotten at the DELE
        script.insert(script.end(), {{"DELE old", "250 Deleted."}, pasv, names("NLST", "b\r\n")});
        if (ahead)
            script.push_back(pasv);
        script.push_back({"QUIT", "221 Goodbye."});
        ScriptedFtpServer server(script);
        FtpConnection ftp(quick());
        log_in(ftp, server);
        std::string got;
        ftp.retr("a", [&](std::string_view b) { got += b; });
        ftp.retr("b", [&](std::string_view b) { got += b; });
        EXPECT_EQ(got, "12");
        ftp.cwd("sub");
        EXPECT_EQ(ftp.pwd(), "/sub");
        EXPECT_EQ(ftp.nlst(), Lines{"a"});
        ftp.dele("old");
        EXPECT_EQ(ftp.nlst(), Lines{"b"});
        ftp.quit();
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

// A port asked for ahead that is gone by the next transfer is connected to
// before the command goes out, so a fresh PASV still can be asked for.
TEST(RoundTrips, APortAskedForAheadThatIsGoneIsAskedForAgain) {
    const std::string gone = pasv_to_closed_port();
    ScriptedFtpServer server({{"", "220 (vsFTPd 3.0.3)"}, {"USER bob", "331 Password required."},
                              {"PASS secret", "230 Logged in."}, type_i, pasv, names("RETR a", "1"),
                              {"PASV", gone}, pasv, names("RETR b", "2"), pasv});
    std::vector<std::string> trace;
    FtpOptions options = quick();
    options.trace = [&](const std::string &line) { trace.push_back(line); };
    FtpConnection ftp(options);
    log_in(ftp, server);
    std::string got;
    ftp.retr("a", [&](std::string_view b) { got += b; });
    ftp.retr("b", [&](std::string_view b) { got += b; });
    EXPECT_EQ(got, "12");
    EXPECT_TRUE(ftp.usable());
    EXPECT_NE(std::find(trace.begin(), trace.end(), "  the port asked for ahead is gone: asking again"), trace.end());
    EXPECT_EQ(server.transcript(), server.expected());
}

// The folder the last PWD gave holds until a command that may move it goes
// out, whatever that command's reply; a new login asks again.
TEST(RoundTrips, PwdIsAskedOnlyAfterACommandThatMayMoveTheFolder) {
    const Script script = with_login({
        {"PWD", "257 \"/\""},
        {"MKD a", "257 \"/a\" created."},
        {"CWD a", "250 Okay."},
        {"PWD", "257 \"/a\""},
        {"CWD gone", "550 No such folder."},
        {"PWD", "257 \"/a\""},
        {"CDUP", "250 Okay."},
        {"PWD", "257 \"/\""},
        {"xcwd a", "250 Okay."},
        {"PWD", "257 \"/a\""},
    });
    ScriptedFtpServer first_server(script);
    FtpConnection ftp(quick());
    log_in(ftp, first_server);
    EXPECT_EQ(ftp.pwd(), "/");
    EXPECT_EQ(ftp.pwd(), "/");
    ftp.mkd("a");
    EXPECT_EQ(ftp.pwd(), "/");
    ftp.cwd("a");
    EXPECT_EQ(ftp.pwd(), "/a");
    EXPECT_THROW(ftp.cwd("gone"), FtpError);
    EXPECT_EQ(ftp.pwd(), "/a");
    ftp.cwd("..");
    EXPECT_EQ(ftp.pwd(), "/");
    ftp.exchange("xcwd a");
    EXPECT_EQ(ftp.pwd(), "/a");
    EXPECT_EQ(ftp.pwd(), "/a");
    EXPECT_EQ(first_server.transcript(), first_server.expected());

    ScriptedFtpServer second_server(with_login({{"PWD", "257 \"/home/bob\""}}));
    ftp.close();
    log_in(ftp, second_server);
    EXPECT_EQ(ftp.pwd(), "/home/bob");
    EXPECT_EQ(second_server.transcript(), second_server.expected());
}

// The transfer command goes out with the data connection's SYN. When that
// connection then fails, the command's reply is read first: a server that
// refuses the command (ProFTPD resets the connection begun with it as it
// does) leaves the connection in step. A server that does not answer holds
// the command and waits for a connection that will not come, so the control
// connection is closed rather than left waiting or out of step.
TEST(RoundTrips, ADataConnectionThatFailsAfterItsCommandReadsItsReplyFirst) {
    const std::string closed =
        "The data connection could not be opened, so the connection was closed; connect again.";
    struct Case {
        const char *name;
        Script transfer;
        std::string error;
        std::string later;  // what PWD gives afterwards
    };
    const Case cases[] = {
        {"refused, the connection refused",
         {type_i,
          {"PASV", pasv_to_closed_port()},
          {"RETR a", "550 a: No such file or directory"},
          {"PWD", "257 \"/\""}},
         "550 a: No such file or directory",
         "/"},
        {"refused, the connection reset",
         {type_i,
          pasv,
          {"RETR a", "550 a: No such file or directory", ScriptAction::reset_data},
          {"PWD", "257 \"/\""}},
         "550 a: No such file or directory",
         "/"},
        {"taken for made, then refused",
         {type_i,
          {"PASV", pasv_to_closed_port()},
          {"RETR a", "150 Opening.\n425 No data connection."},
          {"PWD", "257 \"/\""}},
         "425 No data connection.",
         "/"},
        {"no reply",
         {type_i, {"PASV", pasv_to_closed_port()}, {"RETR a", "", ScriptAction::stall}},
         "The data connection could not be opened (Connection refused), so the connection was closed; "
         "connect again.",
         closed},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(with_login(c.transfer));
        FtpOptions options;
        options.timeout = 500ms;
        FtpConnection ftp(options);
        log_in(ftp, server);
        const auto error_of = [](const std::function<void()> &f) -> std::string {
            try {
                f();
            } catch (const FtpError &e) {
                return e.what();
            }
            return "(no error)";
        };
        EXPECT_EQ(error_of([&] { ftp.retr("a", [](std::string_view) {}); }), c.error);
        EXPECT_EQ(ftp.usable(), c.later == "/");
        std::string later;
        try {
            later = ftp.pwd();
        } catch (const FtpError &e) {
            later = e.what();
        }
        EXPECT_EQ(later, c.later);
        EXPECT_TRUE(server.wait_for_commands(server.expected().size()));
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

// The working folder is remembered for the connection it was asked on: once
// that is closed, nothing answers from it.
TEST(RoundTrips, TheRememberedFolderGoesWithTheConnection) {
    ScriptedFtpServer server(with_login({{"PWD", "257 \"/a\""}}));
    FtpConnection ftp(quick());
    log_in(ftp, server);
    EXPECT_EQ(ftp.pwd(), "/a");
    EXPECT_EQ(ftp.pwd(), "/a");
    ftp.close();
    try {
        ftp.pwd();
        ADD_FAILURE() << "a folder from a closed connection";
    } catch (const FtpError &e) {
        EXPECT_EQ(std::string(e.what()), "The connection is closed.");
    }
    EXPECT_EQ(server.transcript(), server.expected());
}

// A folder change sends CWD and PWD together. Both replies are read whatever
// the first says: a refused CWD is the failure, its PWD still tells the folder,
// and the next command reads its own reply.
TEST(RoundTrips, AFolderChangeReadsBothRepliesOfItsCwdAndPwd) {
    ScriptedFtpServer server(with_login({
        {"CWD a", "250 Okay."},
        {"PWD", "257 \"/a\""},
        {"CWD gone", "550 No such folder."},
        {"PWD", "257 \"/a\""},
        {"CDUP", "500 Unknown command."},
        {"PWD", "257 \"/a\""},
        {"CWD ..", "250 Okay."},
        {"PWD", "257 \"/\""},
        {"CWD odd", "350 Strange."},
        {"PWD", "550 Nothing to say."},
        {"MKD b", "257 \"/b\" created."},
    }));
    FtpConnection ftp(quick());
    log_in(ftp, server);
    EXPECT_EQ(ftp.change_folder("a"), "/a");
    try {
        ftp.change_folder("gone");
        ADD_FAILURE() << "no error";
    } catch (const FtpError &e) {
        EXPECT_EQ(std::string(e.what()), "550 No such folder.");
    }
    EXPECT_EQ(ftp.pwd(), "/a");
    EXPECT_EQ(ftp.change_folder(".."), "/");
    try {
        ftp.change_folder("odd");
        ADD_FAILURE() << "no error";
    } catch (const FtpError &e) {
        EXPECT_EQ(std::string(e.what()), "350 Strange.") << "the CWD's failure, not the PWD's";
    }
    ftp.mkd("b");
    EXPECT_EQ(server.transcript(), server.expected());
}
