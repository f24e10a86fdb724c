#pragma once
// Small POSIX file steps of the backup engine, each failing with a FileError
// that names the path concerned.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace kestrin {
class LocalFolder;
}

namespace kestrin::backup_center::detail {

// An open file descriptor, closed on destruction.
class FileHandle {
public:
    explicit FileHandle(int fd = -1) : fd_(fd) {}
    ~FileHandle();
    FileHandle(const FileHandle &) = delete;
    FileHandle &operator=(const FileHandle &) = delete;
    FileHandle(FileHandle &&other) noexcept : fd_(other.fd_) { other.fd_ = -1; }
    FileHandle &operator=(FileHandle &&other) noexcept {
        std::swap(fd_, other.fd_);
        return *this;
    }

    int get() const { return fd_; }
    // Closes now and reports a failed close, which can mean lost writes.
    void close(const std::filesystem::path &path);

private:
    int fd_;
};

enum class AccessTime {
    Update,  // as any read does
    Keep,    // for reading back a copy just given its source's times
};

// Opens an existing regular file for reading; a pipe or device is refused
// rather than waited on.
FileHandle open_regular_file(const std::filesystem::path &path, AccessTime access = AccessTime::Update);
// The same for a file some folders below `folder`, reached from its
// descriptor: a link on the way, or at the file, fails with LinkInTheWay.
FileHandle open_regular_file(const kestrin::LocalFolder &folder, const std::filesystem::path &relative,
                             AccessTime access = AccessTime::Update);

std::string read_file_text(const std::filesystem::path &path);
// Nothing when the file is missing or cannot be read.
std::optional<std::string> try_read_file_text(const std::filesystem::path &path);

// Creates a file that must not exist yet, writes `content` to it and puts it
// on disk.
void write_new_file(const std::filesystem::path &path, std::string_view content);

// A plain mkdir: fails when anything exists at `path` already.
void make_new_folder(const std::filesystem::path &path);

void rename_path(const std::filesystem::path &from, const std::filesystem::path &to);

// Puts a folder's entries on disk, so that the files and renames in it
// survive a crash.
void sync_folder(const std::filesystem::path &path);

}  // namespace kestrin::backup_center::detail
