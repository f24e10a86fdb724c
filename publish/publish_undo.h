#pragma once
// The undo of a publish: before the publish replaces or deletes a file, the
// server's copy is saved into a folder of this publish, and every step is
// written down in its `undo.json` before and after it is taken, so a publish
// broken off at any point leaves an undo that undoes exactly what was done.
//
// publish-undo/{host}-{port}/{UTC time}/undo.json and files/{path} beside it,
// in the settings folder. The newest ten per host and port are kept.
#include "publish/compare_trees.h"
#include "remote/ftp_connection.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::publish {

enum class UndoAction { replaced, added, deleted };

struct UndoEntry {
    std::string path;  // relative to the published folder, "/"-separated
    UndoAction action = UndoAction::replaced;
    // The saved copy's size and SHA-256 (replaced, deleted).
    std::optional<std::uint64_t> size;
    std::optional<std::string> sha256;
    bool done = false;  // the publish did it
    // The saved file's mode as its folder listed it, given back with it.
    std::optional<std::uint16_t> mode;
    // The saved file's time on the server (UTC, to the second), given back
    // with it, so that the next comparison sees the old file, not a new one.
    std::optional<std::int64_t> modified = std::nullopt;
    bool operator==(const UndoEntry &) const = default;
};

struct UndoRecord {
    std::string host;
    std::uint16_t port = 21;
    std::string remote_folder;
    std::string time;  // UTC, "2026-12-21T15:13:02Z"
    bool used = false;
    std::vector<UndoEntry> entries;
    bool operator==(const UndoRecord &) const = default;
};

inline constexpr int KEPT_UNDOS = 10;

// The folder that holds the undos of one server.
std::filesystem::path undo_folder_of(const std::filesystem::path &config_dir, const std::string &host,
                                     std::uint16_t port);

class PublishUndo {
public:
    // Makes the folder of a new publish's undo and writes its empty record;
    // removes the oldest undos of the server beyond the newest KEPT_UNDOS.
    // Throws FileError.
    static PublishUndo begin(const std::filesystem::path &config_dir, const std::string &host,
                             std::uint16_t port, const std::string &remote_folder,
                             std::chrono::system_clock::time_point now);
    // The undo in `folder`; throws std::runtime_error when its record cannot
    // be read.
    static PublishUndo open(const std::filesystem::path &folder);

    PublishUndo(PublishUndo &&other) noexcept;

    // Any thread: downloads the server's copy of `path` (`remote_path` on
    // the server) into the undo and records it, before the publish replaces
    // or deletes the file. Throws when the copy could not be saved: the file
    // must then be left as it is. `mode`: the file's, as listed.
    void save_copy(remote::FtpConnection &ftp, const std::string &path, const std::string &remote_path,
                   UndoAction action, std::optional<std::uint16_t> mode = std::nullopt,
                   std::optional<std::int64_t> modified = std::nullopt);
    // Any thread: files the publish is about to add, recorded before any
    // goes; a path recorded already is not recorded again.
    void will_add(const std::vector<std::string> &paths);
    void will_add(const std::string &path) { will_add(std::vector<std::string>{path}); }
    // Any thread: the publish did what it recorded for `path`. Written at
    // most every quarter second (the undo is right without it: a saved copy
    // is put back and an added file the server has is removed either way)
    // and at `flush`.
    void done(const std::string &path);
    void flush();
    void mark_used();

    UndoRecord record() const;
    const std::filesystem::path &folder() const { return folder_; }
    // Where the saved copy of `path` is.
    std::filesystem::path copy_of(const std::string &path) const;

private:
    PublishUndo(std::filesystem::path folder, UndoRecord record);
    void write_locked();

    std::filesystem::path folder_;
    mutable std::mutex mutex_;
    UndoRecord record_;
    bool dirty_ = false;
    std::chrono::steady_clock::time_point written_{};
};

// One step of undoing a publish: a saved copy put back (replaced,
// deleted), or an added file removed.
struct UndoStep {
    UndoEntry entry;
    // The server changed the file since that publish: its listing now
    // disagrees with what the publish recorded. Left alone unless ticked.
    bool changed_since = false;
    bool ticked = true;
};

// The steps of undoing `record`, one per path (its last entry): every saved
// copy, and every added file the publish added or that the server now has.
// `now` is the server's folder as listed now, `published` the record of the
// publish index for that folder.
std::vector<UndoStep> plan_undo(const UndoRecord &record, const RemoteTree &now,
                                const PublishedFiles &published);

// Stores the saved copy `copy` as `remote_path` (temporary name, then rename).
using PutBack = std::function<void(remote::FtpConnection &ftp, const std::filesystem::path &copy,
                                   const std::string &remote_path)>;

struct UndoOutcome {
    int put_back = 0;
    int removed = 0;
    int failed = 0;
    // The paths of the steps that failed.
    std::vector<std::string> failed_paths;
};

// Runs the ticked steps on `ftp`, one at a time, the removals first, each
// logged: "Put back: {path}", "Removed: {path}" or "Could not undo {path}:
// {e}". A file put back must then have its saved size on the server; a
// file is given its recorded mode and time. The undo is marked used when no
// step failed.
UndoOutcome run_undo(PublishUndo &undo, const std::vector<UndoStep> &steps, remote::FtpConnection &ftp,
                     const PutBack &put_back, const std::function<void(const std::string &)> &log);

// The server's undo folders, newest first.
std::vector<std::filesystem::path> undo_folders(const std::filesystem::path &config_dir,
                                                const std::string &host, std::uint16_t port);

// "2026-12-21T15:13:02Z"
std::string utc_time_text(std::chrono::system_clock::time_point t);

}  // namespace kestrin::publish
