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

std::vector<RemoteEntry> entries_from_mlsd(const std::vector<std::string> &lines) {
    std::vector<RemoteEntry> entries;
    entries.reserve(lines.size());
    for (const auto &line : lines) {
        auto facts = split_mlsd_line(line);
        if (!facts || facts->name == "." || facts->name == "..")
            continue;
        RemoteEntry e{std::move(facts->name), facts->type && *facts->type == "dir", 0};
        if (facts->size && !facts->size->empty()) {
            auto size = parse_decimal(*facts->size);
            if (!size)
                throw FtpError(FtpErrorKind::unreadable_listing,
                               "The MLSD listing holds a size that is not a number: " + line);
            e.size = *size;
        }
        entries.push_back(std::move(e));
    }
    return entries;
}

std::vector<RemoteEntry> _remote_entries(FtpConnection &ftp) {
    return read_listing(ftp, {entries_from_mlsd, entries_from_names}).entries;
}

std::uint64_t _remote_file_size(FtpConnection &ftp, const std::string &name) {
    try {
        try {
            return ftp.size(name).value_or(0);
        } catch (const FtpError &e) {
            // Some servers (pyftpdlib) refuse SIZE after a listing has set
            // TYPE A ("550 SIZE not allowed in ASCII mode."): ask once more in
            // the image type, where the answer is the byte count.
            if (e.kind() != FtpErrorKind::permanent_reply || ftp.type_is_image())
                throw;
            ftp.set_image_type();
            return ftp.size(name).value_or(0);
        }
    } catch (const FtpError &e) {
        if (must_propagate(ftp, e))
            throw;
        return 0;
    }
}

namespace {

// Sizing: the listed sizes, SIZE where the listing gave none, and a folder
// that cannot be walked counted by SIZE of its name.
class SizeVisitor : public RemoteTreeVisitor {
public:
    explicit SizeVisitor(FtpConnection &ftp) : ftp_(ftp) {}
    std::uint64_t total = 0;

    void file(const RemoteFolder &, const RemoteEntry &e) override {
        total += e.size != 0 ? e.size : _remote_file_size(ftp_, e.name);
    }
    void failed(const RemotePath &folder, std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const FtpError &e) {
            if (must_propagate(ftp_, e))
                throw;
        }
        total += _remote_file_size(ftp_, folder.name);
    }

private:
    FtpConnection &ftp_;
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

}  // namespace

std::uint64_t _remote_path_size(FtpConnection &ftp, const std::string &name, int depth_limit) {
    SizeVisitor sizes(ftp);
    RemoteWalk(ftp, {WalkBack::quietly, depth_limit}).walk(name, sizes);
    return sizes.total;
}

void _delete_remote_directory_recursive(FtpConnection &ftp, const std::string &remote_dir, int depth_limit) {
    DeleteVisitor deletes(ftp);
    RemoteWalk(ftp, {WalkBack::quietly_keeping_first, depth_limit}).walk(remote_dir, deletes);
}

void delete_remote_items(FtpConnection &ftp, const std::vector<RemoteItem> &items,
                         const std::string &fallback_folder,
                         const std::function<void(const RemoteItem &, const std::exception *)> &on_done) {
    const std::string start = starting_folder(ftp, fallback_folder);
    for (const auto &item : items) {
        try {
            if (item.is_dir)
                _delete_remote_directory_recursive(ftp, item.name);
            else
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
    std::uint64_t total = 0;
    for (const auto &item : items) {
        total += item.is_dir ? _remote_path_size(ftp, item.name) : _remote_file_size(ftp, item.name);
        cwd_quietly(ftp, start);
    }
    return total;
}

}  // namespace kestrin::remote
