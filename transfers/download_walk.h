#pragma once
// Downloads: remote files and folder trees of the server's current folder
// into local folders, on a worker holding the connection lease.
#include "remote/remote_listing.h"
#include "transfers/existing_files.h"
#include "transfers/walk_context.h"

#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace kestrin {

class PartialFiles;

struct DownloadContext : WalkContext {
    // Temporary files under way, removed if the window closes meanwhile.
    std::shared_ptr<PartialFiles> partial_files;
    int depth_limit = remote::max_remote_depth;
    // What to do with a local file that exists; empty replaces it.
    WhenTargetExists when_exists = {};
};

// RETR of `remote_name` (as listed) into `local_folder` under its local
// name, through a temporary file and one rename (fetch_remote_file). A name
// the local-name rule refuses writes nothing.
// Returns false when the file was left as it is at its target.
bool _download_remote_file(DownloadContext &walk, const std::string &remote_name,
                           const std::filesystem::path &local_folder);

// The remote folder `remote_dir` with its whole tree into a folder of its
// local name inside `local_parent`. Returns to the remote folder it started in.
void _download_remote_directory_recursive(DownloadContext &walk, const std::string &remote_dir,
                                          const std::filesystem::path &local_parent);

// The worker's whole run after the lease is held: sizing, progress, each
// entry into the value `current_local` gives as that entry begins, back to
// the starting folder before each entry and at the end; the completion or
// stop texts. Returns true when every entry was done.
// `report`, when given, hears each entry begin and end and the stop.
bool run_download(DownloadContext &walk, const std::vector<remote::RemoteItem> &entries,
                  const std::function<std::string()> &current_local, const std::string &fallback_folder,
                  const ItemReport *report = nullptr);

// The entries of a selection that a download would fetch: ".." and names
// the local-name rule refuses are left out.
std::vector<remote::RemoteItem> downloadable(const std::vector<remote::RemoteItem> &selected);

}  // namespace kestrin
