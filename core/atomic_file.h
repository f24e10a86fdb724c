#pragma once
// Files that matter are written whole or not at all: the content goes to a
// temporary file beside the target, which one rename then puts in its place.
#include <cstddef>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <string_view>

namespace kestrin {

class AtomicFile {
public:
    // A fresh, exclusively created temporary file in the target's folder.
    explicit AtomicFile(std::filesystem::path target);
    // A temporary file of the caller's choosing (created or truncated).
    AtomicFile(std::filesystem::path target, std::filesystem::path temp);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    void write(const void *data, std::size_t size);
    void write(std::string_view data) { write(data.data(), data.size()); }
    // Flushes to disk, closes and renames over the target.
    void commit();
    // Closes and removes the temporary file now.
    void discard() noexcept;

    const std::filesystem::path &temp_path() const { return temp_; }
    const std::filesystem::path &target() const { return target_; }

private:
    std::filesystem::path target_;
    std::filesystem::path temp_;
    int fd_ = -1;
    bool committed_ = false;
};

void write_file_atomically(const std::filesystem::path &target, std::string_view content);

// "{strerror}: '{path}'", the form of every file error the user sees.
std::string file_error_text(int err, const std::filesystem::path &path);

// A failed file operation: what() is file_error_text, code() the errno.
class FileError : public std::runtime_error {
public:
    FileError(int err, const std::filesystem::path &path);
    int code() const { return code_; }

private:
    int code_;
};

}  // namespace kestrin
