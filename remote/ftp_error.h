#pragma once
// Failures of the FTP engine. what() is the text the user sees: for a server
// reply the whole reply with its code, otherwise a plain description.
#include <stdexcept>
#include <string>

namespace kestrin::remote {

enum class FtpErrorKind {
    temporary_reply,     // 4xx
    permanent_reply,     // 5xx
    protocol,            // a reply the engine cannot read, or an unexpected code
    unreadable_listing,  // a listing line of no known form, or a listing that is not UTF-8
    network,             // connect, send or receive failed; the peer closed
    timeout,             // a single wait ran past the time-out
    tls,                 // handshake or certificate verification failed
    stopped,             // the connection was shut down by Disconnect or a new Connect
    refused_command,     // a command held CR or LF and was never sent
    not_connected,
    depth_limit,  // a recursive walk went deeper than the bound
    local,        // the local side of a transfer failed
};

class FtpError : public std::runtime_error {
public:
    FtpError(FtpErrorKind kind, const std::string &message, int code = 0)
        : std::runtime_error(message), kind_(kind), code_(code) {}
    FtpErrorKind kind() const { return kind_; }
    // The reply code for reply failures, 0 otherwise.
    int code() const { return code_; }

private:
    FtpErrorKind kind_;
    int code_;
};

}  // namespace kestrin::remote
