#include "transfers/download_walk.h"

#include "core/atomic_file.h"
#include "core/local_folder.h"
#include "remote/ftp_error.h"
#include "transfers/file_download.h"
#include "transfers/local_files.h"
#include "transfers/local_names.h"
#include "transfers/queue_upload.h"

#include <optional>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

// The name an entry of `folder` takes locally, when the local-name rule
// lets it land there at all.
std::optional<std::string> local_entry_name(const LocalFolder &folder, const std::string &remote_name) {
    const auto path = local_path_in(folder.path(), remote_name);
    if (!path)
        return std::nullopt;
    return path->filename().native();
}

bool download_file_into(DownloadContext &walk, const std::string &remote_name, const RemoteFileFacts &listed,
                        const LocalFolder &folder);

void download_tree(DownloadContext &walk, remote::RemoteWalk &tree, const remote::RemotePath &folder,
                   const LocalFolder &local_parent);

// One folder of a download: its files and folders go into the local folder
// `name` of `parent`, in the server's order; names the local-name rule
// refuses are passed over. The local folder is made, from its parent's
// descriptor, once the walk knows the remote one is not a way back to a
// folder already walked, and before it is entered.
class DownloadFolder : public remote::RemoteTreeVisitor {
public:
    DownloadFolder(DownloadContext &walk, const LocalFolder &parent, std::string name)
        : walk_(walk), parent_(parent), name_(std::move(name)) {}

    void entering(const remote::RemotePath &) override { local_.emplace(parent_.make_child(name_)); }
    void skipped(const remote::RemotePath &folder) override {
        walk_.log("Skipped " + folder.name + ": it leads back to a folder already walked.");
    }
    void entered(const remote::RemotePath &folder) override {
        walk_.log("Downloading folder: " + folder.name);
    }
    void file(const remote::RemoteFolder &, const remote::RemoteEntry &e) override {
        walk_.control._check_transfer_controls();
        if (local_name_of(e.name))
            download_file_into(walk_, e.name, facts_of(e.size, e.size > 0, e.modified), *local_);
    }
    void folder(remote::RemoteWalk &tree, const remote::RemoteFolder &in,
                const remote::RemoteEntry &sub) override {
        walk_.control._check_transfer_controls();
        if (local_name_of(sub.name))
            download_tree(walk_, tree, in.path.child(sub.name), *local_);
    }

private:
    DownloadContext &walk_;
    const LocalFolder &parent_;
    const std::string name_;
    std::optional<LocalFolder> local_;
};

// The local folder first, so that a name it refuses sends nothing. It is
// made and opened from its parent's descriptor: a link of its name, there
// before or put there since, is never taken for it.
void download_tree(DownloadContext &walk, remote::RemoteWalk &tree, const remote::RemotePath &folder,
                   const LocalFolder &local_parent) {
    walk.control._check_transfer_controls();
    const auto name = local_entry_name(local_parent, folder.name);
    if (!name)
        return;
    DownloadFolder visitor(walk, local_parent, *name);
    tree.into(folder, visitor);
}

remote::WalkRules download_rules(const DownloadContext &walk) {
    return {remote::WalkBack::refusal_replaces_first, walk.depth_limit, "download"};
}

// Adds the entry's size to `total`; a size once had counts even when the
// return to the start that follows it fails.
void add_size_of(DownloadContext &walk, remote::RemoteSizing &sizing, const remote::RemoteItem &entry,
                 const std::string &start, std::uint64_t &total) {
    try {
        if (!entry.is_dir) {
            total += sizing.file(entry.name);
            return;
        }
        total += sizing.tree(entry.name);
        walk.ftp.cwd(start);
    } catch (const remote::FtpError &e) {
        if (e.kind() == remote::FtpErrorKind::stopped)
            throw;
        remote::cwd_quietly(walk.ftp, start);
    }
}

}  // namespace

namespace {

// The caller has checked the controls. False when the file was skipped.
bool download_file_into(DownloadContext &walk, const std::string &remote_name, const RemoteFileFacts &listed,
                        const LocalFolder &folder) {
    const auto name = local_entry_name(folder, remote_name);
    if (!name)
        return true;
    FileFetch fetch{
        walk.ftp,
        [&walk] { walk.control._check_transfer_controls(); },
        [&walk, &remote_name](std::uint64_t bytes) { walk.control._add_progress_bytes(remote_name, bytes); },
        walk.log,
        walk.partial_files,
        walk.when_exists,
        [&walk] {
            try {
                walk.control._check_cancel();
                return false;
            } catch (const TransferCancelled &) {
                return true;
            }
        }};
    fetch.keep_times = walk.as_queue && walk.as_queue->settings.keep_times;
    try {
        fetch_remote_file(fetch, remote_name, listed, folder, *name);
    } catch (const FileSkipped &e) {
        // The walk goes on with the next file; the file's line says why.
        walk.log("Skipped " + remote_name + ": " + e.what());
        return false;
    }
    return true;
}

}  // namespace

// The receiving folder is the one the user chose, made if missing; a link
// naming it is followed, as choosing it did.
bool _download_remote_file(DownloadContext &walk, const std::string &remote_name,
                           const fs::path &local_folder) {
    walk.control._check_transfer_controls();
    if (!local_path_in(local_folder, remote_name))
        return true;
    return download_file_into(walk, remote_name, {}, LocalFolder::make(local_folder));
}

void _download_remote_directory_recursive(DownloadContext &walk, const std::string &remote_dir,
                                          const fs::path &local_parent) {
    remote::RemoteWalk tree(walk.ftp, download_rules(walk));
    download_tree(walk, tree, {{}, remote_dir}, LocalFolder::make(local_parent));
}

std::vector<remote::RemoteItem> downloadable(const std::vector<remote::RemoteItem> &selected) {
    std::vector<remote::RemoteItem> out;
    for (const auto &item : selected)
        if (item.name != ".." && local_name_of(item.name))
            out.push_back(item);
    return out;
}

bool run_download(DownloadContext &walk, const std::vector<remote::RemoteItem> &entries,
                  const std::function<std::string()> &current_local, const std::string &fallback_folder,
                  const ItemReport *report) {
    std::string start;
    bool completed = false;
    // A Cancel pressed before this download began is not meant for it.
    walk.control._begin_sizing();
    try {
        start = remote::starting_folder(walk.ftp, fallback_folder);
        // Sizing first: the frame keeps its earlier texts meanwhile. A Cancel
        // pressed now stops the download between two commands, so the
        // connection stays in step; a Pause is cleared by the start below.
        std::uint64_t total = 0;
        remote::RemoteSizing sizing(walk.ftp, [&walk] { walk.control._check_cancel(); });
        for (const auto &entry : entries)
            add_size_of(walk, sizing, entry, start, total);
        walk.control._start_transfer_progress(
            static_cast<std::int64_t>(std::min<std::uint64_t>(total, INT64_MAX)), "Preparing download...",
            EarlierCancel::kept);
        // One walk for every entry, as the sizing had: a folder two entries
        // lead to is fetched once.
        remote::RemoteWalk tree(walk.ftp, download_rules(walk));
        for (std::size_t index = 0; index < entries.size(); ++index) {
            const remote::RemoteItem &entry = entries[index];
            walk.control._check_transfer_controls();
            if (report && report->began)
                report->began(index);
            remote::cwd_quietly(walk.ftp, start);
            // Read as each entry begins: a folder chosen meanwhile takes the rest.
            const fs::path destination = current_local();
            bool fetched = true;
            if (entry.is_dir)
                download_tree(walk, tree, {{}, entry.name}, LocalFolder::make(destination));
            else
                fetched = _download_remote_file(walk, entry.name, destination);
            if (report && !fetched && report->skipped)
                report->skipped(index, SKIPPED_EXISTING);
            else if (report && report->done)
                report->done(index);
        }
        walk.control.finish("Download complete", "All selected files and folders downloaded.", 100.0);
        completed = true;
    } catch (const std::exception &e) {
        report_stop(walk, "Download stopped: ", "Download stopped", failure_text(e));
        if (report && report->stopped)
            report->stopped(failure_text(e));
    }
    if (!start.empty())
        remote::cwd_quietly(walk.ftp, start);
    return completed;
}

}  // namespace kestrin
