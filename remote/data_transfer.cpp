// The data connections of listings and transfers: passive only (PASV, with
// the address in the reply ignored, or EPSV on IPv6), begun with the
// transfer command; a stray 2xx before the 1xx is skipped; FTPS data
// connections resume a session of the control connection, are verified like
// it and must show its certificate; their TLS layer is closed before the
// final reply is read. A transfer broken off by this side is settled with
// ABOR and NOOP so the next command reads its own reply.
#include "remote/data_transfer.h"

#include "remote/ftp_error.h"
#include "remote/ftp_failures.h"

#include <algorithm>
#include <exception>
#include <openssl/x509.h>

namespace kestrin::remote {

namespace {

FtpError out_of_step_error() {
    return FtpError(
        FtpErrorKind::protocol,
        "The connection is out of step with the server after a broken-off transfer; connect again.");
}

}  // namespace

using detail::fail_with_reply;
using detail::is_reply_failure;
using detail::refuse_line_breaks;

// A transfer starts in steps: the type, a passive data connection, the
// session it is to resume, the command and its 1xx, and for FTPS the data
// connection's handshake with its certificate check.
FtpConnection::DataTransfer::DataTransfer(FtpConnection &ftp, DataType type, Direction direction,
                                          const std::string &command, const std::string &restart)
    : ftp_(ftp), direction_(direction) {
    // Refuse a bad name before TYPE and PASV go out.
    refuse_line_breaks(command);
    if (ftp_.needs_fresh_tls_session())
        ftp_.log_in_again();
    ftp_.set_type(type);
    data_ = ftp_.open_data_channel();
    const SessionRef resume = take_session();
    if (!restart.empty()) {
        const FtpReply reply = ftp_.exchange(restart);
        if (reply.kind() != 3)
            detail::fail_with_reply(reply);
    }

    ftp_.send_command(command);
    connect_after_command(command);
    // Where the server is known to answer the transfer command before it
    // reads the data connection, the ClientHello goes out with the command,
    // and the handshake's round trip overlaps the wait for the 1xx. Its
    // failure is reported after the 1xx, like any failed handshake.
    const bool hello_early = ftp_.tls_ && ftp_.habits_.early_client_hello;
    std::optional<FtpError> hello_failure;
    if (hello_early)
        hello_failure = send_hello(resume.get());
    await_start(command);
    if (ftp_.tls_)
        finish_handshake(hello_early ? std::move(hello_failure) : send_hello(resume.get()), hello_early);
    data_->limit_low_speed(ftp_.options_.min_transfer_rate);
}

FtpConnection::DataTransfer::~DataTransfer() {
    if (!settled_)
        break_off();
}

FtpConnection::DataTransfer::SessionRef FtpConnection::DataTransfer::take_session() {
    // Each data connection resumes a session of the control connection:
    // vsftpd and ProFTPD refuse data connections that do not ("522 SSL
    // connection failed: session reuse required"). TLS 1.3 tickets arrive
    // after the handshake and are single-use, so each data connection takes
    // the newest unused one: those of the control connection, then those that
    // cleanly finished data connections received. With TLS 1.2 the control
    // connection's session itself is resumed each time.
    SessionRef resume(nullptr, &SSL_SESSION_free);
    if (!ftp_.tls_)
        return resume;
    resume.reset(ftp_.tls_->take_session());
    if (!resume)
        resume.reset(SSL_get1_session(ftp_.control_->ssl()));
    tickets_ = std::make_unique<TlsContext::DataTickets>(*ftp_.tls_);
    return resume;
}

// The one step where the data connection fails after the transfer command
// went out. A server that refuses the command may reset the connection
// begun with it as it does (ProFTPD over FTPS, now and then before the
// connection is seen made): its refusal is the failure, and the connection
// is in step. A server that took the connection for made (a 1xx) answers
// again once it finds it gone. Any other reply, or none within the
// time-out, means the server holds the command and waits for a data
// connection that will not come; leaving its reply unread would give it to
// the next command, so the control connection is closed.
void FtpConnection::DataTransfer::connect_after_command(const std::string &command) {
    std::string failure;
    try {
        data_->finish_connect();
        return;
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
        failure = e.what();
    }
    ftp_.trace("  data connection failed after the command: reading its reply");
    try {
        if (ftp_.read_reply().kind() == 1)
            ftp_.read_reply();
    } catch (const FtpError &e) {
        // A refusal is the failure; a server that closed the control
        // connection too is the cause of both.
        if (is_reply_failure(e))
            note_refusal(command, e);
        if (is_reply_failure(e) || e.kind() == FtpErrorKind::network || e.kind() == FtpErrorKind::stopped)
            throw;
    }
    ftp_.trace("  data connection failed after the command: closing the connection");
    ftp_.lose_connection(
        FtpError(FtpErrorKind::network,
                 "The data connection could not be opened, so the connection was closed; connect again."));
    throw FtpError(FtpErrorKind::network, "The data connection could not be opened (" + failure +
                                              "), so the connection was closed; connect again.");
}

void FtpConnection::DataTransfer::note_refusal(const std::string &command, const FtpError &e) {
    if (command == "MLSD" && e.kind() == FtpErrorKind::permanent_reply &&
        (e.code() == 500 || e.code() == 502))
        ftp_.state_.mlsd_refusal = e;
}

// Sends the ClientHello; a failure other than a shutdown is returned, to be
// reported once the control connection has its 1xx.
std::optional<FtpError> FtpConnection::DataTransfer::send_hello(SSL_SESSION *resume) {
    // A certificate the user trusted fails verification here too; the
    // comparison with the control connection's afterwards is what holds then.
    const auto verification = ftp_.accepted_fingerprint_.empty()
                                  ? NetChannel::Verification::strict
                                  : NetChannel::Verification::collect_trustable;
    try {
        data_->begin_tls(ftp_.tls_->get(), ftp_.host_, resume, NetChannel::UncleanEnd::tolerated,
                         tickets_.get(), verification);
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
        return e;
    }
    return std::nullopt;
}

void FtpConnection::DataTransfer::await_start(const std::string &command) {
    try {
        for (int skipped = 0;; ++skipped) {
            FtpReply reply = ftp_.read_reply();
            if (reply.kind() == 1)
                return;
            // Some servers send a stray 2xx (a late reply to an earlier command)
            // before the 1xx of the transfer; it is skipped, a few times at most.
            if (reply.kind() == 2 && skipped < 4)
                continue;
            fail_with_reply(reply);
        }
    } catch (const FtpError &e) {
        note_refusal(command, e);
        throw;
    }
}

void FtpConnection::DataTransfer::finish_handshake(std::optional<FtpError> failure, bool hello_early) {
    if (!failure) {
        try {
            data_->finish_tls(ftp_.host_);
        } catch (const FtpError &e) {
            if (e.kind() == FtpErrorKind::stopped)
                throw;
            failure = e;
        }
    }
    if (failure) {
        // Protected data was asked for (PROT P): a server that sends it in
        // the clear is refused, in words that say so rather than OpenSSL's.
        if (data_->peer_spoke_plain())
            failure = FtpError(FtpErrorKind::tls, "The server sent the data without TLS, so it was refused.");
        data_->reset();
        // The server reports why it refused the handshake; that reply is
        // also due on the control connection before anything else.
        ftp_.read_reply();
        throw *failure;
    }
    SSL *ssl = data_->ssl();
    ftp_.trace(std::string("  data connection: ") + SSL_get_version(ssl) +
               (SSL_session_reused(ssl) ? ", session resumed" : ", new session") +
               (hello_early ? ", handshake begun with the command" : ""));
    require_control_certificate();
    if (direction_ == Direction::receiving && ftp_.habits_.early_close_notify)
        data_->send_close_notify();
}

void FtpConnection::DataTransfer::require_control_certificate() {
    X509 *data_cert = SSL_get0_peer_certificate(data_->ssl());
    X509 *control_cert = SSL_get0_peer_certificate(ftp_.control_->ssl());
    if (data_cert && control_cert && X509_cmp(data_cert, control_cert) == 0)
        return;
    data_->reset();
    ftp_.read_reply_raw();
    throw FtpError(FtpErrorKind::tls,
                   "The data connection presented a different certificate from the control connection.");
}

// Runs a step of the data phase. A failure of the data connection settles
// the transfer here: the data connection is reset and the final reply read,
// a refusal in it replacing the socket error. A server that closed the
// control connection meanwhile has gone: that is the failure. When no reply
// comes, the connection is out of step; after a stall, when none comes
// within the short settling wait, since the server may be frozen whole.
template <typename Step>
auto FtpConnection::DataTransfer::settle_data_failure(Step step) {
    try {
        return step();
    } catch (const FtpError &e) {
        settled_ = true;
        if (e.kind() == FtpErrorKind::stopped)
            throw;
        const bool stalled = data_->stalled();
        data_->reset();
        const auto wait =
            stalled ? std::min(ftp_.options_.timeout, ftp_.options_.stall_settle) : ftp_.options_.timeout;
        try {
            ftp_.read_reply(wait);
        } catch (const FtpError &reply_error) {
            // A refusal says more than the socket error; a control
            // connection the server closed or reset says why both failed.
            if (is_reply_failure(reply_error) || reply_error.kind() == FtpErrorKind::stopped ||
                reply_error.kind() == FtpErrorKind::network)
                throw reply_error;
            if (stalled)
                throw lose_to_stall(e);
            ftp_.lose_connection(out_of_step_error());
        }
        throw;
    }
}

// A stall whose final reply did not come: the connection is closed, and a
// download or listing says what happened; an upload's time-out says it.
FtpError FtpConnection::DataTransfer::lose_to_stall(const FtpError &stall) {
    if (direction_ == Direction::sending)
        return stall;
    FtpError closed(FtpErrorKind::timeout, stall_text(ftp_.options_.timeout));
    ftp_.lose_connection(closed);
    return closed;
}

std::size_t FtpConnection::DataTransfer::read(char *buffer, std::size_t size) {
    return settle_data_failure([&] { return data_->read_some(buffer, size); });
}

void FtpConnection::DataTransfer::write(const char *data, std::size_t size) {
    settle_data_failure([&] { data_->write_all(data, size); });
}

std::optional<std::size_t> FtpConnection::DataTransfer::send_file(int file, std::size_t size) {
    return settle_data_failure([&] { return data_->send_file(file, size); });
}

FtpReply FtpConnection::DataTransfer::finish() {
    // From here on a failure is the final reply's or the control
    // connection's: nothing is left to break off.
    settled_ = true;
    try {
        // close_notify and FIN: the server reads to the end of the stream,
        // so it has every byte before it answers.
        data_->finish_sending();
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
        // The server has the data or not; its final reply tells.
    }
    if (direction_ == Direction::receiving)
        data_->close();
    const bool passive_asked = ftp_.ask_next_passive();
    FtpReply reply;
    std::exception_ptr refused;
    try {
        reply = ftp_.read_reply();
    } catch (const FtpError &e) {
        if (!passive_asked || !is_reply_failure(e))
            throw;
        refused = std::current_exception();  // the PASV reply is read first
    }
    if (direction_ == Direction::sending) {
        // An upload's data connection stays open until the final reply:
        // closing it with the server's session ticket or close_notify unread
        // would reset it, and a reset can cost the server data it has not
        // read yet. Once the reply is in, what has arrived is read (a ticket
        // for the next data connection among it) without waiting for more,
        // which saves a wake-up a file.
        data_->drain_available();
        data_->close();
    }
    if (passive_asked)
        ftp_.read_next_passive();
    if (refused)
        std::rethrow_exception(refused);
    ftp_.require_positive_completion(reply);
    if (tickets_)
        tickets_->keep();
    return reply;
}

// A transfer ended by this side (a callback failed, a local read failed).
// An upload's data connection is closed in order (close_notify, FIN): a
// server forgets the TLS session of a data connection that was reset, and
// would refuse every later one ("522 ... session reuse required"). A
// download's is reset, or the server would go on sending the whole file.
// Then ABOR. How many replies that brings depends on the server and on
// timing: usually the broken transfer's own final reply (226 if it had
// finished, 426 or 451 if not) and then the reply to ABOR (225 or 226), but
// a server whose transfer had already ended may answer with a single 226
// (pure-ftpd does). So NOOP follows the first reply, and everything up to
// NOOP's 200 belongs to the abort; afterwards the next command reads its own
// reply. Whatever fails here leaves the connection out of step.
void FtpConnection::DataTransfer::break_off() noexcept {
    try {
        if (direction_ == Direction::sending && !ftp_.interrupter_->triggered()) {
            try {
                data_->finish_sending();
                data_->drain_to_end();
            } catch (const FtpError &) {
            }
            data_->close();
        } else {
            data_->reset();
        }
        if (ftp_.interrupter_->triggered() || !ftp_.is_open())
            return;
        ftp_.send_command("ABOR");
        ftp_.read_reply_raw();
        ftp_.send_command("NOOP");
        // 200 is no reply to ABOR (225, 226, 5xx) nor to a transfer, so it
        // is NOOP's. Before it come the rest of the abort's replies, one at
        // most; a second is let pass for a server that adds one.
        for (int replies = 0; ftp_.read_reply_raw().code != 200; ++replies) {
            if (replies == 2)
                throw FtpError(FtpErrorKind::protocol, "The server did not answer NOOP after ABOR.");
        }
        // A reset TLS data connection makes servers such as vsftpd drop the
        // session it resumed, and with it every later data connection ("522
        // SSL connection failed: session reuse required", then the control
        // connection is closed). Logging in again gives a fresh session.
        if (ftp_.tls_ && direction_ == Direction::receiving)
            ftp_.log_in_again();
        else if (direction_ == Direction::sending && tickets_)
            tickets_->keep();
    } catch (...) {
        // A connection already lost keeps its reason.
        if (!ftp_.state_.lost)
            ftp_.lose_connection(out_of_step_error());
    }
}

}  // namespace kestrin::remote
