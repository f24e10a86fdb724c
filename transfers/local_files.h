#pragma once
// The local ends of a transfer: a file read for an upload and the temporary
// file a download writes before one rename puts it in place.
#include "core/atomic_file.h"
#include "core/local_folder.h"
#include "remote/file_source.h"
#include "remote/remote_time.h"

#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <streambuf>
#include <string_view>
#include <vector>

namespace kestrin {

// A local file opened for an upload, as a stream buffer for the connection's
// STOR. Opening never blocks: what turns out not to be a regular file (a
// pipe or device put where a file was listed) is reported by `regular()`
// and never read. A read error is kept for the caller's message.
class LocalSourceFile : public std::streambuf, public remote::FileSource {
public:
    enum class Links { follow, refuse };
    // Throws FileError (the system's reason and the path) when it cannot be opened.
    LocalSourceFile(const std::filesystem::path &path, Links links);
    // The file `name` listed in `folder`; one that became a link since is
    // refused with LinkInTheWay and never read.
    LocalSourceFile(const LocalFolder &folder, const std::string &name);
    ~LocalSourceFile() override;
    LocalSourceFile(const LocalSourceFile &) = delete;
    LocalSourceFile &operator=(const LocalSourceFile &) = delete;

    bool regular() const { return regular_; }
    // The file as it was opened: its size, and its modification time in
    // nanoseconds since 1970 (UTC).
    std::uint64_t size() const { return size_; }
    std::int64_t modified_ns() const { return modified_ns_; }
    // Before the first read: the bytes from `offset` on are what is read.
    // Throws FileError when the file cannot be positioned.
    void start_at(std::uint64_t offset);
    // errno of the read that failed, 0 when none did.
    int read_error() const { return read_error_; }
    int file_descriptor() const override { return regular_ && gptr() == egptr() ? fd_ : -1; }

protected:
    int_type underflow() override;
    std::streamsize xsgetn(char *s, std::streamsize n) override;

private:
    void take(int fd, const std::filesystem::path &path);

    int fd_ = -1;
    bool regular_ = false;
    std::uint64_t size_ = 0;
    std::int64_t modified_ns_ = 0;
    std::filesystem::path path_;
    int read_error_ = 0;
    std::vector<char> buffer_;
};

// What the server said of a remote file: its size and modification time,
// each when known.
struct RemoteFileFacts {
    std::optional<std::uint64_t> size;
    remote::RemoteTime modified;
    bool operator==(const RemoteFileFacts &) const = default;
};

// The partial file of a download that broke off on the network, kept so
// that a retry can go on from its end, with the remote file's facts as the
// download began: a retry resumes only while they still hold.
struct KeptPart {
    std::string temp_name;  // in the target's folder
    std::filesystem::path temp;
    RemoteFileFacts source;
};

// The temporary files of downloads under way, so the window can remove them
// when it closes while a download runs, and those kept for a retry.
class PartialFiles {
public:
    void add(const std::filesystem::path &temp);
    void forget(const std::filesystem::path &temp);
    // The partial file of `target` stays, still listed, for a retry.
    void keep(const std::filesystem::path &target, KeptPart part);
    // The kept file of `target`, once: its taker resumes or removes it.
    std::optional<KeptPart> take_kept(const std::filesystem::path &target);
    // Removes the kept file of `target`, if any.
    void discard_kept(const std::filesystem::path &target) noexcept;
    // Removes a kept file already taken.
    void discard_kept_part(const KeptPart &part) noexcept;
    // Removes every file still listed, and every one added from now on.
    void remove_all() noexcept;

private:
    std::mutex mutex_;
    std::set<std::filesystem::path> files_;
    std::map<std::filesystem::path, KeptPart> kept_;
    bool closed_ = false;
};

// A download's file: written under a fresh, exclusively created temporary
// name in the target's folder, then renamed over the target in one step,
// both relative to the folder's descriptor. Removed unless committed or
// kept, so a cancelled download leaves no trace and an earlier file of that
// name keeps its content.
class PartialDownload {
public:
    // Throws FileError when the temporary file cannot be created.
    PartialDownload(const LocalFolder &folder, const std::string &name,
                    std::shared_ptr<PartialFiles> registry);
    // The kept file `part`, written on at its end.
    PartialDownload(const LocalFolder &folder, const std::string &name,
                    std::shared_ptr<PartialFiles> registry, const KeptPart &part);
    ~PartialDownload();
    PartialDownload(const PartialDownload &) = delete;
    PartialDownload &operator=(const PartialDownload &) = delete;

    // Throws FileError naming the target file and the system's reason.
    void write(std::string_view data) {
        file_.write(data);
        bytes_ += data.size();
    }
    // What the file holds: what was written, after what a kept file held.
    std::uint64_t bytes() const { return bytes_; }
    // Closes the file and leaves it for a retry, with the source's facts.
    void keep(const RemoteFileFacts &source);
    // The file's modification time, set on its open descriptor once all of
    // it is written: seconds since 1970 (UTC). Throws FileError.
    void set_modified(std::int64_t seconds);
    // Gives the file the replaced file's permission bits (0666 less the
    // umask when there was none), closes it and renames it over the target.
    void commit();

    const std::filesystem::path &temp_path() const { return file_.temp_path(); }

private:
    AtomicFile file_;
    std::shared_ptr<PartialFiles> registry_;
    std::uint64_t bytes_ = 0;
    bool committed_ = false;
    bool kept_ = false;
};

}  // namespace kestrin
