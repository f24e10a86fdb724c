#pragma once
// What a transfer connection logs in with: the pane connection's fields and
// its certificate decision, kept in memory while the pane's connection lasts
// and never written anywhere, so that each transfer connection logs in as
// the pane did without asking anything.
#include "remote/ftp_connect.h"
#include "remote/ftp_connection.h"

#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrin::remote {

// The server takes no more logins from this computer: 421 in its greeting,
// or 530 after PASS although the pane's login with the same password
// succeeded. what() is the server's reply.
class NoMoreLogins : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

struct TransferLogin {
    ConnectRequest request;  // as the pane connected; the password only in memory
    // The certificate the user trusted for the pane's connection; empty when
    // the system verified the server's certificate.
    std::string trusted_fingerprint;
    FtpOptions options;  // time-outs, trace, TLS cap, as the pane's
};

// Opens and logs in one transfer connection (and for FTPS protects its data
// channel), with its own TLS session for its data connections. Never asks,
// stores or logs a trust: a certificate the system does not verify and that
// is not exactly the trusted one fails the connection with the usual
// verification failure. Throws NoMoreLogins for a login limit (421 to the
// greeting, 530 to PASS), FtpError for any other failure; a connection that
// fails is closed without QUIT.
std::shared_ptr<FtpConnection> open_transfer_connection(const TransferLogin &login);
// Handed a transfer connection as soon as it exists, before anything goes to
// the server.
using ConnectionOpening = std::function<void(const std::shared_ptr<FtpConnection> &)>;
// The same, with `opening` handed the connection first, so that Disconnect
// can break a login in progress off (interrupt() from any thread): it then
// fails as stopped.
std::shared_ptr<FtpConnection> open_interruptible_transfer_connection(const TransferLogin &login,
                                                                      const ConnectionOpening &opening);

// The login of the pane's current connection, for the transfers. A connect
// that succeeded sets it; Disconnect and a new Connect clear it and count a
// new generation, so that work begun for a connection that is gone is never
// sent to another server. Any thread.
class TransferLogins {
public:
    struct Current {
        TransferLogin login;
        std::uint64_t generation = 0;
    };
    void set(TransferLogin login);
    // set(), unless a clear() came after `generation` was read: a connect
    // that Disconnect or a newer Connect overtook sets nothing. Returns
    // whether it set the login.
    bool set_for(std::uint64_t generation, TransferLogin login);
    void clear();
    // Nothing while disconnected.
    std::optional<Current> current() const;
    std::uint64_t generation() const;

private:
    mutable std::mutex mutex_;
    std::optional<TransferLogin> login_;
    std::uint64_t generation_ = 0;
};

}  // namespace kestrin::remote
