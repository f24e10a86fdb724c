/*
 * Words a failed transfer for the user, naming the file in the error or ending the progress
 * display.
 */
#include "transfers/walk_context.h"

#include "remote/ftp_error.h"

namespace kestrin {

void fail_transfer_of(const std::string &verb, const std::string &name, const std::exception &error) {
    const auto *ftp_error = dynamic_cast<const remote::FtpError *>(&error);
    // The bare throw passes on the exception being handled, so this must be called from inside a
    // catch block.
    if (!ftp_error || ftp_error->kind() == remote::FtpErrorKind::refused_command)
        throw;
    throw remote::FtpError(ftp_error->kind(), "Could not " + verb + " " + name + ": " + error.what(),
                           ftp_error->code());
}

void report_stop(WalkContext &walk, const std::string &stop_line, const std::string &stop_status,
                 const std::string &error) {
    walk.log(stop_line + error);
    // No percentage: the bar keeps the value it had.
    walk.control.finish(stop_status, error, std::nullopt);
}

}  // namespace kestrin
