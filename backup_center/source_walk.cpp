#include "backup_center/source_walk.h"

#include <vector>

namespace fs = std::filesystem;

namespace kestrin::backup_center::detail {

namespace {

struct FolderListing {
    std::vector<fs::path> files;
    std::vector<fs::path> folders;
};

// Nothing when the folder cannot be listed to its end.
bool list_folder(const fs::path &folder, FolderListing &listing) {
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec)
        return false;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        // The type usually comes with the listing itself, without a stat.
        std::error_code type_ec;
        fs::file_type type = it->symlink_status(type_ec).type();
        if (type_ec)
            continue;
        if (type == fs::file_type::directory)
            listing.folders.push_back(it->path().filename());
        else if (type == fs::file_type::regular)
            listing.files.push_back(it->path().filename());
    }
    return !ec;
}

}  // namespace

void walk_regular_files(const fs::path &root, const std::function<void(const fs::path &)> &on_file) {
    // An explicit stack instead of recursion: the tree may be of any depth.
    std::vector<fs::path> pending{fs::path()};
    while (!pending.empty()) {
        fs::path relative = std::move(pending.back());
        pending.pop_back();
        FolderListing listing;
        if (!list_folder(relative.empty() ? root : root / relative, listing))
            continue;
        for (const fs::path &name : listing.files)
            on_file(relative / name);
        for (auto it = listing.folders.rbegin(); it != listing.folders.rend(); ++it)
            pending.push_back(relative / *it);
    }
}

}  // namespace kestrin::backup_center::detail
