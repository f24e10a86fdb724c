/*
 * Carries out one queue entry on one connection: a file is transferred, while a folder is read one
 * level deep and its files and sub-folders are returned for queueing. An upload folder is first
 * made on the server if missing, then listed locally; a download folder is walked remotely by a
 * visitor that collects its entries. All of them share task.here, the server folder the connection
 * stands in, which spares a change of folder between entries of the same one. It is empty whenever
 * that position is uncertain, and code that moves the connection must keep it so.
 */
#include "transfers/queue_tasks.h"

#include "core/local_folder.h"
#include "remote/ftp_error.h"
#include "transfers/file_download.h"
#include "transfers/local_names.h"
#include "transfers/queue_upload.h"
#include "transfers/transfer_control.h"
#include "transfers/upload_walk.h"
#include "transfers/walk_context.h"

#include <istream>
#include <optional>

namespace fs = std::filesystem;

namespace kestrin {

// If the change throws, task.here stays empty, so the next call sends the change again instead of
// trusting an old position.
void go_to_folder(QueueTaskContext &task, const std::string &folder) {
    if (task.here == folder)
        return;
    task.here.clear();  // unknown until the server has answered
    task.ftp.change_folder(folder);
    task.here = folder;
}

namespace {

// Joining an empty path would add a trailing separator ("/home/u/" from "/home/u"), and
// parent_path() would then give "/home/u" instead of "/home".
fs::path joined(const fs::path &root, const fs::path &rel) {
    return rel.empty() ? root : root / rel;
}

// The folder `rel` below the one chosen at the press, never through a link.
LocalFolder below(const LocalFolder &root, const fs::path &rel, LinkUse use) {
    return rel.empty() ? LocalFolder::open(root.path()) : root.beneath(rel, use);
}

const fs::path &rel_of(const QueueFile &file) {
    // Static because a reference is returned; a local path would be gone by then.
    static const fs::path none;
    return file.local_rel ? *file.local_rel : none;
}

void download_file(QueueTaskContext &task, const QueueFile &file) {
    const auto name = local_name_of(file.name);
    // A name with no local form ends here, before anything is sent or any folder made.
    if (!name)
        return;
    go_to_folder(task, *file.remote_folder);
    task.check();
    // The folder chosen at the press is made if missing, a link naming it
    // followed as choosing it did; those below it were made by their walks.
    const LocalFolder root = LocalFolder::make(*file.local_root);
    const LocalFolder folder = below(root, rel_of(file), LinkUse::writing);
    // Filled by position: the order must match the members of FileFetch.
    FileFetch fetch{task.ftp,           task.check,       task.moved,   task.log,
                    task.partial_files, task.when_exists, task.stopping};
    fetch.keep_times = task.settings.keep_times;
    fetch_remote_file(fetch, file.name, file.listed, folder, *name);
}

QueueFolderContents walk_upload_folder(QueueTaskContext &task, const QueueFolder &folder) {
    const fs::path dir = joined(folder.local_root, folder.local_rel);
    // Tested before the first command, so a name that cannot be sent leaves nothing behind on the
    // server.
    require_utf8_local_name(dir);
    go_to_folder(task, folder.remote_parent);
    {
        // The folder test and MKD send nothing that moves bytes: no control.
        TransferControl quiet(std::make_shared<TransferState>(), {});
        WalkContext walk{task.ftp, quiet, task.log};
        if (_remote_mkdir_if_missing(walk, folder.name) && folder.targets)
            folder.targets->made_empty(remote::RemotePath{folder.remote_parent, folder.name}.joined());
    }
    task.log("Uploading folder: " + folder.name);
    const LocalFolder root = LocalFolder::open(folder.local_root);
    const LocalFolder here = below(root, folder.local_rel, LinkUse::reading);
    QueueFolderContents found;
    found.walked = true;
    const std::string remote = remote::RemotePath{folder.remote_parent, folder.name}.joined();
    found.remote_folder = std::make_shared<const std::string>(remote);
    found.local_folder = std::make_shared<const std::string>(dir.string());
    for (const LocalChild &child : _sorted_local_children(here)) {
        if (child.kind == EntryKind::folder) {
            // The copy carries over the root and the other settings; only the place changes. For
            // "img" in local "site" and remote "/www/site", local_rel becomes "site/img" and
            // remote_parent "/www/site".
            QueueFolder sub = folder;
            sub.local_rel = folder.local_rel / child.name;
            sub.remote_parent = remote;
            sub.name = child.name;
            found.folders.push_back(std::move(sub));
        } else if (child.kind == EntryKind::file) {
            // A file whose status cannot be had still gets its row, with size 0.
            const auto st = here.status_of(child.name);
            found.files.push_back({child.name, st ? static_cast<std::uint64_t>(st->st_size) : 0});
        }
        // Links, devices, pipes, sockets: passed over, as a walk of one
        // connection passes them.
    }
    return found;
}

// One folder of a download, on this connection: its files become rows, its
// sub-folders are handed on, not walked here.
class SpreadFolder : public remote::RemoteTreeVisitor {
public:
    // Keeps references to the task, folder and parent, so all three must outlive the walk.
    SpreadFolder(QueueTaskContext &task, const QueueFolder &folder, const LocalFolder &parent,
                 std::string name)
        : task_(task), folder_(folder), parent_(parent), name_(std::move(name)) {}

    void entering(const remote::RemotePath &) override { local_.emplace(parent_.make_child(name_)); }
    void entered(const remote::RemotePath &at) override {
        task_.log("Downloading folder: " + at.name);
        // Set only here, so a folder that was never entered comes back with walked false.
        found.walked = true;
    }
    void skipped(const remote::RemotePath &at) override {
        task_.log("Skipped " + at.name + ": it leads back to a folder already walked.");
    }
    // Names without a local form get no row. A listed size of 0 is passed on as not known, while
    // the row itself still shows 0.
    void file(const remote::RemoteFolder &in, const remote::RemoteEntry &e) override {
        task_.check();
        note_folder(in);
        if (local_name_of(e.name))
            found.files.push_back({e.name, e.size, facts_of(e.size, e.size > 0, e.modified)});
    }
    void folder(remote::RemoteWalk &walk, const remote::RemoteFolder &in,
                const remote::RemoteEntry &sub) override {
        task_.check();
        note_folder(in);
        const auto name = local_name_of(sub.name);
        if (!name)
            return;
        QueueFolder next = folder_;
        // Makes the later walk start from `at`; the copied remote_parent and name still describe
        // the folder selected at the press.
        next.selected = false;
        next.local_rel = found.local_rel;  // this folder receives it
        next.at = walk.hand_off(in.path.child(sub.name));
        found.folders.push_back(std::move(next));
    }

    QueueFolderContents found;

private:
    void note_folder(const remote::RemoteFolder &in) {
        // The first entry seen sets the path, and later ones leave it as it is.
        if (!found.remote_folder)
            found.remote_folder = std::make_shared<const std::string>(in.path.joined());
    }

    QueueTaskContext &task_;
    const QueueFolder &folder_;
    const LocalFolder &parent_;
    const std::string name_;
    std::optional<LocalFolder> local_;
};

QueueFolderContents walk_download_folder(QueueTaskContext &task, const QueueFolder &folder) {
    // A selected folder is found by parent and name, a handed-on one by the path its parent's walk
    // recorded.
    const remote::RemotePath at =
        folder.selected ? remote::RemotePath{folder.remote_parent, folder.name} : folder.at.path;
    const auto name = local_name_of(at.name);
    if (!name)
        return {};
    const LocalFolder root = LocalFolder::make(folder.local_root);
    const LocalFolder parent = below(root, folder.local_rel, LinkUse::writing);
    SpreadFolder visitor(task, folder, parent, *name);
    // Must be set before the walk, since each sub-folder copies it: local_rel "site" and name
    // "img" send the contents to "site/img" below the root.
    visitor.found.local_rel = folder.local_rel / *name;
    visitor.found.local_folder =
        std::make_shared<const std::string>(joined(folder.local_root, visitor.found.local_rel).string());
    go_to_folder(task, at.folder);
    const std::string back = task.here;
    // If the walk throws, this stays empty and the next entry changes folder afresh.
    task.here.clear();  // until the walk is back
    remote::RemoteWalk walk(task.ftp,
                            {remote::WalkBack::refusal_replaces_first, remote::max_remote_depth, "download"},
                            folder.walked);
    if (folder.selected)
        walk.into(at, visitor);
    else
        walk.into_handed(folder.at, visitor);
    task.here = back;
    // An empty folder shows the visitor no entry, so its path is taken from the request.
    if (!visitor.found.remote_folder)
        visitor.found.remote_folder = std::make_shared<const std::string>(at.joined());
    // The move is spelled out because a member of a local object would otherwise be copied.
    return std::move(visitor.found);
}

}  // namespace

// Only an upload can return text; a download reports a skip or failure by throwing.
std::optional<std::string> run_queue_file(QueueTaskContext &task, const QueueFile &file) {
    if (file.direction == TransferDirection::upload)
        return upload_queue_file(task, file);
    download_file(task, file);
    return std::nullopt;
}

QueueFolderContents walk_queue_folder(QueueTaskContext &task, const QueueFolder &folder) {
    return folder.direction == TransferDirection::upload ? walk_upload_folder(task, folder)
                                                         : walk_download_folder(task, folder);
}

// With root "/home/u/site" and local_rel "a/b", an upload gives "/home/u/site/a" and a download
// "/home/u/site/a/b".
std::filesystem::path queue_local_folder(const QueueFolder &folder) {
    const fs::path at = joined(folder.local_root, folder.local_rel);
    // An upload's folder lies in its parent; a download's lands in `at`.
    return folder.direction == TransferDirection::upload ? at.parent_path() : at;
}

// A handed-on download folder still has the selected folder's name in `name`, so its own comes
// from `at`.
std::string queue_folder_name(const QueueFolder &folder) {
    if (folder.direction == TransferDirection::upload || folder.selected)
        return folder.name;
    return folder.at.path.name;
}

}  // namespace kestrin
