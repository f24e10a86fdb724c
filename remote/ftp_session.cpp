/*
 * Hands one FTP connection to one worker at a time, and lets a shutdown or a new connect take it
 * away at any moment. A Lease marks the session busy until its destructor calls release(), which
 * wakes the waiters. A connecting worker goes through begin_connect(), then mark_connected() or
 * abandon(); until it is marked, lease() refuses.
 */
#include "remote/ftp_session.h"

#include "remote/ftp_error.h"

namespace kestrin::remote {

std::shared_ptr<FtpSession> FtpSession::create() {
    // make_shared cannot reach the private constructor.
    return std::shared_ptr<FtpSession>(new FtpSession);
}

FtpSession::Lease::Lease(std::shared_ptr<FtpSession> session, std::shared_ptr<FtpConnection> connection)
    : session_(std::move(session)), connection_(std::move(connection)) {}

// The moved-from lease is left with a null session_, so its destructor gives no turn back.
FtpSession::Lease::Lease(Lease &&other) noexcept
    : session_(std::move(other.session_)), connection_(std::move(other.connection_)) {}

FtpSession::Lease::~Lease() {
    if (session_)
        session_->release();
}

bool FtpSession::connected() const {
    std::lock_guard lock(mutex_);
    return connection_ && connected_;
}

FtpSession::Lease FtpSession::lease() {
    std::unique_lock lock(mutex_);
    if (!connection_ || !connected_)
        throw FtpError(FtpErrorKind::not_connected, "Connect to your host first.");
    const std::uint64_t generation = generation_;
    // The holder's every wait is bounded by the time-out, and a shutdown
    // wakes us, so this wait ends.
    turn_.wait(lock, [&] { return !busy_ || generation_ != generation; });
    // A waiter that queued at generation 3 and wakes at 4 fails, even if a new connection is
    // already up: its command was meant for the old one.
    if (generation_ != generation || !connection_ || !connected_)
        throw FtpError(FtpErrorKind::stopped, "The connection was closed before this command could start.");
    busy_ = true;
    return Lease(shared_from_this(), connection_);
}

void FtpSession::release() {
    {
        std::lock_guard lock(mutex_);
        busy_ = false;
    }
    turn_.notify_all();
}

// The caller holds mutex_ and must notify turn_ afterwards.
std::shared_ptr<FtpConnection> FtpSession::shutdown_locked() {
    std::shared_ptr<FtpConnection> old = std::move(connection_);
    connection_.reset();
    connected_ = false;
    ++generation_;
    if (old && busy_) {
        // The holder's lease keeps the connection alive while its operation fails.
        old->interrupt();
        return nullptr;
    }
    return old;
}

std::shared_ptr<FtpConnection> FtpSession::shutdown() {
    std::shared_ptr<FtpConnection> old;
    {
        std::lock_guard lock(mutex_);
        old = shutdown_locked();
    }
    turn_.notify_all();
    return old;
}

FtpSession::Lease FtpSession::begin_connect(std::shared_ptr<FtpConnection> fresh,
                                            std::shared_ptr<FtpConnection> &previous) {
    std::unique_lock lock(mutex_);
    // Set before the wait, so the caller gets the idle connection even if this call throws.
    previous = shutdown_locked();
    // A broken-off holder still owns `busy_` until its lease goes; the new
    // connection is not shared with it, so only the flag needs to be waited for.
    const std::uint64_t generation = generation_;
    turn_.notify_all();
    turn_.wait(lock, [&] { return !busy_ || generation_ != generation; });
    // generation was read after this call's own shutdown, so only a later one ends the wait.
    if (generation_ != generation)
        throw FtpError(FtpErrorKind::stopped, "The connection attempt was replaced by another one.");
    connection_ = fresh;
    busy_ = true;
    return Lease(shared_from_this(), std::move(fresh));
}

void FtpSession::mark_connected(const Lease &lease) {
    std::lock_guard lock(mutex_);
    if (connection_ == lease.connection())
        connected_ = true;
}

void FtpSession::abandon(const Lease &lease) {
    std::lock_guard lock(mutex_);
    if (connection_ != lease.connection())
        return;
    connection_.reset();
    connected_ = false;
    // Waiters are woken when the caller's lease goes.
    ++generation_;
}

void quit_quietly(const std::shared_ptr<FtpConnection> &connection) {
    if (!connection)
        return;
    try {
        connection->quit();
    } catch (...) {
        connection->close();
    }
}

}  // namespace kestrin::remote
