#include "remote/transfer_login.h"

#include "remote/ftp_error.h"

namespace kestrin::remote {
namespace {

// A login limit is told from other refusals by the command it answers: 421
// to the greeting, or 530 to PASS (the pane logged in with this password).
bool answers_pass(const FtpConnection &connection) {
    return connection.last_command().rfind("PASS ", 0) == 0;
}

}  // namespace

std::shared_ptr<FtpConnection> open_transfer_connection(const TransferLogin &login) {
    return open_interruptible_transfer_connection(login, {});
}

std::shared_ptr<FtpConnection> open_interruptible_transfer_connection(const TransferLogin &login,
                                                                      const ConnectionOpening &opening) {
    FtpOptions options = login.options;
    // The pane's decision stands: exactly the certificate the user trusted,
    // or one the system verifies; nothing is asked, stored or logged again.
    options.certificate_trust = {};
    options.certificate_trust.decide = [trusted =
                                            login.trusted_fingerprint](const CertificateProblem &problem) {
        return !trusted.empty() && problem.fingerprint == trusted;
    };
    // Its own TLS context, so its data connections resume its own session.
    auto connection = std::make_shared<FtpConnection>(options);
    if (opening)
        opening(connection);
    const ConnectRequest &request = login.request;
    try {
        try {
            connection->open(request.host, request.port,
                             request.use_ftps ? FtpSecurity::explicit_tls : FtpSecurity::plain);
        } catch (const FtpError &e) {
            if (e.code() == 421)
                throw NoMoreLogins(e.what());
            throw;
        }
        try {
            connection->login(request.username, request.password);
        } catch (const FtpError &e) {
            if (e.code() == 530 && answers_pass(*connection))
                throw NoMoreLogins(e.what());
            throw;
        }
        if (request.use_ftps)
            connection->protect_data_channel();
        connection->ask_features();
    } catch (...) {
        connection->close();
        throw;
    }
    return connection;
}

void TransferLogins::set(TransferLogin login) {
    std::lock_guard lock(mutex_);
    login_ = std::move(login);
}

bool TransferLogins::set_for(std::uint64_t generation, TransferLogin login) {
    std::lock_guard lock(mutex_);
    if (generation != generation_)
        return false;
    login_ = std::move(login);
    return true;
}

void TransferLogins::clear() {
    std::lock_guard lock(mutex_);
    login_.reset();
    ++generation_;
}

std::optional<TransferLogins::Current> TransferLogins::current() const {
    std::lock_guard lock(mutex_);
    if (!login_)
        return std::nullopt;
    return Current{*login_, generation_};
}

std::uint64_t TransferLogins::generation() const {
    std::lock_guard lock(mutex_);
    return generation_;
}

}  // namespace kestrin::remote
