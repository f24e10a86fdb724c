#include "transfers/download_walk.h"

#include "core/atomic_file.h"
#include "remote/ftp_error.h"
#include "transfers/local_files.h"
#include "transfers/local_names.h"

#include <cerrno>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

// The folder, with any missing above it; a file standing in its place fails.
void make_local_folder(const fs::path &folder) {
    std::error_code ec;
    if (fs::is_directory(folder, ec))
        return;
    fs::create_directories(folder, ec);
    if (ec)
        throw FileError(ec.value(), folder);
    if (!fs::is_directory(folder, ec))
        throw FileError(ENOTDIR, folder);
}

void download_tree(DownloadContext &walk, remote::RemoteWalk &tree, const remote::RemotePath &folder,
                   const fs::path &local_parent);

// One folder of a download: its files and folders go into `local`, in the
// server's order; names the local-name rule refuses are passed over. The
// local folder is made once the walk knows the remote one is not a way back
// to a folder already walked, and before it is entered.
class DownloadFolder : public remote::RemoteTreeVisitor {
public:
    DownloadFolder(DownloadContext &walk, fs::path local) : walk_(walk), local_(std::move(local)) {}

    void entering(const remote::RemotePath &) override { make_local_folder(local_); }
    void skipped(const remote::RemotePath &folder) override {
        walk_.log("Skipped " + folder.name + ": it leads back to a folder already walked.");
    }
    void entered(const remote::RemotePath &folder) override {
        walk_.log("Downloading folder: " + folder.name);
    }
    void file(const remote::RemoteFolder &, const remote::RemoteEntry &e) override {
        walk_.control._check_transfer_controls();
        if (local_name_of(e.name))
            _download_remote_file(walk_, e.name, local_);
    }
    void folder(remote::RemoteWalk &tree, const remote::RemoteFolder &in,
                const remote::RemoteEntry &sub) override {
        walk_.control._check_transfer_controls();
        if (local_name_of(sub.name))
            download_tree(walk_, tree, in.path.child(sub.name), local_);
    }

private:
    DownloadContext &walk_;
    const fs::path local_;
};

// The local folder first, so that a name it refuses sends nothing.
void download_tree(DownloadContext &walk, remote::RemoteWalk &tree, const remote::RemotePath &folder,
                   const fs::path &local_parent) {
    walk.control._check_transfer_controls();
    const auto local_folder = local_path_in(local_parent, folder.name);
    if (!local_folder)
        return;
    DownloadFolder visitor(walk, *local_folder);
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

void _download_remote_file(DownloadContext &walk, const std::string &remote_name,
                           const fs::path &local_folder) {
    walk.control._check_transfer_controls();
    const auto target = local_path_in(local_folder, remote_name);
    if (!target)
        return;
    make_local_folder(local_folder);
    PartialDownload file(*target, walk.partial_files);
    try {
        walk.ftp.retr(remote_name, [&](std::string_view piece) {
            walk.control._check_transfer_controls();
            file.write(piece);
            walk.control._add_progress_bytes(remote_name, piece.size());
        });
    } catch (const remote::FtpError &e) {
        fail_transfer_of("download", remote_name, e);
    }
    file.commit();
    walk.log("Downloaded file: " + remote_name);
}

void _download_remote_directory_recursive(DownloadContext &walk, const std::string &remote_dir,
                                          const fs::path &local_parent) {
    remote::RemoteWalk tree(walk.ftp, download_rules(walk));
    download_tree(walk, tree, {{}, remote_dir}, local_parent);
}

std::vector<remote::RemoteItem> downloadable(const std::vector<remote::RemoteItem> &selected) {
    std::vector<remote::RemoteItem> out;
    for (const auto &item : selected)
        if (item.name != ".." && local_name_of(item.name))
            out.push_back(item);
    return out;
}

bool run_download(DownloadContext &walk, const std::vector<remote::RemoteItem> &entries,
                  const std::function<std::string()> &current_local, const std::string &fallback_folder) {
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
        for (const auto &entry : entries) {
            walk.control._check_transfer_controls();
            remote::cwd_quietly(walk.ftp, start);
            // Read as each entry begins: a folder chosen meanwhile takes the rest.
            const fs::path destination = current_local();
            if (entry.is_dir)
                download_tree(walk, tree, {{}, entry.name}, destination);
            else
                _download_remote_file(walk, entry.name, destination);
        }
        walk.control.finish("Download complete", "All selected files and folders downloaded.", 100.0);
        completed = true;
    } catch (const std::exception &e) {
        report_stop(walk, "Download stopped: ", "Download stopped", e.what());
    }
    if (!start.empty())
        remote::cwd_quietly(walk.ftp, start);
    return completed;
}

}  // namespace kestrin
