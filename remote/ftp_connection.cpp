#include "remote/ftp_connection.h"

#include "remote/ftp_error.h"
#include "remote/net_channel.h"
#include "remote/tls_context.h"

#include <cstdio>
#include <cstdlib>
#include <istream>
#include <openssl/x509.h>

namespace kestrin::remote {
namespace {

constexpr std::size_t max_reply_line = 8192;

// A CR or LF inside a command would let a name smuggle in a second command.
void refuse_line_breaks(const std::string &command) {
    if (command.find_first_of("\r\n") != std::string::npos)
        throw FtpError(FtpErrorKind::refused_command,
                       "A name or command holding a line break (CR or LF) cannot be sent to the server.");
}

[[noreturn]] void fail_with_reply(const FtpReply &reply) {
    throw FtpError(FtpErrorKind::protocol, reply.text, reply.code);
}

bool is_reply_failure(const FtpError &e) {
    return e.kind() == FtpErrorKind::temporary_reply || e.kind() == FtpErrorKind::permanent_reply;
}

}  // namespace

FtpConnection::FtpConnection(FtpOptions options)
    : options_(std::move(options)), interrupter_(std::make_shared<Interrupter>()) {}

FtpConnection::~FtpConnection() = default;

bool FtpConnection::is_open() const { return control_ && control_->is_open(); }

void FtpConnection::interrupt() { interrupter_->trigger(); }

void FtpConnection::close() {
    if (control_)
        control_->close();
    inbox_.clear();
    inbox_pos_ = 0;
}

void FtpConnection::trace(const std::string &line) const {
    if (options_.trace) {
        options_.trace(line);
        return;
    }
    static const bool to_stderr = std::getenv("KESTRIN_FTP_TRACE") != nullptr;
    if (to_stderr)
        std::fprintf(stderr, "ftp %s\n", line.c_str());
}

void FtpConnection::require_open() const {
    if (out_of_step_)
        throw FtpError(FtpErrorKind::protocol,
                       "The connection is out of step with the server after a broken-off transfer; connect again.");
    if (!is_open())
        throw FtpError(FtpErrorKind::network, "The connection is closed.");
}

void FtpConnection::require_positive_completion(const FtpReply &reply) const {
    if (reply.kind() != 2)
        fail_with_reply(reply);
}

// ---- The one place for commands and replies -------------------------------

void FtpConnection::send_command(const std::string &command) {
    refuse_line_breaks(command);
    require_open();
    bool secret = command.rfind("PASS ", 0) == 0 || command.rfind("ACCT ", 0) == 0;
    trace("> " + (secret ? command.substr(0, 5) + "****" : command));
    std::string line = command + "\r\n";
    control_->write_all(line.data(), line.size());
}

std::string FtpConnection::read_control_line() {
    for (;;) {
        std::size_t nl = inbox_.find('\n', inbox_pos_);
        if (nl != std::string::npos) {
            std::size_t end = nl > inbox_pos_ && inbox_[nl - 1] == '\r' ? nl - 1 : nl;
            std::string line = inbox_.substr(inbox_pos_, end - inbox_pos_);
            inbox_pos_ = nl + 1;
            if (inbox_pos_ == inbox_.size()) {
                inbox_.clear();
                inbox_pos_ = 0;
            }
            return line;
        }
        if (inbox_.size() - inbox_pos_ > max_reply_line)
            throw FtpError(FtpErrorKind::protocol, "The server sent a reply line longer than " +
                                                       std::to_string(max_reply_line) + " bytes.");
        if (inbox_pos_ > 0) {
            inbox_.erase(0, inbox_pos_);
            inbox_pos_ = 0;
        }
        char buf[4096];
        std::size_t n = control_->read_some(buf, sizeof buf);
        if (n == 0)
            throw FtpError(FtpErrorKind::network, "The server closed the connection.");
        inbox_.append(buf, n);
    }
}

FtpReply FtpConnection::read_reply_raw() {
    require_open();
    FtpReplyAssembler assembler;
    for (;;) {
        std::string line = read_control_line();
        trace("< " + line);
        if (assembler.add_line(line))
            return assembler.take();
    }
}

FtpReply FtpConnection::read_reply() {
    FtpReply reply = read_reply_raw();
    switch (reply.kind()) {
    case 1:
    case 2:
    case 3:
        return reply;
    case 4:
        throw FtpError(FtpErrorKind::temporary_reply, reply.text, reply.code);
    case 5:
        throw FtpError(FtpErrorKind::permanent_reply, reply.text, reply.code);
    default:
        throw FtpError(FtpErrorKind::protocol, "The server sent an unexpected reply: " + reply.text,
                       reply.code);
    }
}

FtpReply FtpConnection::exchange(const std::string &command) {
    send_command(command);
    return read_reply();
}

// ---- Connection and login --------------------------------------------------

void FtpConnection::open(const std::string &host, std::uint16_t port, FtpSecurity security) {
    security_ = security;
    host_ = host;
    port_ = port;
    data_tickets_.reset();
    out_of_step_ = false;
    inbox_.clear();
    inbox_pos_ = 0;
    if (security == FtpSecurity::explicit_tls)
        tls_ = std::make_unique<TlsContext>(options_.tls_max_version);
    control_ = std::make_unique<NetChannel>(interrupter_, options_.timeout);
    control_->connect(host, port);
    read_reply();
}

void FtpConnection::login(const std::string &username, const std::string &password) {
    if (security_ == FtpSecurity::explicit_tls && !control_->is_tls()) {
        require_positive_completion(exchange("AUTH TLS"));
        // Bytes that came before the handshake would be read as if protected.
        if (inbox_pos_ < inbox_.size())
            throw FtpError(FtpErrorKind::protocol,
                           "The server sent unexpected data before the TLS handshake.");
        control_->start_tls(tls_->get(), host_);
    }
    username_ = username;
    password_ = password;
    std::string pass = username == "anonymous" && password.empty() ? "anonymous@" : password;
    FtpReply reply = exchange("USER " + username);
    if (reply.kind() == 3)
        reply = exchange("PASS " + pass);
    if (reply.kind() == 3)
        reply = exchange("ACCT ");
    require_positive_completion(reply);
}

void FtpConnection::protect_data_channel() {
    require_positive_completion(exchange("PBSZ 0"));
    require_positive_completion(exchange("PROT P"));
}

// ---- Simple commands -------------------------------------------------------

std::string FtpConnection::pwd() {
    FtpReply reply = exchange("PWD");
    require_positive_completion(reply);
    return parse_pwd_reply(reply);
}

void FtpConnection::cwd(const std::string &name) {
    if (name == "..") {
        FtpReply reply;
        try {
            reply = exchange("CDUP");
        } catch (const FtpError &e) {
            // Servers without CDUP answer 500; CWD .. does the same.
            if (e.code() != 500)
                throw;
            reply = exchange("CWD ..");
        }
        require_positive_completion(reply);
        return;
    }
    require_positive_completion(exchange(name.empty() ? "CWD ." : "CWD " + name));
}

void FtpConnection::mkd(const std::string &name) { require_positive_completion(exchange("MKD " + name)); }

void FtpConnection::rmd(const std::string &name) { require_positive_completion(exchange("RMD " + name)); }

void FtpConnection::dele(const std::string &name) {
    FtpReply reply = exchange("DELE " + name);
    if (reply.code != 250 && reply.code != 200)
        fail_with_reply(reply);
}

std::optional<std::uint64_t> FtpConnection::size(const std::string &name) {
    return parse_size_reply(exchange("SIZE " + name));
}

void FtpConnection::set_image_type() {
    require_positive_completion(exchange("TYPE I"));
    type_ = 'I';
}

void FtpConnection::quit() {
    try {
        FtpReply reply = exchange("QUIT");
        close();
        require_positive_completion(reply);
    } catch (...) {
        close();
        throw;
    }
}

// ---- Data connections ------------------------------------------------------

std::unique_ptr<NetChannel> FtpConnection::start_transfer(DataType type, const std::string &command) {
    // Refuse a bad name before TYPE and PASV go out.
    refuse_line_breaks(command);
    require_positive_completion(exchange(type == DataType::ascii ? "TYPE A" : "TYPE I"));
    type_ = type == DataType::ascii ? 'A' : 'I';

    // The address in a 227 reply is ignored: a server behind NAT often names
    // its private address, and obeying it would let a server aim the data
    // connection at any host. The control connection's peer is used instead.
    asio::ip::address peer = control_->peer().address();
    std::uint16_t port = 0;
    if (peer.is_v6() && !peer.to_v6().is_v4_mapped()) {
        FtpReply reply = exchange("EPSV");
        auto p = parse_epsv_port(reply);
        if (!p)
            throw FtpError(FtpErrorKind::protocol, "The server's reply to EPSV holds no port: " + reply.text);
        port = *p;
    } else {
        FtpReply reply = exchange("PASV");
        auto p = parse_pasv_port(reply);
        if (!p || *p == 0)
            throw FtpError(FtpErrorKind::protocol, "The server's reply to PASV holds no port: " + reply.text);
        port = *p;
    }
    auto data = std::make_unique<NetChannel>(interrupter_, options_.timeout);
    data->connect(asio::ip::tcp::endpoint(peer, port));

    send_command(command);
    for (int skipped = 0;; ++skipped) {
        FtpReply reply = read_reply();
        if (reply.kind() == 1)
            break;
        // Some servers send a stray 2xx (a late reply to an earlier command)
        // before the 1xx of the transfer; it is skipped, a few times at most.
        if (reply.kind() == 2 && skipped < 4)
            continue;
        fail_with_reply(reply);
    }
    if (!tls_)
        return data;

    // Each data connection resumes a session of the control connection:
    // vsftpd and ProFTPD refuse data connections that do not ("522 SSL
    // connection failed: session reuse required"). TLS 1.3 tickets arrive
    // after the handshake and are single-use, so each data connection takes
    // the newest unused one: those of the control connection, then those that
    // cleanly finished data connections received. With TLS 1.2 the control
    // connection's session itself is resumed each time.
    SSL_SESSION *session = tls_->take_session();
    if (!session)
        session = SSL_get1_session(control_->ssl());
    auto tickets = std::make_shared<TlsContext::DataTickets>(*tls_);
    data_tickets_ = tickets;
    try {
        data->start_tls(tls_->get(), host_, session, true, tickets.get());
        if (session)
            SSL_SESSION_free(session);
    } catch (const FtpError &e) {
        if (session)
            SSL_SESSION_free(session);
        if (e.kind() == FtpErrorKind::stopped)
            throw;
        data->reset();
        // The server reports why it refused the handshake; that reply is
        // also due on the control connection before anything else.
        read_reply();
        throw;
    }
    trace(std::string("  data connection: ") + SSL_get_version(data->ssl()) +
          (SSL_session_reused(data->ssl()) ? ", session resumed" : ", new session"));
    X509 *data_cert = SSL_get0_peer_certificate(data->ssl());
    X509 *control_cert = SSL_get0_peer_certificate(control_->ssl());
    if (!data_cert || !control_cert || X509_cmp(data_cert, control_cert) != 0) {
        data->reset();
        read_reply_raw();
        throw FtpError(FtpErrorKind::tls,
                       "The data connection presented a different certificate from the control connection.");
    }
    return data;
}

void FtpConnection::finish_transfer(NetChannel &data, bool sending) {
    try {
        if (sending) {
            // close_notify and FIN first, then wait for the server to end the
            // stream, so it has read every byte before the final reply.
            data.finish_sending();
            data.drain_to_end();
        } else {
            data.finish_sending();
        }
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
        // The server has the data or not; its final reply tells.
    }
    data.close();
    FtpReply reply = read_reply();
    require_positive_completion(reply);
    if (data_tickets_)
        std::static_pointer_cast<TlsContext::DataTickets>(data_tickets_)->keep();
}

// A transfer ended by this side (a callback failed, a local read failed).
// An upload's data connection is closed in order (close_notify, FIN): a
// server forgets the TLS session of a data connection that was reset, and
// would refuse every later one ("522 ... session reuse required"). A
// download's is reset, or the server would go on sending the whole file.
// Then ABOR: the server answers with the broken transfer's own final reply
// (226 if it had finished, 426 or 451 if not) followed by the reply to ABOR
// (225 or 226); a 225 first means there was nothing left to answer.
// Afterwards the next command reads its own reply.
void FtpConnection::break_off_transfer(NetChannel &data, bool sending) {
    if (sending && !interrupter_->triggered()) {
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
        FtpReply first = read_reply_raw();
        if (first.code != 225)
            read_reply_raw();
        // A reset TLS data connection makes servers such as vsftpd drop the
        // session it resumed, and with it every later data connection ("522
        // SSL connection failed: session reuse required", then the control
        // connection is closed). Logging in again gives a fresh session.
        if (tls_ && !sending)
            log_in_again();
        else if (sending && data_tickets_)
            std::static_pointer_cast<TlsContext::DataTickets>(data_tickets_)->keep();
    } catch (const FtpError &) {
        out_of_step_ = true;
        close();
    }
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
    auto data = start_transfer(DataType::ascii, command);
    std::function<FtpReply()> read_final = [this] { return read_reply(); };
    std::string text;
    std::size_t line_start = 0;
    std::vector<char> buf(block_size);
    for (;;) {
        std::size_t n = data_step(*data, read_final, out_of_step_,
                                  [&] { return data->read_some(buf.data(), buf.size()); });
        if (n == 0)
            break;
        text.append(buf.data(), n);
        std::size_t nl = text.rfind('\n');
        if (nl != std::string::npos && nl >= line_start)
            line_start = nl + 1;
        const char *too_big = nullptr;
        if (text.size() - line_start > max_listing_line)
            too_big = "The server sent a listing line longer than 64 KiB.";
        else if (text.size() > max_listing_bytes)
            too_big = "The server sent a listing larger than 512 MiB.";
        if (too_big) {
            break_off_transfer(*data, false);
            throw FtpError(FtpErrorKind::protocol, too_big);
        }
    }
    finish_transfer(*data, false);
    if (!is_valid_utf8(text))
        throw FtpError(FtpErrorKind::protocol, "The server sent a listing that is not valid UTF-8.");

    std::vector<std::string> lines;
    std::size_t pos = 0;
    while (pos < text.size()) {
        std::size_t nl = text.find('\n', pos);
        std::size_t end = nl == std::string::npos ? text.size() : nl;
        std::size_t stop = end > pos && text[end - 1] == '\r' ? end - 1 : end;
        if (stop > pos)
            lines.emplace_back(text, pos, stop - pos);
        pos = end + 1;
    }
    return lines;
}

std::vector<std::string> FtpConnection::mlsd() { return listing("MLSD"); }
std::vector<std::string> FtpConnection::nlst() { return listing("NLST"); }
std::vector<std::string> FtpConnection::list() { return listing("LIST"); }

void FtpConnection::stor(const std::string &name, std::istream &source, const BlockCallback &after_block) {
    auto data = start_transfer(DataType::image, "STOR " + name);
    std::function<FtpReply()> read_final = [this] { return read_reply(); };
    std::vector<char> buf(block_size);
    for (;;) {
        source.read(buf.data(), static_cast<std::streamsize>(buf.size()));
        auto n = static_cast<std::size_t>(source.gcount());
        if (source.bad()) {
            break_off_transfer(*data, true);
            throw FtpError(FtpErrorKind::local, "Could not read the local file.");
        }
        if (n > 0) {
            data_step(*data, read_final, out_of_step_, [&] { data->write_all(buf.data(), n); return 0; });
            if (after_block) {
                try {
                    after_block(std::string_view(buf.data(), n));
                } catch (...) {
                    break_off_transfer(*data, true);
                    throw;
                }
            }
        }
        if (source.eof() || n == 0)
            break;
    }
    finish_transfer(*data, true);
}

void FtpConnection::retr(const std::string &name, const BlockCallback &on_block) {
    auto data = start_transfer(DataType::image, "RETR " + name);
    std::function<FtpReply()> read_final = [this] { return read_reply(); };
    std::vector<char> buf(block_size);
    for (;;) {
        std::size_t n = data_step(*data, read_final, out_of_step_,
                                  [&] { return data->read_some(buf.data(), buf.size()); });
        if (n == 0)
            break;
        try {
            on_block(std::string_view(buf.data(), n));
        } catch (...) {
            break_off_transfer(*data, false);
            throw;
        }
    }
    finish_transfer(*data, false);
}

}  // namespace kestrin::remote
