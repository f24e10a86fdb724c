#include "core/atomic_file.h"

#include "core/file_calls.h"

#include <cerrno>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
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
    for (std::string line; std::getline(status, line);)
        if (line.rfind("Umask:", 0) == 0)
            return static_cast<unsigned>(std::strtoul(line.c_str() + 6, nullptr, 8));
    const mode_t mask = ::umask(022);
    ::umask(mask);
    return mask;
}

fs::path folder_of(const fs::path &target) {
    return target.has_parent_path() ? target.parent_path() : fs::path(".");
}

}  // namespace

unsigned new_file_mode() {
    static const unsigned mode = 0666u & ~read_umask();
    return mode;
}

AtomicFile::AtomicFile(fs::path target, Options options)
    : target_(std::move(target)), options_(std::move(options)) {
    create_temp(options_.temp);
}

void AtomicFile::fail(int err) const {
    if (options_.failures == FailuresName::target)
        throw FileError(err, target_);
    // A name made by mkostemp is not known until it is made; the target's
    // name stands for it.
    throw FileError(err, temp_.empty() ? folder_of(target_) / (target_.filename().string() + ".tmp") : temp_);
}

void AtomicFile::create_temp(const TempName &name) {
    const fs::path folder = folder_of(target_);
    switch (name.kind_) {
        case TempName::Kind::beside_target:
        case TempName::Kind::prefix: {
            const std::string prefix = name.kind_ == TempName::Kind::prefix
                                           ? name.name_
                                           : "." + target_.filename().string() + ".tmp-";
            std::string pattern = (folder / (prefix + "XXXXXX")).string();
            fd_ = ::mkostemp(pattern.data(), O_CLOEXEC);
            if (fd_ < 0)
                fail(errno);
            temp_ = pattern;
            return;
        }
        case TempName::Kind::caller_names:
            for (int attempt = 0; attempt < 100; ++attempt) {
                temp_ = folder / name.next_name_();
                fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC | O_NOFOLLOW, 0600);
                if (fd_ >= 0)
                    return;
                if (errno != EEXIST)
                    fail(errno);
            }
            fail(EEXIST);
        case TempName::Kind::fixed:
            temp_ = folder / name.name_;
            fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
            if (fd_ < 0)
                fail(errno);
            return;
    }
}

AtomicFile::~AtomicFile() {
    if (!committed_)
        discard();
}

void AtomicFile::write(const void *data, std::size_t size) {
    if (fd_ < 0)
        throw std::logic_error("write after close");
    if (write_whole(fd_, data, size) != 0)
        fail(errno);
}

void AtomicFile::commit() {
    if (fd_ < 0)
        throw std::logic_error("commit after close");
    if (options_.mode == Mode::new_file && ::fchmod(fd_, static_cast<mode_t>(new_file_mode())) != 0)
        fail(errno);
    if (options_.sync == Sync::before_rename && ::fsync(fd_) != 0)
        fail(errno);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        fail(errno);
    put_in_place();
    committed_ = true;
}

void AtomicFile::put_in_place() {
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        throw FileError(errno, target_);
}

void AtomicFile::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (!temp_.empty() && !committed_) {
        std::error_code ec;
        fs::remove(temp_, ec);
    }
}

void write_file_atomically(const fs::path &target, std::string_view content) {
    AtomicFile file(target);
    file.write(content);
    file.commit();
}

}  // namespace kestrin
