// The data connections of listings and transfers: passive only (PASV, with
// the address in the reply ignored, or EPSV on IPv6), begun with the
// transfer command; a stray 2xx before the 1xx is skipped; FTPS data
// connections resume a session of the control connection, are verified like
// it and must show its certificate; their TLS layer is closed before the
// final reply is read. A transfer broken off by this side is settled with
// ABOR and NOOP so the next command reads its own reply.
#include "remote/ftp_connection.h"

#include "remote/ftp_error.h"
#include "remote/ftp_failures.h"
#include "remote/listing_buffer.h"
#include "remote/net_channel.h"
#include "remote/tls_context.h"
#include "core/text_case.h"

#include <exception>
#include <istream>
#include <optional>
#include <openssl/x509.h>

namespace kestrin::remote {

using detail::fail_with_reply;
using detail::is_reply_failure;
using detail::refuse_line_breaks;

// ---- Data connections ------------------------------------------------------

struct FtpConnection::DataSession {
    std::unique_ptr<SSL_SESSION, void (*)(SSL_SESSION *)> resume{nullptr, &SSL_SESSION_free};
    std::shared_ptr<TlsContext::DataTickets> tickets;
};

// A transfer starts in steps: the type, a passive data connection, the
// session it is to resume, the command and its 1xx, and for FTPS the data
// connection's handshake with its certificate check.
std::unique_ptr<NetChannel> FtpConnection::start_transfer(DataType type, Direction direction,
                                                          const std::string &command) {
    // Refuse a bad name before TYPE and PASV go out.
    refuse_line_breaks(command);
    if (needs_fresh_tls_session())
        log_in_again();
    set_type(type);
    auto data = open_data_channel();
    DataSession session = take_data_session();

    send_command(command);
    try {
        data->finish_connect();
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
        lose_step_without_data_connection(e);
    }
    // Where the server is known to answer the transfer command before it
    // reads the data connection, the ClientHello goes out with the command,
    // and the handshake's round trip overlaps the wait for the 1xx.
    const bool early_tls = tls_ && hello_before_reply_;
    std::optional<FtpError> early_error;
    if (early_tls) {
        try {
            begin_data_tls(*data, session);
        } catch (const FtpError &e) {
            if (e.kind() == FtpErrorKind::stopped)
                throw;
            early_error = e;  // reported after the 1xx, like a failed handshake
        }
    }
    await_transfer_start(command);
    if (!tls_)
        return data;
    try {
        if (early_error)
            throw *early_error;
        if (!early_tls)
            begin_data_tls(*data, session);
        data->finish_tls(host_);
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
        data->reset();
        // The server reports why it refused the handshake; that reply is
        // also due on the control connection before anything else.
        read_reply();
        throw;
    }
    trace(std::string("  data connection: ") + SSL_get_version(data->ssl()) +
          (SSL_session_reused(data->ssl()) ? ", session resumed" : ", new session") +
          (early_tls ? ", handshake begun with the command" : ""));
    require_control_certificate(*data);
    // vsftpd ends a download's TLS layer only once it has read this side's
    // close_notify. Sent now, with the handshake's last flight, it is there
    // when the data is out, which saves the round trip of sending it after
    // the data. Other servers reset a connection whose close_notify comes
    // before they are done.
    if (direction == Direction::receiving && close_notify_ahead_)
        data->send_close_notify();
    return data;
}

// The server has the transfer command and waits for a data connection that
// will not come; its reply may take minutes. Waiting for it would freeze the
// connection, and leaving it unread would give the next command this reply.
void FtpConnection::lose_step_without_data_connection(const FtpError &e) {
    trace("  data connection failed after the command: closing the connection");
    data_connect_lost_ = true;
    close();
    throw FtpError(FtpErrorKind::network, std::string("The data connection could not be opened (") +
                                              e.what() + "), so the connection was closed; connect again.");
}

void FtpConnection::set_type(DataType type) {
    // A type stays set on the server until another TYPE, so TYPE goes out
    // only when the transfer needs the other one: a run of uploads, or of
    // listings, saves a round trip each. The type is unknown while a TYPE
    // command is unanswered: one that timed out must not let the next upload
    // go out in ASCII.
    const char wanted = type == DataType::ascii ? 'A' : 'I';
    if (type_ == wanted)
        return;
    type_ = 0;
    require_positive_completion(exchange(type == DataType::ascii ? "TYPE A" : "TYPE I"));
    type_ = wanted;
}

std::unique_ptr<NetChannel> FtpConnection::open_data_channel() {
    auto data = std::make_unique<NetChannel>(interrupter_, options_.timeout);
    data->read_records_ahead();
    const asio::ip::address address = control_->peer().address();
    // A port asked for ahead is connected to before the command goes out:
    // should the server have dropped it meanwhile, a fresh PASV is asked for
    // with the connection still in step.
    if (next_passive_port_) {
        const std::uint16_t port = *next_passive_port_;
        next_passive_port_.reset();
        try {
            data->connect(asio::ip::tcp::endpoint(address, port));
            return data;
        } catch (const FtpError &e) {
            if (e.kind() == FtpErrorKind::stopped)
                throw;
            trace("  the port asked for ahead is gone: asking again");
        }
    }
    // Otherwise the data connection's SYN and the transfer command go out
    // together: a passive server waits for the data connection once it has
    // the command, so the connect's round trip overlaps the command's.
    data->begin_connect(asio::ip::tcp::endpoint(address, passive_port()));
    return data;
}

std::uint16_t FtpConnection::passive_port() {
    // The address in a 227 reply is ignored: a server behind NAT often names
    // its private address, and obeying it would let a server aim the data
    // connection at any host. The control connection's peer is used instead.
    const asio::ip::address peer = control_->peer().address();
    if (peer.is_v6() && !peer.to_v6().is_v4_mapped()) {
        FtpReply reply = exchange("EPSV");
        auto p = parse_epsv_port(reply);
        if (!p)
            throw FtpError(FtpErrorKind::protocol, "The server's reply to EPSV holds no port: " + reply.text);
        return *p;
    }
    FtpReply reply = exchange("PASV");
    auto p = parse_pasv_port(reply);
    if (!p || *p == 0)
        throw FtpError(FtpErrorKind::protocol, "The server's reply to PASV holds no port: " + reply.text);
    return *p;
}

FtpConnection::DataSession FtpConnection::take_data_session() {
    // Each data connection resumes a session of the control connection:
    // vsftpd and ProFTPD refuse data connections that do not ("522 SSL
    // connection failed: session reuse required"). TLS 1.3 tickets arrive
    // after the handshake and are single-use, so each data connection takes
    // the newest unused one: those of the control connection, then those that
    // cleanly finished data connections received. With TLS 1.2 the control
    // connection's session itself is resumed each time.
    DataSession session;
    if (!tls_)
        return session;
    session.resume.reset(tls_->take_session());
    if (!session.resume)
        session.resume.reset(SSL_get1_session(control_->ssl()));
    session.tickets = std::make_shared<TlsContext::DataTickets>(*tls_);
    data_tickets_ = session.tickets;
    return session;
}

void FtpConnection::begin_data_tls(NetChannel &data, const DataSession &session) {
    // A certificate the user trusted fails verification here too; the
    // comparison with the control connection's afterwards is what holds then.
    const auto verification = accepted_fingerprint_.empty() ? NetChannel::Verification::strict
                                                            : NetChannel::Verification::collect_trustable;
    data.begin_tls(tls_->get(), host_, session.resume.get(), NetChannel::UncleanEnd::tolerated,
                   session.tickets.get(), verification);
}

void FtpConnection::await_transfer_start(const std::string &command) {
    try {
        for (int skipped = 0;; ++skipped) {
            FtpReply reply = read_reply();
            if (reply.kind() == 1)
                return;
            // Some servers send a stray 2xx (a late reply to an earlier command)
            // before the 1xx of the transfer; it is skipped, a few times at most.
            if (reply.kind() == 2 && skipped < 4)
                continue;
            fail_with_reply(reply);
        }
    } catch (const FtpError &e) {
        if (command == "MLSD" && e.kind() == FtpErrorKind::permanent_reply &&
            (e.code() == 500 || e.code() == 502))
            mlsd_refusal_ = e;
        throw;
    }
}

void FtpConnection::require_control_certificate(NetChannel &data) {
    X509 *data_cert = SSL_get0_peer_certificate(data.ssl());
    X509 *control_cert = SSL_get0_peer_certificate(control_->ssl());
    if (data_cert && control_cert && X509_cmp(data_cert, control_cert) == 0)
        return;
    data.reset();
    read_reply_raw();
    throw FtpError(FtpErrorKind::tls,
                   "The data connection presented a different certificate from the control connection.");
}

FtpReply FtpConnection::finish_transfer(NetChannel &data, Direction direction) {
    try {
        // close_notify and FIN: the server reads to the end of the stream,
        // so it has every byte before it answers.
        data.finish_sending();
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
        // The server has the data or not; its final reply tells.
    }
    if (direction == Direction::receiving)
        data.close();
    const bool passive_asked = ask_next_passive();
    FtpReply reply;
    std::exception_ptr refused;
    try {
        reply = read_reply();
    } catch (const FtpError &e) {
        if (!passive_asked || !is_reply_failure(e))
            throw;
        refused = std::current_exception();  // the PASV reply is read first
    }
    if (direction == Direction::sending) {
        // An upload's data connection stays open until the final reply:
        // closing it with the server's session ticket or close_notify unread
        // would reset it, and a reset can cost the server data it has not
        // read yet. Once the reply is in, what has arrived is read (a ticket
        // for the next data connection among it) without waiting for more,
        // which saves a wake-up a file.
        data.drain_available();
        data.close();
    }
    if (passive_asked)
        read_next_passive();
    if (refused)
        std::rethrow_exception(refused);
    require_positive_completion(reply);
    if (data_tickets_)
        std::static_pointer_cast<TlsContext::DataTickets>(data_tickets_)->keep();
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
// reply.
void FtpConnection::break_off_transfer(NetChannel &data, Direction direction) {
    if (direction == Direction::sending && !interrupter_->triggered()) {
        try {
            data.finish_sending();
            data.drain_to_end();
        } catch (const FtpError &) {
        }
        data.close();
    } else {
        data.reset();
    }
    if (interrupter_->triggered() || !is_open())
        return;
    try {
        send_command("ABOR");
        read_reply_raw();
        send_command("NOOP");
        // 200 is no reply to ABOR (225, 226, 5xx) nor to a transfer, so it
        // is NOOP's. Before it come the rest of the abort's replies, one at
        // most; a second is let pass for a server that adds one.
        for (int replies = 0; read_reply_raw().code != 200; ++replies) {
            if (replies == 2)
                throw FtpError(FtpErrorKind::protocol, "The server did not answer NOOP after ABOR.");
        }
        // A reset TLS data connection makes servers such as vsftpd drop the
        // session it resumed, and with it every later data connection ("522
        // SSL connection failed: session reuse required", then the control
        // connection is closed). Logging in again gives a fresh session.
        if (tls_ && direction == Direction::receiving)
            log_in_again();
        else if (direction == Direction::sending && data_tickets_)
            std::static_pointer_cast<TlsContext::DataTickets>(data_tickets_)->keep();
    } catch (const FtpError &) {
        out_of_step_ = true;
        close();
    }
}

// TLS 1.3 tickets are single-use and the control connection's own session
// cannot be resumed, so a data connection without an unused ticket gets a
// new session, which servers that require reuse refuse (ProFTPD: "425
// Unable to build data connection: Operation not permitted"). ProFTPD sends
// no ticket on an upload's data connection, so a run of uploads uses up the
// control connection's tickets; every later data connection would fail until
// a new login. So before such a data connection the engine logs in again,
// once, and the new control connection brings fresh tickets. Nothing is
// retried: no data has moved yet.
// vsftpd, ProFTPD and Pure-FTPd serve a session in one process that
// accepts the data connection, answers the transfer command and only then
// reads the data connection, so a ClientHello that came first waits in the
// socket. pyftpdlib reads every socket in one loop and loses a ClientHello
// that comes before it has taken the command: the transfer would hang. So
// the early ClientHello goes only to servers whose greeting names one of
// the three; a server that hides its name gets the ordinary order.
bool FtpConnection::reads_control_between_transfers(const std::string &greeting) {
    return fold_case(greeting).find("vsftpd") != std::string::npos;
}

bool FtpConnection::reads_data_after_reply(const std::string &greeting) {
    const std::string text = fold_case(greeting);
    for (const char *name : {"vsftpd", "proftpd", "pure-ftpd"})
        if (text.find(name) != std::string::npos)
            return true;
    return false;
}

// vsftpd reads the control connection only between transfers, so there the
// PASV of a following transfer goes out as soon as this transfer's data is
// complete: its reply comes right behind the final reply, and a run of
// transfers saves a round trip each. ProFTPD ("450 PASV: data transfer in
// progress") and Pure-FTPd ("500 Unknown command") answer such a PASV before
// the final reply, so they, and servers that hide their name, are not asked
// ahead. The port serves the next transfer, across the commands that
// vsftpd answers without touching its listener (keeps_passive_port); any
// other command forgets it, and the server drops the unused listener at the
// next PASV. IPv6 control connections, which use EPSV, are left as they are.
bool FtpConnection::ask_next_passive() {
    const asio::ip::address peer = control_->peer().address();
    if (!passive_ahead_ || out_of_step_ || (peer.is_v6() && !peer.to_v6().is_v4_mapped()))
        return false;
    send_command("PASV");
    return true;
}

void FtpConnection::read_next_passive() {
    try {
        FtpReply reply = read_reply();
        auto p = parse_pasv_port(reply);
        if (p && *p != 0)
            next_passive_port_ = *p;
    } catch (const FtpError &e) {
        if (!is_reply_failure(e))
            throw;  // a refused PASV only means the next transfer asks again
    }
}

bool FtpConnection::needs_fresh_tls_session() const {
    return tls_ && control_->is_tls() && SSL_version(control_->ssl()) >= TLS1_3_VERSION &&
           !tls_->has_unused_session() && tls_->control_got_ticket();
}

void FtpConnection::log_in_again() {
    const std::string folder = pwd();
    trace("  logging in again for a fresh TLS session");
    try {
        send_command("QUIT");
        read_reply_raw();
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
    }
    close();
    open(host_, port_, security_);
    login(username_, password_);
    protect_data_channel();
    if (!folder.empty())
        cwd(folder);
}

namespace {

// Runs a step of the data phase; a network failure there resets the data
// connection and reads the transfer's final reply, whose text (426, 451 ...)
// says more than the socket error.
template <typename Step>
auto data_step(NetChannel &data, const std::function<FtpReply()> &read_final, bool &out_of_step, Step step) {
    try {
        return step();
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
        data.reset();
        try {
            read_final();
        } catch (const FtpError &reply_error) {
            if (is_reply_failure(reply_error))
                throw reply_error;
            out_of_step = true;
        }
        throw;
    }
}

}  // namespace

std::vector<std::string> FtpConnection::listing(const std::string &command) {
    last_listing_reply_ = {};
    auto data = start_transfer(DataType::ascii, Direction::receiving, command);
    data->limit_low_speed(options_.min_transfer_rate);
    std::function<FtpReply()> read_final = [this] { return read_reply(); };
    ListingBuffer lines(options_.listing_budget);
    std::vector<char> buf(block_size);
    for (;;) {
        std::size_t n = data_step(*data, read_final, out_of_step_,
                                  [&] { return data->read_some(buf.data(), buf.size()); });
        if (n == 0)
            break;
        try {
            lines.add(std::string_view(buf.data(), n));
        } catch (const FtpError &) {
            break_off_transfer(*data, Direction::receiving);
            throw;
        }
    }
    FtpReply final_reply = finish_transfer(*data, Direction::receiving);
    // A line that is not UTF-8 fails only now, with the connection in step.
    std::vector<std::string> result = lines.finish();
    last_listing_reply_ = std::move(final_reply);
    return result;
}

std::vector<std::string> FtpConnection::mlsd() {
    // A server without MLSD (vsftpd) would refuse it at every folder, after
    // a PASV and a data connection each time: some five round trips.
    if (mlsd_refusal_) {
        require_open();
        last_listing_reply_ = {};
        throw *mlsd_refusal_;
    }
    return listing("MLSD");
}
std::vector<std::string> FtpConnection::nlst() {
    return listing("NLST");
}
std::vector<std::string> FtpConnection::list(const std::string &options) {
    return listing(options.empty() ? "LIST" : "LIST " + options);
}

void FtpConnection::stor(const std::string &name, std::istream &source, const SentCallback &after_sent) {
    auto data = start_transfer(DataType::image, Direction::sending, "STOR " + name);
    data->limit_low_speed(options_.min_transfer_rate);
    std::function<FtpReply()> read_final = [this] { return read_reply(); };
    auto report_sent = [&](std::size_t n) {
        if (!after_sent)
            return;
        try {
            after_sent(n);
        } catch (...) {
            break_off_transfer(*data, Direction::sending);
            throw;
        }
    };
    // A file over a plain connection: the system moves it from the file to
    // the socket, with no copy through this process. Where it cannot (a
    // file system without sendfile, a read error, a broken connection), the
    // reads below go on from where it stopped and report the failure as
    // their own.
    const auto *file = dynamic_cast<const FileSource *>(source.rdbuf());
    const int descriptor = file && !data->is_tls() ? file->file_descriptor() : -1;
    if (descriptor >= 0) {
        for (;;) {
            std::optional<std::size_t> sent = data_step(*data, read_final, out_of_step_, [&] {
                return data->send_file(descriptor, file_piece_size);
            });
            if (!sent || *sent == 0)
                break;
            report_sent(*sent);
        }
    }
    std::vector<char> buf(block_size);
    for (;;) {
        source.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        auto n = static_cast<std::size_t>(source.gcount());
        if (source.bad()) {
            break_off_transfer(*data, Direction::sending);
            throw FtpError(FtpErrorKind::local, "Could not read the local file.");
        }
        if (n > 0) {
            data_step(*data, read_final, out_of_step_, [&] {
                data->write_all(buf.data(), n);
                return 0;
            });
            report_sent(n);
        }
        if (source.eof() || n == 0)
            break;
    }
    finish_transfer(*data, Direction::sending);
}

void FtpConnection::retr(const std::string &name, const BlockCallback &on_block) {
    auto data = start_transfer(DataType::image, Direction::receiving, "RETR " + name);
    data->limit_low_speed(options_.min_transfer_rate);
    std::function<FtpReply()> read_final = [this] { return read_reply(); };
    // The buffer grows while reads fill it, so a small file never costs a
    // large one.
    std::vector<char> buf(block_size);
    for (;;) {
        std::size_t n = data_step(*data, read_final, out_of_step_,
                                  [&] { return data->read_some(buf.data(), buf.size()); });
        if (n == 0)
            break;
        try {
            on_block(std::string_view(buf.data(), n));
        } catch (...) {
            break_off_transfer(*data, Direction::receiving);
            throw;
        }
        if (n == buf.size() && buf.size() < receive_block_size)
            buf.resize(buf.size() * 2);
    }
    finish_transfer(*data, Direction::receiving);
}

}  // namespace kestrin::remote
