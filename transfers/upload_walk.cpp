#include "transfers/upload_walk.h"

#include "core/atomic_file.h"
#include "core/local_folder.h"
#include "core/text_case.h"
#include "remote/ftp_error.h"
#include "transfers/local_files.h"
#include "transfers/local_names.h"
#include "transfers/queue_upload.h"

#include <algorithm>
#include <functional>
#include <istream>
#include <optional>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

// CWD into the name and back: the one test that a remote folder exists.
bool can_enter(remote::FtpConnection &ftp, const std::string &name, const std::string &back,
               std::exception_ptr *failure) {
    try {
        ftp.cwd(name);
        ftp.cwd(back);
        return true;
    } catch (const remote::FtpError &e) {
        if (e.kind() == remote::FtpErrorKind::stopped)
            throw;
        if (failure)
            *failure = std::current_exception();
        return false;
    }
}

// A file selected at the top level (`in` null: a link is followed) or
// listed in the folder `in` (read from its descriptor, never through a link).
void upload_file(WalkContext &walk, const fs::path &local_file, const LocalFolder *in) {
    const std::string filename = local_file.filename().native();
    require_utf8_local_name(local_file);
    walk.control._check_transfer_controls();
    std::optional<LocalSourceFile> source;
    if (in)
        source.emplace(*in, filename);
    else
        source.emplace(local_file, LocalSourceFile::Links::follow);
    // Something other than a file put where one was listed: passed over
    // like the pipes and devices of the listing itself.
    if (!source->regular())
        return;
    if (walk.as_queue) {
        std::string here = walk.ftp.pwd();
        QueueTaskContext task{walk.ftp,
                              here,
                              [&] { walk.control._check_transfer_controls(); },
                              [&](std::uint64_t bytes) { walk.control._add_progress_bytes(filename, bytes); },
                              walk.log,
                              nullptr};
        task.when_exists = walk.as_queue->when_exists;
        task.settings = walk.as_queue->settings;
        task.notes = &walk.as_queue->notes;
        QueueFile file{TransferDirection::upload,
                       std::make_shared<const fs::path>(local_file.parent_path()),
                       {},
                       in == nullptr,
                       filename,
                       std::make_shared<const std::string>(here)};
        file.targets = walk.as_queue->targets;
        upload_open_file(task, file, *source, local_file);
        return;
    }
    std::istream stream(&*source);
    try {
        walk.ftp.stor(filename, stream,
                      [&](std::size_t bytes) { walk.control._add_progress_bytes(filename, bytes); });
    } catch (const remote::FtpError &e) {
        if (e.kind() == remote::FtpErrorKind::local && source->read_error() != 0)
            throw FileError(source->read_error(), local_file);
        fail_transfer_of("upload", filename, e);
    }
    walk.log("Uploaded file: " + filename);
}

// The folder at `dir`, opened by `open` when its listing is due, with its
// tree: each folder below from its parent's descriptor, so one swapped for
// a link after it was listed stops the upload instead of being followed.
void upload_tree(WalkContext &walk, const fs::path &dir, const std::function<LocalFolder()> &open) {
    const std::string folder_name = dir.filename().native();
    require_utf8_local_name(dir);
    const std::string parent = walk.ftp.pwd();
    _remote_mkdir_if_missing(walk, folder_name);
    remote::within_folder(walk.ftp, parent, folder_name, remote::WalkBack::refusal_replaces_first, [&] {
        walk.log("Uploading folder: " + folder_name);
        const LocalFolder folder = open();
        for (const LocalChild &child : _sorted_local_children(folder)) {
            if (child.kind == EntryKind::folder)
                upload_tree(walk, dir / child.name,
                            [&] { return folder.child(child.name, LinkUse::reading); });
            else if (child.kind == EntryKind::file)
                upload_file(walk, dir / child.name, &folder);
            // Links, devices, pipes, sockets: passed over.
        }
    });
}

}  // namespace

std::vector<LocalChild> _sorted_local_children(const LocalFolder &folder) {
    std::vector<LocalChild> children;
    for (const LocalFolder::Entry &e : folder.list()) {
        bool is_dir = e.kind == LocalFolder::Kind::folder;
        if (e.kind == LocalFolder::Kind::link) {
            // Followed for the order only; the link itself is passed over.
            struct stat st {};
            is_dir = ::fstatat(folder.fd(), e.name.c_str(), &st, 0) == 0 && S_ISDIR(st.st_mode);
        }
        const EntryKind kind = e.kind == LocalFolder::Kind::folder ? EntryKind::folder
                               : e.kind == LocalFolder::Kind::file ? EntryKind::file
                                                                   : EntryKind::other;
        children.push_back({e.name, fold_case(e.name), is_dir, kind});
    }
    std::stable_sort(children.begin(), children.end(), [](const LocalChild &a, const LocalChild &b) {
        if (a.sorts_as_folder != b.sorts_as_folder)
            return a.sorts_as_folder;
        return a.key < b.key;
    });
    return children;
}

bool _remote_mkdir_if_missing(WalkContext &walk, const std::string &folder_name) {
    if (folder_name.empty())
        return false;
    const std::string here = walk.ftp.pwd();
    if (can_enter(walk.ftp, folder_name, here, nullptr))
        return false;
    try {
        walk.ftp.mkd(folder_name);
    } catch (const remote::FtpError &e) {
        if (e.kind() == remote::FtpErrorKind::stopped)
            throw;
        // Made meanwhile, or refused for being there already: enter test again.
        std::exception_ptr second;
        if (can_enter(walk.ftp, folder_name, here, &second))
            return false;
        std::rethrow_exception(second);
    }
    walk.log("Created remote folder: " + folder_name);
    return true;
}

void _upload_directory_recursive(WalkContext &walk, const fs::path &local_dir) {
    fs::path dir = fs::absolute(local_dir);
    while (dir.has_relative_path() && dir.filename().empty())
        dir = dir.parent_path();
    // The selected folder itself is followed when it is a link.
    upload_tree(walk, dir, [&] { return LocalFolder::open(dir); });
}

void _upload_file_to_current_remote(WalkContext &walk, const fs::path &local_file) {
    upload_file(walk, local_file, nullptr);
}

const UploadTexts &upload_texts(UploadKind kind) {
    static const UploadTexts upload{"Preparing upload...", "Upload complete", "All selected items uploaded.",
                                    "Upload stopped: ", "Upload stopped"};
    static const UploadTexts sync{"Preparing sync...", "Sync complete",
                                  "Selected local items synced to server.", "Sync stopped: ", "Sync stopped"};
    return kind == UploadKind::sync ? sync : upload;
}

bool run_upload(WalkContext &walk, const std::vector<fs::path> &items, std::uint64_t total, UploadKind kind,
                const std::string &fallback_folder, const ItemReport *report) {
    const UploadTexts &texts = upload_texts(kind);
    walk.control._start_transfer_progress(
        static_cast<std::int64_t>(std::min<std::uint64_t>(total, INT64_MAX)), texts.preparing);
    std::string start;
    bool completed = false;
    try {
        start = remote::starting_folder(walk.ftp, fallback_folder);
        for (std::size_t index = 0; index < items.size(); ++index) {
            const fs::path &item = items[index];
            walk.control._check_transfer_controls();
            if (report && report->began)
                report->began(index);
            std::error_code ec;
            const fs::file_status st = fs::status(item, ec);  // links followed
            if (fs::is_directory(st))
                _upload_directory_recursive(walk, item);
            else if (fs::is_regular_file(st) || !fs::exists(st))
                // Gone since the press: the open says why.
                _upload_file_to_current_remote(walk, item);
            else
                // A pipe would block the read for ever, a device has no end:
                // neither is a file to put on a web site.
                walk.log("Skipped " + escaped_name(item.filename().native()) +
                         ": it is neither a folder nor a regular file.");
            remote::cwd_quietly(walk.ftp, start);
            if (report && report->done)
                report->done(index);
        }
        walk.control.finish(texts.complete_status, texts.complete_detail, 100.0);
        completed = true;
    } catch (const std::exception &e) {
        report_stop(walk, texts.stop_line, texts.stop_status, e.what());
        if (report && report->stopped)
            report->stopped(e.what());
    }
    if (!start.empty())
        remote::cwd_quietly(walk.ftp, start);
    return completed;
}

}  // namespace kestrin
