#pragma once
// The connections of one comparison, publish or undo, opened at once and
// closed when it ends. A server that takes fewer logins than asked for
// shares the work among those it took.
#include "remote/ftp_connection.h"
#include "remote/transfer_login.h"

#include <functional>
#include <memory>
#include <vector>

namespace kestrin::publish {

using OpenConnection = std::function<std::shared_ptr<remote::FtpConnection>(const remote::TransferLogin &)>;

class CompareConnections {
public:
    // Opens `count` connections side by side. Throws when none could be
    // opened, or when one failed for another reason than the server's limit
    // of logins (the others are closed then).
    CompareConnections(const OpenConnection &open, const remote::TransferLogin &login, int count);
    ~CompareConnections();
    CompareConnections(const CompareConnections &) = delete;
    CompareConnections &operator=(const CompareConnections &) = delete;

    const std::vector<remote::FtpConnection *> &all() const { return pointers_; }
    remote::FtpConnection &first() const { return *owned_.front(); }

private:
    void close_all() noexcept;

    std::vector<std::shared_ptr<remote::FtpConnection>> owned_;
    std::vector<remote::FtpConnection *> pointers_;
};

}  // namespace kestrin::publish
