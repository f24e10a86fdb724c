#pragma once
// Small checks shared by the FTP connection's files.
#include "remote/ftp_error.h"
#include "remote/ftp_reply.h"

#include <string>

namespace kestrin::remote::detail {

// A CR or LF inside a command would let a name smuggle in a second command.
inline void refuse_line_breaks(const std::string &command) {
    if (command.find_first_of("\r\n") != std::string::npos)
        throw FtpError(FtpErrorKind::refused_command,
                       "A name or command holding a line break (CR or LF) cannot be sent to the server.");
}

[[noreturn]] inline void fail_with_reply(const FtpReply &reply) {
    throw FtpError(FtpErrorKind::protocol, reply.text, reply.code);
}

inline bool is_reply_failure(const FtpError &e) {
    return e.kind() == FtpErrorKind::temporary_reply || e.kind() == FtpErrorKind::permanent_reply;
}

}  // namespace kestrin::remote::detail
