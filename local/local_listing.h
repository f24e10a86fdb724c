#pragma once
// Reading one local folder for the local pane: folders first, then by name in
// lower case, equal names in the system's order. No Qt here.
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

struct LocalEntry {
    std::string name;
    bool is_dir = false;     // links followed: a link to a folder is a folder
    std::uint64_t size = 0;  // files only; for a link, what it points to
    // Seconds since 1970 (UTC) of the last change, links followed; none when
    // it could not be read.
    std::optional<std::int64_t> modified = {};
};

struct LocalListing {
    // In display order; when `error` is set, only the entries sorted before
    // the one that failed.
    std::vector<LocalEntry> entries;
    std::string error;  // the system's error text, empty on success
};

LocalListing list_local_folder(const std::filesystem::path &folder);

// Sorts in place: folders first, then by lower-cased name, stable.
void sort_local_entries(std::vector<LocalEntry> &entries);

// The path without its last component; a trailing separator does not count
// as a component. Equal to `path` for a root folder.
std::filesystem::path local_parent(const std::filesystem::path &path);

// Whether a folder shows the ".." row: its parent is not empty and differs.
bool has_parent_row(const std::filesystem::path &path);

}  // namespace kestrin
