/*
 * Wraps POSIX open, read, write, sync and rename steps so that a failure becomes an exception
 * naming the path. Descriptors live in a FileHandle: its close reports errors, while its
 * destructor releases the descriptor silently when an exception unwinds. Both openers for reading
 * pass their descriptor through the same regular-file test before handing it out.
 */
#include "backup_center/file_io.h"

#include "backup_center/file_errors.h"
#include "core/file_calls.h"
#include "core/local_folder.h"

#include <cerrno>
#include <cstdio>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin::backup_center::detail {

FileHandle::~FileHandle() {
    if (fd_ >= 0)
        ::close(fd_);
}

void FileHandle::close(const fs::path &path) {
    // The handle gives up the descriptor before closing it, so that after a throw the destructor
    // cannot close the same number again, which might by then belong to another file.
    int fd = fd_;
    fd_ = -1;
    if (fd >= 0 && kestrin::close_file(fd) != 0)
        throw_file_error(errno, path);
}

namespace {

// O_NONBLOCK keeps open() from waiting for a pipe's writer; it changes
// nothing for regular files.
constexpr int READ_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

// Examines the opened file rather than the path, so replacing the path in between cannot change
// the answer. The handle is taken by value, so a refusal also closes it.
FileHandle require_regular(FileHandle file, const fs::path &path) {
    struct stat st {};
    if (::fstat(file.get(), &st) != 0)
        throw_file_error(errno, path);
    if (!S_ISREG(st.st_mode))
        throw std::runtime_error("Not a regular file: '" + path.string() + "'");
    return file;
}

}  // namespace

FileHandle open_regular_file(const fs::path &path, AccessTime access) {
    // Here -1 means either not tried or refused; the plain open below serves both cases, and its
    // errno is the one reported.
    FileHandle file(access == AccessTime::Keep ? ::open(path.c_str(), READ_FLAGS | O_NOATIME) : -1);
    // O_NOATIME is refused (EPERM) for files of other owners.
    if (file.get() < 0)
        file = FileHandle(::open(path.c_str(), READ_FLAGS));
    if (file.get() < 0)
        throw_file_error(errno, path);
    return require_regular(std::move(file), path);
}

FileHandle open_regular_file(const kestrin::LocalFolder &folder, const fs::path &relative,
                             AccessTime access) {
    // Joined for messages only; the open itself starts from the folder's descriptor.
    const fs::path path = folder.path() / relative;
    if (access == AccessTime::Keep) {
        try {
            return require_regular(FileHandle(folder.open_file_beneath(relative, READ_FLAGS | O_NOATIME, 0,
                                                                       kestrin::LinkUse::reading)),
                                   path);
        } catch (const FileError &e) {
            // Only EPERM is worth a second attempt without O_NOATIME.
            if (e.code() != EPERM)
                throw;
        }
    }
    return require_regular(
        FileHandle(folder.open_file_beneath(relative, READ_FLAGS, 0, kestrin::LinkUse::reading)), path);
}

std::string read_file_text(const fs::path &path) {
    FileHandle file = open_regular_file(path);
    std::string text;
    char block[65536];
    for (;;) {
        const ssize_t n = kestrin::read_some(file.get(), block, sizeof block);
        if (n < 0)
            throw_file_error(errno, path);
        if (n == 0)
            break;
        text.append(block, static_cast<std::size_t>(n));
    }
    file.close(path);
    return text;
}

std::optional<std::string> try_read_file_text(const fs::path &path) {
    try {
        return read_file_text(path);
    } catch (const std::exception &) {
        // A missing file, a read error and a refused pipe all end here, so the caller cannot tell
        // them apart.
        return std::nullopt;
    }
}

void write_new_file(const fs::path &path, std::string_view content) {
    FileHandle file(::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644));
    if (file.get() < 0)
        throw_file_error(errno, path);
    if (kestrin::write_whole(file.get(), content.data(), content.size()) != 0)
        throw_file_error(errno, path);
    // This covers the file itself; its name in the parent folder needs sync_folder on that folder.
    if (::fsync(file.get()) != 0)
        throw_file_error(errno, path);
    file.close(path);
}

void make_new_folder(const fs::path &path) {
    if (::mkdir(path.c_str(), 0777) != 0)
        throw_file_error(errno, path);
}

void sync_folder(const fs::path &path) {
    FileHandle folder(::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (folder.get() < 0 || ::fsync(folder.get()) != 0)
        throw_file_error(errno, path);
    folder.close(path);
}

void rename_path(const fs::path &from, const fs::path &to) {
    // An existing file at `to` is replaced in one step. A failure names `to`, whichever end caused
    // it.
    if (std::rename(from.c_str(), to.c_str()) != 0)
        throw_file_error(errno, to);
}

}  // namespace kestrin::backup_center::detail
