/*
 * Explains why OpenSSL refused a server's certificate, decides whether the user may accept it all
 * the same, and keeps the accepted fingerprints per host and port in a JSON file. The verify
 * errors pass through errors_may_be_trusted() for the decision and describe_certificate_problem()
 * for the texts of the question. TrustedCertificates holds no copy of the store: lookups and
 * changes read the file again under one mutex. A store that cannot be read counts as no trust in a
 * lookup and is set aside, not overwritten, when a new trust is saved.
 */
#include "remote/certificate_trust.h"

#include "core/atomic_file.h"
#include "core/json_file.h"

#include <algorithm>
#include <cerrno>
#include <ctime>
#include <fstream>
#include <mutex>
#include <openssl/bio.h>
#include <openssl/evp.h>
#include <openssl/x509.h>
#include <openssl/x509_vfy.h>
#include <sstream>
#include <stdexcept>
#include <string_view>

namespace kestrin::remote {
namespace {

// Lists the errors a user can judge: unknown issuer, self-signed, wrong name and wrong dates. Any
// other code, such as a revoked certificate or a bad signature, falls to the default and cannot be
// accepted.
bool may_be_trusted(int error) {
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
        case X509_V_ERR_CERT_NOT_YET_VALID:
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return true;
        default:
            return false;
    }
}

// Related codes share one sentence on purpose: describe_certificate_problem() drops repeated
// sentences, so two issuer errors show as one reason.
std::string reason_text(int error, const std::string &host) {
    switch (error) {
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT:
        case X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY:
        case X509_V_ERR_UNABLE_TO_VERIFY_LEAF_SIGNATURE:
            return "It was issued by an authority that this computer does not trust.";
        case X509_V_ERR_DEPTH_ZERO_SELF_SIGNED_CERT:
        case X509_V_ERR_SELF_SIGNED_CERT_IN_CHAIN:
            return "It is self-signed: no trusted authority vouches for it.";
        case X509_V_ERR_HOSTNAME_MISMATCH:
        case X509_V_ERR_IP_ADDRESS_MISMATCH:
            return "It is not valid for " + host + ": it was issued for another name.";
        case X509_V_ERR_CERT_NOT_YET_VALID:
            return "It is not valid yet.";
        case X509_V_ERR_CERT_HAS_EXPIRED:
            return "It has expired.";
        default:
            return X509_verify_cert_error_string(error);
    }
}

// Bidirectional controls (U+202A to U+202E, U+2066 to U+2069) would make a
// name read backwards in the question; they are written as OpenSSL writes
// the control characters it escapes ("\0A"), as "\U202E".
std::string escape_bidi_controls(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    for (std::size_t i = 0; i < text.size(); ++i) {
        const auto byte = [&](std::size_t k) { return static_cast<unsigned char>(text[k]); };
        // These characters take three bytes in UTF-8, E2 80 xx or E2 81 xx. The length test comes
        // first, so a sequence cut off at the end is copied byte by byte and nothing is read past
        // the text.
        if (i + 2 < text.size() && byte(i) == 0xE2 &&
            ((byte(i + 1) == 0x80 && byte(i + 2) >= 0xAA && byte(i + 2) <= 0xAE) ||
             (byte(i + 1) == 0x81 && byte(i + 2) >= 0xA6 && byte(i + 2) <= 0xA9))) {
            // Joins the payload bits: E2 80 AE gives 0x2000 | 0 | 0x2E = 0x202E, and E2 81 A6
            // gives 0x2000 | 0x40 | 0x26 = 0x2066.
            const unsigned code = 0x2000u | ((byte(i + 1) & 0x3Fu) << 6) | (byte(i + 2) & 0x3Fu);
            static const char *hex = "0123456789ABCDEF";
            out += "\\U";
            for (int shift = 12; shift >= 0; shift -= 4)
                out += hex[(code >> shift) & 15];
            // Together with the loop's own step this passes over all three bytes.
            i += 2;
            continue;
        }
        out += text[i];
    }
    return out;
}

std::string name_text(const X509_NAME *name) {
    if (!name)
        return {};
    BIO *bio = BIO_new(BIO_s_mem());
    if (!bio)
        return {};
    // Without ESC_MSB, letters outside ASCII stay readable UTF-8 and are not written as hex
    // escapes. That also lets the bidirectional controls through, which is why the result is
    // escaped below.
    X509_NAME_print_ex(bio, name, 0, XN_FLAG_RFC2253 & ~ASN1_STRFLGS_ESC_MSB);
    char *data = nullptr;
    // The data belongs to the BIO and has no terminating zero, so it is copied by length before
    // the BIO is freed.
    long size = BIO_get_mem_data(bio, &data);
    std::string text(data ? data : "", data ? static_cast<std::size_t>(size) : 0);
    BIO_free(bio);
    return escape_bidi_controls(text);
}

std::string time_text(const ASN1_TIME *time) {
    std::tm tm{};
    // Null has to be caught first: ASN1_TIME_to_tm takes a null time as the current time and would
    // show today's date.
    if (!time || ASN1_TIME_to_tm(time, &tm) != 1)
        return "unknown";
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%d %H:%M:%S UTC", &tm);
    return buf;
}

// Ignores the case of ASCII letters only, independent of the locale. Passing both ends makes names
// of different length unequal.
bool same_host(const std::string &a, const std::string &b) {
    return std::equal(a.begin(), a.end(), b.begin(), b.end(), [](char x, char y) {
        auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
        return lower(x) == lower(y);
    });
}

// The store as read: an empty one when there is no file, nothing when the
// file is there but cannot be read as a store.
std::optional<nlohmann::ordered_json> read_store(const std::filesystem::path &file) {
    std::error_code ec;
    // Only a file that is surely absent counts as an empty store. One that exists but cannot be
    // opened goes on to the failure below, so that it is not taken for empty and replaced.
    if (std::filesystem::status(file, ec).type() == std::filesystem::file_type::not_found)
        return nlohmann::ordered_json::object();
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return std::nullopt;
    std::ostringstream text;
    text << in.rdbuf();
    // A read error part way would otherwise pass off a shortened text as the whole store.
    if (in.bad())
        return std::nullopt;
    // Some editors save a byte-order mark; it says nothing here.
    std::string_view content = text.view();
    if (content.starts_with("\xEF\xBB\xBF"))
        content.remove_prefix(3);
    auto value = parse_json_file_text(content);
    if (!value || !value->is_object())
        return std::nullopt;
    // A missing list is fine and means no entries; one of another type makes the store unreadable,
    // so callers can loop over it without a check.
    if (auto list = value->find("certificates"); list != value->end() && !list->is_array())
        return std::nullopt;
    return value;
}

// A malformed entry matches nothing, so lookups skip it and trust() keeps it. The port is compared
// in 64 bits: a stored 65557 does not wrap round to 21, and a port written as a string does not
// match.
bool entry_is(const nlohmann::ordered_json &entry, const std::string &host, std::uint16_t port) {
    if (!entry.is_object())
        return false;
    auto h = entry.find("host");
    auto p = entry.find("port");
    return h != entry.end() && h->is_string() && same_host(h->get<std::string>(), host) && p != entry.end() &&
           p->is_number_unsigned() && p->get<std::uint64_t>() == port;
}

// Connects run one at a time, but an abandoned one may still be finishing.
std::mutex store_mutex;

}  // namespace

// One error outside the list rules out the whole certificate. The empty case is tested apart
// because all_of is true for an empty list.
bool errors_may_be_trusted(const std::vector<int> &verify_errors) {
    return !verify_errors.empty() && std::all_of(verify_errors.begin(), verify_errors.end(), may_be_trusted);
}

std::string verify_failure_text(long verify_error, const std::string &host) {
    if (verify_error == X509_V_ERR_HOSTNAME_MISMATCH || verify_error == X509_V_ERR_IP_ADDRESS_MISMATCH)
        return "certificate verify failed: the server's certificate is not valid for " + host;
    return std::string("certificate verify failed: ") + X509_verify_cert_error_string(verify_error);
}

// For SHA-256 this gives 32 bytes as 64 capital hex digits with 31 colons, 95 characters in all. A
// null certificate or a failed digest gives an empty string.
std::string certificate_fingerprint(X509 *cert) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    if (!cert || X509_digest(cert, EVP_sha256(), md, &len) != 1)
        return {};
    static const char *hex = "0123456789ABCDEF";
    std::string out;
    for (unsigned int i = 0; i < len; ++i) {
        if (i > 0)
            out += ':';
        out += hex[md[i] >> 4];
        out += hex[md[i] & 15];
    }
    return out;
}

// Reasons keep the order in which their errors first appear. Without a leaf the names, dates and
// fingerprint stay at their defaults, while the reasons and the refusal are still filled in.
CertificateProblem describe_certificate_problem(X509 *leaf, const std::vector<int> &verify_errors,
                                                const std::string &host, std::uint16_t port) {
    CertificateProblem p;
    p.host = host;
    p.port = port;
    for (int error : verify_errors) {
        std::string reason = reason_text(error, host);
        if (std::find(p.reasons.begin(), p.reasons.end(), reason) == p.reasons.end())
            p.reasons.push_back(std::move(reason));
    }
    if (leaf) {
        p.subject = name_text(X509_get_subject_name(leaf));
        p.issuer = name_text(X509_get_issuer_name(leaf));
        p.valid_from = time_text(X509_get0_notBefore(leaf));
        p.valid_until = time_text(X509_get0_notAfter(leaf));
        p.fingerprint = certificate_fingerprint(leaf);
    }
    // The one-line refusal speaks of the first error only; front() needs the list not to be empty.
    if (!verify_errors.empty())
        p.refusal = verify_failure_text(verify_errors.front(), host);
    return p;
}

// Only logs; the stored entry stays. The fingerprint in the message is the one shown now, which
// need not equal the stored one.
void log_unneeded_trust(const CertificateTrust &trust, const std::string &host, std::uint16_t port,
                        const std::string &fingerprint) {
    if (fingerprint.empty() || trust.store_file.empty() || !trust.log)
        return;
    if (!TrustedCertificates(trust.store_file).fingerprint_for(host, port))
        return;
    trust.log("The certificate you trusted for " + host + ":" + std::to_string(port) +
              " was not needed: this computer verifies the one the server shows now (" + fingerprint + ").");
}

// The first matching entry with a text fingerprint wins. An unreadable store gives nothing, just
// as an unknown host does, and the file is left alone.
std::optional<std::string> TrustedCertificates::fingerprint_for(const std::string &host,
                                                                std::uint16_t port) const {
    std::lock_guard lock(store_mutex);
    const auto store = read_store(file_);
    if (!store)
        return std::nullopt;
    auto list = store->find("certificates");
    if (list == store->end())
        return std::nullopt;
    for (const auto &entry : *list) {
        if (!entry_is(entry, host, port))
            continue;
        auto fp = entry.find("sha256");
        if (fp != entry.end() && fp->is_string())
            return fp->get<std::string>();
    }
    return std::nullopt;
}

void TrustedCertificates::trust(const std::string &host, std::uint16_t port,
                                const std::string &fingerprint) const {
    // Held from the read to the write, so that two calls in this program cannot each write back a
    // list without the other's entry.
    std::lock_guard lock(store_mutex);
    auto store = read_store(file_);
    if (!store) {
        // Rewriting it would drop every trust it holds: it is kept as it is,
        // in place of an older one kept the same way.
        auto bad = file_;
        bad += ".bad";
        std::error_code ec;
        std::filesystem::rename(file_, bad, ec);
        // Throwing here, before anything is written, keeps the unreadable file from being
        // overwritten when it could not be moved aside.
        if (ec)
            throw std::runtime_error("The trusted certificates file could not be read, nor kept as " +
                                     bad.filename().string() + ": " + ec.message());
        if (log_)
            log_("The trusted certificates file could not be read; it was kept as " +
                 bad.filename().string() + ".");
        store = nlohmann::ordered_json::object();
    }
    // Copies every entry except those for this host and port, then appends the new one, so
    // afterwards exactly one matches. Other members of the store stay as read, since only the list
    // is replaced.
    nlohmann::ordered_json kept = nlohmann::ordered_json::array();
    if (auto list = store->find("certificates"); list != store->end())
        for (const auto &entry : *list)
            if (!entry_is(entry, host, port))
                kept.push_back(entry);
    nlohmann::ordered_json entry;
    entry["host"] = host;
    entry["port"] = port;
    entry["sha256"] = fingerprint;
    kept.push_back(std::move(entry));
    (*store)["certificates"] = std::move(kept);
    // Private to its owner, as it always was: the temporary file's own 0600.
    write_file_atomically(file_, json_file_text(*store), {.mode = AtomicFile::Mode::as_written});
}

}  // namespace kestrin::remote
