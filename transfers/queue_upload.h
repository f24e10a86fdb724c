#pragma once
// One file of the queue up to the server: its target looked up in the
// folder's one listing, the question when it exists, then the bytes under a
// temporary name and one rename into place (or straight under the name),
// the replaced file's mode and the local time given to the new one.
#include "transfers/queue_tasks.h"

#include <filesystem>
#include <memory>
#include <optional>
#include <string>

namespace kestrin {

// The reason of a row skipped because its target exists.
inline const std::string EXISTS_ALREADY = "it already exists.";

// As run_queue_file, for an upload.
std::optional<std::string> upload_queue_file(QueueTaskContext &task, const QueueFile &file);

// The same for a regular file the caller has opened already (`local` names
// it in messages); `file` says where it goes.
std::optional<std::string> upload_open_file(QueueTaskContext &task, const QueueFile &file,
                                            LocalSourceFile &source, const std::filesystem::path &local);

// What a walk of one connection needs to move its files as the queue does:
// the settings, the listings of its upload's target folders, what its
// connection learned, and what to do with a target that exists.
struct WalkAsQueue {
    TransferSettings settings;
    std::shared_ptr<TargetFolders> targets = std::make_shared<TargetFolders>();
    ConnectionNotes notes = {};
    WhenTargetExists when_exists = {};
};

}  // namespace kestrin
