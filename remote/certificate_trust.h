#pragma once
// Certificates the user chose to trust although the system does not verify
// them (a hosting company's certificate, a self-signed one, one issued for the
// server's name rather than the site's). Only a few kinds of verification
// error may be overridden; the trust is pinned to the exact certificate (the
// SHA-256 of its DER) for the host as typed and the port, and is kept in a
// file of its own, never in the settings.
#include <cstdint>
#include <filesystem>
#include <functional>
#include <openssl/types.h>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::remote {

inline constexpr const char *TRUSTED_CERTIFICATES_FILE = "trusted_certificates.json";

// What the user is shown before choosing to trust a certificate.
struct CertificateProblem {
    std::string host;  // as typed
    std::uint16_t port = 0;
    std::vector<std::string> reasons;  // one sentence per verification error
    std::string subject, issuer;
    std::string valid_from, valid_until;  // "2026-01-31 12:00:00 UTC"
    std::string fingerprint;              // SHA-256 of the leaf's DER, "AB:CD:..."
    // The error a refusal fails with: the same text as when no trust is offered.
    std::string refusal;
};

// Whether every one of these OpenSSL verification errors is of a kind the
// user may override: an unknown issuer, a self-signed certificate, a host
// name that does not match, a certificate not yet or no longer valid.
bool errors_may_be_trusted(const std::vector<int> &verify_errors);

// The user's text for one verification error ("certificate verify failed: ...").
std::string verify_failure_text(long verify_error, const std::string &host);

// SHA-256 of the certificate's DER as upper-case hex pairs joined by colons.
std::string certificate_fingerprint(X509 *cert);

CertificateProblem describe_certificate_problem(X509 *leaf, const std::vector<int> &verify_errors,
                                                const std::string &host, std::uint16_t port);

// How a connection may accept a certificate that fails verification.
struct CertificateTrust {
    // The file of trusted certificates; empty: nothing is trusted beyond the system's authorities.
    std::filesystem::path store_file;
    // Makes the store's folder before the first write (may be empty).
    std::function<void()> prepare_folder;
    // Asked on the connecting thread, after the handshake and before anything
    // is sent: true to trust the certificate. It may throw to break the
    // connect off. Empty: the question is never asked.
    std::function<bool(const CertificateProblem &)> decide;
    std::function<void(const std::string &)> log;
};

// After a connect whose certificate the system verified: when a trust is
// stored for host and port, logs that it was not needed, with the
// certificate's `fingerprint`, since the server may now show another
// certificate than the one trusted (one a public authority issued for the
// name). Nothing is logged without a fingerprint, a store or a log.
void log_unneeded_trust(const CertificateTrust &trust, const std::string &host, std::uint16_t port,
                        const std::string &fingerprint);

// The file: {"certificates": [{"host", "port", "sha256"}, ...]}, read as if
// a leading UTF-8 byte-order mark were not there. A file that is missing or
// cannot be read holds no trust; one that cannot be read is kept aside as
// "{file}.bad" before a trust is written, so no earlier trust is lost unseen.
class TrustedCertificates {
public:
    // `log` receives the line about a file kept aside (may be empty).
    explicit TrustedCertificates(std::filesystem::path file,
                                 std::function<void(const std::string &)> log = {})
        : file_(std::move(file)), log_(std::move(log)) {}

    // The fingerprint trusted for this host (letter case aside) and port.
    std::optional<std::string> fingerprint_for(const std::string &host, std::uint16_t port) const;
    // Trusts `fingerprint` for host and port, replacing an earlier entry for
    // them; the file is rewritten whole through a temporary file. Throws with
    // the user's message.
    void trust(const std::string &host, std::uint16_t port, const std::string &fingerprint) const;

private:
    std::filesystem::path file_;
    std::function<void(const std::string &)> log_;
};

}  // namespace kestrin::remote
