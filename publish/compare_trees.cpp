#include "publish/compare_trees.h"

#include "core/atomic_file.h"

#include <cerrno>
#include <sys/stat.h>

namespace kestrin::publish {
namespace {

std::string joined(const std::string &prefix, const std::string &name) {
    return prefix.empty() ? name : prefix + "/" + name;
}

void read_local(const LocalFolder &folder, const std::string &prefix, LocalTree &out) {
    for (const LocalFolder::Entry &entry : folder.list()) {
        if (entry.kind == LocalFolder::Kind::folder) {
            read_local(folder.child(entry.name, LinkUse::reading), joined(prefix, entry.name), out);
        } else if (entry.kind == LocalFolder::Kind::file) {
            const auto st = folder.status_of(entry.name);
            if (!st)
                continue;  // gone since the listing
            if (!S_ISREG(st->st_mode))
                continue;
            out[joined(prefix, entry.name)] = {static_cast<std::uint64_t>(st->st_size), st->st_mtim.tv_sec};
        }
    }
}

bool hex8(std::string_view s) {
    if (s.size() != 8)
        return false;
    for (char c : s)
        if (!((c >= '0' && c <= '9') || (c >= 'a' && c <= 'f')))
            return false;
    return true;
}

// Collects the files of one tree, their paths relative to its root.
class TreeReader : public remote::RemoteTreeVisitor {
public:
    TreeReader(std::string root, RemoteTree &out) : root_(std::move(root)), out_(out) {}

    void file(const remote::RemoteFolder &in, const remote::RemoteEntry &entry) override {
        if (is_upload_temporary_name(entry.name))
            return;
        out_[relative(in.path.joined(), entry.name)] = {entry.size, entry.modified};
    }

private:
    std::string relative(const std::string &folder, const std::string &name) const {
        std::string rest = folder.size() > root_.size() ? folder.substr(root_.size()) : std::string();
        while (!rest.empty() && rest.front() == '/')
            rest.erase(rest.begin());
        return joined(rest, name);
    }

    std::string root_;
    RemoteTree &out_;
};

}  // namespace

LocalTree local_tree(const LocalFolder &root) {
    LocalTree tree;
    read_local(root, {}, tree);
    return tree;
}

bool is_upload_temporary_name(std::string_view name) {
    // "." + stem + ".kestrin-" + 8 hex digits, then "." + extension or nothing.
    if (name.size() < 2 || name.front() != '.')
        return false;
    for (std::size_t at = name.find(".kestrin-", 1); at != std::string_view::npos;
         at = name.find(".kestrin-", at + 1)) {
        std::string_view rest = name.substr(at + 9);
        if (hex8(rest.substr(0, 8)) && (rest.size() == 8 || rest[8] == '.'))
            return true;
    }
    return false;
}

RemoteTree remote_tree(remote::FtpConnection &ftp, const std::string &folder) {
    RemoteTree tree;
    remote::WalkRules rules;
    rules.links = remote::WalkLinks::as_files;
    remote::RemoteWalk walk(ftp, rules);
    TreeReader reader(folder, tree);
    walk.walk(folder, reader);
    return tree;
}

std::vector<CompareInput> compare_inputs(const LocalTree &local, const RemoteTree &remote,
                                         const PublishedFiles &record) {
    std::map<std::string, CompareInput> all;
    for (const auto &[path, facts] : local)
        all[path].local = facts;
    for (const auto &[path, facts] : remote)
        all[path].remote = facts;
    std::vector<CompareInput> out;
    out.reserve(all.size());
    for (auto &[path, input] : all) {
        input.path = path;
        if (const auto it = record.find(path); it != record.end())
            input.record = it->second;
        out.push_back(std::move(input));
    }
    return out;
}

}  // namespace kestrin::publish
