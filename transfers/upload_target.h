#pragma once
// The remote end of an upload: what the target folder already holds (one
// listing per folder and press, shared by the press's connections), the
// temporary name a file is stored under before one rename puts it in place,
// and the commands that give the new file the replaced file's mode and the
// local file's time.
#include "remote/ftp_connection.h"
#include "remote/remote_entry.h"

#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace kestrin {

// What a transfer does beyond moving the bytes: the settings "Upload to a
// temporary name, then rename" and "Keep modification times" (both ways).
struct TransferSettings {
    bool temporary_names = true;
    bool keep_times = true;
    bool operator==(const TransferSettings &) const = default;
};

// The entries of a remote folder by name.
using FolderEntries = std::map<std::string, remote::RemoteEntry>;

// The listings of a press's target folders, keyed by the folder's path: the
// first connection to put a file into a folder lists it, the others wait
// for that listing instead of asking again. A listing that failed is not
// kept, so the next file asks again.
class TargetFolders {
public:
    // The entries of `folder`, from `list` (run on the caller's connection,
    // which is in that folder) when no other connection has listed it.
    // What `list` throws is passed on.
    std::shared_ptr<const FolderEntries> entries(
        const std::string &folder, const std::function<std::vector<remote::RemoteEntry>()> &list);
    // The walk made `folder`: it holds nothing yet.
    void made_empty(const std::string &folder);

private:
    struct Slot {
        bool listing = false;  // a connection is listing it now
        std::shared_ptr<const FolderEntries> entries;
    };
    std::mutex mutex_;
    std::condition_variable listed_;
    std::map<std::string, Slot> folders_;
};

// The temporary name of an upload: `.{stem}.kestrin-{hex}.{extension}`
// (".index.kestrin-3f9a01c2.html"), the extension kept so that a web
// server treats the file as it treats the real one, `.{name}.kestrin-{hex}`
// for a name without one. A name that begins with a dot is hidden already
// and takes no second one: ".htaccess" gives ".htaccess.kestrin-{hex}",
// ".user.ini" gives ".user.kestrin-{hex}.ini". `hex` is 8 lower-case digits.
std::string temporary_upload_name(const std::string &name, const std::string &hex);
// The same with 8 digits from the system's random source, so that nobody
// can guess the name.
std::string temporary_upload_name(const std::string &name);
// Whether `name` is such a temporary name (a comparison leaves them out).
bool is_temporary_upload_name(std::string_view name);

// The command that sets the remote file's time to `seconds` (UTC) on this
// server: MFMT where FEAT lists it, the two-argument MDTM where the server
// is known to take it; nothing elsewhere.
std::optional<std::string> set_time_command(const remote::FtpConnection &ftp, const std::string &name,
                                            std::int64_t seconds);

// The remote file's time by MDTM, to the second; nothing where the server
// refuses it or answers no such time.
std::optional<std::int64_t> mdtm_seconds(remote::FtpConnection &ftp, const std::string &name);

// "SITE CHMOD {octal} {name}".
std::string chmod_command(std::uint16_t mode, const std::string &name);

// The time of a listed entry in seconds when the listing gave it to the
// second (MLSD's "modify"); nothing for a time to the minute or day.
std::optional<std::int64_t> exact_seconds(const remote::RemoteTime &time);

}  // namespace kestrin
