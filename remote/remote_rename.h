#pragma once
// Renaming an entry of the current remote folder, on a worker holding the
// connection lease.
#include "remote/ftp_connection.h"

#include <string>

namespace kestrin::remote {

// What the current folder's listing holds under `name`.
enum class RemoteNameUse { free, file, folder };
RemoteNameUse remote_name_use(FtpConnection &ftp, const std::string &name);

// RNFR `from` (350 required), then RNTO `to` (2xx required). Most servers
// replace a file already named `to`: the caller asks first.
void rename_remote_item(FtpConnection &ftp, const std::string &from, const std::string &to);

}  // namespace kestrin::remote
