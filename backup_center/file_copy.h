#pragma once
#include <filesystem>

namespace backup_center::detail {

enum class CopyTarget {
    MustBeNew,     // fails when anything exists at the target
    CreateOrTruncate,
};

// Copies a regular file's content, permission bits and access and
// modification times. Never follows a link at the target.
void copy_file_with_metadata(const std::filesystem::path &from, const std::filesystem::path &to,
                             CopyTarget target);

}  // namespace backup_center::detail
