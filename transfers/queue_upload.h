#pragma once
// One file of the queue up to the server: its target looked up in the
// folder's one listing, the question when it exists, then the bytes under a
// temporary name and one rename into place (or straight under the name),
// the replaced file's mode and the local time given to the new one.
#include "transfers/queue_tasks.h"

#include <optional>
#include <string>

namespace kestrin {

// The reason of a row skipped because its target exists.
inline const std::string EXISTS_ALREADY = "it already exists.";

// As run_queue_file, for an upload.
std::optional<std::string> upload_queue_file(QueueTaskContext &task, const QueueFile &file);

}  // namespace kestrin
