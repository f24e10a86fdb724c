#pragma once
// The steps the transfer queue spreads over its connections: one file up or
// down, and one folder walked. A folder walk makes the remote folder (an
// upload) or the local one (a download) before it hands on what it found,
// so no file goes into a folder that is not there yet; its sub-folders are
// handed on as values, for whichever connection is free.
#include "remote/ftp_connection.h"
#include "remote/remote_walk.h"
#include "core/guarded.h"
#include "transfers/existing_files.h"
#include "transfers/local_files.h"
#include "transfers/queue_row.h"
#include "transfers/upload_target.h"

#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// What one connection learned that its later steps keep.
struct ConnectionNotes {
    // The server refused the temporary name (its STOR or RNFR): this
    // connection stores each file under its own name.
    bool store_directly = false;
};

// A temporary file an upload that failed on the network left on the
// server, for Retry to go on with: its name, and the local file as it was.
struct KeptUpload {
    std::string temp_name;
    std::uint64_t size = 0;
    std::int64_t modified_ns = 0;
    bool operator==(const KeptUpload &) const = default;
};
using KeptUploadSlot = std::shared_ptr<Guarded<std::optional<KeptUpload>>>;

struct QueueFile;

// What a press the program makes does around each file it stores (a
// publish: the server's copy saved before it is replaced, what the server
// then holds recorded after). Called on the file's connection, in the
// target's folder.
struct StoreHooks {
    // Before any byte goes, with the target as its folder's listing shows
    // it (none: a new file). Throws to leave the target as it is: the row
    // fails with what it says.
    std::function<void(remote::FtpConnection &, const QueueFile &,
                       const std::optional<remote::RemoteEntry> &)>
        before;
    // Once the file stands under its name; `local` is the file as it was sent.
    std::function<void(remote::FtpConnection &, const QueueFile &, const FileFacts &local)> after;
};

// What one step runs with on its connection.
struct QueueTaskContext {
    remote::FtpConnection &ftp;
    // The connection's current folder as the last step left it; empty when
    // not known. A step changes folder only when it must.
    std::string &here;
    // Holds while paused; throws TransferCancelled once the step is to stop.
    std::function<void()> check;
    // Bytes of the file under way, as each block moves.
    std::function<void(std::uint64_t)> moved;
    std::function<void(const std::string &)> log;
    std::shared_ptr<PartialFiles> partial_files;
    // What to do with a target that exists; empty replaces it.
    WhenTargetExists when_exists = {};
    // Whether the step is being stopped; never blocks. Empty: never.
    std::function<bool()> stopping = {};
    TransferSettings settings = {};
    // The connection's notes; none: nothing is kept from step to step.
    ConnectionNotes *notes = nullptr;
    // The press's own steps around each stored file; none for the user's presses.
    const StoreHooks *hooks = nullptr;
};

// A local path shared by the files queued from one folder, so that a queue
// of many files holds each folder's paths once.
using SharedLocalPath = std::shared_ptr<const std::filesystem::path>;

// Where one file of the queue comes from and goes to. Its local folder is
// reached from `local_root`, the folder chosen at the press, by `local_rel`
// (none for that folder itself), never through a link; a file selected
// itself (`selected`) is opened as it was chosen, a link followed.
struct QueueFile {
    TransferDirection direction = TransferDirection::upload;
    SharedLocalPath local_root;
    SharedLocalPath local_rel;
    bool selected = false;
    std::string name;  // as listed: the remote name of a download
    SharedPath remote_folder;
    // A download: what the listing said of the remote file.
    RemoteFileFacts listed = {};
    // Upload: the press's listings of its target folders, and the row's
    // temporary file kept for Retry.
    std::shared_ptr<TargetFolders> targets = {};
    KeptUploadSlot kept = {};
};

// Why an upload whose entry is no longer a regular file sent nothing.
inline const std::string NOT_REGULAR = "it is neither a folder nor a regular file.";

// Into `folder` unless the connection is there already. The PWD goes out
// with the CWD, so a walk that asks for its way back asks nothing more.
void go_to_folder(QueueTaskContext &task, const std::string &folder);

// Sends or fetches the file; fails with the reason the row shows. Returns
// the reason when it moved nothing and its row is skipped; a download left
// as it is at its target throws FileSkipped.
std::optional<std::string> run_queue_file(QueueTaskContext &task, const QueueFile &file);

// One folder to walk.
struct QueueFolder {
    TransferDirection direction = TransferDirection::upload;
    std::filesystem::path local_root;
    // Upload: the folder below `local_root` ("" for the root itself).
    // Download: the local folder that receives this one.
    std::filesystem::path local_rel;
    // Upload: made as `remote_parent`/`name`. Download: `at.path` names it,
    // and `selected` says it is a selected entry, not yet known to the walk.
    std::string remote_parent;
    std::string name;
    remote::WalkHandOff at;
    bool selected = false;
    // The folders this press walked, on every connection.
    std::shared_ptr<remote::WalkedFolders> walked;
    // Upload: the press's listings of its target folders.
    std::shared_ptr<TargetFolders> targets = {};
};

struct QueueFound {
    std::string name;
    std::uint64_t size = 0;
    RemoteFileFacts facts = {};  // a download's, from its listing
};

// What a folder walk found: its files, as rows to add, and its sub-folders.
struct QueueFolderContents {
    bool walked = false;  // false when it led back to a folder already walked
    SharedPath local_folder;
    SharedPath remote_folder;
    std::vector<QueueFound> files;
    std::vector<QueueFolder> folders;
    // Download: the local folder of the files, below `local_root`.
    std::filesystem::path local_rel;
};

// Walks one folder: logs "Uploading folder: {name}" ("Created remote
// folder: {name}" when it made it) or "Downloading folder: {name}".
QueueFolderContents walk_queue_folder(QueueTaskContext &task, const QueueFolder &folder);

// The name of a folder row that failed, and the local folder its row shows.
std::string queue_folder_name(const QueueFolder &folder);
std::filesystem::path queue_local_folder(const QueueFolder &folder);

}  // namespace kestrin
