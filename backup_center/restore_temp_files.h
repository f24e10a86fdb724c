#pragma once
// The temporary file each restored file is staged in, and the removal of
// those that an interrupted restore left behind. A restore holds its
// temporary file open and locked while it uses it, so that the clean-up of
// another restore running at the same time leaves it alone.
#include "backup_center/file_io.h"
#include "core/atomic_file.h"
#include "core/local_folder.h"

#include <cstddef>
#include <filesystem>
#include <memory>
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

// The temporary file a restored file is staged in, beside `name` in
// `folder`, under a fresh restore temporary name, created so that it clashes
// with nothing. It is locked while the AtomicFile holds it open, so that the
// clean-up of another restore into this folder leaves it alone.
std::unique_ptr<kestrin::AtomicFile> staged_restore_file(const kestrin::LocalFolder &folder, std::string name,
                                                         kestrin::AtomicFile::Mode mode);

// Removes the restore temporary files that no restore holds from each of
// `folders` (relative to `destination`; the empty path is the destination
// itself). Each folder is opened beneath the destination without following
// a link; a folder that is missing, or is or holds a link on the way, is
// passed over, and so is any entry that is not a regular file. Failures are
// ignored: the restore that follows reports its own.
void remove_restore_leftovers(const std::filesystem::path &destination,
                              const std::set<std::filesystem::path> &folders) noexcept;

}  // namespace kestrin::backup_center::detail
