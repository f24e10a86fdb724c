#include "remote/net_channel.h"

#include "remote/certificate_trust.h"
#include "remote/ftp_error.h"
#include "remote/tls_context.h"

#include <algorithm>
#include <asio/io_context.hpp>
#include <asio/ip/address.hpp>
#include <cerrno>
#include <optional>
#include <csignal>
#include <condition_variable>
#include <mutex>
#include <thread>
#include <utility>
#include <vector>
#include <algorithm>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/x509v3.h>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>

namespace kestrin::remote {

const char *const stopped_text = "The connection was closed while the command was running.";
const char *const not_started_text = "The connection was closed before this command could start.";

namespace {

const std::string sent_without_tls = "The server ended the session with a message sent without TLS: ";

std::string errno_text(int err) {
    return std::strerror(err);
}

// "20 seconds", "0.3 seconds", "1 second"
std::string seconds_text(std::chrono::milliseconds timeout) {
    auto ms = timeout.count();
    std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000)
                                        : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
    return amount + (ms == 1000 ? " second" : " seconds");
}

// What TLS reads ahead of the records asked for: four whole records and
// their overhead.
constexpr std::size_t tls_read_ahead = 4 * (16384 + 512);

int poll_ms(std::chrono::steady_clock::duration left) {
    auto ms = std::chrono::ceil<std::chrono::milliseconds>(left).count();
    return static_cast<int>(ms < 0 ? 0 : ms);
}

}  // namespace

std::string timeout_text(std::chrono::milliseconds timeout) {
    return "Timed out after " + seconds_text(timeout) + " waiting for the server.";
}

std::string low_speed_text(std::size_t bytes_per_second, std::chrono::milliseconds timeout) {
    return "The data connection moved fewer than " + std::to_string(bytes_per_second) +
           " bytes a second for " + seconds_text(timeout) + ", so the transfer was stopped.";
}

Interrupter::Interrupter() {
    if (pipe2(fds_, O_CLOEXEC | O_NONBLOCK) != 0)
        throw FtpError(FtpErrorKind::network, "Could not create a pipe: " + errno_text(errno));
}

Interrupter::~Interrupter() {
    ::close(fds_[0]);
    ::close(fds_[1]);
}

void Interrupter::trigger() {
    std::lock_guard lock(mutex_);
    triggered_.store(true, std::memory_order_release);
    char c = 1;
    [[maybe_unused]] auto n = ::write(fds_[1], &c, 1);
    // Replies and data already on their way stay unread, and a command the
    // worker is about to send never leaves: both ends see the shutdown.
    for (int fd : sockets_)
        ::shutdown(fd, SHUT_RDWR);
}

void Interrupter::watch(int fd) {
    std::lock_guard lock(mutex_);
    sockets_.push_back(fd);
    if (triggered_.load(std::memory_order_relaxed))
        ::shutdown(fd, SHUT_RDWR);
}

void Interrupter::unwatch(int fd) {
    std::lock_guard lock(mutex_);
    std::erase(sockets_, fd);
}

NetChannel::NetChannel(std::shared_ptr<Interrupter> interrupter, std::chrono::milliseconds timeout)
    : interrupter_(std::move(interrupter)), timeout_(timeout) {
    // OpenSSL writes to the socket with plain send(); a peer that has gone
    // away must give EPIPE, not end the process.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGPIPE, SIG_IGN); });
}

NetChannel::~NetChannel() {
    close();
}

// Each wait ends at the time-out; a deadline (a whole reply) or a low-speed
// window (a transfer) may end it sooner.
void NetChannel::wait(Want want) {
    using clock = std::chrono::steady_clock;
    pollfd p[2] = {{fd_, static_cast<short>(want == Want::read ? POLLIN : POLLOUT), 0},
                   {interrupter_->wait_fd(), POLLIN, 0}};
    for (;;) {
        const auto now = clock::now();
        int ms = static_cast<int>(timeout_.count());
        bool full_wait = true;
        if (low_speed_limit_ > 0) {
            const auto window_end = window_start_ + timeout_;
            if (now >= window_end) {
                next_window();
                continue;
            }
            ms = poll_ms(window_end - now);
        }
        if (deadline_) {
            if (now >= *deadline_)
                throw FtpError(FtpErrorKind::timeout, timeout_text(timeout_));
            int left = poll_ms(*deadline_ - now);
            if (left < ms) {
                ms = left;
                full_wait = false;
            }
        }
        p[0].revents = p[1].revents = 0;
        int n = ::poll(p, 2, ms);
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0)
            fail_io("poll failed: " + errno_text(errno));
        if (p[1].revents != 0)
            throw FtpError(FtpErrorKind::stopped, stopped_text);
        if (n > 0)
            return;  // ready, or an error the next call reports
        if (low_speed_limit_ > 0)
            continue;  // the window's end is judged above
        if (full_wait || clock::now() >= *deadline_)
            throw FtpError(FtpErrorKind::timeout, timeout_text(timeout_));
    }
}

void NetChannel::check_stopped() const {
    if (interrupter_->triggered())
        throw FtpError(FtpErrorKind::stopped, stopped_text);
}

void NetChannel::limit_low_speed(std::size_t bytes_per_second) {
    low_speed_limit_ = bytes_per_second;
    window_start_ = std::chrono::steady_clock::now();
    window_bytes_ = 0;
}

void NetChannel::note_progress(std::size_t bytes) {
    if (low_speed_limit_ == 0)
        return;
    window_bytes_ += bytes;
    if (std::chrono::steady_clock::now() >= window_start_ + timeout_)
        next_window();
}

void NetChannel::next_window() {
    if (window_bytes_ == 0)
        throw FtpError(FtpErrorKind::timeout, timeout_text(timeout_));
    const auto needed =
        std::max<std::size_t>(1, low_speed_limit_ * static_cast<std::size_t>(timeout_.count()) / 1000);
    if (window_bytes_ < needed)
        throw FtpError(FtpErrorKind::timeout, low_speed_text(low_speed_limit_, timeout_));
    window_start_ = std::chrono::steady_clock::now();
    window_bytes_ = 0;
}

void NetChannel::fail_io(const std::string &what) {
    if (interrupter_->triggered())
        throw FtpError(FtpErrorKind::stopped, stopped_text);
    throw FtpError(FtpErrorKind::network, what);
}

namespace {

struct Resolution {
    std::mutex mutex;
    std::condition_variable done_signal;
    bool done = false;
    asio::error_code error;
    std::vector<asio::ip::tcp::endpoint> endpoints;
};

}  // namespace

// The system resolver cannot be cancelled, so it runs on a thread of its own
// that may outlive the wait: the wait itself ends at the time-out or at a
// shutdown, like every other wait of the connection.
std::vector<asio::ip::tcp::endpoint> NetChannel::resolve(const std::string &host, std::uint16_t port) {
    asio::error_code ec;
    auto literal = asio::ip::make_address(host, ec);
    if (!ec)
        return {asio::ip::tcp::endpoint(literal, port)};
    auto state = std::make_shared<Resolution>();
    std::thread([state, host, port] {
        asio::io_context io;
        asio::ip::tcp::resolver resolver(io);
        asio::error_code error;
        auto results = resolver.resolve(host, std::to_string(port), error);
        std::lock_guard lock(state->mutex);
        state->error = error;
        for (const auto &entry : results)
            state->endpoints.push_back(entry.endpoint());
        state->done = true;
        state->done_signal.notify_all();
    }).detach();
    std::unique_lock lock(state->mutex);
    const auto deadline = std::chrono::steady_clock::now() + timeout_;
    while (!state->done) {
        if (interrupter_->triggered())
            throw FtpError(FtpErrorKind::stopped, stopped_text);
        if (std::chrono::steady_clock::now() >= deadline)
            throw FtpError(FtpErrorKind::timeout, timeout_text(timeout_));
        state->done_signal.wait_for(lock, std::chrono::milliseconds(50));
    }
    if (state->error)
        throw FtpError(FtpErrorKind::network,
                       "Could not find the host " + host + ": " + state->error.message());
    return state->endpoints;
}

void NetChannel::connect(const std::string &host, std::uint16_t port) {
    std::string last = "No address found for " + host + ".";
    for (const auto &endpoint : resolve(host, port)) {
        try {
            connect(endpoint);
            return;
        } catch (const FtpError &e) {
            if (e.kind() == FtpErrorKind::stopped)
                throw;
            last = e.what();
        }
    }
    throw FtpError(FtpErrorKind::network, last);
}

void NetChannel::connect(const asio::ip::tcp::endpoint &endpoint) {
    begin_connect(endpoint);
    finish_connect();
}

void NetChannel::begin_connect(const asio::ip::tcp::endpoint &endpoint) {
    close();
    check_stopped();
    fd_ = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        fail_io("Could not create a socket: " + errno_text(errno));
    interrupter_->watch(fd_);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connecting_ = false;
    if (::connect(fd_, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
        if (errno != EINPROGRESS) {
            int err = errno;
            close();
            fail_io(errno_text(err));
        }
        connecting_ = true;
    }
    peer_ = endpoint;
    saw_end_ = false;
}

void NetChannel::finish_connect() {
    if (!connecting_)
        return;
    connecting_ = false;
    try {
        wait(Want::write);
    } catch (...) {
        close();
        throw;
    }
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        close();
        fail_io(errno_text(err));
    }
}

void NetChannel::fail_tls(int ssl_result, const std::string &host) {
    long verify = SSL_get_verify_result(ssl_);
    int err = SSL_get_error(ssl_, ssl_result);
    // An error let pass by collect_trustable did not end the handshake.
    const bool let_pass =
        std::find(verify_errors_.begin(), verify_errors_.end(), verify) != verify_errors_.end();
    if (verify != X509_V_OK && !let_pass) {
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

namespace {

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

bool NetChannel::wait_as_tls_asks(int ssl_error) {
    if (ssl_error == SSL_ERROR_WANT_READ)
        wait(Want::read);
    else if (ssl_error == SSL_ERROR_WANT_WRITE)
        wait(Want::write);
    else
        return false;
    return true;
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
    if (err == SSL_ERROR_WANT_READ || err == SSL_ERROR_WANT_WRITE) {
        wait_for = err == SSL_ERROR_WANT_READ ? Want::read : Want::write;
        return std::nullopt;
    }
    // A shut-down socket reads as the end of the stream.
    if (err == SSL_ERROR_ZERO_RETURN)
        return 0;
    // Whatever failed, this TLS stream can carry nothing more.
    saw_end_ = true;
    if (err == SSL_ERROR_SYSCALL && errno != 0 && errno != EAGAIN)
        fail_io(errno_text(errno));
    if (auto reply = reply_in_clear()) {
        ERR_clear_error();
        fail_io(sent_without_tls + *reply);
    }
    std::string text = openssl_error_text();
    if (text == "unexpected eof while reading" || text.empty())
        fail_io("The server closed the connection.");
    fail_io("TLS failure: " + text);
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

std::optional<std::size_t> NetChannel::try_read_plain(char *buffer, std::size_t size, Want &wait_for) {
    for (;;) {
        ssize_t n = ::recv(fd_, buffer, size, 0);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_for = Want::read;
            return std::nullopt;
        }
        fail_io(errno_text(errno));
    }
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

std::size_t NetChannel::read_some(char *buffer, std::size_t size) {
    check_stopped();
    if (fd_ < 0)
        throw FtpError(FtpErrorKind::network, "The connection is closed.");
    finish_connect();
    if (pending_failure_)
        std::rethrow_exception(std::exchange(pending_failure_, nullptr));
    if (saw_end_)
        return 0;
    for (;;) {
        Want wait_for = Want::read;
        std::optional<std::size_t> got =
            ssl_ ? try_read_tls(buffer, size, wait_for) : try_read_plain(buffer, size, wait_for);
        if (!got) {
            wait(wait_for);
            continue;
        }
        if (*got > 0 && ssl_)
            *got += take_read_ahead(buffer + *got, size - *got);
        // Bytes that arrived while the channel was being shut down are not used.
        check_stopped();
        if (*got == 0) {
            saw_end_ = true;
            return 0;
        }
        note_progress(*got);
        return *got;
    }
}

void NetChannel::write_all(const char *data, std::size_t size) {
    check_stopped();
    if (fd_ < 0)
        throw FtpError(FtpErrorKind::network, "The connection is closed.");
    finish_connect();
    while (size > 0) {
        check_stopped();
        if (ssl_) {
            std::size_t put = 0;
            ERR_clear_error();
            int r = SSL_write_ex(ssl_, data, size, &put);
            if (r == 1) {
                data += put;
                size -= put;
                note_progress(put);
                continue;
            }
            int err = SSL_get_error(ssl_, r);
            if (wait_as_tls_asks(err))
                continue;
            if (err == SSL_ERROR_SYSCALL && errno != 0)
                fail_io(errno_text(errno));
            std::string text = openssl_error_text();
            fail_io(text.empty() ? "The server closed the connection." : "TLS failure: " + text);
        }
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n >= 0) {
            data += n;
            size -= static_cast<std::size_t>(n);
            note_progress(static_cast<std::size_t>(n));
            continue;
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait(Want::write);
            continue;
        }
        if (errno == EINTR)
            continue;
        fail_io(errno_text(errno));
    }
}

std::optional<std::size_t> NetChannel::send_file(int file, std::size_t size) {
    check_stopped();
    if (fd_ < 0)
        throw FtpError(FtpErrorKind::network, "The connection is closed.");
    if (ssl_)
        return std::nullopt;
    for (;;) {
        ssize_t n = ::sendfile(fd_, file, nullptr, size);
        if (n >= 0) {
            note_progress(static_cast<std::size_t>(n));
            return static_cast<std::size_t>(n);
        }
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait(Want::write);
            check_stopped();
            continue;
        }
        if (errno == EINTR)
            continue;
        return std::nullopt;
    }
}

void NetChannel::finish_sending() {
    if (fd_ < 0)
        return;
    send_close_notify();
    ::shutdown(fd_, SHUT_WR);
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

void NetChannel::drain_to_end() {
    if (fd_ < 0)
        return;
    if (ssl_) {
        // After our close_notify, SSL_shutdown reads on until the peer's
        // close_notify (1) or a bare end of the stream (an error): both will do.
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
    char buf[4096];
    for (;;) {
        ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
        if (n == 0)
            return;
        if (n > 0)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait(Want::read);
            continue;
        }
        if (errno == EINTR)
            continue;
        return;
    }
}

void NetChannel::drain_available() {
    if (fd_ < 0)
        return;
    if (ssl_) {
        // As in drain_to_end, but a wait for more ends the reading.
        ERR_clear_error();
        SSL_shutdown(ssl_);
        ERR_clear_error();
        return;
    }
    char buf[4096];
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

void NetChannel::reset() {
    if (fd_ < 0)
        return;
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

void NetChannel::close() {
    if (ssl_) {
        SSL_free(ssl_);
        ssl_ = nullptr;
    }
    if (fd_ >= 0) {
        interrupter_->unwatch(fd_);
        ::close(fd_);
        fd_ = -1;
    }
    connecting_ = false;
}

}  // namespace kestrin::remote
