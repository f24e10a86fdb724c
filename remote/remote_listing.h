#pragma once
// Reading remote folders and measuring remote trees, on a worker holding the
// connection lease. Names are relative to the current remote folder.
#include "remote/ftp_connection.h"
#include "remote/listing_ladder.h"
#include "remote/remote_entry.h"
#include "remote/remote_walk.h"

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::remote {

// The entries of the current folder, in the server's order, by the listing
// ladder (listing_ladder.h): MLSD (entries_from_mlsd, as the pane reads it); LIST
// (servers such as vsftpd have no MLSD); NLST with a CWD folder test per
// name. The current folder is unchanged afterwards.
std::vector<RemoteEntry> _remote_entries(FtpConnection &ftp);
// The same, with what the listing says of the folder itself.
RemoteListing read_remote_folder(FtpConnection &ftp);

// SIZE of a file, 0 when the server gives none. Fails only when the
// connection itself is gone (shut down, timed out, closed by the server).
std::uint64_t _remote_file_size(FtpConnection &ftp, const std::string &name);
// The same, nothing where the server would not say.
std::optional<std::uint64_t> remote_file_size(FtpConnection &ftp, const std::string &name);

// The size of a whole remote tree (a name that cannot be entered counts as a
// file). Fails when the first PWD fails, when the tree is deeper than
// `depth_limit`, or when the connection itself is gone; other failures make a
// smaller total. Returns to the folder current at the call.
std::uint64_t _remote_path_size(FtpConnection &ftp, const std::string &name,
                                int depth_limit = max_remote_depth);

// The sizes of one operation's entries (Server Size, a download's sizing) on
// one walk, so that a folder two of them lead to is counted once. `between`
// runs before each folder's CWD and listing and before each SIZE; what it throws
// ends the sizing (a download's Cancel).
class RemoteSizing {
public:
    explicit RemoteSizing(FtpConnection &ftp, std::function<void()> between = {},
                          int depth_limit = max_remote_depth);
    // As _remote_file_size.
    std::uint64_t file(const std::string &name);
    // As _remote_path_size.
    std::uint64_t tree(const std::string &name);

private:
    std::function<void()> between_;
    RemoteWalk walk_;
};

// Deletes the folder `remote_dir` of the current folder with all it holds.
// The first failure ends the walk (what was deleted stays deleted), returns
// to the starting folder and propagates.
void _delete_remote_directory_recursive(FtpConnection &ftp, const std::string &remote_dir,
                                        int depth_limit = max_remote_depth);

// A selected row of the remote pane.
struct RemoteItem {
    std::string name;
    bool is_dir = false;
};

// The pane's Delete: each item in order, a folder recursively, a file with
// DELE; `on_done` hears each outcome (error null on success) for its log
// line. Returns to the starting folder (PWD, else `fallback_folder`, else
// "/") after each success. Fails only when the connection is shut down
// before it could read the starting folder.
void delete_remote_items(FtpConnection &ftp, const std::vector<RemoteItem> &items,
                         const std::string &fallback_folder,
                         const std::function<void(const RemoteItem &, const std::exception *)> &on_done);

// Go, double-click and Back: PWD, CWD `path` (relative or absolute), PWD.
// The pane pushes `before` onto its back history when the two differ.
struct RemoteFolderChange {
    std::string before, after;
};
RemoteFolderChange change_remote_folder(FtpConnection &ftp, const std::string &path);

// The pane's Server Size: the total of the items. Fails when the starting
// folder cannot be read or a tree is too deep.
std::uint64_t remote_items_size(FtpConnection &ftp, const std::vector<RemoteItem> &items);

}  // namespace kestrin::remote
