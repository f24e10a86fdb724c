/*
 * Copies a regular file's bytes, mode bits and times to a path, between two open descriptors, or
 * into an AtomicFile's temporary file. The path form opens both ends and hands them to the
 * descriptor form, which tries the in-kernel copy first and falls back to a block loop. Content
 * comes first, then mode, then times, then the sync where the target asks for one.
 */
#include "backup_center/file_copy.h"

#include "core/atomic_file.h"
#include "core/file_calls.h"
#include "core/local_folder.h"

#include "backup_center/file_digest.h"
#include "backup_center/file_errors.h"
#include "backup_center/file_io.h"

#include <cerrno>
#include <fcntl.h>
#include <memory>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin::backup_center::detail {

namespace {

// Errors that only a write can cause name the target; the rest the source.
bool is_write_error(int err) {
    return err == ENOSPC || err == EDQUOT || err == EFBIG || err == EROFS;
}

void copy_by_blocks(int in, int out, const fs::path &from, const fs::path &to) {
    std::unique_ptr<char[]> block(new char[DIGEST_BLOCK]);
    for (;;) {
        const ssize_t n = kestrin::read_some(in, block.get(), DIGEST_BLOCK);
        if (n < 0)
            throw_file_error(errno, from);
        if (n == 0)
            return;
        if (kestrin::write_whole(out, block.get(), static_cast<std::size_t>(n)) != 0)
            throw_file_error(errno, to);
    }
}

// The kernel copies without passing the bytes through this process (and may
// share extents where the file system can); file systems that refuse get the
// plain read and write loop.
void copy_content(int in, int out, const fs::path &from, const fs::path &to) {
    bool copied_any = false;
    for (;;) {
        // One call asks for at most 1 GiB, so a 2.5 GiB file takes at least three calls, and then
        // one that returns 0 at the end of the source.
        ssize_t n = kestrin::copy_range(in, out, 1 << 30);
        if (n > 0) {
            copied_any = true;
            continue;
        }
        if (n == 0)
            return;
        int err = errno;
        // The fallback is open only while nothing has been copied, so that the block loop carries
        // the whole content. Once bytes have moved, the same codes are reported as failures.
        if (!copied_any && (err == EXDEV || err == ENOSYS || err == EOPNOTSUPP || err == EINVAL ||
                            err == EPERM || err == ETXTBSY)) {
            copy_by_blocks(in, out, from, to);
            return;
        }
        throw_file_error(err, is_write_error(err) ? to : from);
    }
}

struct stat status_of(int fd, const fs::path &path) {
    struct stat st {};
    if (::fstat(fd, &st) != 0)
        throw_file_error(errno, path);
    return st;
}

}  // namespace

int target_flags(CopyTarget target) {
    // O_EXCL makes the open fail with EEXIST when the name is taken, while O_TRUNC empties a file
    // already there.
    return O_WRONLY | O_CREAT | O_CLOEXEC | O_NOFOLLOW |
           (target == CopyTarget::NewAndSynced ? O_EXCL : O_TRUNC);
}

void copy_file_with_metadata(const fs::path &from, const fs::path &to, CopyTarget target) {
    FileHandle in = open_regular_file(from);
    // Mode 0600 keeps a newly created copy private to its owner until copy_open_file gives it the
    // source's mode.
    FileHandle out(::open(to.c_str(), target_flags(target), 0600));
    if (out.get() < 0)
        throw_file_error(errno, to);
    copy_open_file(std::move(in), from, std::move(out), to, target);
}

FileHandle open_copy_target(const kestrin::LocalFolder &folder, const fs::path &relative, CopyTarget target) {
    return FileHandle(
        folder.open_file_beneath(relative, target_flags(target), 0600, kestrin::LinkUse::writing));
}

void copy_open_file(FileHandle in, const fs::path &from, FileHandle out, const fs::path &to,
                    CopyTarget target) {
    // Taken before the first read, because reading can move the access time that is to be copied.
    const struct stat st = status_of(in.get(), from);
    copy_content(in.get(), out.get(), from, to);
    // The mask drops the file type and keeps the permission, set-ID and sticky bits: 0100644
    // becomes 0644. Unlike the mode given to open, this one is not cut by the umask.
    if (::fchmod(out.get(), st.st_mode & 07777) != 0)
        throw_file_error(errno, to);
    // Times last: writing the content would move the modification time again.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(out.get(), times) != 0)
        throw_file_error(errno, to);
    if (target == CopyTarget::NewAndSynced && ::fdatasync(out.get()) != 0)
        throw_file_error(errno, to);
    // Closed by hand because the destructor ignores a failed close.
    out.close(to);
    in.close(from);
}

void copy_file_into(const fs::path &from, kestrin::AtomicFile &file) {
    FileHandle in = open_regular_file(from);
    const struct stat st = status_of(in.get(), from);
    std::unique_ptr<char[]> block(new char[DIGEST_BLOCK]);
    for (;;) {
        const ssize_t n = kestrin::read_some(in.get(), block.get(), DIGEST_BLOCK);
        if (n < 0)
            throw_file_error(errno, from);
        if (n == 0)
            break;
        file.write(block.get(), static_cast<std::size_t>(n));
    }
    const fs::path &temp = file.temp_path();
    if (::fchmod(file.fd(), st.st_mode & 07777) != 0)
        throw_file_error(errno, temp);
    // Set after the last write and left for the caller to keep: a further write to the file would
    // move its modification time.
    const timespec times[2] = {st.st_atim, st.st_mtim};
    if (::futimens(file.fd(), times) != 0)
        throw_file_error(errno, temp);
    in.close(from);
}

}  // namespace kestrin::backup_center::detail
