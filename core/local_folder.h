#pragma once
// A folder held open by its descriptor, for work beneath a folder the user
// chose. Each folder below is opened from its parent's descriptor and never
// through a symbolic link, and files are made, opened and renamed relative
// to the folder's descriptor, so a folder swapped for a link while a walk
// runs sends nothing, and reads nothing, through that link.
#include <filesystem>
#include <optional>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <sys/types.h>
#include <vector>

namespace kestrin {

// What the work beneath the folder does there: it names the sentence a link
// found in the way is reported with.
enum class LinkUse {
    writing,  // "{path} is a symbolic link; nothing was written through it."
    reading,  // "{path} became a symbolic link; nothing was read through it."
};

// A name beneath the chosen folder that is, or became, a symbolic link.
class LinkInTheWay : public std::runtime_error {
public:
    LinkInTheWay(const std::filesystem::path &path, LinkUse use);
    const std::filesystem::path &path() const { return path_; }

private:
    std::filesystem::path path_;
};

class LocalFolder {
public:
    // The folder the user chose, as chosen: a link naming it is followed.
    // Throws FileError.
    static LocalFolder open(const std::filesystem::path &path);
    // The same, made first with any missing folders above it; something
    // other than a folder there fails with ENOTDIR.
    static LocalFolder make(const std::filesystem::path &path);

    LocalFolder(LocalFolder &&other) noexcept;
    LocalFolder &operator=(LocalFolder &&other) noexcept;
    LocalFolder(const LocalFolder &) = delete;
    LocalFolder &operator=(const LocalFolder &) = delete;
    ~LocalFolder();

    // The folder `name` directly inside; a link there fails with LinkInTheWay,
    // anything else that is no folder with the system's reason.
    LocalFolder child(const std::string &name, LinkUse use) const;
    // The same, made first when nothing is there.
    LocalFolder make_child(const std::string &name) const;
    // A folder some components below (a relative path without "." or ".."),
    // none of them a link; `make_beneath` makes the missing ones.
    LocalFolder beneath(const std::filesystem::path &relative, LinkUse use) const;
    LocalFolder make_beneath(const std::filesystem::path &relative) const;

    // Opens the file `name` directly inside with `flags` (O_NOFOLLOW and
    // O_CLOEXEC added) and returns its descriptor, the caller's to close.
    int open_file(const std::string &name, int flags, mode_t mode, LinkUse use) const;
    // The same for a file some components below.
    int open_file_beneath(const std::filesystem::path &relative, int flags, mode_t mode, LinkUse use) const;

    enum class Kind { folder, file, link, other };
    struct Entry {
        std::string name;
        Kind kind;  // of the entry itself, links not followed
    };
    // The entries in the system's order, "." and ".." left out.
    std::vector<Entry> list() const;
    // The entry itself (links not followed); nothing when it is missing.
    std::optional<struct stat> status_of(const std::string &name) const;

    int fd() const { return fd_; }
    // For messages: the path the folder was reached by.
    const std::filesystem::path &path() const { return path_; }

private:
    LocalFolder(int fd, std::filesystem::path path) : fd_(fd), path_(std::move(path)) {}
    LocalFolder open_below(const std::filesystem::path &relative, LinkUse use, bool make_missing) const;

    int fd_ = -1;
    std::filesystem::path path_;
};

namespace detail {
// The component by component open that stands in where the kernel has no
// openat2; exposed so that its own tests reach it.
int open_by_components(const LocalFolder &from, const std::filesystem::path &relative, int flags, mode_t mode,
                       LinkUse use);
}  // namespace detail

}  // namespace kestrin
