/*
 * Compares folders with a server, turns the ticked rows into a publish, and can undo the last one.
 * compare_folders() yields rows, plan_publish() sorts them into uploads and deletes,
 * prepare_publish() deletes files and makes folders, and queue_publish() then starts the uploads,
 * which need those folders. A PublishLedger goes through both steps: it has a copy kept for the
 * undo before a server file is replaced or deleted, and updates the publish record afterwards.
 * undo_publish() takes the steps plan_last_undo() found and drops their files from that record.
 */
#include "publish/publish_run.h"

#include "core/local_folder.h"
#include "remote/ftp_error.h"
#include "remote/ftp_failures.h"
#include "remote/listing_ladder.h"
#include "remote/remote_listing.h"
#include "remote/remote_walk.h"
#include "transfers/transfer_control.h"
#include "transfers/upload_target.h"

#include <algorithm>
#include <fstream>
#include <map>
#include <stdexcept>

namespace fs = std::filesystem;

namespace kestrin::publish {
namespace {

using remote::FtpError;
using remote::FtpErrorKind;

std::string joined(const std::string &folder, const std::string &path) {
    return remote::RemotePath{folder, path}.joined();
}

// `folder` below `root`: "" for the root itself, nothing when it is not below it.
std::optional<std::string> below(const std::string &root, const std::string &folder) {
    if (folder == root)
        return std::string();
    // The slash at the end keeps a sibling out: for root "/www" the head is "/www/", so "/www/img"
    // gives "img" while "/www2" gives nothing. An empty root returns any other folder whole, which
    // undo_publish() relies on for relative paths.
    const std::string head = root.empty() || root.back() == '/' ? root : root + "/";
    if (folder.size() <= head.size() || folder.compare(0, head.size(), head) != 0)
        return std::nullopt;
    return folder.substr(head.size());
}

// A path with no slash and one with a slash only at the front both give "": "a.html" and "/a.html"
// alike.
std::string parent_of(const std::string &path) {
    const std::size_t slash = path.rfind('/');
    return slash == std::string::npos ? std::string() : path.substr(0, slash);
}

// Tells a failure the server replied with from other failures. Callers here pass over or work
// around the first kind and rethrow the rest.
bool refused(const FtpError &e) {
    return remote::detail::is_reply_failure(e);
}

// The mode of the file `remote_path` as its folder's long listing gives it.
// The modes of the files of `folder` (absolute) by name, as its long
// listing gives them; none for a folder the server will not list.
std::map<std::string, std::uint16_t> listed_modes(remote::FtpConnection &ftp, const std::string &folder) {
    std::map<std::string, std::uint16_t> out;
    try {
        // The connection stays in this folder afterwards, so prepare_publish() moves out of it
        // before it removes folders.
        ftp.cwd(folder.empty() ? "/" : folder);
        for (const remote::RemoteEntry &e : remote::entries_from_list(ftp.list("-a")))
            if (!e.is_dir && e.mode)
                out.emplace(e.name, *e.mode);
    } catch (const FtpError &e) {
        if (!refused(e))
            throw;
    }
    return out;
}

// Each folder a path of `folders` needs, parents first ("a" before "a/b").
std::vector<std::string> with_parents(const std::set<std::string> &folders) {
    // "img/a/b" adds itself, "img/a" and "img", and stops before the root's "". A prefix sorts
    // ahead of the longer path, so the set's order is already the order to make them in.
    std::set<std::string> all;
    for (const std::string &f : folders)
        for (std::string at = f; !at.empty(); at = parent_of(at))
            all.insert(at);
    return {all.begin(), all.end()};
}

// Makes `folder` (absolute) unless the server has it.
void make_folder(remote::FtpConnection &ftp, const std::string &folder) {
    // Tried without looking first: a refused MKD does not tell whether the folder exists, so a CWD
    // settles it. The caller must not count on the current folder afterwards.
    try {
        ftp.mkd(folder);
    } catch (const FtpError &e) {
        if (!refused(e))
            throw;
        ftp.cwd(folder);  // there already, or its failure says why not
    }
}

}  // namespace

namespace {

// A folder the server does not have reads as an empty tree: all "New here".
bool remote_folder_exists(remote::FtpConnection &ftp, const std::string &folder) {
    try {
        ftp.cwd(folder);
        return true;
    } catch (const FtpError &e) {
        // Only a permanent reply counts as missing. A temporary one is rethrown, or a passing
        // trouble would read as an empty tree and show every file as new.
        if (e.kind() == FtpErrorKind::permanent_reply)
            return false;
        throw;
    }
}

}  // namespace

// Each pair of folders is read and judged on its own, one after the other, and its rows get the
// prefix only then, because the record and the server paths go without it. At least one connection
// is required: the first one checks that the remote folder exists.
std::vector<CompareRow> compare_folders(const std::vector<remote::FtpConnection *> &connections,
                                        const std::string &host, std::uint16_t port,
                                        const std::vector<ComparedFolders> &folders,
                                        const PublishIndex &index, const std::function<void()> &check) {
    std::vector<CompareRow> out;
    for (const ComparedFolders &f : folders) {
        check();
        const LocalTree here = local_tree(LocalFolder::open(f.local));
        const RemoteTree there = remote_folder_exists(*connections.front(), f.remote)
                                     ? read_remote_tree(connections, f.remote, check)
                                     : RemoteTree{};
        // The record is found by host, port and folder exactly as written; with none, every file
        // goes to the judge without a record.
        const auto it = index.targets.find(PublishTarget{host, port, f.remote});
        auto rows = judge_files(
            connections, f.remote,
            compare_inputs(here, there, it == index.targets.end() ? PublishedFiles{} : it->second), check);
        for (auto &row : rows) {
            if (!f.prefix.empty())
                row.file.path = f.prefix + "/" + row.file.path;
            out.push_back(std::move(row));
        }
    }
    return out;
}

// Splits the rows by folder, then by what a tick means: a file that is here is uploaded, one only
// on the server is deleted. `checked` holds the row paths as compare_folders() gave them. Unticked
// rows still count for local_folders and remote_folders, which later decide what may be removed
// and what must be made.
PublishPlan plan_publish(const std::string &host, std::uint16_t port, const std::string &base,
                         const std::vector<ComparedFolders> &folders, const std::vector<CompareRow> &rows,
                         const std::set<std::string> &checked) {
    PublishPlan plan{host, port, base, {}};
    std::vector<std::vector<std::string>> here(folders.size()), there(folders.size());
    for (const ComparedFolders &f : folders) {
        PublishFolder folder;
        folder.local = f.local;
        folder.remote = f.remote;
        folder.prefix = folders.size() > 1 ? f.prefix : std::string();
        plan.folders.push_back(std::move(folder));
    }
    for (const CompareRow &row : rows) {
        std::size_t i = 0;
        std::string path = row.file.path;
        // With several folders the first segment names the folder: "blog/img/a.png" goes to the
        // one with prefix "blog" as "img/a.png". A row without a slash or with an unknown prefix
        // is skipped.
        if (folders.size() > 1) {
            const std::size_t slash = path.find('/');
            const std::string head = path.substr(0, slash);
            while (i < folders.size() && folders[i].prefix != head)
                ++i;
            if (i == folders.size() || slash == std::string::npos)
                continue;
            path = path.substr(slash + 1);
        }
        PublishFolder &f = plan.folders[i];
        if (row.file.local)
            here[i].push_back(path);
        if (row.file.remote)
            there[i].push_back(path);
        if (!checked.count(row.file.path))
            continue;
        // An upload the server has no file for also counts as added, so that the undo knows there
        // is no older copy to put back.
        if (row.file.local) {
            f.uploads.push_back({path, row.file.local->size});
            if (!row.file.remote)
                f.added.push_back(path);
        } else if (row.file.remote)
            f.deletes.push_back(path);
    }
    for (std::size_t i = 0; i < folders.size(); ++i) {
        plan.folders[i].local_folders = folders_of(here[i]);
        plan.folders[i].remote_folders = folders_of(there[i]);
    }
    return plan;
}

// "a/b/c.html" gives "a/b", "a" and "". The climb stops at a folder already in the set, as its
// parents went in with it. No paths give an empty set, so finding "" in it means there was at
// least one file.
std::set<std::string> folders_of(const std::vector<std::string> &paths) {
    std::set<std::string> out;
    for (const std::string &p : paths)
        for (std::string at = parent_of(p);; at = parent_of(at)) {
            if (!out.insert(at).second || at.empty())
                break;
        }
    if (!paths.empty())
        out.insert(std::string());
    return out;
}

// `name` is sent as it stands, so the connection has to be in the file's folder. MLST is used
// where the server offers it, otherwise a listing of that one name. Nothing is returned when no
// entry is a file of exactly this name; a refusal is left for the caller to catch.
std::optional<RemoteFacts> listed_facts(remote::FtpConnection &ftp, const std::string &name) {
    std::vector<remote::RemoteEntry> entries;
    if (!ftp.features().mlst_facts.empty()) {
        const remote::FtpReply reply = ftp.exchange("MLST " + name);
        std::vector<std::string> lines;
        std::size_t begin = 0;
        while (begin < reply.text.size()) {
            const std::size_t end = reply.text.find('\n', begin);
            const std::string line =
                reply.text.substr(begin, end == std::string::npos ? std::string::npos : end - begin);
            // In an MLST reply the line with the facts starts with a space and the status lines
            // around it do not, so the space both finds it and has to be cut off.
            if (!line.empty() && line.front() == ' ')
                lines.push_back(line.substr(1));
            if (end == std::string::npos)
                break;
            begin = end + 1;
        }
        entries = remote::entries_from_mlsd(lines).entries;
        // MLST names the file by the path it was asked for.
        if (entries.size() == 1)
            entries.front().name = name;
    } else {
        entries = remote::entries_from_list(ftp.list("-a " + name));
    }
    for (const remote::RemoteEntry &e : entries)
        if (!e.is_dir && e.name == name)
            return RemoteFacts{e.size, e.modified};
    return std::nullopt;
}

// ---- the ledger ----

PublishLedger::PublishLedger(PublishPlan plan, std::shared_ptr<PublishUndo> undo, fs::path index_file,
                             PublishIndex index, Log log)
    : plan_(std::move(plan)),
      undo_(std::move(undo)),
      index_file_(std::move(index_file)),
      log_(std::move(log)),
      index_(std::move(index)) {}

// The undo covers all folders of a publish in one list, so its paths carry the prefix: "a.html"
// under prefix "blog" is "blog/a.html" and cannot be mixed up with another folder's "a.html".
std::string PublishLedger::undo_path(std::size_t folder, const std::string &path) const {
    const std::string &prefix = plan_.folders[folder].prefix;
    return prefix.empty() ? path : prefix + "/" + path;
}

// mutex_ must be held. Unless `now` is set, a write within 250 ms of the last one is put off:
// after a write at 0 ms, a change at 100 ms waits and one at 300 ms writes both. A failed write is
// only logged and leaves dirty_ set, so the next call tries again.
void PublishLedger::write_locked(bool now) {
    if (!dirty_)
        return;
    const auto at = std::chrono::steady_clock::now();
    if (!now && at - written_ < std::chrono::milliseconds(250))
        return;
    try {
        write_publish_index(index_file_, index_);
        dirty_ = false;
        written_ = at;
    } catch (const std::exception &e) {
        log_("Could not write the publish record: " + std::string(e.what()));
    }
}

// Without a file the path's entry is erased. That serves a delete, and also an upload whose facts
// are unknown, where the old entry would describe a file that is no longer there.
void PublishLedger::record(std::size_t folder, const std::string &path, std::optional<PublishedFile> file) {
    std::lock_guard lock(mutex_);
    PublishedFiles &files = index_.targets[{plan_.host, plan_.port, plan_.folders[folder].remote}];
    if (file)
        files[path] = *file;
    else
        files.erase(path);
    dirty_ = true;
    write_locked(false);
}

// Announces the added files of all folders to the undo in a single call, before an upload is
// queued.
void PublishLedger::record_added() {
    std::vector<std::string> paths;
    for (std::size_t i = 0; i < plan_.folders.size(); ++i)
        for (const std::string &path : plan_.folders[i].added)
            paths.push_back(undo_path(i, path));
    if (!paths.empty())
        undo_->will_add(paths);
}

void PublishLedger::flush() {
    undo_->flush();
    std::lock_guard lock(mutex_);
    // Writes what the 250 ms limit has held back, so a flush has to follow the last recorded file.
    write_locked(true);
}

int PublishLedger::stored() const {
    std::lock_guard lock(mutex_);
    return stored_;
}

int PublishLedger::deleted() const {
    std::lock_guard lock(mutex_);
    return deleted_;
}

// Builds the two callbacks that run around each upload into one folder. `before` secures the undo
// and throws when it can't; `after` marks the step done and updates the record. Both keep a bare
// `this`, so the ledger must live as long as they can run; queue_publish() sees to that by holding
// it in the press's `finished`.
std::shared_ptr<const StoreHooks> PublishLedger::hooks_for(std::size_t folder) {
    auto hooks = std::make_shared<StoreHooks>();
    const std::string root = plan_.folders[folder].remote;
    const auto path_of = [root](const QueueFile &file) {
        // For root "/www", a file "a.png" going to "/www/img" becomes "img/a.png".
        return joined(below(root, *file.remote_folder).value_or(std::string()), file.name);
    };
    // The ledger outlives the press: the queue keeps the hooks.
    hooks->before = [this, folder, path_of](remote::FtpConnection &ftp, const QueueFile &file,
                                            const std::optional<remote::RemoteEntry> &existing) {
        const std::string path = undo_path(folder, path_of(file));
        if (!existing) {
            undo_->will_add(path);
            return;
        }
        try {
            // The undo gets a time only when it is exact to the second; one known to the minute or
            // the day would pass for an exact one.
            const bool seconds = existing->modified.precision == remote::RemoteTime::Precision::second;
            undo_->save_copy(ftp, path, remote::RemotePath{*file.remote_folder, file.name}.joined(),
                             UndoAction::replaced, existing->mode,
                             seconds ? std::optional(existing->modified.seconds) : std::nullopt);
        } catch (const TransferCancelled &) {
            // Caught ahead of the general handler, so a cancel is not reworded as a copy that
            // failed.
            throw;
        } catch (const std::exception &e) {
            // A connection that can't be used any more is not one file's trouble, so that failure
            // goes on unchanged.
            if (!ftp.usable())
                throw;
            throw std::runtime_error(
                "its server copy could not be saved for the undo, so it was not replaced: " +
                std::string(e.what()));
        }
    };
    hooks->after = [this, folder, path_of](remote::FtpConnection &ftp, const QueueFile &file,
                                           const FileFacts &local) {
        const std::string path = path_of(file);
        undo_->done(undo_path(folder, path));
        std::optional<RemoteFacts> remote;
        try {
            remote = listed_facts(ftp, file.name);
        } catch (const FtpError &e) {
            if (!refused(e))
                throw;
        }
        // Without the server's facts the next comparison goes by the listing.
        std::optional<PublishedFile> published;
        if (remote && local.modified)
            published = PublishedFile{{local.size, *local.modified}, *remote};
        record(folder, path, published);
        // record() locks mutex_ itself, so the lock for the counter is taken only after it
        // returns.
        std::lock_guard lock(mutex_);
        ++stored_;
    };
    return hooks;
}

// The order protects the file: copy first, then DELE, then the undo's mark and the record. Without
// a copy nothing is deleted; when DELE is refused, done() is not called and the record stays as it
// was. Both cases log a line and give false, so the caller can go on with the next file, while an
// unusable connection throws.
bool PublishLedger::delete_file(remote::FtpConnection &ftp, std::size_t folder, const std::string &path,
                                std::optional<std::uint16_t> mode) {
    const std::string remote_path = joined(plan_.folders[folder].remote, path);
    const std::string kept = undo_path(folder, path);
    try {
        undo_->save_copy(ftp, kept, remote_path, UndoAction::deleted, mode);
    } catch (const std::exception &e) {
        if (!ftp.usable())
            throw;
        log_("Could not save the server's copy of " + kept +
             " for the undo, so it was not deleted: " + e.what());
        return false;
    }
    try {
        ftp.dele(remote_path);
    } catch (const FtpError &e) {
        if (!refused(e))
            throw;
        log_("Could not delete " + kept + ": " + e.what());
        return false;
    }
    undo_->done(kept);
    record(folder, path, std::nullopt);
    log_("Deleted: " + kept);
    std::lock_guard lock(mutex_);
    ++deleted_;
    return true;
}

// ---- publishing ----

void prepare_publish(remote::FtpConnection &ftp, PublishLedger &ledger, const std::function<void()> &check) {
    // What was done is on disk however the steps end.
    struct Flush {
        PublishLedger &ledger;
        // Runs on a throw as well. A failure is swallowed because an exception that leaves a
        // destructor ends the program.
        ~Flush() {
            try {
                ledger.flush();
            } catch (const std::exception &) {
            }
        }
    } flush{ledger};
    const PublishPlan &plan = ledger.plan();
    for (std::size_t i = 0; i < plan.folders.size(); ++i) {
        const PublishFolder &f = plan.folders[i];
        std::vector<std::string> uploads;
        for (const FileBelow &u : f.uploads)
            uploads.push_back(u.path);
        // Each folder of the deletes listed once, for the modes the undo gives back.
        std::map<std::string, std::map<std::string, std::uint16_t>> modes;
        for (const std::string &path : f.deletes) {
            check();
            const std::string parent = parent_of(path);
            auto listed = modes.find(parent);
            if (listed == modes.end())
                listed = modes.emplace(parent, listed_modes(ftp, joined(f.remote, parent))).first;
            // For "img/a.png" the name looked up is "a.png". Without a slash rfind() gives npos,
            // and npos + 1 wraps to 0, which keeps the whole path.
            const auto mode = listed->second.find(path.substr(path.rfind('/') + 1));
            ledger.delete_file(ftp, i, path,
                               mode == listed->second.end() ? std::nullopt : std::optional(mode->second));
        }
        // A folder whose files all went, with none here, goes too: the
        // deepest first. One the server still holds anything in stays.
        const std::set<std::string> emptied = folders_of(f.deletes);
        // The folders to spare are those the uploads need and those that hold a file here.
        // Deleting "old/a/x.html" empties "old/a" and "old"; if "old/y.html" exists here, only
        // "old/a" is tried.
        std::set<std::string> kept = folders_of(uploads);
        for (const std::string &k : f.local_folders)
            kept.insert(k);
        // Out of the folders the deletes listed: a server may refuse to
        // remove the current folder.
        if (!f.deletes.empty()) {
            try {
                ftp.cwd(f.remote);
            } catch (const FtpError &e) {
                if (!refused(e))
                    throw;
            }
        }
        // Backwards through the sorted set "old/a" comes before "old", which has to be empty
        // before it can go. The published root, "", is not removed, and a refused RMD leaves the
        // folder standing without ending the run.
        for (auto it = emptied.rbegin(); it != emptied.rend(); ++it) {
            if (it->empty() || kept.count(*it))
                continue;
            check();
            try {
                ftp.rmd(joined(f.remote, *it));
            } catch (const FtpError &e) {
                if (!refused(e))
                    throw;
            }
        }
        // After the deletes: a file to delete may stand where a folder goes.
        if (!uploads.empty() && !f.remote_folders.count(""))
            make_folder(ftp, f.remote);
        // remote_folders comes from the compared files, so a server folder that holds none is
        // missing from it; make_folder() then finds it there by its CWD.
        for (const std::string &folder : with_parents(folders_of(uploads))) {
            if (f.remote_folders.count(folder))
                continue;
            check();
            make_folder(ftp, joined(f.remote, folder));
        }
    }
}

// Starts one press per folder with uploads and calls `finished` once, with the sum of them all.
// The folders are not made here, so prepare_publish() goes first where prepare_needed() says so.
void queue_publish(TransferQueue &queue, const std::shared_ptr<PublishLedger> &ledger,
                   std::function<void(const PressEnd &)> finished) {
    const PublishPlan &plan = ledger->plan();
    struct Presses {
        std::mutex mutex;
        int left = 0;
        PressEnd sum;
    };
    ledger->record_added();
    auto presses = std::make_shared<Presses>();
    // Counted in full before the first press is queued: one that ended early would otherwise bring
    // `left` to 0 and report the end too soon.
    for (const PublishFolder &f : plan.folders)
        presses->left += f.uploads.empty() ? 0 : 1;
    if (presses->left == 0) {
        // With no uploads in the plan no press will ever end, so the end is reported from here,
        // before this function returns.
        ledger->flush();
        finished(PressEnd{});
        return;
    }
    for (std::size_t i = 0; i < plan.folders.size(); ++i) {
        const PublishFolder &f = plan.folders[i];
        if (f.uploads.empty())
            continue;
        std::vector<FileBelow> files = f.uploads;
        // Sorting by parent first keeps each folder's files together: "a.html", "index.html",
        // "img/x.png". By path alone "img/x.png" would come between the other two.
        std::sort(files.begin(), files.end(), [](const FileBelow &a, const FileBelow &b) {
            return std::pair(parent_of(a.path), a.path) < std::pair(parent_of(b.path), b.path);
        });
        PressOptions options;
        options.origin = PressOrigin::decided;
        options.hooks = ledger->hooks_for(i);
        options.settings = TransferSettings{true, true};
        // Holding `ledger` here keeps it alive for the hooks, which have only its bare pointer.
        options.finished = [presses, ledger, finished](const PressEnd &end) {
            PressEnd sum;
            {
                std::lock_guard lock(presses->mutex);
                presses->sum.files += end.files;
                presses->sum.failed += end.failed;
                presses->sum.cancelled += end.cancelled;
                if (--presses->left > 0)
                    return;
                // Only the last press gets here. It copies the sum under the lock, then flushes
                // and calls `finished` without holding it.
                sum = presses->sum;
            }
            ledger->flush();
            finished(sum);
        };
        queue.add_files(f.local, files, f.remote, std::move(options));
    }
}

// ---- the undo ----

namespace {

// The publish record's files of the server below `base`, by their path below it.
PublishedFiles published_below(const PublishIndex &index, const std::string &host, std::uint16_t port,
                               const std::string &base) {
    PublishedFiles out;
    for (const auto &[target, files] : index.targets) {
        if (target.host != host || target.port != port)
            continue;
        // For base "/www" the record of "/www/blog" counts too: its "a.html" is listed as
        // "blog/a.html", the form the undo's paths have.
        const auto rest = below(base, target.remote_folder);
        if (!rest)
            continue;
        for (const auto &[path, file] : files)
            out[joined(*rest, path)] = file;
    }
    return out;
}

// The server's files at the undo's paths, each of their folders listed once.
RemoteTree listed_now(remote::FtpConnection &ftp, const std::string &base, const UndoRecord &record) {
    std::set<std::string> folders;
    for (const UndoEntry &e : record.entries)
        folders.insert(parent_of(e.path));
    RemoteTree out;
    for (const std::string &folder : folders) {
        try {
            ftp.cwd(joined(base, folder));
        } catch (const FtpError &e) {
            if (!refused(e))
                throw;
            continue;  // gone: none of its files is there
        }
        for (const remote::RemoteEntry &e : remote::_remote_entries(ftp))
            if (!e.is_dir && !is_temporary_upload_name(e.name))
                out[joined(folder, e.name)] = {e.size, e.modified};
    }
    return out;
}

}  // namespace

// Takes the first folder, in the order undo_folders() gives, that can be opened, is not used yet,
// has entries and still yields a step. The server is listed only for a record that passes the
// first three tests. No value means that no publish is left to undo.
std::optional<LastUndo> plan_last_undo(remote::FtpConnection &ftp, const fs::path &config_dir,
                                       const std::string &host, std::uint16_t port,
                                       const PublishIndex &index) {
    for (const fs::path &folder : undo_folders(config_dir, host, port)) {
        std::shared_ptr<PublishUndo> undo;
        try {
            undo = std::make_shared<PublishUndo>(PublishUndo::open(folder));
        } catch (const std::exception &) {
            continue;  // not an undo this program can read
        }
        const UndoRecord record = undo->record();
        if (record.used || record.entries.empty())
            continue;
        const RemoteTree now = listed_now(ftp, record.remote_folder, record);
        LastUndo last{undo, plan_undo(record, now, published_below(index, host, port, record.remote_folder))};
        if (last.steps.empty())
            continue;
        return last;
    }
    return std::nullopt;
}

std::string undo_heading(const LastUndo &last) {
    const UndoRecord record = last.undo->record();
    return "Undo the publish of " + record.time + " to " + record.remote_folder +
           "? The ticked steps are taken; a file the server changed since that publish is left as it is "
           "unless you tick it.";
}

// changed_since goes before the action. An added file is removed; any other action, such as
// replaced or deleted, puts the file back.
std::string undo_step_text(const UndoStep &step) {
    if (step.changed_since)
        return step.entry.path + " changed on the server since; left as it is unless ticked.";
    return (step.entry.action == UndoAction::added ? "Remove " : "Put back ") + step.entry.path;
}

std::string undo_question(const LastUndo &last) {
    const UndoRecord record = last.undo->record();
    std::string text = "Undo the publish of " + record.time + " to " + record.remote_folder + ":";
    for (const UndoStep &step : last.steps)
        text += "\n" + undo_step_text(step);
    return text;
}

// Mirrors the work of prepare_publish(): true for any delete, or for an upload into a folder where
// the comparison saw no server file. Checking the direct parent is enough, because folders_of()
// puts the folders above it in the set too.
bool prepare_needed(const PublishPlan &plan) {
    for (const PublishFolder &f : plan.folders) {
        if (!f.deletes.empty())
            return true;
        for (const FileBelow &u : f.uploads)
            if (!f.remote_folders.count(parent_of(u.path)))
                return true;
    }
    return false;
}

// Uploads the saved copy under a temporary name and then renames it, so a transfer that breaks off
// leaves the file in place as it was. `remote_path` must be absolute. run_undo() is given this
// function, and failures reach it as exceptions.
void put_back_copy(remote::FtpConnection &ftp, const fs::path &copy, const std::string &remote_path) {
    const std::string folder = parent_of(remote_path);
    // "/index.html" at the root has the folder "" and the name "index.html".
    const std::string name = remote_path.substr(remote_path.rfind('/') + 1);
    try {
        ftp.cwd(folder.empty() ? "/" : folder);
    } catch (const FtpError &e) {
        if (!refused(e))
            throw;
        // A folder the publish removed with its files.
        std::string at;
        // Starts at 1 to skip the leading slash: "/www/a/b" tries "/www", "/www/a" and "/www/a/b".
        // Refusals are passed over because the upper folders may exist; the CWD after the loop
        // shows whether the last one is really there.
        std::size_t begin = 1;
        while (begin <= folder.size()) {
            const std::size_t slash = folder.find('/', begin);
            at = folder.substr(0, slash);
            try {
                ftp.mkd(at);
            } catch (const FtpError &m) {
                if (!refused(m))
                    throw;
            }
            if (slash == std::string::npos)
                break;
            begin = slash + 1;
        }
        ftp.cwd(folder);
    }
    std::ifstream in(copy, std::ios::binary);
    if (!in)
        throw std::runtime_error("the saved copy " + copy.string() + " cannot be read");
    const std::string temp = temporary_upload_name(name);
    ftp.stor(temp, in);
    std::vector<remote::FtpReply> replies = ftp.exchange_together({"RNFR " + temp, "RNTO " + name});
    // Only the last reply, RNTO's, counts, and kind 2 means the rename was done. A refused DELE or
    // RMD in the tries below is therefore no failure in itself.
    if (replies.back().kind() != 2) {
        // A server that will not rename over a file: the file goes first.
        replies = ftp.exchange_together({"DELE " + name, "RNFR " + temp, "RNTO " + name});
        // An empty folder in its place, which an added file's removal left.
        if (replies.back().kind() != 2)
            replies = ftp.exchange_together({"RMD " + name, "RNFR " + temp, "RNTO " + name});
        if (replies.back().kind() != 2) {
            // The temporary file is cleared away, and a failure in doing so is ignored, so that
            // the rename's reply is the one reported.
            try {
                ftp.dele(temp);
            } catch (const FtpError &) {
            }
            remote::detail::fail_with_reply(replies.back());
        }
    }
}

// Hands the steps to run_undo(), then erases from the publish record the files whose steps were
// ticked and did not fail, since their entries describe what the publish left there. The record is
// read afresh after the steps; if it was unreadable, an empty one is written in its place.
UndoOutcome undo_publish(remote::FtpConnection &ftp, LastUndo &last, const fs::path &index_file,
                         const Log &log) {
    const UndoOutcome outcome = run_undo(*last.undo, last.steps, ftp, put_back_copy, log);
    const UndoRecord record = last.undo->record();
    PublishIndexReading reading = read_publish_index(index_file);
    if (reading.problem)
        log(*reading.problem);
    for (auto &[target, files] : reading.index.targets) {
        if (target.host != record.host || target.port != record.port)
            continue;
        const auto rest = below(record.remote_folder, target.remote_folder);
        if (!rest)
            continue;
        for (const UndoStep &step : last.steps) {
            // A step that failed left its file as the publish recorded it.
            const auto &failed = outcome.failed_paths;
            if (!step.ticked || std::find(failed.begin(), failed.end(), step.entry.path) != failed.end())
                continue;
            // Step paths are relative to the undo's folder, the record's keys to the target's. For
            // "/www" and "/www/blog", rest is "blog" and the step "blog/a.html" becomes "a.html";
            // a step outside that target is passed over.
            if (const auto path = below(*rest, step.entry.path))
                files.erase(*path);
        }
    }
    write_publish_index(index_file, reading.index);
    return outcome;
}

}  // namespace kestrin::publish
