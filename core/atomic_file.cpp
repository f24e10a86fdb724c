/*
 * Writes new content to a temporary file and renames it over the target on commit. The constructor
 * opens a descriptor for the target's folder, and creating, renaming and removing the temporary
 * file then go by name relative to that descriptor. Three members carry the state: fd_ is -1 once
 * the file is closed, an empty temp_name_ leaves nothing to remove, and committed_ keeps the
 * destructor from discarding. Writing must come before commit(), keep() or discard(), since each
 * of them closes the file.
 */
#include "core/atomic_file.h"

#include "core/file_calls.h"
#include "core/local_folder.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <random>
#include <stdexcept>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin {

std::string file_error_text(int err, const fs::path &path) {
    return std::string(std::strerror(err)) + ": '" + path.string() + "'";
}

FileError::FileError(int err, const fs::path &path)
    : std::runtime_error(file_error_text(err, path)), code_(err) {}

namespace {

unsigned read_umask() {
    // /proc tells without changing it; umask() itself can only be read by
    // setting it, which races with other threads creating files.
    std::ifstream status("/proc/self/status");
    // "Umask:" is 6 characters long; strtoul skips the blank after it and reads octal, so "Umask:
    // 0022" gives 022. The code below the loop runs when the file cannot be opened or has no such
    // line.
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

// A bare name such as "a.json" has an empty parent path, which open() would reject, so the current
// folder stands in.
fs::path folder_of(const fs::path &target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

std::string random_characters(std::size_t count) {
    static constexpr char letters[] = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789";
    thread_local std::mt19937_64 generator{std::random_device{}()};
    // The array holds 62 characters and a closing NUL, so sizeof is 63; the distribution includes
    // its upper bound, which makes 61 the last valid index.
    std::uniform_int_distribution<std::size_t> pick(0, sizeof letters - 2);
    std::string out;
    for (std::size_t i = 0; i < count; ++i)
        out += letters[pick(generator)];
    return out;
}

}  // namespace

unsigned new_file_mode() {
    // Read once per process, so a later change of the umask goes unnoticed. With a umask of 022
    // the result is 0644.
    static const unsigned mode = 0666u & ~read_umask();
    return mode;
}

AtomicFile::AtomicFile(fs::path target, Options options)
    : target_(std::move(target)), target_name_(target_.filename().native()), options_(std::move(options)) {
    folder_fd_ = ::open(folder_of(target_).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (folder_fd_ < 0)
        fail(errno);
    create_temp(options_.temp);
}

AtomicFile::AtomicFile(const LocalFolder &folder, std::string name, Options options)
    : target_(folder.path() / name), target_name_(std::move(name)), options_(std::move(options)) {
    // A duplicate gives this object a descriptor of its own, which the destructor can close
    // without closing the one `folder` holds.
    folder_fd_ = ::fcntl(folder.fd(), F_DUPFD_CLOEXEC, 0);
    if (folder_fd_ < 0)
        fail(errno);
    create_temp(options_.temp);
}

void AtomicFile::fail(int err) const {
    if (options_.failures == FailuresName::target)
        throw FileError(err, target_);
    // A random name is not known until it is made; the target's name
    // stands for it.
    throw FileError(err, temp_.empty() ? folder_of(target_) / (target_.filename().string() + ".tmp") : temp_);
}

void AtomicFile::create_temp(const TempName &name) {
    const fs::path folder = folder_of(target_);
    // Exclusive creation never follows a link at the name, nor clobbers.
    auto try_name = [&](std::string candidate) {
        fd_ = ::openat(folder_fd_, candidate.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW,
                       0600);
        // A taken name is an ordinary outcome, reported as false so that the loops below try
        // another. Other errors would recur with a different name and end the attempt at once.
        if (fd_ < 0 && errno != EEXIST)
            fail(errno);
        if (fd_ >= 0) {
            // Set after success, so that a failed attempt leaves temp_ empty and fail() falls back
            // to the target's name plus ".tmp".
            temp_name_ = std::move(candidate);
            temp_ = folder / temp_name_;
        }
        return fd_ >= 0;
    };
    switch (name.kind_) {
        case TempName::Kind::beside_target:
        case TempName::Kind::prefix: {
            const std::string prefix = name.kind_ == TempName::Kind::prefix
                                           ? name.name_
                                           : "." + target_.filename().string() + ".tmp-";
            for (int attempt = 0; attempt < 100; ++attempt)
                if (try_name(prefix + random_characters(6)))
                    return;
            fail(EEXIST);
        }
        case TempName::Kind::caller_names:
            for (int attempt = 0; attempt < 100; ++attempt)
                if (try_name(name.next_name_()))
                    return;
            fail(EEXIST);
        case TempName::Kind::fixed:
            // The names are set before the open here, so a failure reports this exact path.
            // O_NOFOLLOW makes the open fail if the name is a symbolic link, instead of truncating
            // what it points to.
            temp_name_ = name.name_;
            temp_ = folder / temp_name_;
            fd_ = ::openat(folder_fd_, temp_name_.c_str(),
                           O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd_ < 0)
                fail(errno);
            return;
        case TempName::Kind::resumed:
            temp_name_ = name.name_;
            temp_ = folder / temp_name_;
            // Without O_CREAT a missing file is an error, and O_APPEND puts each write after the
            // bytes already there.
            fd_ = ::openat(folder_fd_, temp_name_.c_str(), O_WRONLY | O_APPEND | O_CLOEXEC | O_NOFOLLOW);
            if (fd_ < 0) {
                temp_name_.clear();  // not ours to remove
                fail(errno);
            }
            return;
    }
}

AtomicFile::~AtomicFile() {
    if (!committed_)
        discard();
    if (folder_fd_ >= 0)
        close_file(folder_fd_);
}

void AtomicFile::write(const void *data, std::size_t size) {
    if (fd_ < 0)
        throw std::logic_error("write after close");
    if (write_whole(fd_, data, size) != 0)
        fail(errno);
}

int AtomicFile::open_temp_for_reading() const {
    // Without touching the access time a writer may have given the file.
    int fd = ::openat(folder_fd_, temp_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOATIME);
    // Linux refuses O_NOATIME with EPERM to a caller who neither owns the file nor has the
    // privilege, so the open is repeated without it.
    if (fd < 0 && errno == EPERM)
        fd = ::openat(folder_fd_, temp_name_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
    if (fd < 0)
        throw FileError(errno, temp_);
    return fd;
}

unsigned AtomicFile::final_mode() const {
    // A replaced file keeps who may read it; only the special bits stay
    // behind, which no downloaded content should inherit.
    struct stat st {};
    // A link at the target is not followed and counts as no regular file, so the new-file mode
    // applies, as it does when the lookup fails. A target of 04755 gives 0755.
    if (::fstatat(folder_fd_, target_name_.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0 && S_ISREG(st.st_mode))
        return st.st_mode & 0777;
    return new_file_mode();
}

void AtomicFile::commit() {
    if (fd_ < 0)
        throw std::logic_error("commit after close");
    // The mode is set while the descriptor is open and ahead of the sync, so that fsync covers it
    // too.
    if (options_.mode == Mode::kept_or_new && ::fchmod(fd_, static_cast<mode_t>(final_mode())) != 0)
        fail(errno);
    if (options_.sync == Sync::before_rename && ::fsync(fd_) != 0)
        fail(errno);
    int fd = fd_;
    // Cleared before closing, so that if the close fails, discard() in the destructor does not
    // close the same number again, which may by then belong to another file.
    fd_ = -1;
    if (close_file(fd) != 0)
        fail(errno);
    // If this throws, committed_ is still false and the destructor removes the temporary file.
    put_in_place();
    committed_ = true;
}

void AtomicFile::put_in_place() {
    // Both names are in one folder, so the rename replaces the target in a single step. A failure
    // names the target whatever options_.failures says.
    if (::renameat(folder_fd_, temp_name_.c_str(), folder_fd_, target_name_.c_str()) != 0)
        throw FileError(errno, target_);
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) {
        close_file(fd_);
        fd_ = -1;
    }
    if (!temp_name_.empty() && !committed_ && folder_fd_ >= 0)
        ::unlinkat(folder_fd_, temp_name_.c_str(), 0);
    // With the name gone, a second call or the destructor has nothing left to unlink.
    temp_name_.clear();
}

void AtomicFile::keep() noexcept {
    if (fd_ >= 0) {
        close_file(fd_);
        fd_ = -1;
    }
    // Forgetting the name is what makes the destructor leave the file alone; temp_ still holds its
    // path.
    temp_name_.clear();
}

void write_file_atomically(const fs::path &target, std::string_view content, AtomicFile::Options options) {
    // An exception from write() or commit() destroys `file`, which removes the temporary file and
    // leaves the old target as it was.
    AtomicFile file(target, std::move(options));
    file.write(content);
    file.commit();
}

}  // namespace kestrin
