#include "remote/tls_context.h"

#include "remote/ftp_error.h"

#include <openssl/err.h>

namespace kestrin::remote {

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

TlsContext::TlsContext(int max_version) {
    ctx_ = SSL_CTX_new(TLS_client_method());
    if (!ctx_)
        throw FtpError(FtpErrorKind::tls, "Could not set up TLS: " + openssl_error_text());
    SSL_CTX_set_min_proto_version(ctx_, TLS1_2_VERSION);
    if (max_version != 0)
        SSL_CTX_set_max_proto_version(ctx_, max_version);
    SSL_CTX_set_verify(ctx_, SSL_VERIFY_PEER, nullptr);
    if (SSL_CTX_set_default_verify_paths(ctx_) != 1) {
        SSL_CTX_free(ctx_);
        throw FtpError(FtpErrorKind::tls, "Could not load the trusted certificate authorities: " +
                                              openssl_error_text());
    }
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
    return 1;  // we keep the reference
}

SSL_SESSION *TlsContext::take_session() {
    if (pool_.empty())
        return nullptr;
    SSL_SESSION *s = pool_.back();
    pool_.pop_back();
    return s;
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
