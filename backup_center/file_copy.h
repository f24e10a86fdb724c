#pragma once
#include <filesystem>

namespace kestrin {
class AtomicFile;
}

namespace kestrin::backup_center::detail {

enum class CopyTarget {
    // A backup's or a safety folder's copy: fails when anything exists at the
    // target, and is on disk before the call returns, because a copy that a
    // crash could empty is no copy to rely on.
    NewAndSynced,
    CreateOrTruncate,
};

// Copies a regular file's content, permission bits and access and
// modification times. Never follows a link at the target.
void copy_file_with_metadata(const std::filesystem::path &from, const std::filesystem::path &to,
                             CopyTarget target);

// The same into the temporary file of `file`, which the caller then verifies
// and commits.
void copy_file_into(const std::filesystem::path &from, kestrin::AtomicFile &file);

}  // namespace kestrin::backup_center::detail
