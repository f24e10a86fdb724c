/*
 * Looks a name up in the current folder's listing and renames an entry with a pair of FTP
 * commands. Names are compared exactly, case included.
 */
#include "remote/remote_rename.h"

#include "remote/ftp_failures.h"
#include "remote/remote_listing.h"

namespace kestrin::remote {

RemoteNameUse remote_name_use(FtpConnection &ftp, const std::string &name) {
    for (const RemoteEntry &e : _remote_entries(ftp))
        if (e.name == name)
            return e.is_dir ? RemoteNameUse::folder : RemoteNameUse::file;
    return RemoteNameUse::free;
}

void rename_remote_item(FtpConnection &ftp, const std::string &from, const std::string &to) {
    const FtpReply pending = ftp.exchange("RNFR " + from);
    // 350 means the server holds the old name and waits for RNTO, which must be the very next
    // command.
    if (pending.code != 350)
        detail::fail_with_reply(pending);
    const FtpReply done = ftp.exchange("RNTO " + to);
    if (done.kind() != 2)
        detail::fail_with_reply(done);
}

}  // namespace kestrin::remote
