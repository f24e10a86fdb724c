#include "remote/transfer_login.h"

namespace kestrin::remote {

std::shared_ptr<FtpConnection> open_transfer_connection(const TransferLogin &login) {
    FtpOptions options = login.options;
    // The pane's decision stands: exactly the certificate the user trusted,
    // or one the system verifies; nothing is asked, stored or logged again.
    options.certificate_trust = {};
    options.certificate_trust.decide = [trusted =
                                            login.trusted_fingerprint](const CertificateProblem &problem) {
        return !trusted.empty() && problem.fingerprint == trusted;
    };
    auto connection = std::make_shared<FtpConnection>(options);
    try {
        const ConnectRequest &request = login.request;
        connection->open(request.host, request.port,
                         request.use_ftps ? FtpSecurity::explicit_tls : FtpSecurity::plain);
        connection->login(request.username, request.password);
        if (request.use_ftps)
            connection->protect_data_channel();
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
