#include "transfers/walk_context.h"

#include "remote/ftp_error.h"

namespace kestrin {

void cwd_quietly(remote::FtpConnection &ftp, const std::string &folder) {
    try {
        ftp.cwd(folder);
    } catch (const std::exception &) {
    }
}

void return_to_folder(remote::FtpConnection &ftp, const std::string &folder, std::exception_ptr first) {
    try {
        ftp.cwd(folder);
    } catch (const remote::FtpError &e) {
        // Only a server that answered can have refused the return; any other
        // failure (closed, timed out, out of step) is the first one's echo.
        const bool connection_gone = e.kind() != remote::FtpErrorKind::temporary_reply &&
                                     e.kind() != remote::FtpErrorKind::permanent_reply;
        if (first && connection_gone)
            std::rethrow_exception(first);
        throw;
    }
    if (first)
        std::rethrow_exception(first);
}

void fail_transfer_of(const std::string &verb, const std::string &name, const std::exception &error) {
    const auto *ftp_error = dynamic_cast<const remote::FtpError *>(&error);
    if (!ftp_error || ftp_error->kind() == remote::FtpErrorKind::refused_command)
        throw;
    throw remote::FtpError(ftp_error->kind(), "Could not " + verb + " " + name + ": " + error.what(),
                           ftp_error->code());
}

std::string starting_folder(remote::FtpConnection &ftp, const std::string &fallback) {
    try {
        return ftp.pwd();
    } catch (const remote::FtpError &e) {
        if (e.kind() == remote::FtpErrorKind::stopped)
            throw;
        return fallback.empty() ? std::string("/") : fallback;
    }
}

}  // namespace kestrin
