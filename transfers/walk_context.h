#pragma once
// What the upload and download walks work with: the leased connection, the
// transfer control and the activity log.
#include "remote/ftp_connection.h"
#include "transfers/transfer_control.h"

#include <exception>
#include <functional>
#include <string>

namespace kestrin {

struct WalkContext {
    remote::FtpConnection &ftp;
    TransferControl &control;
    std::function<void(const std::string &)> log;
};

// CWD back to `folder` after a walk of a folder, whether it ended normally
// or with `first` in flight: a failure of the return takes the place of the
// first one, unless it fails only because the connection is already gone
// (no reply from the server), which would hide the reason it went.
void return_to_folder(remote::FtpConnection &ftp, const std::string &folder, std::exception_ptr first);

// A failed STOR or RETR of one file, named in the message: "Could not
// upload index.html: 451 Transfer aborted." A refused name keeps the
// connection's own words.
[[noreturn]] void fail_transfer_of(const std::string &verb, const std::string &name,
                                   const std::exception &error);

// CWD whose failure is ignored.
void cwd_quietly(remote::FtpConnection &ftp, const std::string &folder);

// The server's current folder, or `fallback` ("/" when that is empty) when
// PWD fails.
std::string starting_folder(remote::FtpConnection &ftp, const std::string &fallback);

}  // namespace kestrin
