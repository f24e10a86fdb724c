#include "remote/remote_listing.h"

#include "remote/ftp_error.h"
#include "remote/listing_ladder.h"
#include "remote/listing_lines.h"

namespace kestrin::remote {
namespace {

// Failures that are not the entry's own: the walk cannot go on, and a total
// made of what is left would be reported as if it were whole.
bool must_propagate(const FtpConnection &ftp, const FtpError &e) {
    return e.kind() == FtpErrorKind::depth_limit || e.kind() == FtpErrorKind::stopped ||
           e.kind() == FtpErrorKind::timeout || !ftp.usable();
}

// NLST with the folder test: CWD into each name and back by absolute path.
std::vector<RemoteEntry> entries_from_names(FtpConnection &ftp) {
    const std::string start = ftp.pwd();
    std::vector<std::string> names = ftp.nlst();
    std::vector<RemoteEntry> entries;
    for (const auto &name : names) {
        std::string component = last_path_component(name);
        if (component == "." || component == "..")
            continue;
        bool is_dir = false;
        try {
            ftp.cwd(component);
            ftp.cwd(start);
            is_dir = true;
        } catch (const FtpError &e) {
            // Only a refused CWD says "file"; a time-out or a closed
            // connection says nothing about the name.
            if (!is_refusal(e) && e.kind() != FtpErrorKind::refused_command)
                throw;
            cwd_quietly(ftp, start);
        }
        entries.push_back({component, is_dir, 0});
    }
    return entries;
}

}  // namespace

std::vector<RemoteEntry> _remote_entries(FtpConnection &ftp) {
    return read_remote_folder(ftp).entries;
}

RemoteListing read_remote_folder(FtpConnection &ftp) {
    return read_listing(ftp, entries_from_names);
}

std::optional<std::uint64_t> remote_file_size(FtpConnection &ftp, const std::string &name) {
    try {
        try {
            return ftp.size(name);
        } catch (const FtpError &e) {
            // Some servers (pyftpdlib) refuse SIZE after a listing has set
            // TYPE A ("550 SIZE not allowed in ASCII mode."): ask once more in
            // the image type, where the answer is the byte count.
            if (e.kind() != FtpErrorKind::permanent_reply || ftp.type_is_image())
                throw;
            ftp.set_image_type();
            return ftp.size(name);
        }
    } catch (const FtpError &e) {
        if (must_propagate(ftp, e))
            throw;
        return std::nullopt;
    }
}

std::uint64_t _remote_file_size(FtpConnection &ftp, const std::string &name) {
    return remote_file_size(ftp, name).value_or(0);
}

namespace {

// Sizing: the listed sizes, SIZE where the listing gave none, and a folder
// that cannot be walked counted by SIZE of its name. A folder that leads
// back to one already walked adds nothing.
class SizeVisitor : public RemoteTreeVisitor {
public:
    SizeVisitor(FtpConnection &ftp, const std::function<void()> &between) : ftp_(ftp), between_(between) {}
    std::uint64_t total = 0;

    void file(const RemoteFolder &, const RemoteEntry &e) override {
        if (e.size != 0) {
            total += e.size;
            return;
        }
        step();
        total += _remote_file_size(ftp_, e.name);
    }
    void folder(RemoteWalk &walk, const RemoteFolder &in, const RemoteEntry &sub) override {
        step();
        RemoteTreeVisitor::folder(walk, in, sub);
    }
    void entered(const RemotePath &) override { step(); }
    void failed(const RemotePath &folder, std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const FtpError &e) {
            if (must_propagate(ftp_, e))
                throw;
        }
        total += _remote_file_size(ftp_, folder.name);
    }
    void step() const {
        if (between_)
            between_();
    }

private:
    FtpConnection &ftp_;
    const std::function<void()> &between_;
};

// The delete: DELE for each file, RMD for each folder once it is empty.
class DeleteVisitor : public RemoteTreeVisitor {
public:
    explicit DeleteVisitor(FtpConnection &ftp) : ftp_(ftp) {}

    void file(const RemoteFolder &, const RemoteEntry &e) override { ftp_.dele(e.name); }
    void left(const RemotePath &folder) override { ftp_.rmd(folder.name); }

private:
    FtpConnection &ftp_;
};

// A link inside the tree goes itself (DELE); what it leads to stays.
WalkRules delete_rules(int depth_limit) {
    return {WalkBack::quietly_keeping_first, depth_limit, "walk", WalkLinks::as_files};
}

}  // namespace

RemoteSizing::RemoteSizing(FtpConnection &ftp, std::function<void()> between, int depth_limit)
    : between_(std::move(between)), walk_(ftp, {WalkBack::quietly, depth_limit}) {}

std::uint64_t RemoteSizing::file(const std::string &name) {
    if (between_)
        between_();
    return _remote_file_size(walk_.ftp(), name);
}

std::uint64_t RemoteSizing::tree(const std::string &name) {
    SizeVisitor sizes(walk_.ftp(), between_);
    sizes.step();
    walk_.walk(name, sizes);
    return sizes.total;
}

std::uint64_t _remote_path_size(FtpConnection &ftp, const std::string &name, int depth_limit) {
    return RemoteSizing(ftp, {}, depth_limit).tree(name);
}

void _delete_remote_directory_recursive(FtpConnection &ftp, const std::string &remote_dir, int depth_limit) {
    DeleteVisitor deletes(ftp);
    RemoteWalk(ftp, delete_rules(depth_limit)).walk(remote_dir, deletes);
}

void delete_remote_items(FtpConnection &ftp, const std::vector<RemoteItem> &items,
                         const std::string &fallback_folder,
                         const std::function<void(const RemoteItem &, const std::exception *)> &on_done) {
    const std::string start = starting_folder(ftp, fallback_folder);
    // One walk for the whole selection: a folder two items lead to is walked once.
    RemoteWalk walk(ftp, delete_rules(max_remote_depth));
    for (const auto &item : items) {
        try {
            if (item.is_dir) {
                DeleteVisitor deletes(ftp);
                walk.walk(item.name, deletes);
            } else
                ftp.dele(item.name);
        } catch (const std::exception &e) {
            on_done(item, &e);
            continue;
        }
        on_done(item, nullptr);
        cwd_quietly(ftp, start);
    }
}

RemoteFolderChange change_remote_folder(FtpConnection &ftp, const std::string &path) {
    RemoteFolderChange change;
    change.before = ftp.pwd();
    change.after = ftp.change_folder(path);
    return change;
}

std::uint64_t remote_items_size(FtpConnection &ftp, const std::vector<RemoteItem> &items) {
    const std::string start = ftp.pwd();
    RemoteSizing sizing(ftp);
    std::uint64_t total = 0;
    for (const auto &item : items) {
        total += item.is_dir ? sizing.tree(item.name) : sizing.file(item.name);
        cwd_quietly(ftp, start);
    }
    return total;
}

}  // namespace kestrin::remote
