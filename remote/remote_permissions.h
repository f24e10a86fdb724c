#pragma once
// Permission bits as the remote pane shows them and SITE CHMOD sends them,
// and the change of a selection's permissions, recursive where asked: each
// folder's tree walked by RemoteWalk, links never entered nor changed.
#include "remote/ftp_connection.h"
#include "remote/remote_listing.h"

#include <cstdint>
#include <exception>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::remote {

// "644"; four digits when a set-id or sticky bit is set ("4755").
std::string octal_mode(std::uint16_t mode);
// "rwxr-xr-x", with LIST's s, S, t and T for the special bits.
std::string mode_letters(std::uint16_t mode);

// What everything inside a folder of the selection is given.
struct ModesInside {
    std::uint16_t files = 0644;
    std::uint16_t folders = 0755;
};

struct PermissionChange {
    std::uint16_t mode = 0644;  // each selected entry's own
    // Set: every file and folder below a selected folder too.
    std::optional<ModesInside> inside = {};
};

// What became of each SITE CHMOD: `name` is the selected entry's name, or
// for an entry inside a folder its path below the current folder
// ("site/css/a.css").
struct PermissionReport {
    std::function<void(const std::string &name, std::uint16_t mode)> changed;
    std::function<void(const std::string &name, const std::exception &error)> failed;
};

// Whether the server refuses SITE CHMOD as such (500, 502), rather than for
// one entry.
bool is_chmod_refused(const std::exception &error);

// SITE CHMOD for each of `items` in the current folder, and inside the
// selected folders as `change.inside` says. A failure of one entry is
// reported and the rest goes on; the server refusing the command, or a lost
// connection, ends the change with that failure (thrown, after it was
// reported). Inside, a folder is changed after its own contents.
void change_remote_permissions(FtpConnection &ftp, const std::vector<RemoteItem> &items,
                               const PermissionChange &change, const PermissionReport &report);

}  // namespace kestrin::remote
