#pragma once
// Files that matter are written whole or not at all: the content goes to a
// temporary file beside the target, which one rename then puts in its place.
// Every such write in the program goes through AtomicFile; what differs
// between them (the temporary name, syncing, the final permission bits, the
// path a failure names) is one of its options.
#include <cstddef>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <utility>

namespace kestrin {

class LocalFolder;

class AtomicFile {
public:
    // The temporary file's name, always in the target's folder.
    class TempName {
    public:
        // "." + the target's name + ".tmp-" and six random characters.
        TempName() = default;
        // `prefix` and six random characters, created exclusively.
        static TempName unique(std::string prefix) { return {Kind::prefix, std::move(prefix), {}}; }
        // Names from the caller's own rule, each created exclusively; a name
        // already taken is followed by another, up to 100 of them.
        static TempName unique(std::function<std::string()> next_name) {
            return {Kind::caller_names, {}, std::move(next_name)};
        }
        // This one name, created or truncated: an abandoned temporary file is
        // replaced by the next write instead of piling up.
        static TempName fixed(std::string name) { return {Kind::fixed, std::move(name), {}}; }
        // This one name, a temporary file left by an earlier write that
        // broke off, opened to be written on at its end.
        static TempName resumed(std::string name) { return {Kind::resumed, std::move(name), {}}; }

    private:
        friend class AtomicFile;
        enum class Kind { beside_target, prefix, caller_names, fixed, resumed };
        TempName(Kind kind, std::string name, std::function<std::string()> next_name)
            : kind_(kind), name_(std::move(name)), next_name_(std::move(next_name)) {}
        Kind kind_ = Kind::beside_target;
        std::string name_;
        std::function<std::string()> next_name_;
    };
    enum class Sync {
        before_rename,  // on disk before it replaces the target
        none,           // left to the system (a download, which can be fetched again)
    };
    // The permission bits the file has once in place.
    enum class Mode {
        kept_or_new,  // a replaced file's own bits; 0666 less the umask for a new one
        as_written,   // the temporary file's own: 0600 when made exclusively, or what the writer gave it
    };
    // The path a failure before the rename names.
    enum class FailuresName { temp_file, target };
    struct Options {
        TempName temp = {};
        Sync sync = Sync::before_rename;
        Mode mode = Mode::kept_or_new;
        FailuresName failures = FailuresName::temp_file;
    };

    // Creates the temporary file; throws FileError when it cannot. The
    // target's folder is opened by its path.
    explicit AtomicFile(std::filesystem::path target) : AtomicFile(std::move(target), Options{}) {}
    AtomicFile(std::filesystem::path target, Options options);
    // The file `name` directly inside `folder`: made and renamed relative to
    // the folder's descriptor, never through a link.
    AtomicFile(const LocalFolder &folder, std::string name, Options options);
    ~AtomicFile();  // removes the temporary file unless committed
    AtomicFile(const AtomicFile &) = delete;
    AtomicFile &operator=(const AtomicFile &) = delete;

    void write(const void *data, std::size_t size);
    void write(std::string_view data) { write(data.data(), data.size()); }
    // Gives the file its mode, syncs if asked, closes it and renames it over
    // the target.
    void commit();
    // Closes and removes the temporary file now.
    void discard() noexcept;
    // Closes the temporary file and leaves it where it is, for a later
    // write to resume (TempName::resumed).
    void keep() noexcept;

    // For messages and clean-up; the file itself is reached through its folder.
    const std::filesystem::path &temp_path() const { return temp_; }
    const std::filesystem::path &target() const { return target_; }
    const std::string &temp_name() const { return temp_name_; }
    // The temporary file, open for writing until the commit.
    int fd() const { return fd_; }
    // The temporary file opened again for reading; the caller closes it.
    int open_temp_for_reading() const;

private:
    // The two steps that touch the target's folder.
    void create_temp(const TempName &name);
    void put_in_place();
    unsigned final_mode() const;
    [[noreturn]] void fail(int err) const;

    std::filesystem::path target_;
    std::filesystem::path temp_;
    int folder_fd_ = -1;
    std::string target_name_;
    std::string temp_name_;
    Options options_;
    int fd_ = -1;
    bool committed_ = false;
};

void write_file_atomically(const std::filesystem::path &target, std::string_view content,
                           AtomicFile::Options options = {});

// 0666 less the process's umask: the mode a newly made file usually gets.
unsigned new_file_mode();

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
