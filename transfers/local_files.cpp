/*
 * Reads the source of an upload through a stream buffer and writes a download to a temporary file
 * until it is committed, kept or dropped. Both source constructors pass their descriptor to one
 * routine that records the file's type, size and time; reads then go straight into the caller's
 * block or through a small buffer. A download with a registry lists its temporary path there, and
 * the way it ends decides whether that path is forgotten or stays listed for a retry. The
 * registry's mutex makes closing final, since additions and removals cannot overlap.
 */
#include "transfers/local_files.h"

#include "core/atomic_file.h"
#include "core/file_calls.h"

#include <cerrno>
#include <csignal>
#include <fcntl.h>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin {

// ---- Upload source ---------------------------------------------------------

// O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer forever.
constexpr int SOURCE_FLAGS = O_RDONLY | O_CLOEXEC | O_NONBLOCK;

LocalSourceFile::LocalSourceFile(const fs::path &path, Links links) {
    int fd = ::open(path.c_str(), SOURCE_FLAGS | (links == Links::refuse ? O_NOFOLLOW : 0));
    if (fd < 0)
        throw FileError(errno, path);
    // take() owns the descriptor from here: if it throws, this destructor never runs, so take()
    // must close it itself.
    take(fd, path);
}

LocalSourceFile::LocalSourceFile(const LocalFolder &folder, const std::string &name) {
    take(folder.open_file(name, SOURCE_FLAGS, 0, LinkUse::reading), folder.path() / name);
}

void LocalSourceFile::take(int fd, const fs::path &path) {
    fd_ = fd;
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        // Saved first, because close may overwrite errno.
        int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw FileError(err, path);
    }
    regular_ = S_ISREG(st.st_mode);
    size_ = static_cast<std::uint64_t>(st.st_size);
    // Widened before multiplying, so the product is 64-bit: 2 s and 5 ns give 2000000005.
    modified_ns_ = static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec;
    path_ = path;
    // Only the opening needed O_NONBLOCK. Anything but a regular file keeps the flag.
    if (regular_)
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

void LocalSourceFile::start_at(std::uint64_t offset) {
    if (::lseek(fd_, static_cast<off_t>(offset), SEEK_SET) < 0)
        throw FileError(errno, path_);
    // Drops buffered bytes of the old position, which would otherwise be delivered before those at
    // the offset.
    setg(nullptr, nullptr, nullptr);
}

LocalSourceFile::~LocalSourceFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

// Empties the buffer first, then reads the rest directly: with 100 bytes buffered and 300 wanted,
// 100 are copied and up to 200 read. A read may return less than asked, hence the loop; a short
// result means the end of the file.
std::streamsize LocalSourceFile::xsgetn(char *s, std::streamsize n) {
    // Straight into the caller's block when nothing is buffered.
    std::streamsize got = 0;
    if (gptr() < egptr()) {
        got = std::min<std::streamsize>(n, egptr() - gptr());
        std::copy(gptr(), gptr() + got, s);
        gbump(static_cast<int>(got));
    }
    while (got < n) {
        ssize_t r = read_some(fd_, s + got, static_cast<std::size_t>(n - got));
        if (r < 0) {
            read_error_ = errno;
            // The stream turns this into its bad state, which ends the STOR
            // as a failure instead of as the end of the file.
            throw std::runtime_error("read failed");
        }
        if (r == 0)
            break;
        got += r;
    }
    return got;
}

// Refills for single-character reads and consumes nothing. The buffer is allocated here, so a
// source read only in blocks never has one.
LocalSourceFile::int_type LocalSourceFile::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    buffer_.resize(65536);
    ssize_t r = read_some(fd_, buffer_.data(), buffer_.size());
    if (r < 0) {
        read_error_ = errno;
        throw std::runtime_error("read failed");
    }
    if (r == 0)
        return traits_type::eof();
    // While these bytes are unread file_descriptor() answers -1, as the descriptor's offset is
    // already past them.
    setg(buffer_.data(), buffer_.data(), buffer_.data() + r);
    return traits_type::to_int_type(*gptr());
}

// ---- Download target -------------------------------------------------------

void PartialFiles::add(const fs::path &temp) {
    // One lock covers the test and the insert, so remove_all() cannot run between them and miss
    // the file. The throw stops a download that starts after closing.
    std::lock_guard lock(mutex_);
    if (closed_) {
        std::error_code ec;
        fs::remove(temp, ec);
        throw std::runtime_error("The window was closed.");
    }
    files_.insert(temp);
}

void PartialFiles::forget(const fs::path &temp) {
    std::lock_guard lock(mutex_);
    files_.erase(temp);
}

void PartialFiles::keep(const fs::path &target, KeptPart part) {
    std::lock_guard lock(mutex_);
    if (closed_) {
        std::error_code ec;
        fs::remove(part.temp, ec);
        return;
    }
    // Listed here as well, so remove_all() reaches it; the path is usually present from add(), and
    // the set ignores the repeat.
    files_.insert(part.temp);
    kept_[target] = std::move(part);
}

// The path stays in files_, so closing still removes the file while its taker decides.
std::optional<KeptPart> PartialFiles::take_kept(const fs::path &target) {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(target);
    if (it == kept_.end())
        return std::nullopt;
    KeptPart part = std::move(it->second);
    kept_.erase(it);
    return part;
}

void PartialFiles::discard_kept(const fs::path &target) noexcept {
    std::lock_guard lock(mutex_);
    auto it = kept_.find(target);
    if (it == kept_.end())
        return;
    std::error_code ec;
    fs::remove(it->second.temp, ec);
    files_.erase(it->second.temp);
    // Erased last: the lines above still read the path through this iterator.
    kept_.erase(it);
}

void PartialFiles::discard_kept_part(const KeptPart &part) noexcept {
    std::lock_guard lock(mutex_);
    std::error_code ec;
    fs::remove(part.temp, ec);
    files_.erase(part.temp);
}

void PartialFiles::remove_all() noexcept {
    std::lock_guard lock(mutex_);
    // Set under the same lock as the removal, so a later add() or keep() deletes its file itself.
    closed_ = true;
    kept_.clear();
    for (const auto &f : files_) {
        std::error_code ec;
        fs::remove(f, ec);
    }
    files_.clear();
}

namespace {

void ignore_file_size_signal() {
    // With the default action, a file-size limit would end the whole
    // program mid-download; ignored, the write fails with EFBIG ("File too
    // large") and the download stops with that reason like any write error.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

AtomicFile::Options download_file() {
    // A short fixed pattern: a long target name plus a suffix could pass
    // the name length limit. Exclusive creation means it never clobbers.
    return {.temp = AtomicFile::TempName::unique(".kestrin-part-"),
            .sync = AtomicFile::Sync::none,
            .mode = AtomicFile::Mode::kept_or_new,
            .failures = AtomicFile::FailuresName::target};
}

}  // namespace

PartialDownload::PartialDownload(const LocalFolder &folder, const std::string &name,
                                 std::shared_ptr<PartialFiles> registry)
    : file_(folder, name, download_file()), registry_(std::move(registry)) {
    ignore_file_size_signal();
    if (registry_)
        registry_->add(file_.temp_path());
}

PartialDownload::PartialDownload(const LocalFolder &folder, const std::string &name,
                                 std::shared_ptr<PartialFiles> registry, const KeptPart &part)
    : file_(folder, name,
            [&] {
                AtomicFile::Options options = download_file();
                options.temp = AtomicFile::TempName::resumed(part.temp_name);
                return options;
            }()),
      registry_(std::move(registry)) {
    ignore_file_size_signal();
    struct stat st {};
    if (::fstat(file_.fd(), &st) != 0)
        throw FileError(errno, file_.temp_path());
    // Taken from the file, not from memory: 700 bytes on disk and 300 written make bytes() 1000.
    bytes_ = static_cast<std::uint64_t>(st.st_size);
    if (registry_)
        registry_->add(file_.temp_path());
}

void PartialDownload::keep(const RemoteFileFacts &source) {
    if (!registry_)
        return;  // nobody to resume it: removed as any unfinished file
    const fs::path temp = file_.temp_path();
    const std::string temp_name = file_.temp_name();
    file_.keep();
    // Set before the registry is called, so the destructor leaves the file alone even if that call
    // throws.
    kept_ = true;
    registry_->keep(file_.target(), {temp_name, temp, source});
}

PartialDownload::~PartialDownload() {
    if (committed_ || kept_)
        return;
    // Removed before it is forgotten, so the path is listed for as long as the file may exist.
    file_.discard();
    if (registry_)
        registry_->forget(file_.temp_path());
}

// Needs the open descriptor, so it must come before commit(); a later write would change the time
// again.
void PartialDownload::set_modified(std::int64_t seconds) {
    // Both times: the access time is now, the modification time the remote one.
    const struct timespec times[2] = {{0, UTIME_NOW}, {static_cast<time_t>(seconds), 0}};
    if (::futimens(file_.fd(), times) != 0)
        throw FileError(errno, file_.target());
}

void PartialDownload::commit() {
    file_.commit();
    // Reached only when the commit succeeded. If it throws, the destructor discards the temporary
    // file and forgets its path.
    committed_ = true;
    if (registry_)
        registry_->forget(file_.temp_path());
}

}  // namespace kestrin
