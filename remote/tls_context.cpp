#include "remote/tls_context.h"

#include "remote/ftp_error.h"

#include <algorithm>
#include <iterator>
#include <openssl/err.h>
#include <openssl/obj_mac.h>
#include <openssl/sslerr.h>

namespace kestrin::remote {
namespace {

const char *const no_forward_secrecy_text =
    "The server offers no TLS 1.2 cipher with forward secrecy; ask the host to enable ECDHE ciphers.";

}  // namespace

std::string openssl_error_text() {
    unsigned long e = ERR_get_error();
    std::string text;
    while (e != 0) {
        // Keep the first (root) reason; later ones repeat it in other words.
        if (text.empty()) {
            const char *reason = ERR_reason_error_string(e);
            text = reason ? reason : "TLS failure";
        }
        e = ERR_get_error();
    }
    return text;
}

std::string handshake_failure_text(SSL *ssl) {
    // A handshake_failure alert in answer to the ClientHello: the server
    // found nothing it takes among what was offered, and the one thing
    // offered narrower than OpenSSL's defaults is the TLS 1.2 cipher list.
    const bool refused_hello = ERR_GET_REASON(ERR_peek_error()) == SSL_R_SSLV3_ALERT_HANDSHAKE_FAILURE &&
                               SSL_get_state(ssl) == TLS_ST_CW_CLNT_HELLO;
    std::string text = openssl_error_text();
    if (refused_hello)
        return no_forward_secrecy_text;
    return "TLS handshake failed: " + (text.empty() ? "unknown error" : text);
}

TlsContext::TlsContext(int max_version) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_)
        throw FtpError(FtpErrorKind::tls, "Could not set up TLS: " + openssl_error_text());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    if (max_version != 0)
        SSL_CTX_set_max_proto_version(ctx_, max_version);
    // TLS 1.2 only with forward secrecy and an AEAD cipher; every TLS 1.3
    // suite has both, so those stay as OpenSSL sets them.
    if (SSL_CTX_set_cipher_list(ctx_, TLS12_CIPHERS) != 1) {
        SSL_CTX_free(ctx_);
        throw FtpError(FtpErrorKind::tls, "Could not set up TLS: " + openssl_error_text());
    }
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1) {
        SSL_CTX_free(ctx_);
        throw FtpError(FtpErrorKind::tls,
                       "Could not load the trusted certificate authorities: " + openssl_error_text());
    }
    // OpenSSL sends a key share for the first group only. vsftpd takes only
    // P-256 and answers an X25519 share with a HelloRetryRequest, a whole
    // round trip more at every connect; servers that take both use the share
    // they are given. So P-256 goes first; the set offered stays the default.
    const int groups[] = {NID_X9_62_prime256v1, NID_X25519,    NID_X448,      NID_secp521r1, NID_secp384r1,
                          NID_ffdhe2048,        NID_ffdhe3072, NID_ffdhe4096, NID_ffdhe6144, NID_ffdhe8192};
    if (SSL_CTX_set1_groups(ctx_, groups, static_cast<long>(std::size(groups))) != 1)
        ERR_clear_error();  // OpenSSL's own order still works, one round trip slower on vsftpd
    SSL_CTX_set_mode(ctx_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    SSL_CTX_set_session_cache_mode(ctx_, SSL_SESS_CACHE_CLIENT | SSL_SESS_CACHE_NO_INTERNAL_STORE);
    SSL_CTX_sess_set_new_cb(ctx_, &TlsContext::on_new_session);
    SSL_CTX_set_app_data(ctx_, this);
}

TlsContext::~TlsContext() {
    for (SSL_SESSION *s : pool_)
        SSL_SESSION_free(s);
    SSL_CTX_free(ctx_);
}

// The control connection's SSL carries no app data; a data connection's
// carries its DataTickets.
int TlsContext::on_new_session(SSL *ssl, SSL_SESSION *session) {
    if (auto *tickets = static_cast<DataTickets *>(SSL_get_app_data(ssl))) {
        tickets->sessions_.push_back(session);
        return 1;
    }
    auto *self = static_cast<TlsContext *>(SSL_CTX_get_app_data(SSL_get_SSL_CTX(ssl)));
    self->pool_.push_back(session);
    ++self->control_tickets_;
    return 1;  // we keep the reference
}

SSL_SESSION *TlsContext::take_session() {
    if (pool_.empty())
        return nullptr;
    SSL_SESSION *s = pool_.back();
    pool_.pop_back();
    return s;
}

void TlsContext::prefer_group_of(SSL *control) {
    const int agreed = SSL_get_negotiated_group(control);
    if (agreed <= 0 || SSL_version(control) < TLS1_3_VERSION)
        return;
    // With nothing configured, OpenSSL's own default list (in its order);
    // it reports no list then.
    std::vector<int> groups = {NID_X25519,    NID_X9_62_prime256v1, NID_X448,      NID_secp521r1,
                               NID_secp384r1, NID_ffdhe2048,        NID_ffdhe3072, NID_ffdhe4096,
                               NID_ffdhe6144, NID_ffdhe8192};
    if (const int count = SSL_get1_groups(control, nullptr); count > 0) {
        groups.resize(static_cast<std::size_t>(count));
        SSL_get1_groups(control, groups.data());
    }
    auto at = std::find(groups.begin(), groups.end(), agreed);
    if (at == groups.end() || at == groups.begin())
        return;
    std::rotate(groups.begin(), at, at + 1);
    if (SSL_CTX_set1_groups(ctx_, groups.data(), static_cast<long>(groups.size())) != 1)
        ERR_clear_error();  // the default order still works, one round trip slower
}

TlsContext::DataTickets::~DataTickets() {
    for (SSL_SESSION *s : sessions_)
        SSL_SESSION_free(s);
}

void TlsContext::DataTickets::keep() {
    for (SSL_SESSION *s : sessions_)
        context_.pool_.push_back(s);
    sessions_.clear();
}

}  // namespace kestrin::remote
