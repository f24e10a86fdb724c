#pragma once
// A comparison run on the transfer connections: the remote tree's folders
// spread over them breadth first, then MDTM, spread the same way, for the
// files whose listing cannot decide.
#include "publish/compare_trees.h"
#include "remote/ftp_connection.h"
#include "remote/transfer_login.h"

#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrin::publish {

// The transfer connections of one comparison, each logging in as the pane
// did. They log in all at once, so opening them takes about as long as one
// log-in, and say QUIT together when the comparison ends. A server that
// takes fewer logins than asked leaves the work to those it accepted; none
// accepted, or any other failure, throws.
class CompareConnections {
public:
    using Open = std::function<std::shared_ptr<remote::FtpConnection>(const remote::TransferLogin &)>;
    CompareConnections(const Open &open, const remote::TransferLogin &login, int count);
    ~CompareConnections();
    CompareConnections(const CompareConnections &) = delete;
    CompareConnections &operator=(const CompareConnections &) = delete;

    const std::vector<remote::FtpConnection *> &all() const { return pointers_; }
    remote::FtpConnection &first() const { return *owned_.front(); }

private:
    std::vector<std::shared_ptr<remote::FtpConnection>> owned_;
    std::vector<remote::FtpConnection *> pointers_;
};

struct CompareRow {
    CompareInput file;
    CompareState state = CompareState::identical;
};

// Every file beneath the remote folder `folder` (absolute), its folders read
// breadth first over `connections`; links are taken as files and never
// entered, and upload temporary names are left out. Throws FtpError.
// Each connection is used by one thread of the run at a time; the run
// returns when every thread is done. `check` runs between steps on every
// thread and throws to stop the run (a Cancel, a Disconnect); the first
// failure stops the others after their current step and is rethrown.
RemoteTree read_remote_tree(const std::vector<remote::FtpConnection *> &connections,
                            const std::string &folder, const std::function<void()> &check);

// The same on one connection.
RemoteTree remote_tree(remote::FtpConnection &ftp, const std::string &folder);

// Judges every file; those the listings leave open are judged by MDTM's
// time, or without seconds where the server gives none.
std::vector<CompareRow> judge_files(const std::vector<remote::FtpConnection *> &connections,
                                    const std::string &folder, std::vector<CompareInput> files,
                                    const std::function<void()> &check);

// MDTM's reply, "213 20250314091502": the time to the second.
std::optional<remote::RemoteTime> time_from_mdtm_reply(const std::string &text);

}  // namespace kestrin::publish
