// The engine's exact command sequences and its behaviour under faults,
// against a server that plays a script (fixtures/scripted_ftp_server.h).
#include "fixtures/ftp_servers.h"
#include "fixtures/scripted_ftp_server.h"
#include "fixtures/process.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_ca.h"
#include "remote/ftp_connect.h"
#include "remote/ftp_error.h"
#include "remote/listing_buffer.h"
#include "remote/remote_listing.h"
#include "remote/remote_permissions.h"
#include "remote/remote_rows.h"
#include "remote/remote_walk.h"

#include <future>
#include <thread>
#include <gtest/gtest.h>
#include <sstream>

using namespace kestrin::remote;
using namespace kestrin::test;
using namespace std::chrono_literals;
using Script = std::vector<ScriptStep>;
using Lines = std::vector<std::string>;

namespace kestrin::remote {
// GoogleTest finds this by argument-dependent lookup, so it must stand in the namespace of
// RemoteEntry. It prints name, kind and size only: two entries that differ in is_link, unique or
// mode look alike in a failure message, so compare those fields by hand when a mismatch seems to
// show equal values.
void PrintTo(const RemoteEntry &e, std::ostream *os) {
    *os << "{\"" << e.name << "\", " << (e.is_dir ? "dir" : "file") << ", " << e.size << "}";
}
// A row's size is optional, and "-" stands for no size at all. That keeps an unknown size apart
// from a real size of 0, which the pane tests tell apart too.
void PrintTo(const RemoteRow &r, std::ostream *os) {
    *os << "{\"" << r.name << "\", " << (r.is_dir ? "dir" : "file") << ", "
        << (r.size ? std::to_string(*r.size) : "-") << "}";
}
}  // namespace kestrin::remote

namespace {

// The rows' names, kinds and sizes: their modes and times are the columns' tests' own.
std::vector<RemoteRow> names_and_sizes(std::vector<RemoteRow> rows) {
    // The rows were taken by value, so the caller's own rows keep their modes and times. The comma
    // joins both resets into the one statement that the loop runs.
    for (RemoteRow &r : rows)
        r.mode.reset(), r.modified = {};
    return rows;
}

using namespace kestrin::test::steps;
// The greeting is a step with an empty command, because the server speaks first. It adds nothing
// to the transcript and does not count for wait_for_commands(), so the first command counted after
// connecting is USER. Tests append their own steps to this login.
const Script plain_login = {greeting, {"USER bob", "331 Password required."}, {"PASS secret", "230 Logged in."}};
// A login with AUTH TLS, then the protected data channel.
const Script tls_login = {greeting,
                          {"AUTH TLS", "234 Proceed.", ScriptAction::start_tls},
                          {"USER bob", "331 Password required."},
                          {"PASS secret", "230 Logged in."},
                          {"PBSZ 0", "200 PBSZ=0"},
                          {"PROT P", "200 Protection set to Private."}};

// The default of 3 seconds is for tests where the server answers. Tests about time-outs pass a
// shorter one, and tests that break a stuck command off from outside pass 20 seconds, so that a
// time-out cannot be what ended the command.
FtpOptions quick(std::chrono::milliseconds timeout = 3s) {
    FtpOptions o;
    o.timeout = timeout;
    return o;
}

// `first` is a copy, so the shared constant login scripts stay as they are while a test adds its
// steps to the end.
Script operator+(Script first, const Script &rest) {
    first.insert(first.end(), rest.begin(), rest.end());
    return first;
}

// The result starts with the greeting, USER and PASS. A test that connects through connect() must
// put the PWD that connect() sends next into `rest`; one that uses logged_in() must not, since
// open() and login() send none.
Script with_login(const Script &rest) {
    return plain_login + rest;
}

// An open, logged-in plain connection to `server`.
std::unique_ptr<FtpConnection> logged_in(const ScriptedFtpServer &server, FtpOptions options = quick()) {
    // open() has to come before login(), as the script answers the greeting first and USER and
    // PASS after it. Callers declare the server before the connection, so the connection is
    // destroyed first and the server is still there at that moment.
    auto ftp = std::make_unique<FtpConnection>(options);
    ftp->open("127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpSecurity::plain);
    ftp->login("bob", "secret");
    return ftp;
}

// Turns the outcome of `f` into text, so that a test can compare the exact message. A call that
// unexpectedly succeeds gives "(no error)", which differs from the messages the tests expect, so a
// missing failure cannot pass unnoticed. Only exceptions derived from std::exception are caught;
// the message is copied into the returned string before the exception goes.
std::string error_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

class Scripted : public ::testing::Test {
protected:
    // Runs before each test of this fixture, so that the FTPS tests can verify certificates signed
    // by the test CA. Tests declared with plain TEST do not get it, and they use plain connections
    // only; a new FTPS test belongs in this fixture.
    void SetUp() override { trust_test_ca(); }
};

// ---- Connecting ------------------------------------------------------------

TEST_F(Scripted, PlainConnectWireAndDisconnect) {
    // The script lists the whole exchange: after the login, connect() asks for the folder with
    // PWD, and disconnect() on an idle connection says QUIT. Comparing transcript() with
    // expected() at the end catches a command that is missing as well as one too many or out of
    // order.
    ScriptedFtpServer server(with_login({{"PWD", "257 \"/home/bob\" is the current directory."},
                                         {"QUIT", "221 Goodbye."}}));
    auto session = FtpSession::create();
    std::vector<std::string> trace;
    FtpOptions options = quick();
    options.trace = [&](const std::string &line) { trace.push_back(line); };
    auto result = connect(*session, {"127.0.0.1", static_cast<std::uint16_t>(server.port()), "bob", "secret", false}, options);
    EXPECT_EQ(result.remote_folder, "/home/bob");
    EXPECT_TRUE(session->connected());
    // disconnect() returns true when there was a connection to end. The lease test further down
    // checks the other answer, false for a second call.
    EXPECT_TRUE(disconnect(*session));
    EXPECT_FALSE(session->connected());
    EXPECT_EQ(server.transcript(), server.expected());
    // The trace shows the exchange, never the password.
    EXPECT_EQ(trace[0], "< 220 Scripted server ready.");
    // Lines come in wire order: 0 is the greeting, 1 is USER, 2 is its 331 reply and 3 is PASS.
    // The password is masked before the line reaches the trace function, and the loop after this
    // checks that it is not in another line either.
    EXPECT_EQ(trace[3], "> PASS ****");
    for (const auto &line : trace)
        EXPECT_EQ(line.find("secret"), std::string::npos) << line;
}

// Connecting while another thread holds the lease must not wait for that thread. The old server
// never answers MKD and the old connection has 20 seconds, so a connect() that waited for its turn
// would hang here and the stuck command would end with a time-out message instead of the one
// expected.
TEST_F(Scripted, NewConnectBreaksTheRunningOperationOff) {
    ScriptedFtpServer old_server(with_login({{"PWD", "257 \"/\""}, {"MKD site", "", ScriptAction::stall}}));
    ScriptedFtpServer new_server(with_login({{"PWD", "257 \"/new\""}}));
    auto session = FtpSession::create();
    connect(*session, {"127.0.0.1", static_cast<std::uint16_t>(old_server.port()), "bob", "secret", false}, quick(20s));
    auto stuck = std::async(std::launch::async, [&] { return error_of([&] { session->lease()->mkd("site"); }); });
    // The four commands are USER, PASS, PWD and MKD. Waiting for the fourth makes sure that MKD is
    // really running on the old connection when the new connect() begins; otherwise the worker
    // might take its lease on the new connection.
    ASSERT_TRUE(old_server.wait_for_commands(4));
    auto result = connect(*session, {"127.0.0.1", static_cast<std::uint16_t>(new_server.port()), "bob", "secret", false}, quick());
    EXPECT_EQ(stuck.get(), "The connection was closed while the command was running.");
    EXPECT_EQ(result.remote_folder, "/new");
    EXPECT_TRUE(session->connected());
    // The session must now lease out the new connection, the same one connect() returned, and not
    // the one that was broken off.
    EXPECT_EQ(session->lease().connection(), result.connection);
    EXPECT_EQ(new_server.transcript(), new_server.expected());
}

TEST_F(Scripted, FtpsConnectWire) {
    // AUTH TLS comes before USER, so the name and password travel encrypted, and PBSZ and PROT
    // follow the login. connect() sends those two by itself; a test that drives FtpConnection
    // directly has to call protect_data_channel() to send them.
    ScriptedFtpServer server({greeting,
                              {"AUTH TLS", "234 Proceed.", ScriptAction::start_tls},
                              {"USER bob", "331 Password required."},
                              {"PASS secret", "230 Logged in."},
                              {"PBSZ 0", "200 PBSZ=0"},
                              {"PROT P", "200 Protection set to Private."},
                              {"PWD", "257 \"/\""}});
    auto session = FtpSession::create();
    auto result = connect(*session, {"localhost", static_cast<std::uint16_t>(server.port()), "bob", "secret", true}, quick());
    EXPECT_EQ(result.remote_folder, "/");
    EXPECT_TRUE(result.connection->is_secure());
    EXPECT_EQ(server.transcript(), server.expected());
}

// One login against its own script. The last step of `script` matters twice: its reply is what a
// failing case reports, and its command is what last_command() is compared with.
struct LoginCase {
    const char *name;
    std::string user, password;
    Script script;
    std::string error;  // empty: the login succeeds
};

// Covers how the login chooses what to send. An anonymous user without a password sends
// "anonymous@", while another user's empty password goes out as "PASS " with nothing after the
// space. A 230 to USER ends the login without a PASS, and a 332 to PASS is answered with an empty
// ACCT.
TEST_F(Scripted, LoginSequences) {
    const LoginCase cases[] = {
        {"anonymous with no password", "anonymous", "",
         {greeting, {"USER anonymous", "331 Send your e-mail."}, {"PASS anonymous@", "230 Welcome."}}, ""},
        {"empty password sent as is", "bob", "",
         {greeting, {"USER bob", "331 Password."}, {"PASS ", "230 In."}}, ""},
        {"user accepted alone", "bob", "pw", {greeting, {"USER bob", "230 No password needed."}}, ""},
        {"account asked for", "bob", "pw",
         {greeting, {"USER bob", "331 Password."}, {"PASS pw", "332 Account?"}, {"ACCT ", "230 In."}}, ""},
        {"refused, multi-line text whole", "bob", "pw",
         {greeting, {"USER bob", "331 Password."}, {"PASS pw", "530-Login incorrect.\n530 Try again."}},
         "530-Login incorrect.\n530 Try again."},
        {"a 3xx at the end is no login", "bob", "pw",
         {greeting, {"USER bob", "331 Password."}, {"PASS pw", "332 Account?"}, {"ACCT ", "331 Still?"}},
         "331 Still?"},
        {"greeting refused", "bob", "pw", {{"", "421 Too many users, try later."}}, "421 Too many users, try later."},
        {"reply code out of range", "bob", "pw", {greeting, {"USER bob", "600 What?"}},
         "The server sent an unexpected reply: 600 What?"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(c.script);
        auto session = FtpSession::create();
        // The connection lives outside the lambda, so that last_command() can still be read after
        // open() or login() has thrown.
        auto ftp = std::make_unique<FtpConnection>(quick());
        std::string error = error_of([&] {
            ftp->open("127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpSecurity::plain);
            ftp->login(c.user, c.password);
        });
        EXPECT_EQ(error, c.error.empty() ? "(no error)" : c.error);
        EXPECT_EQ(server.transcript(), server.expected());
        // The last command sent, which a refusal answers, as the trace shows it.
        const std::string &sent = c.script.back().command;
        // rfind with position 0 tests for a prefix. The masked form keeps the five characters
        // "PASS " or "ACCT " and replaces the rest, so "PASS pw" becomes "PASS ****" and even the
        // empty "ACCT " becomes "ACCT ****". When the greeting itself is refused no command was
        // sent, and both sides are the empty string.
        const bool secret = sent.rfind("PASS ", 0) == 0 || sent.rfind("ACCT ", 0) == 0;
        EXPECT_EQ(ftp->last_command(), secret ? sent.substr(0, 5) + "****" : sent);
    }
}

// The login succeeds and only the PWD after it is refused. The whole connect must then fail with
// the server's own text, and the session must not keep the half-made connection: a lease
// afterwards is refused as if nobody had connected.
TEST_F(Scripted, ConnectFailingAtPwdLeavesTheSessionDisconnected) {
    ScriptedFtpServer server(with_login({{"PWD", "550 Cannot read the folder."}}));
    auto session = FtpSession::create();
    EXPECT_EQ(error_of([&] { connect(*session, {"127.0.0.1", static_cast<std::uint16_t>(server.port()), "bob", "secret", false}, quick()); }),
              "550 Cannot read the folder.");
    EXPECT_FALSE(session->connected());
    EXPECT_EQ(error_of([&] { session->lease(); }), "Connect to your host first.");
    EXPECT_EQ(server.transcript(), server.expected());  // no QUIT after a failed connect
}

// `cert` is the base name of a .pem and .key pair in the test CA's folder. `host` is the name the
// client connects by, which is also the name the certificate is checked against.
struct TlsCase {
    const char *cert;
    std::string host;
    std::string error;
};

// The two "wronghost" cases use one certificate and differ only in the host asked for. The message
// must name that host, whether it was given as an address or as a name.
TEST_F(Scripted, FtpsRefusesServersThatDoNotVerify) {
    const TlsCase cases[] = {
        {"untrusted", "127.0.0.1", "certificate verify failed: unable to get local issuer certificate"},
        {"expired", "127.0.0.1", "certificate verify failed: certificate has expired"},
        {"wronghost", "127.0.0.1", "certificate verify failed: the server's certificate is not valid for 127.0.0.1"},
        {"wronghost", "localhost", "certificate verify failed: the server's certificate is not valid for localhost"},
    };
    for (const auto &c : cases) {
        // The parentheses are needed: " for " has to meet the std::string first, since two C
        // strings cannot be added with +.
        SCOPED_TRACE(c.cert + (" for " + c.host));
        auto dir = test_ca_dir();
        // The script ends at AUTH TLS. If the client went on after a failed check, its USER would
        // show up in the transcript and the comparison at the end would fail.
        ScriptedFtpServer server({greeting, {"AUTH TLS", "234 Proceed.", ScriptAction::start_tls}},
                                 Loopback::ipv4,
                                 {(dir / (std::string(c.cert) + ".pem")).string(),
                                  (dir / (std::string(c.cert) + ".key")).string()});
        auto session = FtpSession::create();
        EXPECT_EQ(error_of([&] { connect(*session, {c.host, static_cast<std::uint16_t>(server.port()), "bob", "pw", true}, quick()); }),
                  c.error);
        EXPECT_FALSE(session->connected());
        EXPECT_EQ(server.transcript(), server.expected());  // USER never went out
    }
}

// A second certificate, valid for 127.0.0.1 and signed by the test CA, made
// in `dir`: a data connection presenting it must still be refused.
std::filesystem::path make_second_server_cert(const std::filesystem::path &dir) {
    // Returns the path without an extension; the caller adds ".pem" and ".key". The certificate
    // has to be good in every other way, with the right CA, address and use, so that only the
    // comparison with the control connection's certificate can refuse it.
    const auto ca = test_ca_dir();
    write_file(dir / "ext", "subjectAltName=IP:127.0.0.1\nextendedKeyUsage=serverAuth\n");
    // Makes the key and the signing request in one go. -nodes leaves the key without a passphrase,
    // so the server can load it unattended.
    run_command({"openssl", "req", "-newkey", "rsa:2048", "-nodes", "-keyout", (dir / "other.key").string(), "-out",
                 (dir / "other.csr").string(), "-subj", "/CN=other"}, "/dev/null");
    // Signs the request with the CA's key. -set_serial gives the serial number directly, so no
    // serial file is needed or left beside the CA, whose folder other tests use as well.
    run_command({"openssl", "x509", "-req", "-in", (dir / "other.csr").string(), "-CA", (ca / "ca.pem").string(),
                 "-CAkey", (ca / "ca.key").string(), "-set_serial", "4242", "-days", "30", "-out",
                 (dir / "other.pem").string(), "-extfile", (dir / "ext").string()}, "/dev/null");
    return dir / "other";
}

TEST_F(Scripted, DataConnectionMustShowTheControlConnectionsCertificate) {
    TempDir dir;
    auto other = make_second_server_cert(dir.path());
    auto ca = test_ca_dir();
    Script script = tls_login;
    // The data channel steps follow the complete TLS login. The server still ends the listing with
    // "226 Done.", and the client must read that reply although it has refused the data: the PWD
    // after it shows that the next reply is taken for the right command. There is no ABOR in the
    // script, so none may be sent.
    script.insert(script.end(), {type_a, pasv,
                                 {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file; a\r\n", "226 Done."},
                                 {"PWD", "257 \"/\""}});
    // The first pair of files is for the control connection and the second pair for the data
    // connection. This is what makes the two connections show different certificates.
    ScriptedFtpServer server(script, Loopback::ipv4,
                             {(ca / "server.pem").string(), (ca / "server.key").string(),
                              other.string() + ".pem", other.string() + ".key"});
    auto ftp = std::make_unique<FtpConnection>(quick());
    ftp->open("127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpSecurity::explicit_tls);
    ftp->login("bob", "secret");
    // Sends PBSZ and PROT, the last two steps of tls_login. The script expects them before TYPE,
    // so leaving this call out would break the sequence.
    ftp->protect_data_channel();
    EXPECT_EQ(error_of([&] { ftp->mlsd(); }),
              "The data connection presented a different certificate from the control connection.");
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript(), server.expected());
}

// ---- Commands --------------------------------------------------------------

TEST_F(Scripted, FolderCommands) {
    ScriptedFtpServer server(with_login({
        {"CDUP", "500 CDUP not understood."},
        {"CWD ..", "250 Okay."},
        {"CWD .", "250 Okay."},
        {"CWD /abs/path", "250 Okay."},
        {"PWD", "257 \"/a \"\"quoted\"\" dir\" is current."},
        {"CWD .", "250 Okay."},
        {"PWD", "250 Not the usual code."},
        {"CWD .", "250 Okay."},
        {"PWD", "257 no quotes here"},
        {"MKD new dir", "257 \"/new dir\" created."},
        {"RMD old", "250 Removed."},
        {"DELE gone.txt", "250 Deleted."},
        {"DELE also.txt", "200 Deleted."},
        {"DELE odd.txt", "226 Deleted, strangely."},
        {"DELE missing.txt", "550 No such file."},
        {"SIZE big.iso", "213 5368709120"},
        {"SIZE odd", "250 No number."},
        {"SIZE missing", "550 No such file."},
        {"SIZE missing", "550 No such file."},
        // Asked once more in the image type: some servers refuse SIZE in ASCII.
        {"TYPE I", "200 Type set to I."},
        {"SIZE missing", "550 No such file."},
    }));
    auto ftp = logged_in(server);
    ftp->cwd("..");
    ftp->cwd("");
    ftp->cwd("/abs/path");
    // A quote inside the folder name is doubled on the wire, and pwd() gives it back single. The
    // next call sends nothing, as the script has only one PWD at this point; the cwd("") after it
    // makes the known folder stale, so that the following pwd() asks again.
    EXPECT_EQ(ftp->pwd(), "/a \"quoted\" dir");
    EXPECT_EQ(ftp->pwd(), "/a \"quoted\" dir") << "known until a CWD";
    ftp->cwd("");
    // A success reply other than 257, and further down a 257 without a quoted name, both give an
    // empty string and not an exception. Callers of pwd() must expect an empty folder.
    EXPECT_EQ(ftp->pwd(), "");
    ftp->cwd("");
    EXPECT_EQ(ftp->pwd(), "");
    ftp->mkd("new dir");
    ftp->rmd("old");
    ftp->dele("gone.txt");
    ftp->dele("also.txt");
    // DELE counts as done on 250 and on 200 only. A 226 is a success code too, but not one for
    // this command, so it is reported as an error with the server's text.
    EXPECT_EQ(error_of([&] { ftp->dele("odd.txt"); }), "226 Deleted, strangely.");
    EXPECT_EQ(error_of([&] { ftp->dele("missing.txt"); }), "550 No such file.");
    // The size is 5 GiB, more than 32 bits can hold: cut to 32 bits it would read 1073741824. A
    // SIZE reply that is not a 213 gives no value, while a refusal throws.
    EXPECT_EQ(ftp->size("big.iso"), 5368709120u);
    EXPECT_EQ(ftp->size("odd"), std::nullopt);
    EXPECT_THROW(ftp->size("missing"), FtpError);
    // Where size() throws on a refusal, this helper asks twice and then answers 0. A 0 from it can
    // thus mean an empty file or a size that could not be learned.
    EXPECT_EQ(_remote_file_size(*ftp, "missing"), 0u);
    EXPECT_EQ(server.transcript(), server.expected());
}

TEST_F(Scripted, LineBreaksInNamesNeverReachTheWire) {
    // The script holds nothing but the PWD after the login. For retr and stor this also shows that
    // the name is checked before TYPE and PASV go out; a check made only at RETR or STOR would
    // leave those two in the transcript.
    ScriptedFtpServer server(with_login({{"PWD", "257 \"/\""}}));
    auto ftp = logged_in(server);
    const std::string refused = "A name or command holding a line break (CR or LF) cannot be sent to the server.";
    EXPECT_EQ(error_of([&] { ftp->cwd("a\r\nDELE index.html"); }), refused);
    EXPECT_EQ(error_of([&] { ftp->dele("x\ny"); }), refused);
    EXPECT_EQ(error_of([&] { ftp->retr("x\rDELE y", [](std::string_view) {}); }), refused);
    std::istringstream in("data");
    EXPECT_EQ(error_of([&] { ftp->stor("a\nb", in); }), refused);
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript(), server.expected());
}

// ---- Data connections ------------------------------------------------------

TEST_F(Scripted, ListingSkipsAStray2xxAndIgnoresThePasvAddress) {
    ScriptedFtpServer server(with_login({
        type_a,
        {"PASV", "227 Entering Passive Mode ", ScriptAction::pasv, "10,9,8,7"},
        {"MLSD", "226 Late reply to something earlier.\n150 Here it comes.", ScriptAction::send_data,
         "type=file;size=3; a.txt\r\ntype=dir; sub\nType=DIR;Size=4; B\r\n", "226 Done."},
        {"PWD", "257 \"/\""},
    }));
    auto ftp = logged_in(server);
    // mlsd() gives the lines as they were sent, without their line ends, whether those were CRLF
    // or a bare LF. Facts and letter case are left for entries_from_mlsd() and rows_from_mlsd() to
    // read.
    EXPECT_EQ(ftp->mlsd(), (Lines{"type=file;size=3; a.txt", "type=dir; sub", "Type=DIR;Size=4; B"}));
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript(), server.expected());
}

TEST_F(Scripted, Ipv6UsesEpsv) {
    // A PASV reply can carry only an IPv4 address, so on an IPv6 control connection the client
    // asks with EPSV, whose reply gives a port alone. The connection is opened by hand since
    // logged_in() goes to 127.0.0.1.
    ScriptedFtpServer server(with_login({
        type_a,
        {"EPSV", "229 Entering Extended Passive Mode ", ScriptAction::epsv},
        {"NLST", "150 Names.", ScriptAction::send_data, "a\r\nb\r\n", "226 Done."},
    }), Loopback::ipv6);
    auto ftp = std::make_unique<FtpConnection>(quick());
    ftp->open("::1", static_cast<std::uint16_t>(server.port()), FtpSecurity::plain);
    ftp->login("bob", "secret");
    EXPECT_EQ(ftp->nlst(), (Lines{"a", "b"}));
    EXPECT_EQ(server.transcript(), server.expected());
}

TEST_F(Scripted, StoreSendsEveryBlockThenReadsTheFinalReply) {
    std::string data(200000, 'q');
    ScriptedFtpServer server(with_login({
        type_i, pasv,
        {"STOR up.bin", "150 Send it.", ScriptAction::receive_data, "", "226 Stored."},
    }));
    auto ftp = logged_in(server);
    std::istringstream in(data);
    std::vector<std::size_t> blocks;
    ftp->stor("up.bin", in, [&](std::size_t bytes) { blocks.push_back(bytes); });
    // The callback hears of each block once, with that block's own byte count and not a running
    // total: 3 × 65536 = 196608, and 200000 − 196608 = 3392 for the last, short block.
    EXPECT_EQ(blocks, (std::vector<std::size_t>{65536, 65536, 65536, 3392}));
    EXPECT_EQ(server.received(), data);
    EXPECT_EQ(server.transcript(), server.expected());
}

// A local file that gives `good` bytes, then fails as a disk read would.
class FailingSource : public std::streambuf {
public:
    // The get area covers all of data_, so the good bytes are handed out without a virtual call.
    // Its pointers lead into data_, so the string must not change while the stream reads from it.
    explicit FailingSource(std::size_t good) : data_(good, 'u') {
        setg(data_.data(), data_.data(), data_.data() + data_.size());
    }

protected:
    // Called when the good bytes have run out. std::istream catches what a stream buffer throws
    // and sets badbit; it throws the exception on only if badbit is in the stream's exception
    // mask. The two cases of the test below rest on that difference.
    int_type underflow() override { throw std::runtime_error("The disk went away."); }

private:
    std::string data_;
};

// An upload whose local file fails part-way is broken off, whether the stream
// reports the failure as its state or throws it: the data connection is
// closed in order, then ABOR and NOOP bring the control connection back in
// step, so the next command reads its own reply.
TEST_F(Scripted, BrokenOffUploadIsBroughtBackInStep) {
    // `exceptions` is the stream's exception mask. With goodbit the failure shows only as the
    // stream's state and stor() words the error itself; with badbit the source's own exception
    // comes through and must reach the caller unchanged.
    struct Case {
        const char *name;
        std::ios::iostate exceptions;
        std::string error;
    };
    const Case cases[] = {
        {"a read error", std::ios::goodbit, "Could not read the local file."},
        {"a stream that throws", std::ios::badbit, "The disk went away."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(with_login({
            type_i,
            pasv,
            {"STOR up.bin", "150 Send it.", ScriptAction::receive_data, "", "226 Stored."},
            {"ABOR", "225 Nothing to abort."},
            {"NOOP", "200 NOOP ok."},
            {"PWD", "257 \"/in step\""},
        }));
        auto ftp = logged_in(server);
        // The file gives 100000 bytes, which is one whole block of 65536 and 34464 bytes of a
        // second. The second read fails before its block is full, so nothing of it is sent and the
        // server receives exactly one block.
        FailingSource file(100000);
        std::istream in(&file);
        in.exceptions(c.exceptions);
        EXPECT_EQ(error_of([&] { ftp->stor("up.bin", in); }), c.error);
        EXPECT_EQ(server.received(), std::string(FtpConnection::block_size, 'u'));
        // Had the replies to STOR, ABOR or NOOP been left unread, this call would take one of them
        // as its own answer and not return the folder.
        EXPECT_EQ(ftp->pwd(), "/in step");
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

// The final reply says the server has the whole upload; a server may end
// the data connection only after that, once the client has gone on. The
// client's time-out is longer than the server's wait for the next command,
// so a client that waited for the server's end first would miss it.
TEST_F(Scripted, AnUploadEndsAtItsFinalReplyWithoutWaitingForTheServerToCloseTheData) {
    for (bool tls : {false, true}) {
        SCOPED_TRACE(tls ? "FTPS" : "plain");
        Script script = tls ? tls_login : plain_login;
        script.insert(script.end(), {type_i, pasv,
                                     {"STOR up.bin", "150 Send it.", ScriptAction::receive_and_hold, "", "226 Stored."},
                                     {"PWD", "257 \"/\""}});
        ScriptedFtpServer server(script);
        auto ftp = std::make_unique<FtpConnection>(quick(10s));
        ftp->open("127.0.0.1", static_cast<std::uint16_t>(server.port()),
                  tls ? FtpSecurity::explicit_tls : FtpSecurity::plain);
        ftp->login("bob", "secret");
        // tls_login contains PBSZ and PROT and plain_login does not, so the call must be made in
        // the TLS round alone.
        if (tls)
            ftp->protect_data_channel();
        std::istringstream in("the whole upload");
        ftp->stor("up.bin", in);
        EXPECT_EQ(ftp->pwd(), "/");
        EXPECT_EQ(server.received(), "the whole upload");
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

TEST_F(Scripted, ARunOfStoresSendsTypeIOnceUntilAListingChangesTheType) {
    // The client remembers the transfer type and sends TYPE only when it has to change. The second
    // store therefore starts at PASV, the listing switches to ASCII, and the third store has to
    // switch back. Each transfer still asks for a passive port of its own.
    ScriptedFtpServer server(with_login({
        type_i, pasv,
        {"STOR a.txt", "150 Send it.", ScriptAction::receive_data, "", "226 Stored."},
        pasv,
        {"STOR b.txt", "150 Send it.", ScriptAction::receive_data, "", "226 Stored."},
        type_a, pasv,
        {"NLST", "150 Names.", ScriptAction::send_data, "a.txt\r\nb.txt\r\n", "226 Done."},
        type_i, pasv,
        {"STOR c.txt", "150 Send it.", ScriptAction::receive_data, "", "226 Stored."},
    }));
    auto ftp = logged_in(server);
    for (const char *name : {"a.txt", "b.txt"}) {
        std::istringstream in(name);
        ftp->stor(name, in);
    }
    EXPECT_EQ(ftp->nlst(), (Lines{"a.txt", "b.txt"}));
    std::istringstream in("c");
    ftp->stor("c.txt", in);
    EXPECT_EQ(server.transcript(), server.expected());
}

// vsftpd ends a session it cannot go on with by writing "500 OOPS: ..."
// past the TLS layer of the control connection; its text is the reason
// shown, where OpenSSL alone says "wrong version number". Both at a plain
// command and at the passive port asked for ahead after an upload's final
// reply (vsftpd out of passive ports), where the upload fails with it.
TEST_F(Scripted, AReplyWrittenPastTheTlsLayerIsTheReasonShown) {
    // `rest` is what follows the TLS login, and `oops` is the text the server writes in clear
    // before it closes. `run` must cause just the commands in `rest`.
    struct Case {
        const char *name;
        Script rest;
        std::function<void(FtpConnection &)> run;
        std::string oops;
    };
    const Case cases[] = {
        {"at a command", {{"PWD", "500 OOPS: priv_sock_get_cmd", ScriptAction::close_in_clear}},
         [](FtpConnection &ftp) { ftp.pwd(); }, "500 OOPS: priv_sock_get_cmd"},
        {"at the next passive port",
         {type_i, pasv,
          {"STOR a.txt", "150 Ok to send data.", ScriptAction::receive_data, "", "226 Transfer complete."},
          {"PASV", "500 OOPS: vsf_sysutil_bind", ScriptAction::close_in_clear}},
         [](FtpConnection &ftp) {
             // The file has arrived and the server has answered 226, yet stor() is expected to
             // fail, because the PASV it sends after that reply is answered by the end of the
             // session.
             std::istringstream in("a");
             ftp.stor("a.txt", in);
         },
         "500 OOPS: vsf_sysutil_bind"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        Script script = tls_login;
        // Replaces the ordinary greeting with one that names vsFTPd. Under it stor() is expected
        // to send the next PASV straight after the 226; the FTPS upload in the hold test above,
        // with the ordinary greeting, has no such step in its script.
        script.front() = {"", "220 (vsFTPd 3.0.3)"};
        script.insert(script.end(), c.rest.begin(), c.rest.end());
        ScriptedFtpServer server(script);
        FtpConnection ftp(quick());
        ftp.open("127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpSecurity::explicit_tls);
        ftp.login("bob", "secret");
        ftp.protect_data_channel();
        EXPECT_EQ(error_of([&] { c.run(ftp); }), "The server ended the session with a message sent without TLS: " + c.oops);
        EXPECT_FALSE(ftp.usable()) << "a walk stops here";
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

struct AborCase {
    const char *name;
    std::string replies;  // what the server says after the client's ABOR
};

// A callback that throws is how a download is cancelled. The RETR step has no final reply of its
// own; each case puts all that the server says after the break into the reply to ABOR. That is one
// reply in some cases and up to three in others, so the client cannot count them, and the 200 to
// NOOP is what marks the end of the old replies.
TEST_F(Scripted, BrokenOffDownloadIsBroughtBackInStep) {
    const AborCase cases[] = {
        {"transfer still running", "426 Transfer aborted.\n226 ABOR successful."},
        {"transfer had finished", "226 Transfer complete.\n225 ABOR: nothing to abort."},
        {"only the abort's own reply", "225 No transfer to ABOR."},
        // pure-ftpd, when its side of the transfer had already ended.
        {"one 226 for both", "226 Since you see this ABOR must've succeeded"},
        {"a stray reply besides", "426 Aborted.\n150 0.004 seconds (measured here)\n226 ABOR successful."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(with_login({
            type_i, pasv,
            {"RETR big.bin", "150 Sending.", ScriptAction::send_data, std::string(300000, 'z'), ""},
            {"ABOR", c.replies},
            {"NOOP", "200 NOOP ok."},
            {"PWD", "257 \"/in step\""},
        }));
        auto ftp = logged_in(server);
        // The callback throws on the first data it is given, while most of the 300000 bytes are
        // still to come. The caller must see its own exception, not an error made from the ABOR
        // replies.
        EXPECT_EQ(error_of([&] { ftp->retr("big.bin", [](std::string_view) { throw std::runtime_error("Transfer cancelled."); }); }),
                  "Transfer cancelled.");
        EXPECT_EQ(ftp->pwd(), "/in step");
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

// ---- Listings --------------------------------------------------------------

TEST_F(Scripted, EntriesFallBackFromMlsdToList) {
    // The first two MLSD lines are readable, but "12x" is not a size, so the whole listing is
    // dropped and LIST asked for; good lines are not mixed with a second source. The client is in
    // ASCII already, so LIST needs a new PASV and no new TYPE.
    ScriptedFtpServer server(with_login({
        type_a, pasv,
        {"MLSD", "150 Facts.", ScriptAction::send_data,
         "type=file;size=1; one\r\ntype=file;size=2; two\r\ntype=file;size=12x; three\r\n", "226 Done."},
        pasv,
        {"LIST -a", "150 Long list.", ScriptAction::send_data,
         "total 12\r\n"
         "drwxr-xr-x 2 owner group 4096 Mar 14 09:15 a folder\r\n"
         "-rw-r--r-- 1 owner group 5368709120 Mar 14  2023   leading spaces.iso\r\n"
         "-rw-r--r-- 1 owner group 7 Jan  2 10:00 odd -> name.txt\r\n"
         "lrwxrwxrwx 1 owner group 11 Mar 14 09:15 www -> public_html\r\n"
         "drwxr-xr-x 2 owner group 4096 Mar 14 09:15 .\r\n"
         "drwxr-xr-x 2 owner group 4096 Mar 14 09:15 ..\r\n"
         "03-14-25  09:15AM       <DIR>          iis folder\r\n"
         "03-14-2025  09:15PM            1024 iis file.txt\r\n",
         "226 Done."},
    }));
    auto ftp = logged_in(server);
    // The " -> " is cut off for the line whose mode starts with "l" and kept for the plain file
    // "odd -> name.txt". The size 11 is the link's own, as listed. The entries for "." and ".."
    // and the "total" line give nothing, and folders get size 0 whatever the line says.
    RemoteEntry www{"www", false, 11};
    www.is_link = true;
    // The forms' dates and modes are the line readers' tests.
    auto entries = _remote_entries(*ftp);
    // LIST lines carry modes and dates, and the expected entries leave both unset, so they have to
    // be cleared before the comparison.
    for (auto &e : entries) {
        e.mode = std::nullopt;
        e.modified = {};
    }
    EXPECT_EQ(entries, (std::vector<RemoteEntry>{
                                        {"a folder", true, 0},
                                        {"  leading spaces.iso", false, 5368709120},
                                        {"odd -> name.txt", false, 7},
                                        www,
                                        {"iis folder", true, 0},
                                        {"iis file.txt", false, 1024},
                                    }));
    EXPECT_EQ(server.transcript(), server.expected());
}

TEST_F(Scripted, EntriesFallBackToNamesWithAFolderTest) {
    // One unreadable LIST line makes the client give up LIST as well and take NLST, which tells no
    // kinds. So each name is tried with a CWD: 250 means folder, 550 means file. The PWD before
    // NLST gives the way back, and "CWD /home" is sent after a refused try too. From
    // "web/index.html" only the last part is used, and "sub/" loses its slash.
    ScriptedFtpServer server(with_login({
        type_a, pasv, {"MLSD", "500 Unknown command."},
        pasv,
        {"LIST -a", "150 Long list.", ScriptAction::send_data,
         "drwxr-xr-x 2 owner group 4096 Mar 14 09:15 sub\r\nsomething else entirely\r\n", "226 Done."},
        {"PWD", "257 \"/home\""},
        pasv,
        {"NLST", "150 Names.", ScriptAction::send_data, "sub/\r\nweb/index.html\r\n.\r\n..\r\n", "226 Done."},
        {"CWD sub", "250 Okay."},
        {"CWD /home", "250 Okay."},
        {"CWD index.html", "550 Not a folder."},
        {"CWD /home", "250 Okay."},
    }));
    auto ftp = logged_in(server);
    EXPECT_EQ(_remote_entries(*ftp), (std::vector<RemoteEntry>{{"sub", true, 0}, {"index.html", false, 0}}));
    EXPECT_EQ(server.transcript(), server.expected());
}

// One reading of MLSD facts for the walks and the pane: what one reads the
// other reads the same, and a listing one gives up the other gives up too.
TEST_F(Scripted, MlsdFactsReadOneWayForTheWalksAndThePane) {
    // Facts split at the first "; ", keys in lower case, values as sent; a
    // folder's size is not read; links and "unique" facts are kept.
    const Lines lines = {"type=dir;size=0; my; folder",
                         "Type=dir;Size=12; a",
                         "type=DIR; b",
                         "type=cdir;unique=fe00g1; c",
                         "type=dir; .",
                         "type=file; ..",
                         "type=file;size=1;size=2; twice",
                         "; bare",
                         "type=dir;size=4096.0; sub",
                         "type=OS.unix=slink:;size=4;unique=fe00g9; www",
                         "type=os.UNIX=symlink;size=10; f",
                         "type=dir;unique=fe00g2a; u"};
    // Worth knowing from the lines above: the value "DIR" is not "dir", so `b` is read as a file,
    // and so is the "cdir" line. When a fact is given twice the last one counts, hence 2 for
    // "twice". A line with no facts before the "; " is a file of size 0.
    RemoteEntry www{"www", false, 4}, f{"f", false, 10}, u{"u", true, 0}, c{"c", false, 0};
    www.is_link = f.is_link = true;
    www.unique = "fe00g9";
    u.unique = "fe00g2a";
    c.unique = "fe00g1";
    const RemoteListing read = entries_from_mlsd(lines);
    EXPECT_EQ(read.entries, (std::vector<RemoteEntry>{{"my; folder", true, 0},
                                                      {"a", true, 0},
                                                      {"b", false, 0},
                                                      c,
                                                      {"twice", false, 2},
                                                      {"bare", false, 0},
                                                      {"sub", true, 0},
                                                      www,
                                                      f,
                                                      u}));
    EXPECT_EQ(read.folder_unique, "fe00g1");  // the "cdir" line's
    std::vector<RemoteRow> rows;
    // Builds the rows the pane should show from what the walks read. A folder's size becomes "no
    // size" in a row, while a file without a size fact keeps 0. The entries keep the server's
    // order and the pane's rows are sorted, so the expected rows must be sorted as well.
    for (const auto &e : read.entries)
        rows.push_back({e.name, e.is_dir, e.is_dir ? std::nullopt : std::optional(e.size)});
    sort_remote_rows(rows);
    EXPECT_EQ(rows_from_mlsd(lines), rows);

    const Lines given_up[] = {
        {"type=file;size=; x"},                   // an empty size
        {"type=file;size=12x; a"},                // a size that is not a number
        {"type=file;size=1; a", "no separator"},  // a line without "; "
        {"type=OS.unix=slink:;size=-1; l"},       // a link's size is read as a file's
    };
    // A single bad line makes the whole listing fail, even with a good line before it, and both
    // readers must throw FtpError so that their callers go on to the next kind of listing.
    for (const auto &bad : given_up) {
        SCOPED_TRACE(bad.back());
        EXPECT_THROW(entries_from_mlsd(bad), FtpError);
        EXPECT_THROW(rows_from_mlsd(bad), FtpError);
    }
}

TEST_F(Scripted, PaneRowsAreSorted) {
    // Folders come first, then names are compared without regard to case, which puts "B.txt"
    // between "b" and "c.txt". The folder "A" has the size "x" and still passes, since a folder's
    // size is not read.
    EXPECT_EQ(
        rows_from_mlsd({"type=dir; b", "type=file;size=3; c.txt", "type=dir;size=x; A", "type=file; B.txt",
                        "type=dir; ."}),
        (std::vector<RemoteRow>{
            {"A", true, std::nullopt}, {"b", true, std::nullopt}, {"B.txt", false, 0}, {"c.txt", false, 3}}));
    // Rows made from bare names are ordered by the names as sent, byte by byte, and cut down only
    // afterwards. "C" comes before "a/" because capitals have lower codes, and "Z.html" comes last
    // because it was sorted as "web/Z.html". Kinds are unknown, so the rows are files without a
    // size.
    EXPECT_EQ(rows_from_names({"b", "a/", "web/Z.html", ".", "C"}),
              (std::vector<RemoteRow>{{"C", false, std::nullopt}, {"a", false, std::nullopt},
                                      {"b", false, std::nullopt}, {"Z.html", false, std::nullopt}}));
    // Stable: names equal but for case keep the server's order.
    std::vector<RemoteRow> rows = {{"Readme", false, 1}, {"README", false, 2}, {"Éa", false, 3}, {"éb", false, 4},
                                   {"readme", false, 5}};
    // The sizes 1 to 5 number the server's order. "Readme", "README" and "readme" count as equal
    // and must come out as 1, 2, 5; an unstable sort could shuffle them. The accented names follow
    // the plain ones.
    sort_remote_rows(rows);
    EXPECT_EQ(rows, (std::vector<RemoteRow>{{"Readme", false, 1}, {"README", false, 2}, {"readme", false, 5},
                                            {"Éa", false, 3}, {"éb", false, 4}}));
}

TEST_F(Scripted, PaneFallsBackFromALineWithoutSeparator) {
    // Two reads on one connection. The first fails on a line without "; " and ends at LIST. The
    // second starts again from MLSD and goes down the whole ladder, each try with its own PASV:
    // MLSD, "LIST -a", plain LIST, NLST. TYPE A is sent only once for all of them.
    ScriptedFtpServer server(with_login({
        type_a, pasv,
        {"MLSD", "150 Facts.", ScriptAction::send_data, "type=dir; zeta\r\nbroken line\r\n", "226 Done."},
        pasv,
        {"LIST -a", "150 Long list.", ScriptAction::send_data,
         "-rw-r--r-- 1 o g 10 Mar 14 09:15 b.txt\r\ndrwxr-xr-x 2 o g 4096 Mar 14 09:15 Zeta\r\n", "226 Done."},
        pasv, {"MLSD", "500 Unknown command."},
        // "-a" refused: plain LIST, refused too.
        pasv, {"LIST -a", "501 Unknown option."},
        pasv, {"LIST", "500 Unknown command."},
        pasv, {"NLST", "150 Names.", ScriptAction::send_data, "b\r\nA\r\n", "226 Done."},
    }));
    auto ftp = logged_in(server);
    RemoteRows first = read_remote_rows(*ftp);
    EXPECT_EQ(first.source, RemoteListingSource::long_list);
    EXPECT_EQ(names_and_sizes(first.rows),
              (std::vector<RemoteRow>{{"Zeta", true, std::nullopt}, {"b.txt", false, 10}}));
    // Unlike _remote_entries(), the pane does not try each name with a CWD: the script ends at
    // NLST. It shows all names as files of unknown size, and `source` tells the caller that the
    // rows came from names alone.
    RemoteRows second = read_remote_rows(*ftp);
    EXPECT_EQ(second.source, RemoteListingSource::names);
    EXPECT_EQ(second.rows, (std::vector<RemoteRow>{{"A", false, std::nullopt}, {"b", false, std::nullopt}}));
    EXPECT_EQ(server.transcript(), server.expected());
}

TEST(ListingBuffer, SplitsLinesAsTheyArriveWhateverTheChunks) {
    ListingBuffer lines(1 << 20);
    // The chunks are cut at awkward places: inside a name, between CR and LF, and in the middle of
    // the two-byte "é". Whether a line is valid UTF-8 can thus be judged only once it is whole.
    // The last line has no line end and comes out at finish().
    for (const char *chunk : {"type=file; a", ".txt\r", "\nb\n\r\n\n", "caf\xC3", "\xA9\r\nlast"})
        lines.add(chunk);
    EXPECT_EQ(lines.finish(), (Lines{"type=file; a.txt", "b", "caf\xC3\xA9", "last"}));
    // The cost counts the bytes as they came, line ends included: 12 + 5 + 6 + 4 + 7 = 34. It
    // counts six lines although four are returned, since the two empty ones are charged too.
    EXPECT_EQ(lines.cost(), 34 + 6 * ListingBuffer::line_cost);
}

// One name that is not UTF-8 fails the folder, with the line to fix, and
// the connection stays in step.
TEST_F(Scripted, ListingThatIsNotUtf8NamesTheLineAndStaysInStep) {
    const std::string names = "index.html\r\n\r\nabout.html\ncaf\xe9.txt\r\nlast\xff";
    ScriptedFtpServer server(with_login({
        type_a, pasv, {"NLST", "150 Names.", ScriptAction::send_data, names, "226 Done."},
        {"PWD", "257 \"/\""},
    }));
    auto ftp = logged_in(server);
    EXPECT_EQ(error_of([&] { ftp->nlst(); }), "The server sent a listing that is not valid UTF-8 (line 4: caf\\xE9.txt).");
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript(), server.expected());
}

// ---- Faults ----------------------------------------------------------------

// A server that goes mid-transfer: the failure and every later command name
// the lost connection, whether the data connection ended or was reset,
// never an out-of-step connection.
TEST_F(Scripted, ServerClosingMidListingOrMidTransfer) {
    // `transfer` is the one step in which the server goes away. Its command also decides which
    // call the test makes and which TYPE has to come before it.
    struct Case {
        const char *name;
        ScriptStep transfer;
    };
    // The text stops in the middle of a line, so the test also shows that a listing cut short is
    // not handed over as a complete one.
    const std::string part = "type=file;size=1; a\r\ntype=fi";
    const Case cases[] = {
        {"listing, ended", {"MLSD", "150 Here.", ScriptAction::send_and_drop, part}},
        {"download, ended", {"RETR file.bin", "150 Here.", ScriptAction::send_and_drop, part}},
        {"download, reset",
         {"RETR file.bin", "150 Here.", ScriptAction::send_and_reset, std::string(300000, 'x')}},
        {"upload, reset", {"STOR file.bin", "150 Go on.", ScriptAction::receive_and_reset}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // The first four characters are "MLSD", "RETR" or "STOR". A listing is asked for in ASCII
        // and the others in the image type, so the verb picks the TYPE step of the script.
        const std::string verb = c.transfer.command.substr(0, 4);
        ScriptedFtpServer server(with_login({verb == "MLSD" ? type_a : type_i, pasv, c.transfer}));
        auto ftp = logged_in(server);
        std::string error = error_of([&] {
            if (verb == "MLSD") {
                ftp->mlsd();
            } else if (verb == "RETR") {
                ftp->retr("file.bin", [](std::string_view) {});
            } else {
                // 32 MiB is meant to be more than the socket buffers take, so the client is still
                // sending when the reset arrives.
                std::istringstream body(std::string(32u * 1024 * 1024, 'u'));
                ftp->stor("file.bin", body);
            }
        });
        EXPECT_EQ(error, "The server closed the connection.");
        EXPECT_FALSE(ftp->usable());
        EXPECT_EQ(error_of([&] { ftp->pwd(); }), "The server closed the connection.");
    }
}

// A transfer on which nothing arrives for one time-out fails then, not a
// low-speed window later. A server frozen as a whole gets a short wait for
// its reply before the connection is closed, and the failure says so; one
// whose data path alone froze answers our reset, and the connection stays.
TEST_F(Scripted, AStalledTransferFailsAfterOneTimeOut) {
    // `error` is what the transfer itself reports, and `later` what a PWD on the same connection
    // gives: the reason it was closed, or "/" where it survives.
    struct Case {
        const char *name;
        Script transfer;
        std::function<void(FtpConnection &)> run;
        std::string error, later;  // `later`: what PWD gives afterwards
    };
    // The 0.5 seconds are the time-out of 500 ms set below. The same text is expected twice, from
    // the transfer and from the command after it, so that a user who tries again still learns what
    // happened.
    const std::string closed =
        "No data arrived for 0.5 seconds, so the transfer was stopped and the connection closed; connect "
        "again.";
    const auto download = [](FtpConnection &ftp) { ftp.retr("f.bin", [](std::string_view) {}); };
    const std::string some(1000, 'x');
    // Only the third server answers after the data stops, with 426, and there the reply becomes
    // the error and the connection goes on. The frozen upload differs from the frozen downloads:
    // it times out with the ordinary message, and the next command gets the one about a server
    // that did not answer.
    const Case cases[] = {
        {"download, server frozen",
         {type_i, pasv, {"RETR f.bin", "150 Sending.", ScriptAction::send_and_stall, some}},
         download,
         closed,
         closed},
        {"listing, server frozen",
         {type_a, pasv, {"NLST", "150 Names.", ScriptAction::send_and_stall, "a\r\nb"}},
         [](FtpConnection &ftp) { ftp.nlst(); },
         closed,
         closed},
        {"download, data path frozen",
         {type_i,
          pasv,
          {"RETR f.bin", "150 Sending.", ScriptAction::send_and_freeze_data, some, "426 Transfer aborted."},
          {"PWD", "257 \"/\""}},
         download,
         "426 Transfer aborted.",
         "/"},
        // The upload's socket buffers fill, then nothing leaves.
        {"upload, server frozen",
         {type_i, pasv, {"STOR f.bin", "150 Go on.", ScriptAction::stall}},
         [](FtpConnection &ftp) {
             std::istringstream body(std::string(32u * 1024 * 1024, 'u'));
             ftp.stor("f.bin", body);
         },
         "Timed out after 0.5 seconds waiting for the server.",
         "The server did not answer in time, so the connection was closed; connect again."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(with_login(c.transfer));
        auto ftp = logged_in(server, quick(500ms));
        const auto start = std::chrono::steady_clock::now();
        EXPECT_EQ(error_of([&] { c.run(*ftp); }), c.error);
        // A wide limit that shows only that the transfer ends without help. It is no measure of
        // the exact waiting time, which would make the test depend on how busy the machine is.
        EXPECT_LT(std::chrono::steady_clock::now() - start, 20s) << "it ends by itself";
        // The connection may be used again only in the case where PWD is expected to answer.
        EXPECT_EQ(ftp->usable(), c.later == "/");
        std::string later;
        // error_of() would throw away the folder that pwd() returns. Here either the folder or the
        // message is the result, so both go into one string.
        try {
            later = ftp->pwd();
        } catch (const FtpError &e) {
            later = e.what();
        }
        EXPECT_EQ(later, c.later);
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

TEST_F(Scripted, StalledServerTimesOut) {
    ScriptedFtpServer server(with_login({{"PWD", "", ScriptAction::stall}}));
    auto ftp = logged_in(server, quick(300ms));
    EXPECT_EQ(error_of([&] { ftp->pwd(); }), "Timed out after 0.3 seconds waiting for the server.");
}

TEST_F(Scripted, EndlessRepliesAndLinesStayBounded) {
    struct Case {
        ScriptAction action;
        std::string error;
    };
    // Both floods are in the greeting step, so open() must fail by itself before a login is tried.
    // One limit is for a single line, the other for a reply made of many lines; without them a
    // server that never stops would fill the client's memory.
    for (const auto &c : {Case{ScriptAction::flood_line, "The server sent a reply line longer than 8192 bytes."},
                          Case{ScriptAction::flood_reply, "The server sent a reply longer than 64 KiB or 1000 lines."}}) {
        ScriptedFtpServer server({{"", "", c.action}});
        auto ftp = std::make_unique<FtpConnection>(quick());
        EXPECT_EQ(error_of([&] { ftp->open("127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpSecurity::plain); }),
                  c.error);
    }
    // The same kind of limit on a data connection. The fault is in the data alone, so the client
    // breaks the transfer off with ABOR and NOOP and keeps the control connection, as the PWD
    // shows.
    ScriptedFtpServer server(with_login({
        type_a, pasv, {"MLSD", "150 Facts.", ScriptAction::flood_data, "", ""},
        {"ABOR", "426 Aborted.\n226 ABOR done."},
        {"NOOP", "200 NOOP ok."},
        {"PWD", "257 \"/\""},
    }));
    auto ftp = logged_in(server);
    EXPECT_EQ(error_of([&] { ftp->mlsd(); }), "The server sent a listing line longer than 64 KiB.");
    EXPECT_EQ(ftp->pwd(), "/");
}

// ---- Time-outs and hostile servers -----------------------------------------

// A reply that comes after its command timed out belongs to that command:
// the next command must not take it as its own.
TEST_F(Scripted, ALateReplyIsNeverTakenForTheNextCommands) {
    // The reply to the first PWD is held back for 800 ms and the client gives up after 300 ms. If
    // the connection stayed open, a second PWD would read "/late" and be wrong by one reply from
    // then on.
    ScriptedFtpServer server(with_login({
        {"PWD", "257 \"/late\"", ScriptAction::reply_late, "", "", 800},
        {"PWD", "257 \"/next\""},
    }));
    auto ftp = logged_in(server, quick(300ms));
    EXPECT_EQ(error_of([&] { ftp->pwd(); }), "Timed out after 0.3 seconds waiting for the server.");
    EXPECT_FALSE(ftp->usable());
    std::this_thread::sleep_for(800ms);  // the late reply is out
    const std::string closed = "The server did not answer in time, so the connection was closed; connect again.";
    EXPECT_EQ(error_of([&] { ftp->pwd(); }), closed);
    EXPECT_EQ(error_of([&] { ftp->cwd("/"); }), closed);
    // Compared with a written-out list and not with expected(), because the second PWD of the
    // script must not be reached: a command on the closed connection fails without sending
    // anything.
    EXPECT_EQ(server.transcript(), (Lines{"USER bob", "PASS secret", "PWD"}));
}

// A reply trickled a byte at a time, each byte within the time-out, must
// still be whole within it.
TEST_F(Scripted, AReplyMustBeWholeWithinTheTimeOut) {
    // The reply is 48 characters and a CRLF, so 50 bytes at 50 ms each take 2.5 seconds. Each byte
    // comes well within 400 ms, so a time-out that started afresh with every byte would never
    // fire; the limit must run from the start of the reply.
    ScriptedFtpServer server(with_login({
        {"PWD", "257 \"/a/slowly/told/path\" is the current folder.", ScriptAction::trickle_reply, "", "", 50},
    }));
    auto ftp = logged_in(server, quick(400ms));
    const auto start = std::chrono::steady_clock::now();
    EXPECT_EQ(error_of([&] { ftp->pwd(); }), "Timed out after 0.4 seconds waiting for the server.");
    EXPECT_LT(std::chrono::steady_clock::now() - start, 2500ms);  // not the 2.5 s the trickle takes
    EXPECT_FALSE(ftp->usable());
}

// A data connection that trickles fails by the low-speed rule; the
// transfer's final reply is still read, so the connection stays in step.
TEST_F(Scripted, ATrickledListingFailsByTheLowSpeedRule) {
    // One byte each 100 ms is about 10 a second, less than the 16 required, yet each gap is far
    // shorter than the 500 ms after which a silent transfer fails. In one window about 5 bytes
    // arrive where 8 are needed. The script has no ABOR: the client reads the 226 instead.
    ScriptedFtpServer server(with_login({
        type_a, pasv,
        {"NLST", "150 Names.", ScriptAction::trickle_data, std::string(60, 'n') + "\r\n", "226 Done.", 100},
        {"PWD", "257 \"/\""},
    }));
    auto ftp = logged_in(server, quick(500ms));
    EXPECT_EQ(error_of([&] { ftp->nlst(); }),
              "The data connection moved fewer than 16 bytes a second for 0.5 seconds, so the transfer was stopped.");
    EXPECT_EQ(ftp->pwd(), "/");
    EXPECT_EQ(server.transcript(), server.expected());
}

// Each line costs more than its bytes: a stream of one-byte names cannot
// make the client hold many times the budget.
TEST_F(Scripted, ListingBudgetCountsEveryLine) {
    // `error_start` is only the beginning of the message, as the first case goes on with text that
    // this test does not pin down.
    struct Case {
        const char *name;
        std::string data;
        std::string error_start;
    };
    // 300 lines of "a" and CRLF are only 900 bytes, far below the budget of 65536, so this case
    // fails only through the cost per line, which has to be above 215 for that. The 100 long lines
    // are 100000 bytes and go over by their bytes alone. The two limits have messages of their
    // own.
    const Case cases[] = {
        {"one-byte names", [] { std::string s; for (int i = 0; i < 300; ++i) s += "a\r\n"; return s; }(),
         "The server sent a listing of more than "},
        {"long lines", [] { std::string s; for (int i = 0; i < 100; ++i) s += std::string(999, 'x') + "\n"; return s; }(),
         "The server sent a listing larger than 64 KiB."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(with_login({
            type_a, pasv, {"NLST", "150 Names.", ScriptAction::send_data, c.data, "226 Done."},
            {"ABOR", "225 Nothing to abort."},
            {"NOOP", "200 NOOP ok."},
            {"PWD", "257 \"/\""},
        }));
        FtpOptions options = quick();
        options.listing_budget = 64 * 1024;
        auto ftp = logged_in(server, options);
        EXPECT_EQ(error_of([&] { ftp->nlst(); }).substr(0, c.error_start.size()), c.error_start);
        EXPECT_EQ(ftp->pwd(), "/");
    }
    // With the real budget, the lines held stay a small multiple of it.
    ListingBuffer lines(FtpOptions{}.listing_budget);
    // Counted up only after an add() that succeeded, so the line that breaks the budget is not in
    // it. The loop has no other end than the exception.
    std::size_t held = 0;
    EXPECT_THROW(
        {
            for (;; ++held)
                lines.add("a\n");
        },
        FtpError);
    // A line here costs line_cost and its two bytes, "a" and LF. The first check says that the
    // lines held stay within the budget, the second that the buffer does not give up too early:
    // less than about 1 KiB of the budget may be left unused.
    EXPECT_LE(held * (ListingBuffer::line_cost + 2), FtpOptions{}.listing_budget);
    EXPECT_GE(held * (ListingBuffer::line_cost + 2) + 1024, FtpOptions{}.listing_budget);
}

// Only a refusal or an unreadable line makes the ladder try the next
// listing; a time-out or a dropped connection ends it at once.
TEST_F(Scripted, ListingLadderStopsAtATimeOutOrADroppedConnection) {
    struct Case {
        const char *name;
        ScriptStep mlsd;
        std::string error;
    };
    const Case cases[] = {
        {"stalled", {"MLSD", "", ScriptAction::stall}, "Timed out after 0.3 seconds waiting for the server."},
        {"dropped", {"MLSD", "", ScriptAction::close}, "The server closed the connection."},
    };
    for (const auto &c : cases) {
        // The pane and the walks go down the ladder through different functions, so each fault is
        // run through both.
        for (bool pane : {false, true}) {
            SCOPED_TRACE(std::string(c.name) + (pane ? " (pane)" : " (entries)"));
            ScriptedFtpServer server(with_login({type_a, pasv, c.mlsd}));
            auto ftp = logged_in(server, quick(300ms));
            EXPECT_EQ(error_of([&] {
                          if (pane)
                              read_remote_rows(*ftp);
                          else
                              _remote_entries(*ftp);
                      }),
                      c.error);
            // Gives a command sent by mistake time to reach the server, so that the transcript
            // below would show it.
            std::this_thread::sleep_for(50ms);
            EXPECT_EQ(server.transcript(), server.expected());  // no LIST, no NLST
        }
    }
}

// The Server Size walk ends at once when the connection times out, instead
// of adding up what is left as if the walk had been whole.
TEST_F(Scripted, ServerSizeFailsWhenTheConnectionTimesOut) {
    // File "a" has its size in the listing, but "b" has none and is asked for by SIZE, which the
    // server leaves unanswered. Nothing may follow: not the CWD back, and not a question about
    // "c", the second item.
    ScriptedFtpServer server(with_login({
        {"PWD", "257 \"/\""},
        {"CWD site", "250 OK."},
        type_a, pasv,
        {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file;size=10; a\r\ntype=file; b\r\n", "226 Done."},
        {"SIZE b", "", ScriptAction::stall},
    }));
    auto ftp = logged_in(server, quick(300ms));
    EXPECT_EQ(error_of([&] { remote_items_size(*ftp, {{"site", true}, {"c", false}}); }),
              "Timed out after 0.3 seconds waiting for the server.");
    EXPECT_EQ(server.transcript(), server.expected());
}

// ---- Walking a remote tree -------------------------------------------------

TEST(RemotePath, JoinsFolderAndNameWithoutTheServer) {
    struct Case {
        RemotePath path;
        std::string joined;
    };
    // The name is added with exactly one slash, whether or not the folder ends in one. An empty
    // name means the folder itself, and a name that starts with "/" replaces the folder
    // altogether.
    const Case cases[] = {
        {{"/", "site"}, "/site"},
        {{"/home/bob", "site"}, "/home/bob/site"},
        {{"/home/bob/", "site"}, "/home/bob/site"},
        {{"/home/bob", ""}, "/home/bob"},
        {{"/home/bob", "/abs/x"}, "/abs/x"},
        {{"/home/bob", "t/a.bin"}, "/home/bob/t/a.bin"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.path.joined(), c.joined) << c.path.folder << " + " << c.path.name;
    // child() joins the path it is called on and makes that the folder of the new one, so a walk
    // can go down level by level without asking the server where it is.
    EXPECT_EQ((RemotePath{"/", "site"}.child("css")), (RemotePath{"/site", "css"}));
}

// Writes each call of the walk down as one line of text, so a test can compare what was visited
// and in which order. Each line begins with the kind of call: "in" and "out" around a folder's
// contents, "skip" for a folder passed over.
struct Recorder : RemoteTreeVisitor {
    Lines seen;
    void entered(const RemotePath &folder) override { seen.push_back("in " + folder.joined()); }
    void file(const RemoteFolder &in, const RemoteEntry &e) override {
        seen.push_back("file " + in.path.child(e.name).joined());
    }
    void left(const RemotePath &folder) override { seen.push_back("out " + folder.joined()); }
    void skipped(const RemotePath &folder) override { seen.push_back("skip " + folder.joined()); }
};

// The paths come from the first PWD and the names walked. The PWD inside a
// folder is only the way back: here it names where a folder link led, and
// neither changes the paths nor adds a PWD.
TEST(RemoteWalk, PathsAreJoinedFromTheFirstPwdAndTheNamesWalked) {
    // Each folder is entered by its bare name and left by an absolute CWD. The PWD inside "site"
    // comes after its listing and before the step into "css"; "css" has no folder of its own, so
    // no PWD is sent there. The last CWD goes back to the folder of the first PWD.
    ScriptedFtpServer server(with_login({
        {"PWD", "257 \"/home/bob\""},
        {"CWD site", "250 OK."},
        type_a,
        pasv,
        {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file;size=3; a.txt\r\ntype=dir; css\r\n",
         "226 Done."},
        {"PWD", "257 \"/srv/shared\""},
        {"CWD css", "250 OK."},
        pasv,
        {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file;size=2; b.css\r\n", "226 Done."},
        {"CWD /srv/shared", "250 OK."},
        {"CWD /home/bob", "250 OK."},
    }));
    auto ftp = logged_in(server);
    Recorder recorder;
    RemoteWalk(*ftp, {}).walk("site", recorder);
    EXPECT_EQ(recorder.seen,
              (Lines{"in /home/bob/site", "file /home/bob/site/a.txt", "in /home/bob/site/css",
                     "file /home/bob/site/css/b.css", "out /home/bob/site/css", "out /home/bob/site"}));
    EXPECT_EQ(server.transcript(), server.expected());
}

// A permission change inside a tree: each folder after its contents, a link
// never touched, a refused file reported while the rest goes on.
TEST(RemoteWalk, PermissionsInsideATreeLeaveLinksAloneAndGoOnAfterARefusal) {
    // "css" gets its mode only after its contents are done and the walk is back in "/site". The
    // order matters, since a mode that takes access away would shut the walk out if set first, and
    // because CHMOD names the folder relative to its parent. The link appears neither among the
    // commands nor in the callbacks.
    ScriptedFtpServer server(with_login({
        {"PWD", "257 \"/\""},
        {"CWD site", "250 OK."},
        type_a,
        pasv,
        {"MLSD", "150 Facts.", ScriptAction::send_data,
         "type=file;size=1; a.php\r\ntype=OS.unix=symlink; link\r\ntype=dir; css\r\ntype=file;size=1; "
         "locked.txt\r\n",
         "226 Done."},
        {"SITE CHMOD 604 a.php", "200 Done."},
        {"PWD", "257 \"/site\""},
        {"CWD css", "250 OK."},
        pasv,
        {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file;size=2; b.css\r\n", "226 Done."},
        {"SITE CHMOD 604 b.css", "200 Done."},
        {"CWD /site", "250 OK."},
        {"SITE CHMOD 711 css", "200 Done."},
        {"SITE CHMOD 604 locked.txt", "550 Not allowed."},
        {"CWD /", "250 OK."},
        {"SITE CHMOD 750 site", "200 Done."},
        {"SITE CHMOD 750 x.txt", "200 Done."},
    }));
    auto ftp = logged_in(server);
    Lines seen;
    // 0750 is for the items chosen, here "site" and "x.txt", whether folder or file. Inside a
    // chosen folder files get 0604 and folders 0711. The refusal for "locked.txt" goes to the
    // second callback, and the walk then still sets the mode of "site" and goes on to "x.txt".
    change_remote_permissions(
        *ftp, {{"site", true}, {"x.txt", false}}, {0750, ModesInside{0604, 0711}},
        {[&](const std::string &name, std::uint16_t mode) { seen.push_back(name + " " + octal_mode(mode)); },
         [&](const std::string &name, const std::exception &e) { seen.push_back(name + ": " + e.what()); }});
    EXPECT_EQ(seen, (Lines{"site/a.php 604", "site/css/b.css 604", "site/css 711",
                           "site/locked.txt: 550 Not allowed.", "site 750", "x.txt 750"}));
    EXPECT_EQ(server.transcript(), server.expected());
}

// What each walk sends after a refusal inside the tree, and what it makes
// of it: sizing goes back even from a folder it could not enter and counts
// that folder by SIZE; the delete goes back from where it got to and fails
// with the first refusal.
TEST(RemoteWalk, EachWalkGoesBackItsOwnWayFromARefusal) {
    // Both walks begin alike, up to the passive port for the first listing. What each does
    // differently starts at `rest`.
    const Script into_site = {{"PWD", "257 \"/\""}, {"CWD site", "250 OK."}, type_a, pasv};
    struct Case {
        const char *name;
        std::function<std::string(FtpConnection &)> walk;
        Script rest;
        std::string outcome;
    };
    // Both lambdas return text, a total for the sizing and a message for the delete, so that one
    // table can hold the expected outcome of either.
    const auto size = [](FtpConnection &ftp) { return std::to_string(_remote_path_size(ftp, "site")); };
    const auto remove = [](FtpConnection &ftp) {
        return error_of([&] { _delete_remote_directory_recursive(ftp, "site"); });
    };
    // In the first case 7 from SIZE and 4 from the listing make 11. The delete does not go back to
    // "/site" after the refusal but straight to "/", and sends no RMD for a folder that is not
    // empty. In the last case the RMD comes after the walk has left "site", since a folder is
    // removed from its parent.
    const Case cases[] = {
        {"sizing, a folder it cannot enter",
         size,
         {{"MLSD", "150 Facts.", ScriptAction::send_data, "type=dir; locked\r\ntype=file;size=4; a\r\n",
           "226 Done."},
          {"PWD", "257 \"/site\""},
          {"CWD locked", "550 Permission denied."},
          {"CWD /site", "250 OK."},
          {"SIZE locked", "213 7"},
          {"CWD /", "250 OK."}},
         "11"},
        {"delete, a folder it cannot enter",
         remove,
         {{"MLSD", "150 Facts.", ScriptAction::send_data, "type=dir; locked\r\n", "226 Done."},
          {"PWD", "257 \"/site\""},
          {"CWD locked", "550 Permission denied."},
          {"CWD /", "250 OK."}},
         "550 Permission denied."},
        {"delete, a folder it cannot remove",
         remove,
         {{"MLSD", "150 Facts.", ScriptAction::send_data, "type=file;size=1; a\r\n", "226 Done."},
          {"DELE a", "250 OK."},
          {"CWD /", "250 OK."},
          {"RMD site", "550 Permission denied."},
          {"CWD /", "250 OK."}},
         "550 Permission denied."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(with_login(into_site + c.rest));
        auto ftp = logged_in(server);
        EXPECT_EQ(c.walk(*ftp), c.outcome);
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

// A server without MLSD lists its links as links ("l"): each is tested as a
// name listing's name is, by a CWD into it and back, with the PWD sent
// alongside saying where it led. A link to a folder walked already is passed
// over without a word to the server; a link to a file is handed on as a
// file of no listed size; the delete never enters a link but removes it.
TEST(RemoteWalk, ListedLinksAreTestedByEnteringThemAndLoopsPassedOver) {
    const std::string listing =
        "lrwxrwxrwx 1 u g 1 Mar 14 09:15 here -> .\r\n"
        "lrwxrwxrwx 1 u g 5 Mar 14 09:15 a.lnk -> a.txt\r\n"
        "lrwxrwxrwx 1 u g 8 Mar 14 09:15 css -> /srv/css\r\n"
        "-rw-r--r-- 1 u g 3 Mar 14 09:15 a.txt\r\n";
    const Script into_site = {{"PWD", "257 \"/home/bob\""},
                              {"CWD site", "250 OK."},
                              type_a,
                              pasv,
                              {"MLSD", "500 Unknown command."},
                              pasv,
                              {"LIST -a", "150 Listing.", ScriptAction::send_data, listing, "226 Done."}};
    struct Case {
        const char *name;
        WalkLinks links;
        Script rest;
        Lines seen;
    };
    // In the tested run "here" leads to the very folder being walked and is skipped. "a.lnk"
    // cannot be entered, so no CWD back is needed after it. "css" is tested first, left again, and
    // only then entered for its contents. In the other run no link is tried, and each is reported
    // with the link's own size from the listing: 1, 5 and 8.
    const Case cases[] = {
        {"tested",
         WalkLinks::tested,
         {{"PWD", "257 \"/home/bob/site\""},
          {"CWD here", "250 OK."},
          {"PWD", "257 \"/home/bob/site\""},
          {"CWD /home/bob/site", "250 OK."},
          {"CWD a.lnk", "550 Not a directory."},
          {"PWD", "257 \"/home/bob/site\""},
          {"CWD css", "250 OK."},
          {"PWD", "257 \"/srv/css\""},
          {"CWD /home/bob/site", "250 OK."},
          {"CWD css", "250 OK."},
          pasv,
          {"LIST -a", "150 Listing.", ScriptAction::send_data, "-rw-r--r-- 1 u g 2 Mar 14 09:15 b.css\r\n",
           "226 Done."},
          {"CWD /home/bob/site", "250 OK."},
          {"CWD /home/bob", "250 OK."}},
         {"in /home/bob/site", "skip /home/bob/site/here", "file /home/bob/site/a.lnk 0",
          "in /home/bob/site/css", "file /home/bob/site/css/b.css 2", "out /home/bob/site/css",
          "file /home/bob/site/a.txt 3", "out /home/bob/site"}},
        {"as files",
         WalkLinks::as_files,
         {{"CWD /home/bob", "250 OK."}},
         {"in /home/bob/site", "file /home/bob/site/here 1", "file /home/bob/site/a.lnk 5",
          "file /home/bob/site/css 8", "file /home/bob/site/a.txt 3", "out /home/bob/site"}},
    };
    // Adds the size to the line, as that is what tells the two runs apart for "a.lnk": 0 when the
    // link was tested, 5 when it is taken as listed.
    struct Sizes : Recorder {
        void file(const RemoteFolder &in, const RemoteEntry &e) override {
            seen.push_back("file " + in.path.child(e.name).joined() + " " + std::to_string(e.size));
        }
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        ScriptedFtpServer server(with_login(into_site + c.rest));
        auto ftp = logged_in(server);
        Sizes recorder;
        RemoteWalk(*ftp, {WalkBack::refusal_replaces_first, max_remote_depth, "walk", c.links})
            .walk("site", recorder);
        EXPECT_EQ(recorder.seen, c.seen);
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

// pyftpdlib lists a link as the folder it leads to, with that folder's
// "unique" fact: a folder is known by it, the first one's from one MLST, and
// no PWD is added for it.
TEST(RemoteWalk, FoldersAreKnownByTheirUniqueFactWithoutAPwdEach) {
    // This listing has no "cdir" line to say what "site" itself is, so one MLST supplies fe00g1.
    // "loop" has the same fact and is skipped without a CWD. For "sub" the fact came with its
    // parent's listing, so no second MLST is sent, and "up" and "again" are recognised in it as
    // folders already entered.
    ScriptedFtpServer server(with_login({
        {"PWD", "257 \"/\""},
        {"CWD site", "250 OK."},
        type_a,
        pasv,
        {"MLSD", "150 Facts.", ScriptAction::send_data,
         "type=dir;unique=fe00g1; loop\r\ntype=dir;unique=fe00g2; sub\r\ntype=file;size=3;unique=fe00g3; "
         "a.txt\r\n",
         "226 Done."},
        {"MLST", "250-Listing \"/site\":\n type=dir;unique=fe00g1; /site\n250 End MLST."},
        {"PWD", "257 \"/site\""},
        {"CWD sub", "250 OK."},
        pasv,
        {"MLSD", "150 Facts.", ScriptAction::send_data,
         "type=dir;unique=fe00g1; up\r\ntype=dir;unique=fe00g2; again\r\ntype=file;size=2; b.txt\r\n",
         "226 Done."},
        {"CWD /site", "250 OK."},
        {"CWD /", "250 OK."},
    }));
    auto ftp = logged_in(server);
    Recorder recorder;
    RemoteWalk(*ftp, {}).walk("site", recorder);
    EXPECT_EQ(recorder.seen, (Lines{"in /site", "skip /site/loop", "in /site/sub", "skip /site/sub/up",
                                    "skip /site/sub/again", "file /site/sub/b.txt", "out /site/sub",
                                    "file /site/a.txt", "out /site"}));
    EXPECT_EQ(server.transcript(), server.expected());
}

// ---- The connection lease ---------------------------------------------------

TEST_F(Scripted, LeaseTakesTurnsAndShutdownBreaksTheHolderOff) {
    ScriptedFtpServer server(with_login({
        {"PWD", "257 \"/\""},
        {"MKD first", "257 \"/first\" created."},
        {"MKD second", "257 \"/second\" created."},
        {"MKD third", "", ScriptAction::stall},
    }));
    auto session = FtpSession::create();
    connect(*session, {"127.0.0.1", static_cast<std::uint16_t>(server.port()), "bob", "secret", false}, quick(20s));

    // Two workers: the second waits for the first's whole operation.
    std::promise<void> holding;
    // The lease is held over the pause, and the promise is set only once it is held. The main
    // thread starts the second worker after that, so the order of the two MKD commands is fixed.
    auto first = std::async(std::launch::async, [&] {
        auto lease = session->lease();
        holding.set_value();
        std::this_thread::sleep_for(50ms);  // gives the second worker time to queue up
        lease->mkd("first");
    });
    holding.get_future().wait();
    // The lease is a temporary that lives to the end of the whole expression, so it covers the
    // command and is given back right after it.
    auto second = std::async(std::launch::async, [&] { session->lease()->mkd("second"); });
    first.get();
    second.get();

    // A worker stuck on a stalled server is broken off at once by shutdown,
    // and a worker waiting its turn learns that the connection went.
    auto stuck = std::async(std::launch::async, [&] { return error_of([&] { session->lease()->mkd("third"); }); });
    // The sixth command is "MKD third", after USER, PASS, PWD and two MKDs. Until it is on the
    // wire there would be no running command for disconnect() to break off.
    ASSERT_TRUE(server.wait_for_commands(6));
    auto waiting = std::async(std::launch::async, [&] { return error_of([&] { session->lease()->pwd(); }); });
    EXPECT_EQ(disconnect(*session), true);
    EXPECT_EQ(stuck.get(), "The connection was closed while the command was running.");
    std::string waited = waiting.get();
    // Either message is right, because nothing fixes when the waiting thread asks for its lease:
    // before disconnect() it is queued and learns that the connection closed, after it there is no
    // connection to lease.
    EXPECT_TRUE(waited == "The connection was closed before this command could start." ||
                waited == "Connect to your host first.")
        << waited;
    EXPECT_FALSE(session->connected());
    // There is nothing left to end, so the answer is false and nothing is sent.
    EXPECT_EQ(disconnect(*session), false);
    EXPECT_EQ(server.transcript(), server.expected());  // no QUIT on a busy connection
}

// Disconnect in the middle of a multi-entry Delete: the command that was
// running fails, not one more command reaches the server, a reply that comes
// afterwards is not taken, and each entry left fails at once.
TEST_F(Scripted, DisconnectDuringADeleteSendsNothingMore) {
    struct Case {
        const char *name;
        ScriptStep stalled;  // the second DELE
    };
    const Case cases[] = {
        {"server stalls", {"DELE b.txt", "", ScriptAction::stall}},
        {"server answers late", {"DELE b.txt", "250 Deleted.", ScriptAction::reply_late, "", "", 300}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        // Between two deletes the client goes back to the base folder with "CWD /". The script
        // ends at the second DELE, so a further CWD or DELE would show up in the transcript.
        ScriptedFtpServer server(with_login({
            {"PWD", "257 \"/\""},
            {"DELE a.txt", "250 Deleted."},
            {"CWD /", "250 OK."},
            c.stalled,
        }));
        auto session = FtpSession::create();
        connect(*session, {"127.0.0.1", static_cast<std::uint16_t>(server.port()), "bob", "secret", false}, quick(20s));
        auto outcomes = std::async(std::launch::async, [&] {
            std::vector<std::string> log;
            auto lease = session->lease();
            // One lease covers all four items, so disconnect() has to break in on a holder and
            // cannot wait for its turn. The callback gets a null pointer for an item that was
            // deleted and the exception for one that was not, and is called for each item even
            // after the connection is gone.
            delete_remote_items(*lease, {{"a.txt", false}, {"b.txt", false}, {"c.txt", false}, {"d.txt", false}}, "/",
                                [&](const RemoteItem &item, const std::exception *e) {
                                    log.push_back(e ? "Delete failed for " + item.name + ": " + e->what()
                                                    : "Deleted: " + item.name);
                                });
            return log;
        });
        // Six commands: USER, PASS, PWD, "DELE a.txt", "CWD /" and "DELE b.txt". The disconnect
        // thus always hits the second delete.
        ASSERT_TRUE(server.wait_for_commands(6));
        EXPECT_TRUE(disconnect(*session));
        EXPECT_EQ(outcomes.get(),
                  (Lines{"Deleted: a.txt",
                         "Delete failed for b.txt: The connection was closed while the command was running.",
                         "Delete failed for c.txt: The connection was closed before this command could start.",
                         "Delete failed for d.txt: The connection was closed before this command could start."}));
        std::this_thread::sleep_for(400ms);  // the late reply, and anything the client might still send
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

// The same for a Server Size walk: it fails, and sends no CWD back.
TEST_F(Scripted, DisconnectDuringAServerSizeWalkSendsNothingMore) {
    ScriptedFtpServer server(with_login({
        {"PWD", "257 \"/\""},
        {"CWD site", "250 OK."},
        type_a, pasv,
        {"MLSD", "150 Facts.", ScriptAction::send_data, "type=dir; css\r\ntype=file;size=10; a\r\n", "226 Done."},
        {"PWD", "257 \"/site\""},
        {"CWD css", "250 OK.", ScriptAction::reply_late, "", "", 300},
    }));
    auto session = FtpSession::create();
    connect(*session, {"127.0.0.1", static_cast<std::uint16_t>(server.port()), "bob", "secret", false}, quick(20s));
    auto total = std::async(std::launch::async, [&] {
        return error_of([&] { remote_items_size(*session->lease(), {{"site", true}, {"b", false}}); });
    });
    // The ninth command is "CWD css", after USER, PASS, PWD, "CWD site", TYPE, PASV, MLSD and the
    // PWD inside "site". Its 250 comes 300 ms later, when the connection is already closed, and
    // must not let the walk go on.
    ASSERT_TRUE(server.wait_for_commands(9));
    EXPECT_TRUE(disconnect(*session));
    EXPECT_EQ(total.get(), "The connection was closed while the command was running.");
    std::this_thread::sleep_for(400ms);
    EXPECT_EQ(server.transcript(), server.expected());
}

// ---- Connection-bar values --------------------------------------------------

TEST(ConnectFields, ChecksInOrder) {
    // An empty `error` marks a case that must be accepted; `port_number` is looked at only there.
    struct Case {
        std::string host, port, user;
        std::string error;
        std::uint16_t port_number = 0;
    };
    // The port is checked before host and user, so the third case complains of "abc" although all
    // else is empty too. An empty port means 21, and " 021 " is trimmed and read as decimal, not
    // as octal 17. A negative number, or one too long for an integer type, is still a number, so
    // it gets the range message.
    const Case cases[] = {
        {"example.com", "", "bob", "", 21},
        {" example.com ", " 021 ", " bob ", "", 21},
        {"", "abc", "", "Port must be a number."},
        {"h", "21.5", "u", "Port must be a number."},
        {"h", "0", "u", "Port must be between 1 and 65535."},
        {"h", "65536", "u", "Port must be between 1 and 65535."},
        {"h", "-1", "u", "Port must be between 1 and 65535."},
        {"h", "99999999999999999999999", "u", "Port must be between 1 and 65535."},
        {"", "21", "bob", "Host and username are required."},
        {"h", "21", "  ", "Host and username are required."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.host + "|" + c.port + "|" + c.user);
        try {
            // The password keeps its spaces, as they may be part of it, while host and user are
            // trimmed.
            ConnectRequest r = parse_connect_fields(c.host, c.port, c.user, " pass ", true);
            // Reached only when the fields were accepted, so a case that should have been refused
            // fails on this line.
            EXPECT_EQ(c.error, "");
            EXPECT_EQ(r.port, c.port_number);
            EXPECT_EQ(r.host, "example.com");
            EXPECT_EQ(r.username, "bob");
            EXPECT_EQ(r.password, " pass ");
        } catch (const ConnectFieldError &e) {
            EXPECT_EQ(e.what(), c.error);
        }
    }
}

}  // namespace
