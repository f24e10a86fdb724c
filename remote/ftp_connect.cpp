/*
 * Turns the typed connection values into a checked request, and starts and ends a session's
 * connection. parse_connect_fields touches no network; its result is what connect() works from.
 * connect() takes the lease first, ends the previous connection, then opens and logs in the new
 * one, and marks the session connected only once those steps have succeeded.
 */
#include "remote/ftp_connect.h"

#include "core/white_space.h"
#include "remote/ftp_error.h"

namespace kestrin::remote {

ConnectRequest parse_connect_fields(const std::string &host, const std::string &port_text,
                                    const std::string &username, const std::string &password, bool use_ftps) {
    ConnectRequest request;
    std::string port = trimmed(port_text);
    if (!port.empty()) {
        // A leading sign is skipped here so that "-5" is refused as out of range, not as no
        // number. "+21" gives 21, a lone "+" is no number, and a blank field keeps the default
        // port.
        std::size_t digits = port[0] == '+' || port[0] == '-' ? 1 : 0;
        if (digits == port.size() || port.find_first_not_of("0123456789", digits) != std::string::npos)
            throw ConnectFieldError("Port must be a number.");
        auto value = parse_decimal(std::string_view(port).substr(digits));
        if (port[0] == '-' || !value || *value < 1 || *value > 65535)
            throw ConnectFieldError("Port must be between 1 and 65535.");
        request.port = static_cast<std::uint16_t>(*value);
    }
    request.host = trimmed(host);
    request.username = trimmed(username);
    if (request.host.empty() || request.username.empty())
        throw ConnectFieldError("Host and username are required.");
    request.password = password;
    request.use_ftps = use_ftps;
    return request;
}

ConnectResult connect(FtpSession &session, const ConnectRequest &request, const FtpOptions &options) {
    auto fresh = std::make_shared<FtpConnection>(options);
    std::shared_ptr<FtpConnection> previous;
    FtpSession::Lease lease = session.begin_connect(fresh, previous);
    quit_quietly(previous);
    try {
        fresh->open(request.host, request.port,
                    request.use_ftps ? FtpSecurity::explicit_tls : FtpSecurity::plain);
        fresh->login(request.username, request.password);
        if (request.use_ftps) {
            // Here rather than in login(), which runs again on this connection
            // for a fresh TLS session: the line comes once a connect.
            log_unneeded_trust(options.certificate_trust, request.host, request.port,
                               fresh->system_verified_fingerprint());
            fresh->protect_data_channel();
        }
        session.mark_connected(lease);
        // The session is already marked connected here, so a failing PWD must also pass through
        // abandon() below.
        std::string folder = fresh->pwd();
        return {fresh, folder};
    } catch (...) {
        session.abandon(lease);
        fresh->close();
        throw;
    }
}

bool disconnect(FtpSession &session) {
    // Asked before shutdown(), which ends the connection this answer is about.
    bool had_one = session.connected();
    quit_quietly(session.shutdown());
    return had_one;
}

}  // namespace kestrin::remote
