#include "backup_center/source_walk.h"

#include "core/atomic_file.h"
#include "core/local_folder.h"

#include <vector>

namespace fs = std::filesystem;

namespace kestrin::backup_center::detail {

namespace {

struct FolderListing {
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
};

// Nothing when the folder cannot be opened or listed to its end.
bool list_folder(const kestrin::LocalFolder &root, const fs::path &relative, FolderListing &listing) {
    std::vector<kestrin::LocalFolder::Entry> entries;
    try {
        entries = relative.empty() ? root.list() : root.beneath(relative, kestrin::LinkUse::reading).list();
    } catch (const kestrin::FileError &) {
        return false;
    }
    // The kind comes with the listing itself, without a stat.
    for (const kestrin::LocalFolder::Entry &e : entries) {
        if (e.kind == kestrin::LocalFolder::Kind::folder)
            listing.folders.push_back(e.name);
        else if (e.kind == kestrin::LocalFolder::Kind::file)
            listing.files.push_back(e.name);
    }
    return true;
}

}  // namespace

void walk_regular_files(const kestrin::LocalFolder &root,
                        const std::function<void(const fs::path &)> &on_file) {
    // An explicit stack instead of recursion: the tree may be of any depth.
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
        fs::path relative = std::move(pending.back());
        pending.pop_back();
        FolderListing listing;
        if (!list_folder(root, relative, listing))
            continue;
        for (const fs::path &name : listing.files)
            on_file(relative / name);
        for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it)
            pending.push_back(relative / *it);
    }
}

}  // namespace kestrin::backup_center::detail
