#pragma once
// The connection lease: the one FTP connection of the main window, null while
// disconnected. A worker holds the lease for its whole operation, so commands
// never interleave; a second worker waits its turn. shutdown() (Disconnect, a
// new Connect) never waits: it breaks the running operation off by shutting
// the connection's sockets down, and that operation fails with a clear error.
#include "remote/ftp_connection.h"

#include <condition_variable>
#include <memory>
#include <mutex>

namespace kestrin::remote {

class FtpSession : public std::enable_shared_from_this<FtpSession> {
public:
    static std::shared_ptr<FtpSession> create();

    // Held by one worker for one operation; released when it goes.
    class Lease {
    public:
        Lease(Lease &&other) noexcept;
        Lease &operator=(Lease &&) = delete;
        ~Lease();
        FtpConnection &operator*() const { return *connection_; }
        FtpConnection *operator->() const { return connection_.get(); }
        const std::shared_ptr<FtpConnection> &connection() const { return connection_; }

    private:
        friend class FtpSession;
        Lease(std::shared_ptr<FtpSession> session, std::shared_ptr<FtpConnection> connection);
        std::shared_ptr<FtpSession> session_;
        std::shared_ptr<FtpConnection> connection_;
    };

    // True once a connect has logged in, until the next shutdown.
    bool connected() const;

    // Waits until no other worker holds the connection. Fails with
    // "Connect to your host first." when disconnected, and with a clear error
    // when the connection it waited for was ended meanwhile.
    Lease lease();

    // Ends the current connection without waiting: a running operation is
    // broken off; an idle connection is handed back so the caller can QUIT it
    // on its worker (null when there is none or it was busy).
    std::shared_ptr<FtpConnection> shutdown();

    // For the connect worker: shuts down what was there, installs `fresh`
    // (not yet counted as connected) and leases it at once.
    Lease begin_connect(std::shared_ptr<FtpConnection> fresh, std::shared_ptr<FtpConnection> &previous);
    // Counts the leased connection as connected, unless it was shut down meanwhile.
    void mark_connected(const Lease &lease);
    // A failed connect: the slot goes back to null, unless another connect
    // has replaced the leased connection meanwhile.
    void abandon(const Lease &lease);

private:
    FtpSession() = default;
    void release();
    std::shared_ptr<FtpConnection> shutdown_locked();

    mutable std::mutex mutex_;
    std::condition_variable turn_;
    std::shared_ptr<FtpConnection> connection_;
    bool connected_ = false;
    bool busy_ = false;
    std::uint64_t generation_ = 0;  // counts shutdowns, so waiters notice them
};

// Disconnect's exchange, for a worker: QUIT and close; when QUIT fails the
// connection is closed anyway. Never fails.
void quit_quietly(const std::shared_ptr<FtpConnection> &connection);

}  // namespace kestrin::remote
