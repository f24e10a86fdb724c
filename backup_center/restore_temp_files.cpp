#include "backup_center/restore_temp_files.h"

#include "backup_center/backup_ids.h"
#include "backup_center/file_errors.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>
#include <optional>
#include <vector>

namespace fs = std::filesystem;

namespace kestrin::backup_center::detail {

namespace {

bool same_file(const struct stat &a, const struct stat &b) {
    return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

// Whether `name` in `folder` is still the file open as `fd`.
bool still_named(int folder, const char *name, int fd) {
    struct stat held {
    }, named{};
    return ::fstat(fd, &held) == 0 && ::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
           same_file(held, named);
}

void remove_if_abandoned(int folder, const char *name) {
    struct stat named {};
    if (::fstatat(folder, name, &named, AT_SYMLINK_NOFOLLOW) != 0 || !S_ISREG(named.st_mode))
        return;
    FileHandle file(::openat(folder, name, O_RDONLY | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY | O_CLOEXEC));
    if (file.get() < 0)
        return;
    // A restore under way holds its file locked. The name is tested again
    // once the lock is ours, since the file may have been renamed into
    // place and another one made under that name meanwhile.
    if (::flock(file.get(), LOCK_EX | LOCK_NB) != 0 || !still_named(folder, name, file.get()))
        return;
    ::unlinkat(folder, name, 0);
}

}  // namespace

bool is_restore_temp_name(std::string_view name) {
    if (name.size() != RESTORE_TEMP_PREFIX.size() + RESTORE_TEMP_RANDOM ||
        !name.starts_with(RESTORE_TEMP_PREFIX))
        return false;
    name.remove_prefix(RESTORE_TEMP_PREFIX.size());
    return name.find_first_not_of(RANDOM_NAME_ALPHABET) == std::string_view::npos;
}

std::unique_ptr<kestrin::AtomicFile> staged_restore_file(const kestrin::LocalFolder &folder, std::string name,
                                                         kestrin::AtomicFile::Mode mode) {
    constexpr int attempts = 100;
    for (int i = 0; i < attempts; ++i) {
        auto staged = std::make_unique<kestrin::AtomicFile>(
            folder, name,
            kestrin::AtomicFile::Options{.temp = kestrin::AtomicFile::TempName::unique([] {
                                             return std::string(RESTORE_TEMP_PREFIX) +
                                                    random_name_characters(RESTORE_TEMP_RANDOM);
                                         }),
                                         .mode = mode});
        // Another restore's clean-up may take the new file between its
        // creation and the lock: then it is not ours, and another name is
        // tried. Where the file system has no locks, it goes unlocked.
        const bool locked = ::flock(staged->fd(), LOCK_EX | LOCK_NB) == 0;
        if ((locked || errno != EWOULDBLOCK) &&
            still_named(folder.fd(), staged->temp_path().filename().c_str(), staged->fd()))
            return staged;
    }
    throw_file_error(EEXIST, folder.path() / name);
}

namespace {

// The destination itself, never through a link: a destination that is a
// link is not entered at all.
std::optional<kestrin::LocalFolder> open_destination(const fs::path &destination) {
    const fs::path name = destination.filename();
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return kestrin::LocalFolder::open(destination.parent_path())
        .child(name.string(), kestrin::LinkUse::reading);
}

}  // namespace

void remove_restore_leftovers(const fs::path &destination, const std::set<fs::path> &folders) noexcept {
    std::optional<kestrin::LocalFolder> root;
    try {
        root = open_destination(destination);
    } catch (...) {
        return;
    }
    if (!root)
        return;
    for (const fs::path &relative : folders) {
        try {
            const fs::path below = relative.lexically_normal();
            std::optional<kestrin::LocalFolder> opened;
            if (!below.empty() && below != ".")
                opened = root->beneath(below, kestrin::LinkUse::reading);
            const kestrin::LocalFolder &folder = opened ? *opened : *root;
            for (const kestrin::LocalFolder::Entry &entry : folder.list())
                if (entry.kind == kestrin::LocalFolder::Kind::file && is_restore_temp_name(entry.name))
                    remove_if_abandoned(folder.fd(), entry.name.c_str());
        } catch (...) {
            // A folder gone or become a link since is passed over; the
            // restore goes on without its clean-up.
        }
    }
}

}  // namespace kestrin::backup_center::detail
