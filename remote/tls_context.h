#pragma once
// The TLS client side of one FTPS connection: trusted authorities from
// OpenSSL's default paths (SSL_CERT_FILE / SSL_CERT_DIR override them), peer
// verification always on, TLS 1.2 at least (with forward-secret AEAD suites
// only), and the sessions the server issues, kept for the data connections
// to resume.
#include <openssl/ssl.h>
#include <string>
#include <vector>

namespace kestrin::remote {

// The TLS 1.2 suites offered: ECDHE and DHE key exchange with AES-GCM or
// ChaCha20-Poly1305 (OpenSSL's cipher-list syntax).
inline constexpr const char *TLS12_CIPHERS = "ECDHE+AESGCM:ECDHE+CHACHA20:DHE+AESGCM:DHE+CHACHA20";

class TlsContext {
public:
    // max_version: 0 for the newest OpenSSL offers, or TLS1_2_VERSION to cap.
    explicit TlsContext(int max_version = 0);
    ~TlsContext();
    TlsContext(const TlsContext &) = delete;
    TlsContext &operator=(const TlsContext &) = delete;

    SSL_CTX *get() const { return ctx_; }

    // Sessions issued on one data connection; they join the pool only when
    // that connection ended cleanly (a server forgets the sessions of a
    // connection that was reset).
    class DataTickets {
    public:
        explicit DataTickets(TlsContext &context) : context_(context) {}
        ~DataTickets();
        DataTickets(const DataTickets &) = delete;
        DataTickets &operator=(const DataTickets &) = delete;
        void keep();

    private:
        friend class TlsContext;
        TlsContext &context_;
        std::vector<SSL_SESSION *> sessions_;
    };

    // The newest unused session (the caller owns the reference), or null.
    // TLS 1.3 tickets are single-use, so each is handed out once; with
    // TLS 1.2 the control connection's own session serves again and again.
    SSL_SESSION *take_session();
    bool has_unused_session() const { return !pool_.empty(); }
    // Whether the server has sent the control connection a session ticket;
    // one that never does gains nothing from a fresh login.
    bool control_got_ticket() const { return control_tickets_ > 0; }

    // Puts the key-exchange group `control` agreed on first in the list of
    // later connections, so a TLS 1.3 data connection sends the key share
    // the server wants: a server that takes only P-256 (vsftpd) would
    // otherwise answer every handshake with a HelloRetryRequest, a whole
    // extra round trip. The set of groups offered stays the same.
    void prefer_group_of(SSL *control);

private:
    static int on_new_session(SSL *ssl, SSL_SESSION *session);
    SSL_CTX *ctx_ = nullptr;
    std::vector<SSL_SESSION *> pool_;
    int control_tickets_ = 0;
};

// The last OpenSSL error as text, without the library's codes.
std::string openssl_error_text();

// The user's text for a handshake on `ssl` that OpenSSL failed (the error
// queue is consumed): a server that refuses every suite offered is named as
// such, anything else is "TLS handshake failed: {reason}".
std::string handshake_failure_text(SSL *ssl);

}  // namespace kestrin::remote
