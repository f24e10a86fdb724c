#pragma once
// Uploads: local files and folder trees into the server's current folder,
// on a worker holding the connection lease.
#include "core/local_folder.h"
#include "transfers/walk_context.h"

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace kestrin {

enum class EntryKind { folder, file, other };

// An entry of a local folder as an upload walks it: a folder that is no link
// is walked, a regular file that is no link is sent, the rest passed over.
struct LocalChild {
    std::string name;
    std::string key;       // lower-cased name
    bool sorts_as_folder;  // a folder, or a link to one
    EntryKind kind;        // of the entry itself, links not followed
};

// The folder's entries, folders (links to folders among them) first, then
// the rest, each group by lower-cased name.
std::vector<LocalChild> _sorted_local_children(const LocalFolder &folder);

// Makes `folder_name` in the current remote folder unless a folder of that
// name can already be entered; logs "Created remote folder: {name}" when it
// made one. When MKD fails the enter test runs once more, and its failure,
// not MKD's, goes to the caller. True when this call made it.
bool _remote_mkdir_if_missing(WalkContext &walk, const std::string &folder_name);

// Uploads the folder `local_dir` (its tree; links inside are passed over)
// into a folder of its name in the current remote folder. Sub-folders go
// before files at each level. Returns to the remote folder it started in.
void _upload_directory_recursive(WalkContext &walk, const std::filesystem::path &local_dir);

// STOR of one local file under its own name in the current remote folder.
void _upload_file_to_current_remote(WalkContext &walk, const std::filesystem::path &local_file);

enum class UploadKind { upload, sync };

struct UploadTexts {
    std::string preparing, complete_status, complete_detail, stop_line, stop_status;
};
const UploadTexts &upload_texts(UploadKind kind);

// The worker's whole run after the lease is held: progress, each item in
// order (a folder, links followed, as a tree; a regular file with STOR;
// anything else passed over), back to the starting folder after each item
// and at the end; the completion or stop texts. Returns true when every
// item was done. `fallback_folder` is `current_remote`, for a failing PWD.
// `items`, when given, hears each item begin and end and the stop.
bool run_upload(WalkContext &walk, const std::vector<std::filesystem::path> &items, std::uint64_t total,
                UploadKind kind, const std::string &fallback_folder, const ItemReport *report = nullptr);

}  // namespace kestrin
