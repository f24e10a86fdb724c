#pragma once
// One remote file fetched into a local folder, as the queue and the walk of
// one connection both fetch it: a target that exists is put to the
// transfer's question first; a partial file kept from a try that broke off
// on the network is resumed where the server allows it and the remote file
// is as it was, else fetched again from the start; a try that breaks off on
// the network keeps its partial file; a resumed file must end with the
// source's size.
#include "core/local_folder.h"
#include "remote/ftp_connection.h"
#include "remote/ftp_error.h"
#include "transfers/existing_files.h"
#include "transfers/local_files.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace kestrin {

struct FileFetch {
    remote::FtpConnection &ftp;
    // Before each piece is written: holds while paused, throws to stop.
    std::function<void()> check;
    // After each piece, with its size; once with the offset a resume starts at.
    std::function<void(std::uint64_t)> moved;
    std::function<void(const std::string &)> log;
    std::shared_ptr<PartialFiles> partial_files;
    // Empty replaces a target that exists.
    WhenTargetExists when_exists;
    // Whether the transfer is being stopped (Cancel, Disconnect): a failure
    // then removes the partial file instead of keeping it. Never blocks.
    std::function<bool()> stopping = {};
    // "Keep modification times": the local file takes the remote one's time
    // to the second (the listing's, else MDTM's where the server has it).
    bool keep_times = false;
};

// A network failure of a download whose partial file was kept: what() is
// the failure's own text, `note()` says how far a retry may resume from
// ("(can resume from 70 %)").
class ResumableFailure : public remote::FtpError {
public:
    ResumableFailure(const remote::FtpError &error, std::string note)
        : remote::FtpError(error), note_(std::move(note)) {}
    const std::string &note() const { return note_; }

private:
    std::string note_;
};

// The failure as a row or a stop line tells it: with the note of a kept file.
std::string failure_text(const std::exception &error);

// RETR of `remote_name` into `local_name` of `folder`. `listed` is what the
// listing said of it; what a question or a resume needs beyond that is
// asked (SIZE, MDTM), never more. Throws FileSkipped when the answer leaves
// the target as it is, ResumableFailure when the partial file was kept.
void fetch_remote_file(FileFetch &fetch, const std::string &remote_name, const RemoteFileFacts &listed,
                       const LocalFolder &folder, const std::string &local_name);

// The facts of one file from a listing entry.
RemoteFileFacts facts_of(std::uint64_t size, bool size_known, const remote::RemoteTime &modified);

}  // namespace kestrin
