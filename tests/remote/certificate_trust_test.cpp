// Certificates that the system does not verify: which ones may be trusted,
// that nothing is sent before the decision, the stored trust and its file.
#include "core/json_file.h"
#include "fixtures/ftp_servers.h"
#include "fixtures/process.h"
#include "fixtures/scripted_ftp_server.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_ca.h"
#include "remote/certificate_trust.h"
#include "remote/ftp_connect.h"
#include "remote/ftp_error.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <openssl/x509.h>

using namespace kestrin::remote;
using namespace kestrin::test;
using namespace kestrin::test::steps;
using namespace std::chrono_literals;
using Script = std::vector<ScriptStep>;
using Lines = std::vector<std::string>;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

namespace {

// The start_tls action makes the server begin the handshake after its 234 reply, so the
// certificate is shown before any name or password is due.
const ScriptStep auth_tls{"AUTH TLS", "234 Proceed.", ScriptAction::start_tls};
// The full conversation of a connect that succeeds, in the order the client must send it. Tests
// that expect a refusal use only the greeting and AUTH TLS, since nothing may follow the handshake
// there.
const Script tls_connect = {greeting,
                            auth_tls,
                            {"USER bob", "331 Password required."},
                            {"PASS secret", "230 Logged in."},
                            {"PBSZ 0", "200 PBSZ=0"},
                            {"PROT P", "200 Protection set to Private."},
                            {"PWD", "257 \"/\""}};

// Turns a thrown exception into its text so that a test can compare it. A call that returns
// normally gives "(no error)", which makes a missing failure visible in the comparison. Only
// exceptions derived from std::exception are caught; others pass through to the test.
std::string error_of(const std::function<void()> &f) {
    try {
        f();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "(no error)";
}

// Builds the pair of paths from one name: "expired" gives expired.pem and expired.key in the test
// CA's folder. Whether they exist is not checked here.
ScriptedTls certificate(const std::string &name) {
    const auto dir = test_ca_dir();
    return {(dir / (name + ".pem")).string(), (dir / (name + ".key")).string()};
}

// The SHA-256 fingerprint as the openssl tool prints it.
std::string openssl_fingerprint(const std::string &name, const std::filesystem::path &work) {
    const auto out = work / "fingerprint.txt";
    // A result left by an earlier call must not be read as this one's if the command writes
    // nothing.
    std::filesystem::remove(out);
    run_command({"openssl", "x509", "-noout", "-fingerprint", "-sha256", "-in",
                 (test_ca_dir() / (name + ".pem")).string()},
                out.string());
    std::string line = read_file(out);
    // The tool prints a label, '=' and then the fingerprint. Without a '=' find gives npos, and
    // npos + 1 wraps to 0, so the line stays whole and the comparison shows it.
    line = line.substr(line.find('=') + 1);
    return line.substr(0, line.find_first_of("\r\n"));
}

// Fixture that joins a scripted server, a trust file in a temporary folder and records of what the
// engine asked and logged. GoogleTest builds a new object for each test, so the records start
// empty there, but a test that loops over cases keeps them from one case to the next and must
// clear them itself.
class CertificateTrustTest : public ::testing::Test {
protected:
    void SetUp() override { trust_test_ca(); }

    // Options whose decide() records the problem and what the server had
    // received by then, and answers `trust`.
    FtpOptions options(const ScriptedFtpServer &server, bool trust) {
        FtpOptions o;
        o.timeout = 5s;
        // The same path as store(), so a test can prepare the file before a connect and read it
        // afterwards.
        o.certificate_trust.store_file = dir.path() / TRUSTED_CERTIFICATES_FILE;
        o.certificate_trust.log = [this](const std::string &line) { log.push_back(line); };
        // The server is held by reference, so it must outlive each connection that uses these
        // options; `trust` is copied. The transcript is taken inside the callback because that is
        // the moment that matters: a look after connect could not tell what was sent before the
        // answer.
        o.certificate_trust.decide = [this, &server, trust](const CertificateProblem &p) {
            problems.push_back(p);
            wire_at_decision = server.transcript();
            return trust;
        };
        return o;
    }
    ConnectRequest request(const ScriptedFtpServer &server, const std::string &host = "127.0.0.1") {
        return {host, static_cast<std::uint16_t>(server.port()), "bob", "secret", true};
    }
    std::filesystem::path store() const { return dir.path() / TRUSTED_CERTIFICATES_FILE; }

    TempDir dir;
    // One element for each question asked, so its size also shows that no question, or just one,
    // was put.
    std::vector<CertificateProblem> problems;
    // Overwritten by each question, so it holds the state at the latest one.
    Lines wire_at_decision;
    Lines log;
};

TEST_F(CertificateTrustTest, CancelFailsAsBeforeAndNothingFollowsTheHandshake) {
    // The certificate to show, the host to dial, the text connect must throw and the reasons the
    // question must list.
    struct Case {
        const char *cert;
        std::string host;
        std::string error;
        Lines reasons;
    } cases[] = {
        {"untrusted", "127.0.0.1", "certificate verify failed: unable to get local issuer certificate",
         {"It was issued by an authority that this computer does not trust."}},
        {"selfsigned", "127.0.0.1", "certificate verify failed: self-signed certificate",
         {"It is self-signed: no trusted authority vouches for it."}},
        {"expired", "127.0.0.1", "certificate verify failed: certificate has expired", {"It has expired."}},
        {"wronghost", "localhost", "certificate verify failed: the server's certificate is not valid for localhost",
         {"It is not valid for localhost: it was issued for another name."}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.cert);
        // The records belong to the fixture and outlive the round; without this the size check
        // below would fail from the second case on.
        problems.clear();
        ScriptedFtpServer server({greeting, auth_tls}, Loopback::ipv4, certificate(c.cert));
        auto session = FtpSession::create();
        // The answer is no, so connect must throw the plain verification error, with no mention of
        // the question.
        EXPECT_EQ(error_of([&] { connect(*session, request(server, c.host), options(server, false)); }), c.error);
        ASSERT_EQ(problems.size(), 1u);
        // The engine had sent nothing but AUTH TLS when it asked, so neither the user name nor the
        // password had left yet.
        EXPECT_EQ(wire_at_decision, Lines{"AUTH TLS"});
        EXPECT_EQ(server.transcript(), Lines{"AUTH TLS"});  // no USER, no QUIT
        const CertificateProblem &p = problems[0];
        EXPECT_EQ(p.host, c.host);
        EXPECT_EQ(p.port, server.port());
        EXPECT_EQ(p.reasons, c.reasons);
        // The expected value comes from the openssl tool and not from the engine's own code, so
        // the digest and its written form are both checked.
        EXPECT_EQ(p.fingerprint, openssl_fingerprint(c.cert, dir.path()));
        // The std::string makes this a comparison of text; two const char pointers would be
        // compared by address.
        EXPECT_EQ(p.subject, c.cert == std::string("wronghost") ? "CN=wrong.example" : "CN=localhost");
        EXPECT_FALSE(session->connected());
        // A refusal must leave no trace. The folder is shared by the four rounds, so a file
        // written in one would show up in the next as well.
        EXPECT_FALSE(std::filesystem::exists(store()));
    }
}

TEST_F(CertificateTrustTest, TheQuestionShowsIssuerDatesAndEveryReason) {
    // Expired and not for this address (the IPv4 address written as IPv6):
    // both reasons, in the order met; a refusal names the first.
    ScriptedFtpServer server({greeting, auth_tls}, Loopback::ipv4, certificate("expired"));
    auto session = FtpSession::create();
    // The exception is swallowed here on purpose; the text is checked below through the problem's
    // refusal field.
    error_of([&] { connect(*session, request(server, "::ffff:127.0.0.1"), options(server, false)); });
    ASSERT_EQ(problems.size(), 1u);
    EXPECT_THAT(problems[0].reasons, ElementsAre("It is not valid for ::ffff:127.0.0.1: it was issued for another name.",
                                                 "It has expired."));
    EXPECT_EQ(problems[0].issuer, "CN=Kestrin Test CA");
    EXPECT_EQ(problems[0].valid_from, "2020-01-01 00:00:00 UTC");
    // The end date is long past, so this certificate fails on its date whenever the test runs.
    EXPECT_EQ(problems[0].valid_until, "2020-02-01 00:00:00 UTC");
    EXPECT_EQ(problems[0].refusal, "certificate verify failed: the server's certificate is not valid for ::ffff:127.0.0.1");
}

// Bidirectional controls in a name would make it read backwards in the
// question: they are escaped as OpenSSL escapes a newline ("\0A"), in the
// subject and the issuer; the characters beside the two ranges stay.
TEST(CertificateNames, BidirectionalControlsAreEscapedLikeNewlines) {
    // The name put into the certificate and the text the question must show. U+202E, three bytes
    // in UTF-8, becomes the six visible characters \U202E.
    const struct {
        std::string cn, shown;
    } cases[] = {
        {"pay\u202Egpj.exe", "CN=pay\\U202Egpj.exe"},  // right-to-left override
        {"\u202Aa\u202Bb\u202Cc\u202Dd", "CN=\\U202Aa\\U202Bb\\U202Cc\\U202Dd"},
        {"\u2066x\u2067y\u2068z\u2069", "CN=\\U2066x\\U2067y\\U2068z\\U2069"},  // isolates
        {"line\nbreak", "CN=line\\0Abreak"},
        {"\u2029\u206A\u00E9", "CN=\u2029\u206A\u00E9"},  // next to the ranges, and é
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.shown);
        // A bare certificate that carries only names, with no key or signature. That is enough
        // because the verification error is handed in below and no handshake takes place.
        std::unique_ptr<X509, decltype(&X509_free)> cert(X509_new(), &X509_free);
        // This points into the certificate, which keeps ownership: the entry added next changes
        // the certificate directly, and the pointer must not be freed.
        X509_NAME *subject = X509_get_subject_name(cert.get());
        // The first -1 lets OpenSSL measure the text up to its terminating zero, so a case cannot
        // contain one. The second -1 with the 0 appends the entry as a component of its own.
        // MBSTRING_UTF8 is needed for the bytes to be read as UTF-8 characters.
        X509_NAME_add_entry_by_txt(subject, "CN", MBSTRING_UTF8,
                                   reinterpret_cast<const unsigned char *>(c.cn.c_str()), -1, -1, 0);
        // OpenSSL copies the name here, so the issuer gets the same text and the subject stays
        // with the certificate.
        X509_set_issuer_name(cert.get(), subject);
        const CertificateProblem p =
            describe_certificate_problem(cert.get(), {X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT}, "h", 21);
        EXPECT_EQ(p.subject, c.shown);
        EXPECT_EQ(p.issuer, c.shown);
    }
}

TEST_F(CertificateTrustTest, OtherVerificationErrorsFailWithoutAQuestion) {
    // Signed by an unknown authority, and meant for clients only: the second
    // error may never be overridden, so neither is.
    ScriptedFtpServer server({greeting, auth_tls}, Loopback::ipv4, certificate("clientonly"));
    auto session = FtpSession::create();
    // The options would answer yes. If the engine asked, the connect would get past the handshake,
    // so the error and the empty list together show that the question was never put.
    EXPECT_EQ(error_of([&] { connect(*session, request(server), options(server, true)); }),
              "certificate verify failed: unable to get local issuer certificate");
    EXPECT_THAT(problems, IsEmpty());
    EXPECT_EQ(server.transcript(), Lines{"AUTH TLS"});
    EXPECT_FALSE(std::filesystem::exists(store()));
}

TEST_F(CertificateTrustTest, TrustLogsInAfterTheDecisionAndStoresTheCertificate) {
    // The answer will be yes, so the script needs the whole login and not just the handshake.
    ScriptedFtpServer server(tls_connect, Loopback::ipv4, certificate("selfsigned"));
    auto session = FtpSession::create();
    auto result = connect(*session, request(server), options(server, true));
    EXPECT_EQ(result.remote_folder, "/");
    EXPECT_TRUE(session->connected());
    // Compare with the full transcript in the next check: the other commands were sent only after
    // the answer.
    EXPECT_EQ(wire_at_decision, Lines{"AUTH TLS"});
    EXPECT_EQ(server.transcript(), server.expected());
    const std::string fp = openssl_fingerprint("selfsigned", dir.path());
    // A new object has to read the file, so this shows that the trust was written to disk and not
    // only kept in memory.
    EXPECT_EQ(TrustedCertificates(store()).fingerprint_for("127.0.0.1", server.port()), fp);
    // The text is compared exactly: indentation of two spaces, host before port before sha256, and
    // no newline at the end.
    EXPECT_EQ(read_file(store()), "{\n  \"certificates\": [\n    {\n      \"host\": \"127.0.0.1\",\n      \"port\": " +
                                      std::to_string(server.port()) + ",\n      \"sha256\": \"" + fp +
                                      "\"\n    }\n  ]\n}");
    EXPECT_THAT(log, IsEmpty());  // the line is for a stored trust
}

TEST_F(CertificateTrustTest, AStoredTrustIsUsedWithoutAskingAndAChangedCertificateIsRefused) {
    ScriptedFtpServer same(tls_connect, Loopback::ipv4, certificate("selfsigned"));
    const std::string fp = openssl_fingerprint("selfsigned", dir.path());
    // The host as typed, in another letter case.
    TrustedCertificates(store()).trust("LocalHost", same.port(), fp);
    auto session = FtpSession::create();
    // The options would answer no, so only the stored trust can let this connect through. The log
    // line names the host as requested, "localhost", and not as stored, "LocalHost".
    connect(*session, request(same, "localhost"), options(same, false));
    EXPECT_THAT(problems, IsEmpty());
    EXPECT_THAT(log, ElementsAre("Using the certificate you trusted for localhost:" + std::to_string(same.port()) +
                                 " (" + fp + ")"));
    EXPECT_EQ(same.transcript(), same.expected());

    ScriptedFtpServer other({greeting, auth_tls}, Loopback::ipv4, certificate("untrusted"));
    // The stored fingerprint is that of "selfsigned", while this server shows "untrusted", which
    // makes it a changed certificate for a known host and port.
    TrustedCertificates(store()).trust("127.0.0.1", other.port(), fp);
    auto next = FtpSession::create();
    // Here the options would answer yes, so a refusal proves that a changed certificate is not put
    // to the user as a fresh question.
    const std::string error = error_of([&] { connect(*next, request(other), options(other, true)); });
    EXPECT_EQ(error, "The certificate of 127.0.0.1:" + std::to_string(other.port()) +
                         " is not the one you trusted. It now shows the SHA-256 fingerprint " +
                         openssl_fingerprint("untrusted", dir.path()) + "; you trusted " + fp +
                         ". If the server's certificate has really changed, remove its entry from "
                         "trusted_certificates.json and connect again.");
    EXPECT_THAT(problems, IsEmpty());
    EXPECT_EQ(other.transcript(), Lines{"AUTH TLS"});
    EXPECT_FALSE(next->connected());
}

// A certificate the system verifies takes the place of a stored trust; the
// connect says so, with the certificate shown now, and is silent without one.
TEST_F(CertificateTrustTest, ACertificateTheSystemVerifiesIsAcceptedWhateverIsStored) {
    // Both rounds must connect; they differ only in whether a log line appears.
    for (const bool stored : {true, false}) {
        SCOPED_TRACE(stored ? "a trust stored" : "nothing stored");
        // The log outlives a round, and the line from the first would break the IsEmpty check of
        // the second.
        log.clear();
        ScriptedFtpServer server(tls_connect, Loopback::ipv4, certificate("server"));
        // "00:11" is far too short to be a SHA-256 fingerprint, so the stored entry cannot match.
        // The connect passes because the system verifies the certificate, and the mismatch must
        // not cause a refusal.
        if (stored)
            TrustedCertificates(store()).trust("LocalHost", server.port(), "00:11");
        auto session = FtpSession::create();
        // A question would be answered no and end the connect, so success also means that none was
        // needed.
        connect(*session, request(server, "localhost"), options(server, false));
        EXPECT_THAT(problems, IsEmpty());
        if (stored)
            EXPECT_THAT(
                log,
                ElementsAre("The certificate you trusted for localhost:" + std::to_string(server.port()) +
                            " was not needed: this computer verifies the one the server shows now (" +
                            openssl_fingerprint("server", dir.path()) + ")."));
        else
            EXPECT_THAT(log, IsEmpty());
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

TEST_F(CertificateTrustTest, DataConnectionsOfATrustedServerMustShowTheSameCertificate) {
    const auto ss = certificate("selfsigned"), other = certificate("untrusted");
    // Two certificate pairs are given: the control connection shows the first and the data
    // connection the second.
    ScriptedFtpServer server(
        {greeting, auth_tls, {"USER bob", "331 Password required."}, {"PASS secret", "230 Logged in."},
         {"PBSZ 0", "200 PBSZ=0"}, {"PROT P", "200 Protection set to Private."}, type_a, pasv,
         {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file; a\r\n", "226 Done."}},
        Loopback::ipv4, {ss.cert_file, ss.key_file, other.cert_file, other.key_file});
    auto o = options(server, true);
    // The connection is driven step by step here because the test needs to reach the listing
    // itself, beyond what connect does. The user's yes is given during open, for the control
    // connection's certificate.
    auto ftp = std::make_unique<FtpConnection>(o);
    ftp->open("127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpSecurity::explicit_tls);
    ftp->login("bob", "secret");
    ftp->protect_data_channel();
    // The yes covered that one certificate and not the server as a whole, so another one on the
    // data connection fails without a second question.
    EXPECT_EQ(error_of([&] { ftp->mlsd(); }),
              "The data connection presented a different certificate from the control connection.");
}

// Data sent in the clear after PROT P is refused for what it is, whether the
// user's trust or the system let the control connection's certificate pass
// (the session the data connection offers carries the control connection's
// verification, which is no reason here); the connection stays in step.
TEST_F(CertificateTrustTest, PlainDataAfterProtPIsRefusedForWhatItIs) {
    // The first certificate passes by the user's yes, the second by the system's verification; the
    // error must read the same for both.
    for (const char *name : {"selfsigned", "server"}) {
        SCOPED_TRACE(name);
        // The script goes on with CWD after the refused listing, so that the test can see whether
        // commands and replies still match.
        ScriptedFtpServer server(
            {greeting,
             auth_tls,
             {"USER bob", "331 Password required."},
             {"PASS secret", "230 Logged in."},
             {"PBSZ 0", "200 PBSZ=0"},
             {"PROT P", "200 Protection set to Private."},
             type_a,
             pasv,
             {"MLSD", "150 Facts.", ScriptAction::send_in_clear, "type=file;size=1; a\r\n", "226 Done."},
             {"CWD /", "250 OK."}},
            Loopback::ipv4, certificate(name));
        auto o = options(server, true);
        auto ftp = std::make_unique<FtpConnection>(o);
        ftp->open("127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpSecurity::explicit_tls);
        ftp->login("bob", "secret");
        ftp->protect_data_channel();
        EXPECT_EQ(error_of([&] { ftp->mlsd(); }), "The server sent the data without TLS, so it was refused.");
        EXPECT_TRUE(ftp->usable());
        // If the 226 of the refused listing were still unread, this command would take it for its
        // own reply and each later one would be off by one.
        ftp->cwd("/");
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

TEST_F(CertificateTrustTest, TheFileKeepsOneEntryPerHostAndPort) {
    // One object serves all the calls, so its answers must follow its own writes.
    TrustedCertificates file(store());
    EXPECT_EQ(file.fingerprint_for("a.example", 21), std::nullopt);  // no file yet
    file.trust("a.example", 21, "AA");
    file.trust("b.example", 21, "BB");
    file.trust("a.example", 990, "CC");
    file.trust("A.Example", 21, "DD");  // replaces the first
    EXPECT_EQ(file.fingerprint_for("a.example", 21), "DD");
    EXPECT_EQ(file.fingerprint_for("b.example", 21), "BB");
    EXPECT_EQ(file.fingerprint_for("a.example", 990), "CC");
    // The port is part of the key: an entry for b.example at 21 says nothing about 990.
    EXPECT_EQ(file.fingerprint_for("b.example", 990), std::nullopt);
    auto parsed = kestrin::parse_json_file_text(read_file(store()));
    ASSERT_TRUE(parsed);
    // Four calls leave three entries, a.example:21, b.example:21 and a.example:990, because the
    // last call replaced the first. Parsing the file shows that the old entry was removed and not
    // just hidden behind the new one.
    EXPECT_EQ((*parsed)["certificates"].size(), 3u);
}

// A byte-order mark is read as nothing. A file that still cannot be read
// holds no trust, and the next trust keeps it aside, in place of an older
// one, before the new file is written.
TEST_F(CertificateTrustTest, AFileThatCannotBeReadIsKeptAsideBeforeATrustIsWritten) {
    // The entry itself is valid in each case, so what decides is the text around it.
    const std::string entry = "{\"host\": \"a.example\", \"port\": 21, \"sha256\": \"AA\"}";
    const std::string kept_line =
        "The trusted certificates file could not be read; it was kept as trusted_certificates.json.bad.";
    const struct {
        const char *what;
        std::string content;
        // Drives the expectations below: a readable file keeps its entry and leaves the older .bad
        // file alone, an unreadable one moves to .bad and loses its entry.
        bool readable;
    } cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{\"certificates\": [" + entry + "]}", true},
        {"trailing comma", "{\"certificates\": [" + entry + ",]}", false},
        {"not an object", "[" + entry + "]", false},
        {"list not an array", "{\"certificates\": " + entry + "}", false},
        {"not UTF-8", "{\"certificates\": [" + entry + "], \"note\": \"\xFF\"}", false},
    };
    const auto bad = dir.path() / "trusted_certificates.json.bad";
    for (const auto &c : cases) {
        SCOPED_TRACE(c.what);
        // Written anew in each round, so that a replaced .bad file can be told from an untouched
        // one.
        write_file(bad, "an older damaged file");
        write_file(store(), c.content);
        std::vector<std::string> lines;
        // The lines are captured by reference, so they are declared before the object that logs
        // into them.
        TrustedCertificates file(store(), [&](const std::string &line) { lines.push_back(line); });
        EXPECT_EQ(file.fingerprint_for("a.example", 21),
                  c.readable ? std::optional<std::string>("AA") : std::nullopt);
        EXPECT_EQ(read_file(store()), c.content);  // reading changes nothing
        // This first write is what triggers the keeping aside; the lookup before it had to leave
        // the file as it was.
        file.trust("b.example", 21, "BB");
        EXPECT_EQ(file.fingerprint_for("b.example", 21), "BB");
        EXPECT_EQ(file.fingerprint_for("a.example", 21),
                  c.readable ? std::optional<std::string>("AA") : std::nullopt);
        EXPECT_EQ(read_file(bad), c.readable ? "an older damaged file" : c.content);
        // Exactly one line for an unreadable file although lookups and a write all met it, and
        // none for a readable one.
        EXPECT_EQ(lines, c.readable ? Lines{} : Lines{kept_line});
        // With a start position of 0, rfind can match only at the very beginning, so 0 means the
        // file starts with '{'.
        EXPECT_EQ(read_file(store()).rfind("{", 0), 0u);  // written without the mark
    }
}

// Through a connect: the user trusts a certificate while the file is damaged.
TEST_F(CertificateTrustTest, TrustingWhileTheFileIsDamagedLogsWhereItWasKept) {
    ScriptedFtpServer server(tls_connect, Loopback::ipv4, certificate("selfsigned"));
    write_file(store(), "{\"certificates\": [ not json");
    auto session = FtpSession::create();
    connect(*session, request(server), options(server, true));
    // The damaged file holds no trust, so the user is asked just as with no file at all.
    EXPECT_EQ(problems.size(), 1u);
    EXPECT_THAT(log, ElementsAre("The trusted certificates file could not be read; it was kept as "
                                 "trusted_certificates.json.bad."));
    // The damaged text is kept byte for byte, so entries can still be recovered from it by hand.
    EXPECT_EQ(read_file(dir.path() / "trusted_certificates.json.bad"), "{\"certificates\": [ not json");
    EXPECT_EQ(TrustedCertificates(store()).fingerprint_for("127.0.0.1", server.port()),
              openssl_fingerprint("selfsigned", dir.path()));
}

}  // namespace
