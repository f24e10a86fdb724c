// The connection's side of its data transfers: the type, the passive port
// (asked ahead where the server allows), a fresh login when the TLS sessions
// are used up, and the listings, uploads and downloads, each a DataTransfer
// opened, read or written, and finished.
#include "remote/data_transfer.h"

#include "remote/ftp_error.h"
#include "remote/ftp_failures.h"
#include "remote/listing_buffer.h"

#include <istream>
#include <optional>

namespace kestrin::remote {

using detail::is_reply_failure;

void FtpConnection::set_type(DataType type) {
    // A type stays set on the server until another TYPE, so TYPE goes out
    // only when the transfer needs the other one: a run of uploads, or of
    // listings, saves a round trip each. The type is unknown while a TYPE
    // command is unanswered: one that timed out must not let the next upload
    // go out in ASCII.
    const char wanted = type == DataType::ascii ? 'A' : 'I';
    if (state_.type == wanted)
        return;
    state_.type = 0;
    require_positive_completion(exchange(type == DataType::ascii ? "TYPE A" : "TYPE I"));
    state_.type = wanted;
}

std::unique_ptr<NetChannel> FtpConnection::open_data_channel() {
    auto data = std::make_unique<NetChannel>(interrupter_, options_.timeout);
    data->read_records_ahead();
    const asio::ip::address address = control_->peer().address();
    // A port asked for ahead is connected to before the command goes out:
    // should the server have dropped it meanwhile, a fresh PASV is asked for
    // with the connection still in step.
    if (state_.next_passive_port) {
        const std::uint16_t port = *state_.next_passive_port;
        state_.next_passive_port.reset();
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

// Where the server allows (ServerHabits::passive_ahead), the PASV of a
// following transfer goes out as soon as this transfer's data is complete.
// The port serves the next transfer, across the commands that vsftpd answers
// without touching its listener (keeps_passive_port); any other command
// forgets it, and the server drops the unused listener at the next PASV.
// IPv6 control connections, which use EPSV, are left as they are.
bool FtpConnection::ask_next_passive() {
    const asio::ip::address peer = control_->peer().address();
    if (!habits_.passive_ahead || state_.lost || (peer.is_v6() && !peer.to_v6().is_v4_mapped()))
        return false;
    send_command("PASV");
    return true;
}

void FtpConnection::read_next_passive() {
    try {
        FtpReply reply = read_reply();
        auto p = parse_pasv_port(reply);
        if (p && *p != 0)
            state_.next_passive_port = *p;
    } catch (const FtpError &e) {
        if (!is_reply_failure(e))
            throw;  // a refused PASV only means the next transfer asks again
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
    if (features_.asked)
        select_mlst_facts();
    if (!folder.empty())
        cwd(folder);
}

std::vector<std::string> FtpConnection::listing(const std::string &command) {
    last_listing_reply_ = {};
    DataTransfer transfer(*this, DataType::ascii, Direction::receiving, command);
    ListingBuffer lines(options_.listing_budget);
    std::vector<char> buf(block_size);
    while (std::size_t n = transfer.read(buf.data(), buf.size()))
        lines.add(std::string_view(buf.data(), n));
    FtpReply final_reply = transfer.finish();
    // A line that is not UTF-8 fails only now, with the connection in step.
    std::vector<std::string> result = lines.finish();
    last_listing_reply_ = std::move(final_reply);
    return result;
}

std::vector<std::string> FtpConnection::mlsd() {
    // A server without MLSD (vsftpd) would refuse it at every folder, after
    // a PASV and a data connection each time: some five round trips.
    if (state_.mlsd_refusal) {
        require_open();
        last_listing_reply_ = {};
        throw *state_.mlsd_refusal;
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
    store("STOR " + name, 0, source, after_sent);
}

void FtpConnection::stor_from(const std::string &name, std::uint64_t offset, Continue how,
                              std::istream &source, const SentCallback &after_sent) {
    if (how == Continue::append)
        store("APPE " + name, 0, source, after_sent);
    else
        store("STOR " + name, offset, source, after_sent);
}

void FtpConnection::store(const std::string &command, std::uint64_t restart, std::istream &source,
                          const SentCallback &after_sent) {
    DataTransfer transfer(*this, DataType::image, Direction::sending, command, restart);
    const auto report_sent = [&](std::size_t n) {
        if (after_sent)
            after_sent(n);
    };
    // A file over a plain connection: the system moves it from the file to
    // the socket, with no copy through this process. Where it cannot (a
    // file system without sendfile, a read error, a broken connection), the
    // reads below go on from where it stopped and report the failure as
    // their own.
    const auto *file = dynamic_cast<const FileSource *>(source.rdbuf());
    const int descriptor = file && !transfer.is_tls() ? file->file_descriptor() : -1;
    if (descriptor >= 0) {
        for (;;) {
            const std::optional<std::size_t> sent = transfer.send_file(descriptor, file_piece_size);
            if (!sent || *sent == 0)
                break;
            report_sent(*sent);
        }
    }
    std::vector<char> buf(block_size);
    for (;;) {
        source.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        auto n = static_cast<std::size_t>(source.gcount());
        if (source.bad())
            throw FtpError(FtpErrorKind::local, "Could not read the local file.");
        if (n > 0) {
            transfer.write(buf.data(), n);
            report_sent(n);
        }
        if (source.eof() || n == 0)
            break;
    }
    transfer.finish();
}

void FtpConnection::retr(const std::string &name, const BlockCallback &on_block) {
    retr_from(name, 0, on_block);
}

void FtpConnection::retr_from(const std::string &name, std::uint64_t offset, const BlockCallback &on_block) {
    DataTransfer transfer(*this, DataType::image, Direction::receiving, "RETR " + name, offset);
    // The buffer grows while reads fill it, so a small file never costs a
    // large one.
    std::vector<char> buf(block_size);
    while (std::size_t n = transfer.read(buf.data(), buf.size())) {
        on_block(std::string_view(buf.data(), n));
        if (n == buf.size() && buf.size() < receive_block_size)
            buf.resize(buf.size() * 2);
    }
    transfer.finish();
}

}  // namespace kestrin::remote
