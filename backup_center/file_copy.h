#pragma once
#include "backup_center/file_io.h"

#include <filesystem>

namespace kestrin {
class AtomicFile;
class LocalFolder;
}  // namespace kestrin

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
// The same between files already open (`from` and `to` name them in
// messages), for either end reached beneath a folder's descriptor.
void copy_open_file(FileHandle in, const std::filesystem::path &from, FileHandle out,
                    const std::filesystem::path &to, CopyTarget target);
// A copy's target some folders below `folder`: a link on the way or at the
// target fails with LinkInTheWay.
FileHandle open_copy_target(const kestrin::LocalFolder &folder, const std::filesystem::path &relative,
                            CopyTarget target);

// The same into the temporary file of `file`, which the caller then verifies
// and commits.
void copy_file_into(const std::filesystem::path &from, kestrin::AtomicFile &file);

}  // namespace kestrin::backup_center::detail
