// The plain side of a channel: the socket, its connect, every wait (the
// time-out, a deadline, the low-speed rule and the interrupter), reading and
// writing without TLS, and the orderly or abrupt end. The TLS layer on top
// is in net_channel_tls.cpp, the resolver in host_resolver.cpp.
#include "remote/net_channel.h"

#include "remote/ftp_error.h"
#include "remote/host_resolver.h"

#include <algorithm>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <mutex>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <optional>
#include <poll.h>
#include <sys/sendfile.h>
#include <sys/socket.h>
#include <unistd.h>
#include <utility>
#include <vector>

namespace kestrin::remote {

namespace {

std::string errno_text(int err) {
    return std::strerror(err);
}

// "20 seconds", "0.3 seconds", "1 second"
std::string seconds_text(std::chrono::milliseconds timeout) {
    // Tenths are cut, not rounded: 1250 ms reads "1.2 seconds".
    auto ms = timeout.count();
    std::string amount = ms % 1000 == 0 ? std::to_string(ms / 1000)
                                        : std::to_string(ms / 1000) + "." + std::to_string(ms % 1000 / 100);
    return amount + (ms == 1000 ? " second" : " seconds");
}

// Rounds up, so that a rest of 0.4 ms polls for 1 ms instead of spinning with a zero time-out just
// before the end. A negative rest becomes 0, because poll() takes a negative time-out as "wait for
// ever".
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

std::string stall_text(std::chrono::milliseconds timeout) {
    return "No data arrived for " + seconds_text(timeout) +
           ", so the transfer was stopped and the connection closed; connect again.";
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
    // The second descriptor is the read end of the interrupter's pipe; trigger() writes a byte to
    // it, which wakes a running poll() at once.
    pollfd p[2] = {{fd_, static_cast<short>(want == Want::read ? POLLIN : POLLOUT), 0},
                   {interrupter_->wait_fd(), POLLIN, 0}};
    for (;;) {
        const auto now = clock::now();
        int ms = static_cast<int>(timeout_.count());
        bool full_wait = true;
        if (low_speed_limit_ > 0) {
            // Nothing for a whole time-out fails now, not at the end of a
            // low-speed window that began before the last byte.
            const auto idle_end = last_progress_ + timeout_;
            if (now >= idle_end) {
                stalled_ = true;
                throw FtpError(FtpErrorKind::timeout, timeout_text(timeout_));
            }
            const auto window_end = window_start_ + timeout_;
            if (now >= window_end) {
                next_window();
                continue;
            }
            ms = poll_ms(std::min(window_end, idle_end) - now);
        }
        if (deadline_) {
            if (now >= *deadline_)
                throw FtpError(FtpErrorKind::timeout, timeout_text(timeout_));
            int left = poll_ms(*deadline_ - now);
            // When the deadline cuts the poll short, an empty result does not yet mean that the
            // whole time-out has passed; full_wait remembers this for the check at the end of the
            // loop.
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
        // Looked at before the socket, so a stop wins when both are ready.
        if (p[1].revents != 0)
            throw FtpError(FtpErrorKind::stopped, stopped_text);
        if (n > 0)
            return;  // ready, or an error the next call reports
        if (low_speed_limit_ > 0)
            continue;  // the window's end is judged above
        // full_wait is false only where a deadline is set, so the dereference has a value. A poll
        // that returned a little early goes round again.
        if (full_wait || clock::now() >= *deadline_)
            throw FtpError(FtpErrorKind::timeout, timeout_text(timeout_));
    }
}

void NetChannel::check_stopped() const {
    if (interrupter_->triggered())
        throw FtpError(FtpErrorKind::stopped, stopped_text);
}

// A limit of 0 turns the rule off. Each call starts the window and the idle clock afresh, so time
// spent before it does not count against the transfer.
void NetChannel::limit_low_speed(std::size_t bytes_per_second) {
    low_speed_limit_ = bytes_per_second;
    window_start_ = last_progress_ = std::chrono::steady_clock::now();
    window_bytes_ = 0;
}

void NetChannel::note_progress(std::size_t bytes) {
    if (low_speed_limit_ == 0 || bytes == 0)
        return;
    window_bytes_ += bytes;
    const auto now = std::chrono::steady_clock::now();
    last_progress_ = now;
    // The window is judged here too, because a transfer that seldom has to wait seldom reaches the
    // check in wait(). This can throw although the bytes just counted have already been moved.
    if (now >= window_start_ + timeout_)
        next_window();
}

// A window without any byte is a stall, found by wait() first.
void NetChannel::next_window() {
    // The bytes a window must move: 1000 bytes a second over 20000 ms make 20000. The minimum of 1
    // matters for small products, such as 1 byte a second over 300 ms, which would divide down to
    // 0.
    const auto needed =
        std::max<std::size_t>(1, low_speed_limit_ * static_cast<std::size_t>(timeout_.count()) / 1000);
    if (window_bytes_ < needed)
        throw FtpError(FtpErrorKind::timeout, low_speed_text(low_speed_limit_, timeout_));
    window_start_ = std::chrono::steady_clock::now();
    window_bytes_ = 0;
}

// Always throws. trigger() shuts the sockets down, which makes running calls fail, so a failure
// after the trigger is reported as a stop and not as a network error.
void NetChannel::fail_io(const std::string &what) {
    if (interrupter_->triggered())
        throw FtpError(FtpErrorKind::stopped, stopped_text);
    throw FtpError(FtpErrorKind::network, what);
}

// Tries the addresses in order until one connects, each with a wait of its own. When all fail, the
// text of the last failure is thrown as a network error, even if that failure was a time-out.
// Errors of the lookup itself pass through unchanged.
void NetChannel::connect(const std::string &host, std::uint16_t port) {
    std::string last = "No address found for " + host + ".";
    for (const auto &endpoint : resolve_host(host, port, *interrupter_, timeout_)) {
        try {
            connect(endpoint);
            return;
        } catch (const FtpError &e) {
            // A stop applies to the whole connection, so the remaining addresses are not tried.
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

// Starts the connect without waiting for it. A connect still under way is marked in connecting_
// and completed by finish_connect(), which read_some() and write_all() call before they touch the
// socket.
void NetChannel::begin_connect(const asio::ip::tcp::endpoint &endpoint) {
    close();
    check_stopped();
    fd_ = ::socket(endpoint.protocol().family(), SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
    if (fd_ < 0)
        fail_io("Could not create a socket: " + errno_text(errno));
    // A trigger that falls between check_stopped() and this line is not lost: watch() then shuts
    // the new socket down itself.
    interrupter_->watch(fd_);
    int one = 1;
    ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    connecting_ = false;
    if (::connect(fd_, endpoint.data(), static_cast<socklen_t>(endpoint.size())) != 0) {
        if (errno != EINPROGRESS) {
            // Saved first, because the calls inside close() may overwrite errno.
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
    // A writable socket only says that the attempt has ended; SO_ERROR tells whether it succeeded.
    int err = 0;
    socklen_t len = sizeof err;
    ::getsockopt(fd_, SOL_SOCKET, SO_ERROR, &err, &len);
    if (err != 0) {
        close();
        fail_io(errno_text(err));
    }
}

// One attempt without waiting: a count, with 0 for the peer's end of data, or nullopt with
// wait_for set when nothing can be read yet. Other errors throw through fail_io().
// try_write_plain() follows the same pattern.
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

// Returns as soon as some bytes are there, not when the buffer is full. The end of the data is
// remembered in saw_end_, so later calls return 0 without reading the socket again.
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

// Returns only when all bytes are handed over; after a throw the caller cannot tell how many were.
// With a size of 0 nothing is sent, but a pending connect is still completed.
void NetChannel::write_all(const char *data, std::size_t size) {
    check_stopped();
    if (fd_ < 0)
        throw FtpError(FtpErrorKind::network, "The connection is closed.");
    finish_connect();
    while (size > 0) {
        check_stopped();
        // The attempt may change the direction, since TLS can have to read before it can write.
        Want wait_for = Want::write;
        std::optional<std::size_t> put =
            ssl_ ? try_write_tls(data, size, wait_for) : try_write_plain(data, size, wait_for);
        if (!put) {
            wait(wait_for);
            continue;
        }
        data += *put;
        size -= *put;
        note_progress(*put);
    }
}

std::optional<std::size_t> NetChannel::try_write_plain(const char *data, std::size_t size, Want &wait_for) {
    for (;;) {
        // MSG_NOSIGNAL turns a write to a departed peer into EPIPE, whatever the process does with
        // SIGPIPE.
        ssize_t n = ::send(fd_, data, size, MSG_NOSIGNAL);
        if (n >= 0)
            return static_cast<std::size_t>(n);
        if (errno == EINTR)
            continue;
        if (errno == EAGAIN || errno == EWOULDBLOCK) {
            wait_for = Want::write;
            return std::nullopt;
        }
        fail_io(errno_text(errno));
    }
}
// Lets the kernel copy from the file to the socket and returns the count, which may be less than
// asked for; 0 means the end of the file. nullopt means this call sent nothing: under TLS the
// bytes must be encrypted first, or sendfile() failed.
std::optional<std::size_t> NetChannel::send_file(int file, std::size_t size) {
    check_stopped();
    if (fd_ < 0)
        throw FtpError(FtpErrorKind::network, "The connection is closed.");
    if (ssl_)
        return std::nullopt;
    for (;;) {
        // The null offset makes sendfile() use and advance the file's own position, so the next
        // call or a plain read goes on where this one stopped.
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

// Closes the sending half only, so the peer's remaining data can still be read. The TLS closing
// message goes first, as nothing can be sent after SHUT_WR.
void NetChannel::finish_sending() {
    if (fd_ < 0)
        return;
    send_close_notify();
    ::shutdown(fd_, SHUT_WR);
}

// Reads and discards until the peer ends its side. A socket error ends it quietly too, but wait()
// can still throw for a time-out or a stop.
void NetChannel::drain_to_end() {
    if (fd_ < 0)
        return;
    if (ssl_) {
        drain_tls_to_end();
        return;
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

// Discards just what has already arrived and never waits: an empty socket, the peer's end and an
// error all end the loop alike.
void NetChannel::drain_available() {
    if (fd_ < 0)
        return;
    if (ssl_) {
        drain_tls_available();
        return;
    }
    char buf[4096];
    while (::recv(fd_, buf, sizeof buf, MSG_DONTWAIT) > 0) {
    }
}

void NetChannel::reset() {
    if (fd_ < 0)
        return;
    // Lingering for zero seconds makes the close drop unsent data and send a reset instead of the
    // orderly end.
    linger l{1, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
    close();
}

// May be called at any time and more than once, as the destructor and begin_connect() do. The TLS
// object goes before the descriptor it works on, and the socket is unwatched before its number can
// be reused.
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
