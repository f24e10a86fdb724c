#pragma once
#include "backup_center/file_io.h"

#include <cstdint>
#include <filesystem>
#include <string>

namespace kestrin::backup_center::detail {

// Every digest is read in blocks of this size, so memory stays flat in file size.
inline constexpr std::size_t DIGEST_BLOCK = 1048576;

struct FileDigest {
    std::uint64_t size = 0;  // the bytes actually read
    std::string sha256;      // 64 lower-case hexadecimal digits
};

FileDigest digest_file(const std::filesystem::path &path, AccessTime access = AccessTime::Update);
// The digest of a file already open; `path` names it in messages.
FileDigest digest_open_file(FileHandle file, const std::filesystem::path &path);

}  // namespace kestrin::backup_center::detail
