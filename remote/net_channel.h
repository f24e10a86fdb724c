#pragma once
// One TCP connection of the FTP engine, plain or TLS, where every connect,
// send and receive waits at most the time-out, and where a latch shared by all
// channels of a connection lets another thread break it off at once
// (Disconnect, a new Connect): the latch shuts the sockets down, wakes every
// wait, and every later read or write fails before it touches the socket.
#include "remote/interrupter.h"
#include "remote/tls_context.h"

#include <asio/ip/tcp.hpp>
#include <array>
#include <chrono>
#include <exception>
#include <cstddef>
#include <memory>
#include <openssl/ssl.h>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::remote {

class NetChannel {
public:
    NetChannel(std::shared_ptr<Interrupter> interrupter, std::chrono::milliseconds timeout);
    ~NetChannel();
    NetChannel(const NetChannel &) = delete;
    NetChannel &operator=(const NetChannel &) = delete;

    // Resolves `host` and tries each address in turn.
    void connect(const std::string &host, std::uint16_t port);
    void connect(const asio::ip::tcp::endpoint &endpoint);
    // connect in two halves: begin_connect sends the SYN without waiting,
    // finish_connect waits for the connection (nothing when it is made).
    void begin_connect(const asio::ip::tcp::endpoint &endpoint);
    void finish_connect();

    // How a certificate that fails verification is met by start_tls.
    enum class Verification {
        strict,            // any error fails the handshake
        collect_trustable  // errors a user may override are collected in
                           // verify_errors() and the handshake completes
    };

    // Whether the peer may end the connection without a close_notify: some
    // servers end a data connection that way after its last byte.
    enum class UncleanEnd { refused, tolerated };

    // TLS handshake as a client, verifying the chain and `host` (an IP address
    // is checked against the certificate's IP entries). `resume` may be null.
    // `tickets`, when set, receives the sessions the server issues on this
    // connection.
    void start_tls(SSL_CTX *ctx, const std::string &host, SSL_SESSION *resume = nullptr,
                   UncleanEnd unclean_end = UncleanEnd::refused, TlsContext::DataTickets *tickets = nullptr,
                   Verification verification = Verification::strict);
    // start_tls in two halves: begin_tls sends the ClientHello without
    // waiting for an answer, finish_tls completes the handshake.
    void begin_tls(SSL_CTX *ctx, const std::string &host, SSL_SESSION *resume = nullptr,
                   UncleanEnd unclean_end = UncleanEnd::refused, TlsContext::DataTickets *tickets = nullptr,
                   Verification verification = Verification::strict);
    void finish_tls(const std::string &host);
    // For bulk data: TLS records are read several at a time. Off by default,
    // so a line a server writes past the TLS layer stays in the socket to be
    // shown (reply_in_clear).
    void read_records_ahead() { read_ahead_ = true; }
    // The verification errors the last handshake let pass, in the order met.
    const std::vector<int> &verify_errors() const { return verify_errors_; }
    // The last record header read was no TLS record's: the peer wrote past
    // (or without) the TLS layer.
    bool peer_spoke_plain() const;

    // At most `size` bytes; 0 at the end of the stream.
    std::size_t read_some(char *buffer, std::size_t size);
    void write_all(const char *data, std::size_t size);
    // Plain channels: sends up to `size` bytes of the open file `file` from
    // its current position, moving the position on; 0 at the file's end,
    // nullopt when the system cannot send from that file (nothing was sent).
    std::optional<std::size_t> send_file(int file, std::size_t size);

    // While set, every wait also ends at `deadline`: a reply must be whole
    // within the time-out, however its bytes are spread out.
    void set_deadline(std::optional<std::chrono::steady_clock::time_point> deadline) { deadline_ = deadline; }
    // From now on the channel fails when fewer than `bytes_per_second` arrive
    // or leave over a whole time-out (a trickle would otherwise hold a
    // transfer for ever), and as soon as no byte has moved for a whole
    // time-out since the last one (see stalled()).
    void limit_low_speed(std::size_t bytes_per_second);
    // The last failure was a stall: under the low-speed rule, nothing moved
    // for a whole time-out.
    bool stalled() const { return stalled_; }

    // An orderly end of the sending side: close_notify for TLS, then FIN.
    void finish_sending();
    // close_notify alone (nothing for a plain channel): this side sends no
    // more, and reading goes on.
    void send_close_notify();
    // Reads and drops until the peer ends the stream (bounded by the time-out).
    void drain_to_end();
    // Reads and drops what has already arrived, without waiting.
    void drain_available();
    // Closes at once; unread data makes the kernel reset the connection, which
    // is how a broken-off transfer tells the server to stop.
    void reset();
    void close();

    bool is_open() const { return fd_ >= 0; }
    // The peer ended the stream.
    bool at_end() const { return saw_end_; }
    bool is_tls() const { return ssl_ != nullptr; }
    SSL *ssl() const { return ssl_; }
    asio::ip::tcp::endpoint peer() const { return peer_; }

private:
    enum class Want { read, write };
    void wait(Want want);
    // Before each read and write: nothing goes through a shut-down channel.
    void check_stopped() const;
    // Counts moved bytes against the low-speed rule.
    void note_progress(std::size_t bytes);
    // At the end of a low-speed window: fails when too little moved in it,
    // else starts the next one.
    void next_window();
    [[noreturn]] void fail_io(const std::string &what);
    // One attempt of each kind of channel at a read or a write: the bytes
    // moved (0 at the end of the stream), or nothing when the channel must
    // first become ready, after the wait it names. read_some and write_all
    // drive them.
    std::optional<std::size_t> try_read_plain(char *buffer, std::size_t size, Want &wait_for);
    std::optional<std::size_t> try_write_plain(const char *data, std::size_t size, Want &wait_for);

    // The TLS layer (net_channel_tls.cpp).
    std::optional<std::size_t> try_read_tls(char *buffer, std::size_t size, Want &wait_for);
    std::optional<std::size_t> try_write_tls(const char *data, std::size_t size, Want &wait_for);
    // The records already read ahead, without another wait.
    std::size_t take_read_ahead(char *buffer, std::size_t size);
    // The wait that SSL_ERROR_WANT_READ or _WRITE asks for; nothing for any
    // other error.
    static std::optional<Want> wait_asked_by(int ssl_error);
    // For SSL_ERROR_WANT_READ or _WRITE: waits as asked and says so; false
    // for any other error.
    bool wait_as_tls_asks(int ssl_error);
    void drain_tls_to_end();
    void drain_tls_available();
    [[noreturn]] void fail_tls(int ssl_result, const std::string &host);
    // A reply line the server wrote past the TLS layer, when the last
    // record header read was the start of one; see keep_record_header.
    std::optional<std::string> reply_in_clear();

    std::shared_ptr<Interrupter> interrupter_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    SSL *ssl_ = nullptr;
    std::array<unsigned char, 5> last_record_header_{};
    bool saw_end_ = false;
    bool connecting_ = false;  // begin_connect's connection not yet made
    bool read_ahead_ = false;
    asio::ip::tcp::endpoint peer_;
    std::optional<std::chrono::steady_clock::time_point> deadline_;
    std::size_t low_speed_limit_ = 0;  // bytes a second; 0: no rule
    std::chrono::steady_clock::time_point window_start_;
    std::size_t window_bytes_ = 0;
    std::chrono::steady_clock::time_point last_progress_;
    bool stalled_ = false;
    std::vector<int> verify_errors_;
    // A read failure met after bytes that read_some still had to return.
    std::exception_ptr pending_failure_;
};

std::string timeout_text(std::chrono::milliseconds timeout);
// The text of a failure of the low-speed rule.
std::string low_speed_text(std::size_t bytes_per_second, std::chrono::milliseconds timeout);
// A download or listing that stalled, once the connection has been closed for it.
std::string stall_text(std::chrono::milliseconds timeout);

}  // namespace kestrin::remote
