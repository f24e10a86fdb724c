/*
 * Computes a file's SHA-256 and byte count in one pass; the path forms open the file and pass it
 * to the descriptor form, and the public sha256 adds the plain error text.
 */
#include "backup_center/file_digest.h"

#include "backup_center/backup_center.h"
#include "backup_center/file_errors.h"
#include "backup_center/file_io.h"
#include "core/file_calls.h"
#include "core/sha256.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin::backup_center {
namespace detail {

FileDigest digest_file(const fs::path &path, AccessTime access) {
    return digest_open_file(open_regular_file(path, access), path);
}

// Owns the handle and reads from its current offset, so a whole-file digest needs a descriptor
// still at the start.
FileDigest digest_open_file(FileHandle file, const fs::path &path) {
    ::posix_fadvise(file.get(), 0, 0, POSIX_FADV_SEQUENTIAL);
    kestrin::Sha256 digest;
    std::unique_ptr<unsigned char[]> block(new unsigned char[DIGEST_BLOCK]);
    FileDigest result;
    for (;;) {
        const ssize_t n = kestrin::read_some(file.get(), block.get(), DIGEST_BLOCK);
        if (n < 0)
            throw_file_error(errno, path);
        if (n == 0)
            break;
        digest.update(block.get(), static_cast<std::size_t>(n));
        // Counted from the bytes hashed, so size and digest describe the same read even if the
        // file changes meanwhile.
        result.size += static_cast<std::uint64_t>(n);
    }
    file.close(path);
    result.sha256 = digest.hex_digest();
    return result;
}

}  // namespace detail

std::string sha256(const fs::path &path) {
    return detail::with_plain_errors([&] { return detail::digest_file(path).sha256; });
}

}  // namespace kestrin::backup_center
