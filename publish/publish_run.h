#pragma once
// A publish of the files checked in a comparison, and the undo of the last
// one. The files only on the server that are to go are saved into the undo
// and deleted first, on one connection; the rest go through the transfer
// queue with temporary names and kept dates, each replaced file's server
// copy saved before its bytes go. As each file completes, the publish record
// takes what the server then lists for it, so the next comparison finds it
// "Identical" from the listing alone.
#include "publish/compare_run.h"
#include "publish/compare_trees.h"
#include "publish/publish_index.h"
#include "publish/publish_undo.h"
#include "remote/ftp_connection.h"
#include "transfers/transfer_queue.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrin::publish {

// One compared folder's part of a publish.
struct PublishFolder {
    std::filesystem::path local;
    std::string remote;  // absolute
    // Before its paths in the undo when several folders are published at once.
    std::string prefix;
    std::vector<FileBelow> uploads;
    // Of the uploads, those the server did not have at the comparison.
    std::vector<std::string> added;
    std::vector<std::string> deletes;
    // The folders below `remote` ("a/b") that the comparison found files in
    // on the server, and those it found files in here.
    std::set<std::string> remote_folders, local_folders;
};

struct PublishPlan {
    std::string host;
    std::uint16_t port = 21;
    // The folder the undo's paths are relative to: the one compared folder,
    // or the folder that holds the several.
    std::string base;
    std::vector<PublishFolder> folders;
};

// One local folder and the server folder it is compared with.
struct ComparedFolders {
    std::filesystem::path local;
    std::string remote;
    // Put before each path of its rows when several folders are compared.
    std::string prefix;
};

// The comparison of each of `folders` with the server, on `connections`,
// judged with the publish record of the server `host`:`port`: the rows of
// all, each path with its folder's prefix. A folder the server does not
// have reads as empty. `check` throws to stop (a Disconnect).
std::vector<CompareRow> compare_folders(const std::vector<remote::FtpConnection *> &connections,
                                        const std::string &host, std::uint16_t port,
                                        const std::vector<ComparedFolders> &folders,
                                        const PublishIndex &index, const std::function<void()> &check);

// The publish of the rows of a comparison of `folders` whose paths are
// `checked`: each checked file here goes up, each checked file only on the
// server goes. `base` is the plan's.
PublishPlan plan_publish(const std::string &host, std::uint16_t port, const std::string &base,
                         const std::vector<ComparedFolders> &folders, const std::vector<CompareRow> &rows,
                         const std::set<std::string> &checked);

// The folders of the files of a tree ("" for its root).
std::set<std::string> folders_of(const std::vector<std::string> &paths);

using Log = std::function<void(const std::string &)>;

// What one publish writes as it goes: its undo and the publish record,
// shared by its connections. The record is written as each file completes,
// at most every quarter second, and whole at `flush`.
class PublishLedger {
public:
    PublishLedger(PublishPlan plan, std::shared_ptr<PublishUndo> undo, std::filesystem::path index_file,
                  PublishIndex index, Log log);

    const PublishPlan &plan() const { return plan_; }
    PublishUndo &undo() const { return *undo_; }

    // The queue's steps around each upload of `folder`: the server's copy
    // saved first (a file whose copy cannot be saved is not replaced), the
    // listed facts recorded after.
    std::shared_ptr<const StoreHooks> hooks_for(std::size_t folder);
    // Saves the server's copy of `path` of `folder` (with its listed
    // `mode`), deletes the file and records it; logs "Deleted: {path}" or
    // why not. False when it is left.
    bool delete_file(remote::FtpConnection &ftp, std::size_t folder, const std::string &path,
                     std::optional<std::uint16_t> mode = std::nullopt);

    // Records in the undo, at once, the files the plan adds.
    void record_added();
    // Writes the record and the undo as they stand.
    void flush();

    // Files the publish stored and deleted.
    int stored() const;
    int deleted() const;

private:
    std::string undo_path(std::size_t folder, const std::string &path) const;
    void record(std::size_t folder, const std::string &path, std::optional<PublishedFile> file);
    void write_locked(bool now);

    PublishPlan plan_;
    std::shared_ptr<PublishUndo> undo_;
    std::filesystem::path index_file_;
    Log log_;
    mutable std::mutex mutex_;
    PublishIndex index_;
    bool dirty_ = false;
    std::chrono::steady_clock::time_point written_{};
    int stored_ = 0, deleted_ = 0;
};

// The file `name` of the current folder as its folder's listing would give
// it: MLST where the server offers it, else `LIST -a {name}`. Nothing where
// the server will not say.
std::optional<RemoteFacts> listed_facts(remote::FtpConnection &ftp, const std::string &name);

// The part of a publish before its uploads, on `ftp`: each file to delete
// is saved and deleted, the folders left without files are removed where
// the local side has none, then the folders the uploads go to are made.
// Each step is logged; a file that could not be saved is left.
// Throws FtpError when the connection fails; `check` throws to stop.
void prepare_publish(remote::FtpConnection &ftp, PublishLedger &ledger, const std::function<void()> &check);

// Queues the uploads of every folder of the ledger's plan, one press each,
// the files they add recorded in the undo first;
// `finished` runs once when the last press is over, after the ledger is
// flushed, on one of the queue's threads (at once when there is nothing to
// upload).
void queue_publish(TransferQueue &queue, const std::shared_ptr<PublishLedger> &ledger,
                   std::function<void(const PressEnd &)> finished);

// ---- the undo of the last publish ----

struct LastUndo {
    std::shared_ptr<PublishUndo> undo;
    std::vector<UndoStep> steps;
};

// The newest undo of the server not yet used that did something, its steps
// planned against the server as it lists now (each folder of its paths
// listed once) and the publish record. Nothing when there is none.
std::optional<LastUndo> plan_last_undo(remote::FtpConnection &ftp, const std::filesystem::path &config_dir,
                                       const std::string &host, std::uint16_t port,
                                       const PublishIndex &index);

// "Undo the publish of {time} to {folder}? ..." above the steps.
std::string undo_heading(const LastUndo &last);
// "Put back {path}" or "Remove {path}"; for a file the server changed since
// that publish, "{path} changed on the server since; left as it is unless
// ticked."
std::string undo_step_text(const UndoStep &step);
// "Undo the publish of {time} to {folder}:" and a line a step, as one text.
std::string undo_question(const LastUndo &last);

// Whether the publish has folders to make or files to delete before its
// uploads (prepare_publish), which takes a connection of its own.
bool prepare_needed(const PublishPlan &plan);

// Stores a saved copy back under a temporary name, then renames it over
// the file, making the folders it needs.
void put_back_copy(remote::FtpConnection &ftp, const std::filesystem::path &copy,
                   const std::string &remote_path);

// Runs the ticked steps (run_undo) and takes the files it touched out of
// the publish record, so the next comparison goes by the listings.
UndoOutcome undo_publish(remote::FtpConnection &ftp, LastUndo &last, const std::filesystem::path &index_file,
                         const Log &log);

}  // namespace kestrin::publish
