#pragma once
#include <filesystem>
#include <functional>

namespace kestrin {
class LocalFolder;
}

namespace kestrin::backup_center::detail {

// Calls `on_file` with the path, relative to `root`, of every regular file
// below it, top-down and depth first: in each folder its files in listing
// order, then each sub-folder's whole tree in listing order. Links of any
// kind are never followed nor reported, nor are pipes, sockets or devices;
// a folder that cannot be listed is passed over with everything below it.
// Each folder is opened from the root's descriptor, never through a link: a
// folder listed as one that became a link since stops the walk with
// LinkInTheWay.
void walk_regular_files(const kestrin::LocalFolder &root,
                        const std::function<void(const std::filesystem::path &)> &on_file);

}  // namespace kestrin::backup_center::detail
