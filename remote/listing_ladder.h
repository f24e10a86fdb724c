#pragma once
// The one way a remote folder is read: MLSD, then "LIST -a" (plain "LIST"
// when the server refuses the option), then NLST. A step gives way to the
// next only when the server refuses its command (a 4xx or 5xx reply, or
// another reply than the transfer needs) or sends a line the step cannot
// read (a listing that is not UTF-8 among them). A time-out, a dropped
// connection or a shutdown ends the reading at once with that failure: the
// next step could only fail the same way, a time-out later.
#include "remote/ftp_connection.h"
#include "remote/ftp_error.h"
#include "remote/remote_entry.h"

#include <functional>
#include <string>
#include <vector>

namespace kestrin::remote {

enum class RemoteListingSource { facts, long_list, names };

struct RemoteListing {
    std::vector<RemoteEntry> entries;
    RemoteListingSource source = RemoteListingSource::facts;
    // The "unique" fact of the folder itself, from MLSD's "cdir" line; empty
    // when the listing gave none.
    std::string folder_unique = {};
};

// What differs between the readers of a folder: the last step, NLST, and
// how its names become entries.
using NameReader = std::function<std::vector<RemoteEntry>(FtpConnection &ftp)>;

// Fails when the last step fails, or when a step fails for another reason
// than a refusal or an unreadable line.
RemoteListing read_listing(FtpConnection &ftp, const NameReader &read_names);

// The server refused the command: a failure reply, or a reply of a kind the
// command did not want.
bool is_refusal(const FtpError &e);

// The one reading of MLSD lines, for the pane and the walks alike (see
// split_mlsd_line): a line without "; " gives the whole listing up, and so
// does a size that is not a whole decimal number (an empty one too) unless
// the entry is a folder, whose size is not read. "." and ".." are dropped.
// Throws FtpError (unreadable_listing) when the listing is given up.
RemoteListing entries_from_mlsd(const std::vector<std::string> &lines);

// The entries of LIST lines; throws when a line fits neither form.
std::vector<RemoteEntry> entries_from_list(const std::vector<std::string> &lines);

}  // namespace kestrin::remote
