/*
 * Turns a local folder into a map from relative path to size and modification time, and merges it
 * with the server's map and the publish record. read_local() recurses depth first and lengthens
 * the path prefix as it goes; compare_inputs() then joins the three sources by that path.
 */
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

}  // namespace

LocalTree local_tree(const LocalFolder &root) {
    LocalTree tree;
    read_local(root, {}, tree);
    return tree;
}

std::vector<CompareInput> compare_inputs(const LocalTree &local, const RemoteTree &remote,
                                         const PublishedFiles &record) {
    // The map both merges and sorts: a path found in one tree only leaves the other side unset.
    // The record is looked up just for paths found in a tree, so a file gone from both gives no
    // input.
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
