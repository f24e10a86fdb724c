/*
 * Opens folders and files beneath a held descriptor, so that a symbolic link met on the way stops
 * the open. open_file_beneath, and open_below for several components when nothing is to be made,
 * first ask openat2 for the whole path; if that gives nothing, a walk opens each name from its
 * parent's descriptor. The walks check names through components_of and hand a refused open to
 * fail_open, which throws LinkInTheWay or FileError. Each LocalFolder owns one descriptor, and
 * moving it passes that on.
 */
#include "core/local_folder.h"

#include "core/atomic_file.h"
#include "core/file_calls.h"

#include <atomic>
#include <cerrno>
#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <sys/syscall.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

std::string link_text(const fs::path &path, LinkUse use) {
    return path.string() + (use == LinkUse::writing
                                ? " is a symbolic link; nothing was written through it."
                                : " became a symbolic link; nothing was read through it.");
}

constexpr int FOLDER_FLAGS = O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC;

// After an open refused with `err`: the link that was in the way, or the
// system's reason. O_NOFOLLOW answers ELOOP for a link, and ENOTDIR when
// O_DIRECTORY is asked too.
[[noreturn]] void fail_open(int dirfd, const std::string &name, int err, const fs::path &path, LinkUse use) {
    // ENOTDIR also comes from a plain file where a folder was wanted, so the entry is looked at
    // again before a link is blamed. The error arrives as an argument because fstatat may
    // overwrite errno.
    struct stat st {};
    if ((err == ELOOP || err == ENOTDIR) && ::fstatat(dirfd, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 &&
        S_ISLNK(st.st_mode))
        throw LinkInTheWay(path, use);
    throw FileError(err, path);
}

std::vector<std::string> components_of(const fs::path &relative, const fs::path &base) {
    std::vector<std::string> names;
    // The path "a/b" gives "a" and "b"; "a/" ends in an empty component and is refused with
    // EINVAL, as is "a/../b".
    for (const fs::path &part : relative) {
        const std::string name = part.native();
        if (name.empty() || name == "." || name == "..")
            throw FileError(EINVAL, base / relative);
        names.push_back(name);
    }
    if (names.empty())
        throw FileError(EINVAL, base / relative);
    return names;
}

// One entry's name, never a path.
const std::string &one_name(const std::string &name, const fs::path &base) {
    // An empty name, "." and ".." pass here and are refused by components_of, which the callers
    // reach next.
    if (name.find('/') != std::string::npos)
        throw FileError(EINVAL, base / name);
    return name;
}

// A descriptor closed unless handed on.
struct HeldFd {
    int fd = -1;
    ~HeldFd() {
        if (fd >= 0)
            close_file(fd);
    }
    HeldFd() = default;
    HeldFd(const HeldFd &) = delete;
    HeldFd &operator=(const HeldFd &) = delete;
    // Closes the old descriptor, so the next folder must already have been opened from it, and a
    // copy of the old number must not be used afterwards.
    void reset(int next) {
        if (fd >= 0)
            close_file(fd);
        fd = next;
    }
    int release() { return std::exchange(fd, -1); }
};

// openat2 where the kernel has it: one call for every component, none of
// them a link and none leading out. Nothing when it cannot answer, or
// refused: the component walk then gives the same result and names the
// component that failed.
std::optional<int> open_beneath_at_once(int dirfd, const fs::path &relative, int flags, mode_t mode) {
    // Once a call has answered ENOSYS, the whole process stops trying. Relaxed order is enough:
    // the flag guards no other data, and a late reader merely repeats a failing call.
    static std::atomic<bool> missing{false};
    if (missing.load(std::memory_order_relaxed))
        return std::nullopt;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(flags | O_CLOEXEC);
    // openat2 refuses with EINVAL a mode given without file creation, where openat would ignore
    // it.
    how.mode = (flags & (O_CREAT | O_TMPFILE)) ? mode : 0;
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS;
    long fd;
    do
        fd = ::syscall(SYS_openat2, dirfd, relative.c_str(), &how, sizeof how);
    while (fd < 0 && errno == EINTR);
    if (fd >= 0)
        return static_cast<int>(fd);
    if (errno == ENOSYS)
        missing.store(true, std::memory_order_relaxed);
    return std::nullopt;
}

}  // namespace

LinkInTheWay::LinkInTheWay(const fs::path &path, LinkUse use)
    : std::runtime_error(link_text(path, use)), path_(path) {}

namespace detail {

// For "a/b/c" the loop opens "a" and then "b" as folders, and "c" is opened from b's descriptor
// with the caller's flags. A single name skips the loop. The folders in between are closed by
// held, on return and on a throw alike.
int open_by_components(const LocalFolder &from, const fs::path &relative, int flags, mode_t mode,
                       LinkUse use) {
    const std::vector<std::string> names = components_of(relative, from.path());
    fs::path path = from.path();
    HeldFd held;
    int at = from.fd();
    for (std::size_t i = 0; i + 1 < names.size(); ++i) {
        path /= names[i];
        int fd = ::openat(at, names[i].c_str(), FOLDER_FLAGS);
        if (fd < 0)
            fail_open(at, names[i], errno, path, use);
        held.reset(fd);
        at = held.fd;
    }
    path /= names.back();
    int fd = ::openat(at, names.back().c_str(), flags | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0)
        fail_open(at, names.back(), errno, path, use);
    return fd;
}

}  // namespace detail

LocalFolder LocalFolder::open(const fs::path &path) {
    int fd = ::open(path.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        throw FileError(errno, path);
    return LocalFolder(fd, path);
}

LocalFolder LocalFolder::make(const fs::path &path) {
    std::error_code ec;
    fs::create_directories(path, ec);
    if (ec)
        throw FileError(ec.value(), path);
    return open(path);
}

LocalFolder::LocalFolder(LocalFolder &&other) noexcept
    : fd_(std::exchange(other.fd_, -1)), path_(std::move(other.path_)) {}

// The swap leaves this folder's former descriptor in other, which closes it when destroyed.
LocalFolder &LocalFolder::operator=(LocalFolder &&other) noexcept {
    std::swap(fd_, other.fd_);
    std::swap(path_, other.path_);
    return *this;
}

LocalFolder::~LocalFolder() {
    if (fd_ >= 0)
        close_file(fd_);
}

LocalFolder LocalFolder::open_below(const fs::path &relative, LinkUse use, bool make_missing) const {
    const std::vector<std::string> names = components_of(relative, path_);
    // openat2 cannot make missing folders, and for a single name it would save nothing over one
    // openat.
    if (!make_missing && names.size() > 1)
        if (std::optional<int> fd = open_beneath_at_once(fd_, relative, FOLDER_FLAGS, 0))
            return LocalFolder(*fd, path_ / relative);
    fs::path path = path_;
    HeldFd held;
    int at = fd_;
    for (const std::string &name : names) {
        path /= name;
        // EEXIST is no failure yet: the open below decides, taking a folder that was there or was
        // made meanwhile, and refusing a link or a file. Folders already made stay when a later
        // component fails.
        if (make_missing && ::mkdirat(at, name.c_str(), 0777) != 0 && errno != EEXIST)
            throw FileError(errno, path);
        int fd = ::openat(at, name.c_str(), FOLDER_FLAGS);
        if (fd < 0)
            fail_open(at, name, errno, path, use);
        held.reset(fd);
        at = held.fd;
    }
    // Released so that held does not close the descriptor the new LocalFolder owns.
    return LocalFolder(held.release(), path);
}

LocalFolder LocalFolder::child(const std::string &name, LinkUse use) const {
    return open_below(one_name(name, path_), use, false);
}

LocalFolder LocalFolder::make_child(const std::string &name) const {
    return open_below(one_name(name, path_), LinkUse::writing, true);
}

LocalFolder LocalFolder::beneath(const fs::path &relative, LinkUse use) const {
    return open_below(relative, use, false);
}

LocalFolder LocalFolder::make_beneath(const fs::path &relative) const {
    return open_below(relative, LinkUse::writing, true);
}

int LocalFolder::open_file(const std::string &name, int flags, mode_t mode, LinkUse use) const {
    return detail::open_by_components(*this, one_name(name, path_), flags, mode, use);
}

int LocalFolder::open_file_beneath(const fs::path &relative, int flags, mode_t mode, LinkUse use) const {
    if (std::optional<int> fd = open_beneath_at_once(fd_, relative, flags, mode))
        return *fd;
    return detail::open_by_components(*this, relative, flags, mode, use);
}

std::vector<LocalFolder::Entry> LocalFolder::list() const {
    // A descriptor of its own for the listing; its offset is shared with
    // ours, so the listing starts again from the beginning.
    int fd = ::fcntl(fd_, F_DUPFD_CLOEXEC, 0);
    if (fd < 0)
        throw FileError(errno, path_);
    // fdopendir takes the descriptor over and closedir closes it, so passing fd_ itself would
    // leave this folder without one.
    DIR *dir = ::fdopendir(fd);
    if (!dir) {
        int err = errno;
        close_file(fd);
        throw FileError(err, path_);
    }
    ::rewinddir(dir);
    std::vector<Entry> entries;
    int err = 0;
    for (;;) {
        // readdir returns null both at the end and on failure; only errno, cleared before each
        // call, tells them apart.
        errno = 0;
        const dirent *e = ::readdir(dir);
        if (!e) {
            err = errno;
            break;
        }
        const std::string name = e->d_name;
        if (name == "." || name == "..")
            continue;
        unsigned char type = e->d_type;
        // Some file systems leave the type unknown, so it is asked for separately; a socket or
        // pipe then becomes 0 and ends up as Kind::other.
        if (type == DT_UNKNOWN) {
            struct stat st {};
            if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0)
                continue;  // gone since it was listed
            type = S_ISDIR(st.st_mode)   ? DT_DIR
                   : S_ISREG(st.st_mode) ? DT_REG
                   : S_ISLNK(st.st_mode) ? DT_LNK
                                         : 0;
        }
        const Kind kind = type == DT_DIR   ? Kind::folder
                          : type == DT_REG ? Kind::file
                          : type == DT_LNK ? Kind::link
                                           : Kind::other;
        entries.push_back({name, kind});
    }
    ::closedir(dir);
    if (err != 0)
        throw FileError(err, path_);
    return entries;
}

std::optional<struct stat> LocalFolder::status_of(const std::string &name) const {
    struct stat st {};
    if (::fstatat(fd_, name.c_str(), &st, AT_SYMLINK_NOFOLLOW) != 0) {
        // Only ENOENT counts as missing; another error, such as EACCES, must not be taken for
        // absence.
        if (errno == ENOENT)
            return std::nullopt;
        throw FileError(errno, path_ / name);
    }
    return st;
}

}  // namespace kestrin
