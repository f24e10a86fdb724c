#pragma once
// The temporary file each restored file is staged in, and the removal of
// those that an interrupted restore left behind. A restore holds its
// temporary file open and locked while it uses it, so that the clean-up of
// another restore running at the same time leaves it alone.
#include "backup_center/file_io.h"

#include <cstddef>
#include <filesystem>
#include <set>
#include <string>
#include <string_view>

namespace kestrin::backup_center::detail {

// ".kestrin-restore-" and RESTORE_TEMP_RANDOM characters of
// RANDOM_NAME_ALPHABET.
inline constexpr std::string_view RESTORE_TEMP_PREFIX = ".kestrin-restore-";
inline constexpr std::size_t RESTORE_TEMP_RANDOM = 8;

// Whether `name` is exactly a restore temporary file's name.
bool is_restore_temp_name(std::string_view name);

// A new, empty file in `folder` under a fresh restore temporary name,
// created so that it clashes with nothing. The caller removes it (or
// renames it away) before this object goes; until then it is locked.
class RestoreTemp {
public:
    explicit RestoreTemp(const std::filesystem::path &folder);
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
    FileHandle lock_;
};

// Removes the restore temporary files that no restore holds from each of
// `folders` (relative to `destination`; the empty path is the destination
// itself). Each folder is opened beneath the destination without following
// a link; a folder that is missing, or is or holds a link on the way, is
// passed over, and so is any entry that is not a regular file. Failures are
// ignored: the restore that follows reports its own.
void remove_restore_leftovers(const std::filesystem::path &destination,
                              const std::set<std::filesystem::path> &folders) noexcept;

}  // namespace kestrin::backup_center::detail
