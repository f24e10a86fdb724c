#include "transfers/local_files.h"

#include "core/atomic_file.h"

#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <fstream>
#include <mutex>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin {

// ---- Upload source ---------------------------------------------------------

LocalSourceFile::LocalSourceFile(const fs::path &path, Links links) {
    // O_NONBLOCK: opening a pipe for reading would otherwise wait for a writer forever.
    int flags = O_RDONLY | O_CLOEXEC | O_NONBLOCK | (links == Links::refuse ? O_NOFOLLOW : 0);
    fd_ = ::open(path.c_str(), flags);
    if (fd_ < 0)
        throw FileError(errno, path);
    struct stat st;
    if (::fstat(fd_, &st) != 0) {
        int err = errno;
        ::close(fd_);
        fd_ = -1;
        throw FileError(err, path);
    }
    regular_ = S_ISREG(st.st_mode);
    if (regular_)
        ::fcntl(fd_, F_SETFL, ::fcntl(fd_, F_GETFL) & ~O_NONBLOCK);
}

LocalSourceFile::~LocalSourceFile() {
    if (fd_ >= 0)
        ::close(fd_);
}

std::streamsize LocalSourceFile::xsgetn(char *s, std::streamsize n) {
    // Straight into the caller's block when nothing is buffered.
    std::streamsize got = 0;
    if (gptr() < egptr()) {
        got = std::min<std::streamsize>(n, egptr() - gptr());
        std::copy(gptr(), gptr() + got, s);
        gbump(static_cast<int>(got));
    }
    while (got < n) {
        ssize_t r = ::read(fd_, s + got, static_cast<std::size_t>(n - got));
        if (r < 0 && errno == EINTR)
            continue;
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

LocalSourceFile::int_type LocalSourceFile::underflow() {
    if (gptr() < egptr())
        return traits_type::to_int_type(*gptr());
    buffer_.resize(65536);
    for (;;) {
        ssize_t r = ::read(fd_, buffer_.data(), buffer_.size());
        if (r < 0 && errno == EINTR)
            continue;
        if (r < 0) {
            read_error_ = errno;
            throw std::runtime_error("read failed");
        }
        if (r == 0)
            return traits_type::eof();
        setg(buffer_.data(), buffer_.data(), buffer_.data() + r);
        return traits_type::to_int_type(*gptr());
    }
}

// ---- Download target -------------------------------------------------------

void PartialFiles::add(const fs::path &temp) {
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

void PartialFiles::remove_all() noexcept {
    std::lock_guard lock(mutex_);
    closed_ = true;
    for (const auto &f : files_) {
        std::error_code ec;
        fs::remove(f, ec);
    }
    files_.clear();
}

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

void ignore_file_size_signal() {
    // With the default action, a file-size limit would end the whole
    // program mid-download; ignored, the write fails with EFBIG ("File too
    // large") and the download stops with that reason like any write error.
    static std::once_flag once;
    std::call_once(once, [] { std::signal(SIGXFSZ, SIG_IGN); });
}

}  // namespace

unsigned new_file_mode() {
    static const unsigned mode = 0666u & ~read_umask();
    return mode;
}

PartialDownload::PartialDownload(fs::path target, std::shared_ptr<PartialFiles> registry)
    : target_(std::move(target)), registry_(std::move(registry)) {
    ignore_file_size_signal();
    // A short fixed pattern: a long target name plus a suffix could pass
    // the name length limit. Exclusive creation means it never clobbers.
    std::string tmpl = (target_.parent_path() / ".kestrin-part-XXXXXX").string();
    fd_ = ::mkostemp(tmpl.data(), O_CLOEXEC);
    if (fd_ < 0)
        throw FileError(errno, target_);
    temp_ = tmpl;
    if (registry_) {
        try {
            registry_->add(temp_);
        } catch (...) {
            ::close(fd_);
            fd_ = -1;
            temp_.clear();
            throw;
        }
    }
}

PartialDownload::~PartialDownload() {
    if (!committed_)
        discard();
}

void PartialDownload::write(std::string_view data) {
    const char *p = data.data();
    std::size_t left = data.size();
    while (left > 0) {
        ssize_t n = ::write(fd_, p, left);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw FileError(errno, target_);
        }
        p += n;
        left -= static_cast<std::size_t>(n);
    }
}

void PartialDownload::commit() {
    if (::fchmod(fd_, static_cast<mode_t>(new_file_mode())) != 0)
        throw FileError(errno, target_);
    const int fd = fd_;
    fd_ = -1;
    if (::close(fd) != 0)
        throw FileError(errno, target_);
    if (std::rename(temp_.c_str(), target_.c_str()) != 0)
        throw FileError(errno, target_);
    committed_ = true;
    if (registry_)
        registry_->forget(temp_);
}

void PartialDownload::discard() noexcept {
    if (fd_ >= 0) {
        ::close(fd_);
        fd_ = -1;
    }
    if (temp_.empty())
        return;
    std::error_code ec;
    fs::remove(temp_, ec);
    if (registry_)
        registry_->forget(temp_);
}

}  // namespace kestrin
