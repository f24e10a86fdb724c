#include "transfers/upload_walk.h"

#include "core/atomic_file.h"
#include "core/text_case.h"
#include "remote/ftp_error.h"
#include "transfers/local_files.h"
#include "transfers/local_names.h"

#include <algorithm>
#include <istream>
#include <system_error>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

enum class EntryKind { folder, file, other };

struct LocalChild {
    fs::path path;
    std::string key;  // lower-cased name
    bool sorts_as_folder;
    EntryKind kind;
};

// The folder's entries, folders (links to folders among them) first, then
// the rest, each group by lower-cased name.
std::vector<LocalChild> sorted_children(const fs::path &folder) {
    std::vector<LocalChild> children;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        throw FileError(ec.value(), folder);
    for (const fs::directory_iterator end; it != end; it.increment(ec)) {
        const fs::directory_entry &e = *it;
        std::error_code type_ec;
        const bool is_link = e.is_symlink(type_ec);
        const bool is_dir = e.is_directory(type_ec);  // links followed, for the order only
        EntryKind kind = EntryKind::other;
        if (!is_link && is_dir)
            kind = EntryKind::folder;
        else if (!is_link && e.is_regular_file(type_ec))
            kind = EntryKind::file;
        children.push_back({e.path(), fold_case(e.path().filename().native()), is_dir, kind});
    }
    if (ec)
        throw FileError(ec.value(), folder);
    std::stable_sort(children.begin(), children.end(), [](const LocalChild &a, const LocalChild &b) {
        if (a.sorts_as_folder != b.sorts_as_folder)
            return a.sorts_as_folder;
        return a.key < b.key;
    });
    return children;
}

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

void upload_file(WalkContext &walk, const fs::path &local_file, LocalSourceFile::Links links) {
    const std::string filename = local_file.filename().native();
    require_utf8_local_name(local_file);
    walk.control._check_transfer_controls();
    LocalSourceFile source(local_file, links);
    // Something other than a file put where one was listed: passed over
    // like the pipes and devices of the listing itself.
    if (!source.regular())
        return;
    std::istream in(&source);
    try {
        walk.ftp.stor(filename, in,
                      [&](std::size_t bytes) { walk.control._add_progress_bytes(filename, bytes); });
    } catch (const remote::FtpError &e) {
        if (e.kind() == remote::FtpErrorKind::local && source.read_error() != 0)
            throw FileError(source.read_error(), local_file);
        fail_transfer_of("upload", filename, e);
    }
    walk.log("Uploaded file: " + filename);
}

void upload_tree(WalkContext &walk, const fs::path &local_dir) {
    fs::path dir = fs::absolute(local_dir);
    while (dir.has_relative_path() && dir.filename().empty())
        dir = dir.parent_path();
    const std::string folder_name = dir.filename().native();
    require_utf8_local_name(dir);
    const std::string parent = walk.ftp.pwd();
    _remote_mkdir_if_missing(walk, folder_name);
    remote::within_folder(walk.ftp, parent, folder_name, remote::WalkBack::refusal_replaces_first, [&] {
        walk.log("Uploading folder: " + folder_name);
        for (const LocalChild &child : sorted_children(dir)) {
            if (child.kind == EntryKind::folder)
                upload_tree(walk, child.path);
            else if (child.kind == EntryKind::file)
                upload_file(walk, child.path, LocalSourceFile::Links::refuse);
            // Links, devices, pipes, sockets: passed over.
        }
    });
}

}  // namespace

void _remote_mkdir_if_missing(WalkContext &walk, const std::string &folder_name) {
    if (folder_name.empty())
        return;
    const std::string here = walk.ftp.pwd();
    if (can_enter(walk.ftp, folder_name, here, nullptr))
        return;
    try {
        walk.ftp.mkd(folder_name);
    } catch (const remote::FtpError &e) {
        if (e.kind() == remote::FtpErrorKind::stopped)
            throw;
        // Made meanwhile, or refused for being there already: enter test again.
        std::exception_ptr second;
        if (can_enter(walk.ftp, folder_name, here, &second))
            return;
        std::rethrow_exception(second);
    }
    walk.log("Created remote folder: " + folder_name);
}

void _upload_directory_recursive(WalkContext &walk, const fs::path &local_dir) {
    upload_tree(walk, local_dir);
}

void _upload_file_to_current_remote(WalkContext &walk, const fs::path &local_file) {
    upload_file(walk, local_file, LocalSourceFile::Links::follow);
}

const UploadTexts &upload_texts(UploadKind kind) {
    static const UploadTexts upload{"Preparing upload...", "Upload complete", "All selected items uploaded.",
                                    "Upload stopped: ", "Upload stopped"};
    static const UploadTexts sync{"Preparing sync...", "Sync complete",
                                  "Selected local items synced to server.", "Sync stopped: ", "Sync stopped"};
    return kind == UploadKind::sync ? sync : upload;
}

bool run_upload(WalkContext &walk, const std::vector<fs::path> &items, std::uint64_t total, UploadKind kind,
                const std::string &fallback_folder) {
    const UploadTexts &texts = upload_texts(kind);
    walk.control._start_transfer_progress(
        static_cast<std::int64_t>(std::min<std::uint64_t>(total, INT64_MAX)), texts.preparing);
    std::string start;
    bool completed = false;
    try {
        start = remote::starting_folder(walk.ftp, fallback_folder);
        for (const fs::path &item : items) {
            walk.control._check_transfer_controls();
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
        }
        walk.control.finish(texts.complete_status, texts.complete_detail, 100.0);
        completed = true;
    } catch (const std::exception &e) {
        report_stop(walk, texts.stop_line, texts.stop_status, e.what());
    }
    if (!start.empty())
        remote::cwd_quietly(walk.ftp, start);
    return completed;
}

}  // namespace kestrin
