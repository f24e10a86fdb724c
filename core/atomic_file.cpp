#include "core/atomic_file.h"

#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <stdexcept>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin {

std::string file_error_text(int err, const fs::path &path) {
    return std::string(std::strerror(err)) + ": '" + path.string() + "'";
}

FileError::FileError(int err, const fs::path &path)
    : std::runtime_error(file_error_text(err, path)), code_(err) {}

namespace {

[[noreturn]] void fail(int err, const fs::path &path) {
    throw FileError(err, path);
}

}  // namespace

AtomicFile::AtomicFile(fs::path target) : target_(std::move(target)) {
    fs::path folder = target_.has_parent_path() ? target_.parent_path() : fs::path(".");
    std::string tmpl = (folder / ("." + target_.filename().string() + ".tmp-XXXXXX")).string();
    fd_ = mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0)
        fail(errno, folder / (target_.filename().string() + ".tmp"));
    temp_ = tmpl;
}

AtomicFile::AtomicFile(fs::path target, fs::path temp) : target_(std::move(target)), temp_(std::move(temp)) {
    fd_ = ::open(temp_.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    if (fd_ < 0)
        fail(errno, temp_);
}

AtomicFile::~AtomicFile() {
    if (!committed_)
        discard();
}

void AtomicFile::write(const void *data, std::size_t size) {
    if (fd_ < 0)
        throw std::logic_error("write after close");
    const char *p = static_cast<const char *>(data);
    while (size > 0) {
        ssize_t n = ::write(fd_, p, size);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            fail(errno, temp_);
        }
        p += n;
        size -= static_cast<std::size_t>(n);
    }
}

void AtomicFile::commit() {
    if (fd_ < 0)
        throw std::logic_error("commit after close");
    if (::fsync(fd_) != 0)
        fail(errno, temp_);
    int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        fail(errno, temp_);
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        fail(errno, target_);
    committed_ = true;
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
