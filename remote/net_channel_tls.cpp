// The TLS layer of a channel: the handshake and its verification, reading
// and writing records, and the ends of the layer (close_notify and the
// peer's answer). The socket beneath is the plain channel's
// (net_channel.cpp).
#include "remote/net_channel.h"

#include "remote/certificate_trust.h"
#include "remote/ftp_error.h"
#include "remote/tls_context.h"

#include <algorithm>
#include <asio/ip/address.hpp>
#include <cerrno>
#include <cstring>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/socket.h>

namespace kestrin::remote {

namespace {

const std::string sent_without_tls = "The server ended the session with a message sent without TLS: ";

// What TLS reads ahead of the records asked for: four whole records and
// their overhead.
constexpr std::size_t tls_read_ahead = 4 * (16384 + 512);

// Keeps the header of each record read. A server that writes a reply past
// the TLS layer before it ends a session (vsftpd's "500 OOPS: ..." when it
// fails) has the reply's first five bytes taken for a record header, and
// OpenSSL reports only "wrong version number".
void keep_record_header(int write_p, int, int content_type, const void *buf, std::size_t len, SSL *,
                        void *arg) {
    if (!write_p && content_type == SSL3_RT_HEADER && len == 5)
        std::memcpy(arg, buf, 5);
}

int verify_errors_index() {
    static const int index = SSL_get_ex_new_index(0, nullptr, nullptr, nullptr, nullptr);
    return index;
}

// Lets the errors a user may override pass, noting each; any other error
// ends the handshake as strict verification would.
int collect_trustable(int preverify_ok, X509_STORE_CTX *store) {
    if (preverify_ok == 1)
        return 1;
    const int error = X509_STORE_CTX_get_error(store);
    auto *ssl = static_cast<SSL *>(X509_STORE_CTX_get_ex_data(store, SSL_get_ex_data_X509_STORE_CTX_idx()));
    auto *errors =
        ssl ? static_cast<std::vector<int> *>(SSL_get_ex_data(ssl, verify_errors_index())) : nullptr;
    if (!errors || !errors_may_be_trusted({error}))
        return 0;
    if (std::find(errors->begin(), errors->end(), error) == errors->end())
        errors->push_back(error);
    return 1;
}

}  // namespace

void NetChannel::start_tls(SSL_CTX *ctx, const std::string &host, SSL_SESSION *resume, UncleanEnd unclean_end,
                           TlsContext::DataTickets *tickets, Verification verification) {
    begin_tls(ctx, host, resume, unclean_end, tickets, verification);
    finish_tls(host);
}

void NetChannel::begin_tls(SSL_CTX *ctx, const std::string &host, SSL_SESSION *resume, UncleanEnd unclean_end,
                           TlsContext::DataTickets *tickets, Verification verification) {
    finish_connect();
    ERR_clear_error();
    verify_errors_.clear();
    ssl_ = SSL_new(ctx);
    if (!ssl_)
        throw FtpError(FtpErrorKind::tls, "Could not set up TLS: " + openssl_error_text());
    SSL_set_fd(ssl_, fd_);
    last_record_header_.fill(0);
    SSL_set_msg_callback(ssl_, keep_record_header);
    SSL_set_msg_callback_arg(ssl_, last_record_header_.data());
    // Records are read ahead, several to a read, instead of a header and a
    // body each.
    if (read_ahead_) {
        SSL_set_default_read_buffer_len(ssl_, tls_read_ahead);
        SSL_set_read_ahead(ssl_, 1);
    }
    SSL_set_app_data(ssl_, tickets);
    if (verification == Verification::collect_trustable) {
        SSL_set_ex_data(ssl_, verify_errors_index(), &verify_errors_);
        SSL_set_verify(ssl_, SSL_VERIFY_PEER, &collect_trustable);
    }
    if (unclean_end == UncleanEnd::tolerated)
        SSL_set_options(ssl_, SSL_OP_IGNORE_UNEXPECTED_EOF);
    asio::error_code ec;
    auto address = asio::ip::make_address(host, ec);
    if (!ec) {
        X509_VERIFY_PARAM_set1_ip_asc(SSL_get0_param(ssl_), address.to_string().c_str());
    } else {
        SSL_set_tlsext_host_name(ssl_, host.c_str());
        SSL_set1_host(ssl_, host.c_str());
    }
    if (resume)
        SSL_set_session(ssl_, resume);
    // The ClientHello goes out now; its answer is waited for by finish_tls.
    int r = SSL_connect(ssl_);
    if (r == 1)
        return;
    int err = SSL_get_error(ssl_, r);
    if (err != SSL_ERROR_WANT_READ && err != SSL_ERROR_WANT_WRITE)
        fail_tls(r, host);
}

void NetChannel::finish_tls(const std::string &host) {
    for (;;) {
        ERR_clear_error();
        int r = SSL_connect(ssl_);
        if (r == 1)
            return;
        if (!wait_as_tls_asks(SSL_get_error(ssl_, r)))
            fail_tls(r, host);
    }
}

std::optional<NetChannel::Want> NetChannel::wait_asked_by(int ssl_error) {
    if (ssl_error == SSL_ERROR_WANT_READ)
        return Want::read;
    if (ssl_error == SSL_ERROR_WANT_WRITE)
        return Want::write;
    return std::nullopt;
}

bool NetChannel::wait_as_tls_asks(int ssl_error) {
    const std::optional<Want> want = wait_asked_by(ssl_error);
    if (want)
        wait(*want);
    return want.has_value();
}

void NetChannel::fail_tls(int ssl_result, const std::string &host) {
    long verify = SSL_get_verify_result(ssl_);
    int err = SSL_get_error(ssl_, ssl_result);
    // Before the server's certificate is met, the verify result is that of
    // the session offered for resumption (for a data connection the control
    // connection's, which the user's trust may have let pass): it is the
    // reason only when verification ended the handshake.
    const unsigned long first = ERR_peek_error();
    const bool verification_failed =
        ERR_GET_LIB(first) == ERR_LIB_SSL && ERR_GET_REASON(first) == SSL_R_CERTIFICATE_VERIFY_FAILED;
    // An error let pass by collect_trustable did not end the handshake.
    const bool let_pass =
        std::find(verify_errors_.begin(), verify_errors_.end(), verify) != verify_errors_.end();
    if (verification_failed && verify != X509_V_OK && !let_pass) {
        ERR_clear_error();
        // The first error of the chain, as strict verification reports it.
        throw FtpError(FtpErrorKind::tls,
                       verify_failure_text(verify_errors_.empty() ? verify : verify_errors_.front(), host));
    }
    if (err == SSL_ERROR_SYSCALL || err == SSL_ERROR_ZERO_RETURN) {
        ERR_clear_error();
        fail_io("The server closed the connection during the TLS handshake.");
    }
    if (auto reply = reply_in_clear()) {
        ERR_clear_error();
        fail_io(sent_without_tls + *reply);
    }
    throw FtpError(FtpErrorKind::tls, handshake_failure_text(ssl_));
}

// One attempt at reading: the bytes read, 0 at the end of the stream, or
// nothing when the channel must first become ready (after the wait it names).
std::optional<std::size_t> NetChannel::try_read_tls(char *buffer, std::size_t size, Want &wait_for) {
    std::size_t got = 0;
    ERR_clear_error();
    int r = SSL_read_ex(ssl_, buffer, size, &got);
    if (r == 1)
        return got;
    int err = SSL_get_error(ssl_, r);
    if (const std::optional<Want> want = wait_asked_by(err)) {
        wait_for = *want;
        return std::nullopt;
    }
    // A shut-down socket reads as the end of the stream.
    if (err == SSL_ERROR_ZERO_RETURN)
        return 0;
    // Whatever failed, this TLS stream can carry nothing more.
    saw_end_ = true;
    if (err == SSL_ERROR_SYSCALL && errno != 0 && errno != EAGAIN)
        fail_io(std::strerror(errno));
    if (auto reply = reply_in_clear()) {
        ERR_clear_error();
        fail_io(sent_without_tls + *reply);
    }
    std::string text = openssl_error_text();
    if (text == "unexpected eof while reading" || text.empty())
        fail_io("The server closed the connection.");
    fail_io("TLS failure: " + text);
}

bool NetChannel::peer_spoke_plain() const {
    const auto &h = last_record_header_;
    // Zero until a header has been read.
    if (std::all_of(h.begin(), h.end(), [](unsigned char c) { return c == 0; }))
        return false;
    // A TLS record starts with its content type (20 to 24) and major version 3.
    return !(h[0] >= 20 && h[0] <= 24 && h[1] == 3);
}

std::optional<std::string> NetChannel::reply_in_clear() {
    const auto &h = last_record_header_;
    const auto digit = [](unsigned char c) { return c >= '0' && c <= '9'; };
    // No TLS record starts with a digit.
    if (!digit(h[0]) || !digit(h[1]) || !digit(h[2]) || (h[3] != ' ' && h[3] != '-'))
        return std::nullopt;
    std::string line(h.begin(), h.end());
    // The rest of the line is still in the socket, normally whole already;
    // a short wait covers a line split between segments.
    constexpr std::size_t longest = 300;
    const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(1);
    while (line.size() < longest && line.find('\n') == std::string::npos) {
        char buf[longest];
        ssize_t n = ::recv(fd_, buf, longest - line.size(), MSG_DONTWAIT);
        if (n > 0) {
            line.append(buf, static_cast<std::size_t>(n));
            continue;
        }
        if (n == 0 || (errno != EAGAIN && errno != EWOULDBLOCK && errno != EINTR))
            break;
        const auto left =
            std::chrono::duration_cast<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
        if (left.count() <= 0)
            break;
        pollfd p{fd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left.count()));
    }
    // Shown to the user: the first line, printable characters only.
    std::string text;
    for (char c : line) {
        if (c == '\r' || c == '\n')
            break;
        text += c >= 0x20 && c < 0x7f ? c : '?';
    }
    return text;
}

// The records already read ahead, decrypted into the rest of the caller's
// buffer without another wait. A failure among them waits for the next
// read_some, so the bytes before it are delivered first.
std::size_t NetChannel::take_read_ahead(char *buffer, std::size_t size) {
    std::size_t got = 0;
    while (got < size && SSL_has_pending(ssl_)) {
        Want ignored = Want::read;
        std::optional<std::size_t> more;
        try {
            more = try_read_tls(buffer + got, size - got, ignored);
        } catch (const FtpError &) {
            pending_failure_ = std::current_exception();
            break;
        }
        if (!more)
            break;  // the rest of a record is still on its way
        if (*more == 0) {
            saw_end_ = true;
            break;
        }
        got += *more;
    }
    return got;
}

std::optional<std::size_t> NetChannel::try_write_tls(const char *data, std::size_t size, Want &wait_for) {
    std::size_t put = 0;
    ERR_clear_error();
    int r = SSL_write_ex(ssl_, data, size, &put);
    if (r == 1)
        return put;
    int err = SSL_get_error(ssl_, r);
    if (const std::optional<Want> want = wait_asked_by(err)) {
        wait_for = *want;
        return std::nullopt;
    }
    if (err == SSL_ERROR_SYSCALL && errno != 0)
        fail_io(std::strerror(errno));
    std::string text = openssl_error_text();
    fail_io(text.empty() ? "The server closed the connection." : "TLS failure: " + text);
}

void NetChannel::send_close_notify() {
    // Once out, a second SSL_shutdown would wait for the peer's close_notify.
    if (fd_ >= 0 && ssl_ && !(SSL_get_shutdown(ssl_) & SSL_SENT_SHUTDOWN)) {
        for (;;) {
            ERR_clear_error();
            int r = SSL_shutdown(ssl_);
            if (r >= 0)
                break;  // close_notify is out; the peer's answer is read by drain_to_end
            if (wait_as_tls_asks(SSL_get_error(ssl_, r)))
                continue;
            ERR_clear_error();
            break;
        }
    }
}

// After our close_notify, SSL_shutdown reads on until the peer's
// close_notify (1) or a bare end of the stream (an error): both will do.
void NetChannel::drain_tls_to_end() {
    for (;;) {
        ERR_clear_error();
        int r = SSL_shutdown(ssl_);
        if (r == 1)
            return;
        if (wait_as_tls_asks(r == 0 ? SSL_ERROR_WANT_READ : SSL_get_error(ssl_, r)))
            continue;
        ERR_clear_error();
        return;
    }
}

// As drain_tls_to_end, but a wait for more ends the reading.
void NetChannel::drain_tls_available() {
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

}  // namespace kestrin::remote
