#pragma once
// Connecting: the checks of the connection bar's values, and the connect
// worker's protocol steps on the connection lease.
#include "remote/ftp_session.h"

#include <cstdint>
#include <memory>
#include <stdexcept>
#include <string>

namespace kestrin::remote {

struct ConnectRequest {
    std::string host;
    std::uint16_t port = 21;
    std::string username;
    std::string password;  // never logged, never stored
    bool use_ftps = true;
};

// A connection-bar value that cannot be used; what() is the box's text.
class ConnectFieldError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// The UI thread's checks, in order: the port ("Port must be a number.", or
// out of range), then host and username ("Host and username are required.").
// Host, username and port are trimmed; the password is taken as typed.
ConnectRequest parse_connect_fields(const std::string &host, const std::string &port_text,
                                    const std::string &username, const std::string &password, bool use_ftps);

struct ConnectResult {
    std::shared_ptr<FtpConnection> connection;
    std::string remote_folder;  // PWD after login; empty when the reply held no path
};

// The connect worker's steps: ends the session's connection (QUIT when idle,
// silently), opens, AUTH TLS and login, PBSZ 0 and PROT P for FTPS, records
// the connection in the session, then PWD. On any failure the session is left
// disconnected, the new connection is closed without QUIT, and the error
// propagates ("Connection failed: {e}" is the caller's to show).
ConnectResult connect(FtpSession &session, const ConnectRequest &request, const FtpOptions &options = {});

// Disconnect: shuts the session down without waiting for a running
// operation; an idle connection is sent QUIT here (run it on a worker).
// Returns whether there was a connection at all (false: nothing to log).
bool disconnect(FtpSession &session);

}  // namespace kestrin::remote
