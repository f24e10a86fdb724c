// The control connection: every command goes out through send_command and
// every reply comes in through read_reply, both traced (passwords masked).
// Replies: 1xx to 3xx are returned, 4xx and 5xx fail with the whole reply
// text, anything else is a protocol error. Lines and replies are bounded, so
// a server that never stops cannot make memory grow.
#include "remote/ftp_connection.h"

#include "remote/ftp_error.h"
#include "remote/ftp_failures.h"
#include "remote/net_channel.h"
#include "remote/tls_context.h"

#include <cstdio>
#include <openssl/ssl.h>
#include <openssl/x509.h>
#include <cstdlib>

namespace kestrin::remote {

using detail::fail_with_reply;
using detail::refuse_line_breaks;

namespace {

constexpr std::size_t max_reply_line = 8192;

std::string verb_of(const std::string &command) {
    std::string verb = command.substr(0, command.find(' '));
    for (char &c : verb)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return verb;
}

bool is_one_of(const std::string &verb, std::initializer_list<const char *> verbs) {
    for (const char *v : verbs)
        if (verb == v)
            return true;
    return false;
}

// Only these commands move the server's working folder (a new login starts
// in its home), so the last PWD answer holds until one goes out, whatever
// its reply: one without an answer leaves the folder unknown too.
bool may_change_folder(const std::string &verb) {
    return is_one_of(verb, {"CWD", "CDUP", "XCWD", "XCUP", "USER", "PASS", "ACCT", "REIN", "SMNT"});
}

// Commands that leave a passive listener asked for ahead in place: the
// folder and type commands between the transfers of a walk.
bool keeps_passive_port(const std::string &verb) {
    // The folder commands, and those that finish an upload: its time, its
    // mode, its rename.
    return is_one_of(verb, {"TYPE", "CWD", "CDUP", "XCWD", "XCUP", "PWD", "XPWD", "MKD", "XMKD", "NOOP",
                            "MDTM", "SITE", "RNFR", "RNTO"});
}

}  // namespace

FtpConnection::FtpConnection(FtpOptions options)
    : options_(std::move(options)), interrupter_(std::make_shared<Interrupter>()) {}

FtpConnection::~FtpConnection() = default;

bool FtpConnection::is_open() const {
    return control_ && control_->is_open();
}

std::string FtpConnection::tls_version() const {
    if (!control_ || !control_->is_tls())
        return {};
    // OpenSSL names it "TLSv1.3"; the user reads "TLS 1.3".
    std::string name = SSL_get_version(control_->ssl());
    if (name.rfind("TLSv", 0) == 0)
        name = "TLS " + name.substr(4);
    return name;
}

bool FtpConnection::usable() const {
    return is_open() && !control_->at_end() && !state_.lost && !interrupter_->triggered();
}

void FtpConnection::interrupt() {
    interrupter_->trigger();
}

void FtpConnection::close() {
    if (control_)
        control_->close();
    clear_inbox();
    // Nothing may answer from a connection that is gone.
    state_.working_folder.reset();
}

void FtpConnection::lose_connection(const FtpError &why) {
    state_.lost = why;
    close();
}

void FtpConnection::clear_inbox() {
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
    if (state_.lost)
        throw *state_.lost;
    if (!is_open())
        throw FtpError(FtpErrorKind::network, "The connection is closed.");
}

void FtpConnection::require_positive_completion(const FtpReply &reply) const {
    if (reply.kind() != 2)
        fail_with_reply(reply);
}

// ---- The one place for commands and replies -------------------------------

void FtpConnection::check_stopped(const char *text) const {
    if (interrupter_->triggered())
        throw FtpError(FtpErrorKind::stopped, text);
}

void FtpConnection::lose_step_after_timeout() {
    trace("  no reply in time: closing the connection");
    lose_connection(
        FtpError(FtpErrorKind::protocol,
                 "The server did not answer in time, so the connection was closed; connect again."));
}

void FtpConnection::send_command(const std::string &command) {
    refuse_line_breaks(command);
    check_stopped(not_started_text);
    require_open();
    bool secret = command.rfind("PASS ", 0) == 0 || command.rfind("ACCT ", 0) == 0;
    const std::string verb = verb_of(command);
    // A port asked for ahead serves only the next transfer (see ask_next_passive).
    if (!keeps_passive_port(verb))
        state_.next_passive_port.reset();
    if (may_change_folder(verb))
        state_.working_folder.reset();
    last_command_ = secret ? command.substr(0, 5) + "****" : command;
    trace("> " + last_command_);
    std::string line = command + "\r\n";
    try {
        control_->write_all(line.data(), line.size());
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::timeout)
            lose_step_after_timeout();
        else if (e.kind() == FtpErrorKind::network)
            lose_connection(e);
        throw;
    }
}

std::string FtpConnection::read_control_line() {
    for (;;) {
        // A reply already received is not taken once the connection is shut down.
        check_stopped(stopped_text);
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
    return read_reply_raw(options_.timeout);
}

FtpReply FtpConnection::read_reply_raw(std::chrono::milliseconds limit) {
    check_stopped(stopped_text);
    require_open();
    // The whole reply within the time-out: a server trickling it a byte at
    // a time must not hold the command for hours.
    struct Deadline {
        NetChannel &channel;
        ~Deadline() { channel.set_deadline(std::nullopt); }
    } deadline{*control_};
    control_->set_deadline(std::chrono::steady_clock::now() + limit);
    FtpReplyAssembler assembler;
    try {
        for (;;) {
            std::string line = read_control_line();
            trace("< " + line);
            if (assembler.add_line(line))
                return assembler.take();
        }
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::timeout)
            lose_step_after_timeout();
        // The server closed or reset the control connection: that is what
        // every later command says, not a failure of its own.
        else if (e.kind() == FtpErrorKind::network)
            lose_connection(e);
        throw;
    }
}

FtpReply FtpConnection::read_reply() {
    return read_reply(options_.timeout);
}

FtpReply FtpConnection::read_reply(std::chrono::milliseconds limit) {
    FtpReply reply = read_reply_raw(limit);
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

std::vector<FtpReply> FtpConnection::exchange_together(const std::vector<std::string> &commands) {
    for (const std::string &command : commands)
        send_command(command);
    std::vector<FtpReply> replies;
    replies.reserve(commands.size());
    for (std::size_t i = 0; i < commands.size(); ++i)
        replies.push_back(read_reply_raw());
    return replies;
}

// ---- Connection and login --------------------------------------------------

void FtpConnection::open(const std::string &host, std::uint16_t port, FtpSecurity security) {
    security_ = security;
    host_ = host;
    port_ = port;
    habits_ = {};
    state_ = {};
    clear_inbox();
    if (security == FtpSecurity::explicit_tls)
        tls_ = std::make_unique<TlsContext>(options_.tls_max_version);
    control_ = std::make_unique<NetChannel>(interrupter_, options_.timeout);
    control_->connect(host, port);
    habits_ = ServerHabits::from_greeting(read_reply().text);
}

void FtpConnection::login(const std::string &username, const std::string &password) {
    if (security_ == FtpSecurity::explicit_tls && !control_->is_tls()) {
        require_positive_completion(exchange("AUTH TLS"));
        // Bytes that came before the handshake would be read as if protected.
        if (inbox_pos_ < inbox_.size())
            throw FtpError(FtpErrorKind::protocol,
                           "The server sent unexpected data before the TLS handshake.");
        control_->start_tls(tls_->get(), host_, nullptr, NetChannel::UncleanEnd::refused, nullptr,
                            NetChannel::Verification::collect_trustable);
        if (!control_->verify_errors().empty())
            accept_unverified_certificate();
        tls_->prefer_group_of(control_->ssl());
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

// The system did not verify the certificate, but every error is one a user
// may override. Accepted only as the exact certificate trusted before, or
// when the user trusts it now; a changed certificate is refused outright.
void FtpConnection::accept_unverified_certificate() {
    const CertificateTrust &trust = options_.certificate_trust;
    X509 *leaf = SSL_get0_peer_certificate(control_->ssl());
    CertificateProblem problem = describe_certificate_problem(leaf, control_->verify_errors(), host_, port_);
    trace("  certificate not verified (" + problem.refusal + "), SHA-256 " + problem.fingerprint);
    const auto changed = [&](const std::string &trusted) {
        return FtpError(FtpErrorKind::tls,
                        "The certificate of " + host_ + ":" + std::to_string(port_) +
                            " is not the one you trusted. It now shows the SHA-256 fingerprint " +
                            problem.fingerprint + "; you trusted " + trusted +
                            ". If the server's certificate "
                            "has really changed, remove its entry from " +
                            TRUSTED_CERTIFICATES_FILE + " and connect again.");
    };
    if (!accepted_fingerprint_.empty()) {
        // Logging in again on this connection: the same certificate or nothing.
        if (problem.fingerprint == accepted_fingerprint_)
            return;
        throw changed(accepted_fingerprint_);
    }
    if (problem.fingerprint.empty())
        throw FtpError(FtpErrorKind::tls, problem.refusal);
    std::optional<std::string> stored;
    if (!trust.store_file.empty())
        stored = TrustedCertificates(trust.store_file).fingerprint_for(host_, port_);
    if (stored) {
        if (*stored != problem.fingerprint)
            throw changed(*stored);
        if (trust.log)
            trust.log("Using the certificate you trusted for " + host_ + ":" + std::to_string(port_) + " (" +
                      problem.fingerprint + ")");
        accepted_fingerprint_ = problem.fingerprint;
        return;
    }
    if (!trust.decide || !trust.decide(problem))
        throw FtpError(FtpErrorKind::tls, problem.refusal);
    // Disconnect or a new connect while the question was open.
    if (interrupter_->triggered())
        throw FtpError(FtpErrorKind::stopped, "The connection was closed while the command was running.");
    accepted_fingerprint_ = problem.fingerprint;
    if (trust.store_file.empty())
        return;
    try {
        if (trust.prepare_folder)
            trust.prepare_folder();
        TrustedCertificates(trust.store_file, trust.log).trust(host_, port_, problem.fingerprint);
    } catch (const std::exception &e) {
        // The user's choice still holds for this connection.
        if (trust.log)
            trust.log(std::string("The trusted certificate was not saved: ") + e.what());
    }
}

std::string FtpConnection::system_verified_fingerprint() const {
    if (!control_ || !control_->is_tls() || !control_->verify_errors().empty())
        return {};
    return certificate_fingerprint(SSL_get0_peer_certificate(control_->ssl()));
}

void FtpConnection::protect_data_channel() {
    require_positive_completion(exchange("PBSZ 0"));
    require_positive_completion(exchange("PROT P"));
}

}  // namespace kestrin::remote
