#pragma once
// One TCP connection of the FTP engine, plain or TLS, where every connect,
// send and receive waits at most the time-out, and where a wake-up pipe shared
// by all channels of a connection lets another thread break any wait off at
// once (Disconnect, a new Connect).
#include <asio/ip/tcp.hpp>
#include <chrono>
#include <cstddef>
#include <memory>
#include <openssl/ssl.h>
#include <string>
#include <vector>

namespace kestrin::remote {

// A one-way latch: once triggered, every wait of every channel that shares it
// fails at once with a "stopped" error.
class Interrupter {
public:
    Interrupter();
    ~Interrupter();
    Interrupter(const Interrupter &) = delete;
    Interrupter &operator=(const Interrupter &) = delete;
    void trigger();
    bool triggered() const;
    int wait_fd() const { return fds_[0]; }

private:
    int fds_[2] = {-1, -1};
};

class NetChannel {
public:
    NetChannel(std::shared_ptr<Interrupter> interrupter, std::chrono::milliseconds timeout);
    ~NetChannel();
    NetChannel(const NetChannel &) = delete;
    NetChannel &operator=(const NetChannel &) = delete;

    // Resolves `host` and tries each address in turn.
    void connect(const std::string &host, std::uint16_t port);
    void connect(const asio::ip::tcp::endpoint &endpoint);

    // How a certificate that fails verification is met by start_tls.
    enum class Verification {
        strict,            // any error fails the handshake
        collect_trustable  // errors a user may override are collected in
                           // verify_errors() and the handshake completes
    };

    // TLS handshake as a client, verifying the chain and `host` (an IP address
    // is checked against the certificate's IP entries). `resume` may be null.
    // `app_data` is set on the SSL before the handshake.
    void start_tls(SSL_CTX *ctx, const std::string &host, SSL_SESSION *resume = nullptr,
                   bool tolerate_unclean_end = false, void *app_data = nullptr,
                   Verification verification = Verification::strict);
    // The verification errors the last handshake let pass, in the order met.
    const std::vector<int> &verify_errors() const { return verify_errors_; }

    // At most `size` bytes; 0 at the end of the stream.
    std::size_t read_some(char *buffer, std::size_t size);
    void write_all(const char *data, std::size_t size);

    // An orderly end of the sending side: close_notify for TLS, then FIN.
    void finish_sending();
    // Reads and drops until the peer ends the stream (bounded by the time-out).
    void drain_to_end();
    // Reads and drops what has already arrived, without waiting.
    void drain_available();
    // Closes at once; unread data makes the kernel reset the connection, which
    // is how a broken-off transfer tells the server to stop.
    void reset();
    void close();

    bool is_open() const { return fd_ >= 0; }
    bool is_tls() const { return ssl_ != nullptr; }
    SSL *ssl() const { return ssl_; }
    asio::ip::tcp::endpoint peer() const { return peer_; }

private:
    std::vector<asio::ip::tcp::endpoint> resolve(const std::string &host, std::uint16_t port);
    enum class Want { read, write };
    void wait(Want want);
    [[noreturn]] void fail_io(const std::string &what);
    [[noreturn]] void fail_tls(int ssl_result, const std::string &host);

    std::shared_ptr<Interrupter> interrupter_;
    std::chrono::milliseconds timeout_;
    int fd_ = -1;
    SSL *ssl_ = nullptr;
    bool saw_end_ = false;
    asio::ip::tcp::endpoint peer_;
    std::vector<int> verify_errors_;
};

std::string timeout_text(std::chrono::milliseconds timeout);

}  // namespace kestrin::remote
