// vsftpd with certificates the system does not verify (another authority,
// self-signed, expired, another host's): Cancel fails as before, Trust
// connects, lists and transfers, a later connect uses the stored trust
// without asking, and a server that then shows another certificate is refused.
#include "fixtures/ftp_servers.h"
#include "fixtures/temp_dir.h"
#include "fixtures/test_ca.h"
#include "remote/certificate_trust.h"
#include "remote/ftp_connect.h"
#include "remote/ftp_error.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <memory>
#include <sstream>

using namespace kestrin::remote;
using namespace kestrin::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace {

struct CertCase {
    const char *cert;
    const char *refusal;  // the failure after Cancel, as without the question
};

void PrintTo(const CertCase &c, std::ostream *os) { *os << c.cert; }

class TrustedCertificateOnVsftpd : public ::testing::TestWithParam<CertCase> {
protected:
    void SetUp() override {
        if (const std::string why = VsftpdServer::unavailable_reason(); !why.empty())
            GTEST_SKIP() << why;
        server_ = std::make_unique<VsftpdServer>(GetParam().cert);
        write_file(server_->root() / "index.html", "<p>hi</p>");
        server_->hand_over_files();
    }

    // Connects with a decide() that answers `answer`, or fails the test when
    // no question is expected.
    std::shared_ptr<FtpSession> connect_answering(std::optional<bool> answer) {
        FtpOptions options;
        options.timeout = std::chrono::seconds(20);
        options.certificate_trust.store_file = dir_.path() / TRUSTED_CERTIFICATES_FILE;
        options.certificate_trust.log = [this](const std::string &line) { log_.push_back(line); };
        options.trace = [this](const std::string &line) {
            if (line.find("logging in again") != std::string::npos)
                ++fresh_logins_;
        };
        options.certificate_trust.decide = [this, answer](const CertificateProblem &p) {
            fingerprint_ = p.fingerprint;
            ++questions_;
            if (!answer)
                ADD_FAILURE() << "unexpected question";
            return answer.value_or(false);
        };
        auto session = FtpSession::create();
        connect(*session, {"127.0.0.1", static_cast<std::uint16_t>(server_->port()), server_->user(),
                           server_->password(), true},
                options);
        return session;
    }
    std::string error_connecting(std::optional<bool> answer) {
        try {
            disconnect(*connect_answering(answer));
        } catch (const std::exception &e) {
            return e.what();
        }
        return "(no error)";
    }

    std::unique_ptr<VsftpdServer> server_;
    TempDir dir_;
    std::vector<std::string> log_;
    std::string fingerprint_;
    int questions_ = 0, fresh_logins_ = 0;
};

TEST_P(TrustedCertificateOnVsftpd, CancelTrustReconnectAndAChangedCertificate) {
    EXPECT_EQ(error_connecting(false), GetParam().refusal);
    EXPECT_EQ(questions_, 1);
    EXPECT_FALSE(std::filesystem::exists(dir_.path() / TRUSTED_CERTIFICATES_FILE));

    {
        auto session = connect_answering(true);
        EXPECT_EQ(questions_, 2);
        std::optional<FtpSession::Lease> ftp_lease(session->lease());
        auto &ftp = *ftp_lease;
        EXPECT_THAT(ftp->nlst(), Contains("index.html"));
        const std::string content(300000, 'k');
        std::istringstream source(content);
        ftp->stor("up.bin", source);
        std::string back;
        ftp->retr("up.bin", [&](std::string_view block) { back.append(block); });
        EXPECT_EQ(back, content);
        EXPECT_THAT(ftp->nlst(), Contains("up.bin"));
        ftp_lease.reset();
        disconnect(*session);
    }
    EXPECT_EQ(read_file(server_->root() / "up.bin").size(), 300000u);
    EXPECT_THAT(log_, IsEmpty());

    // The stored trust: no question, one log line, a listing.
    {
        auto session = connect_answering(std::nullopt);
        EXPECT_THAT(session->lease()->nlst(), Contains("up.bin"));
        disconnect(*session);
    }
    EXPECT_EQ(questions_, 2);
    EXPECT_THAT(log_, ElementsAre("Using the certificate you trusted for 127.0.0.1:" +
                                  std::to_string(server_->port()) + " (" + fingerprint_ + ")"));

    // The same server now shows another certificate the system rejects.
    server_->show_certificate(std::string(GetParam().cert) == "selfsigned" ? "untrusted" : "selfsigned");
    const std::string changed = error_connecting(std::nullopt);
    EXPECT_THAT(changed, StartsWith("The certificate of 127.0.0.1:" + std::to_string(server_->port()) +
                                    " is not the one you trusted. It now shows the SHA-256 fingerprint "));
    EXPECT_THAT(changed, HasSubstr("; you trusted " + fingerprint_ + "."));
    EXPECT_EQ(questions_, 2);

    // One the system verifies is accepted as ever, whatever is stored; the
    // connect says that the trust was not needed, once: not again when the
    // connection logs in anew after a broken-off download.
    server_->show_certificate("server");
    write_file(server_->root() / "big.bin", std::string(8 * 1024 * 1024, 'b'));
    server_->hand_over_files();
    log_.clear();
    {
        auto session = connect_answering(std::nullopt);
        std::optional<FtpSession::Lease> ftp_lease(session->lease());
        auto &ftp = *ftp_lease;
        EXPECT_THROW(
            ftp->retr("big.bin", [](std::string_view) { throw std::runtime_error("Transfer cancelled."); }),
            std::runtime_error);
        EXPECT_THAT(ftp->nlst(), Contains("up.bin"));
        ftp_lease.reset();
        disconnect(*session);
    }
    EXPECT_EQ(fresh_logins_, 1);
    EXPECT_THAT(log_,
                ElementsAre("The certificate you trusted for 127.0.0.1:" + std::to_string(server_->port()) +
                            " was not needed: this computer verifies the one the server shows now (" +
                            pem_fingerprint(test_ca_dir() / "server.pem") + ")."));
}

INSTANTIATE_TEST_SUITE_P(
    Certificates, TrustedCertificateOnVsftpd,
    testing::Values(CertCase{"untrusted", "certificate verify failed: unable to get local issuer certificate"},
                    CertCase{"selfsigned", "certificate verify failed: self-signed certificate"},
                    CertCase{"expired", "certificate verify failed: certificate has expired"},
                    CertCase{"wronghost",
                             "certificate verify failed: the server's certificate is not valid for 127.0.0.1"}),
    [](const auto &info) { return std::string(info.param.cert); });

}  // namespace
