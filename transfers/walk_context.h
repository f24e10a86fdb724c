#pragma once
// What the upload and download walks work with: the leased connection, the
// transfer control and the activity log. Their way into a remote folder and
// back is the remote walk's (remote_walk.h).
#include "remote/ftp_connection.h"
#include "remote/remote_walk.h"
#include "transfers/transfer_control.h"

#include <exception>
#include <functional>
#include <string>

namespace kestrin {

struct WalkAsQueue;

struct WalkContext {
    remote::FtpConnection &ftp;
    TransferControl &control;
    std::function<void(const std::string &)> log;
    // When set, each file moves as the transfer queue moves it: an upload
    // through a temporary name with its mode and time kept, a download
    // given the remote time. Otherwise an upload goes straight under its
    // name and a download is dated when it arrives.
    WalkAsQueue *as_queue = nullptr;
};

// What a walk of a selection tells about its items, for the queue's rows:
// the item at `index` began or is done, or the walk stopped with `error`
// (the items not done by then were not done).
struct ItemReport {
    std::function<void(std::size_t index)> began;
    std::function<void(std::size_t index)> done;
    std::function<void(const std::string &error)> stopped;
    // The item at `index` was left as it is at its target, for `reason`.
    std::function<void(std::size_t index, const std::string &reason)> skipped = {};
};

// A failed STOR or RETR of one file, named in the message: "Could not
// upload index.html: 451 Transfer aborted." A refused name keeps the
// connection's own words.
[[noreturn]] void fail_transfer_of(const std::string &verb, const std::string &name,
                                   const std::exception &error);

// The stop line and texts of a transfer that failed with `error`.
void report_stop(WalkContext &walk, const std::string &stop_line, const std::string &stop_status,
                 const std::string &error);

}  // namespace kestrin
