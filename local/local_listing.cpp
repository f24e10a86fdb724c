/*
 * Reads a folder in two passes: names and kinds are collected and sorted, then each entry is read
 * for its size and date in display order. Errors come back in the result instead of being thrown.
 * The parent functions decide whether the folder gets a ".." row and where it leads.
 */
#include "local/local_listing.h"

#include "core/atomic_file.h"
#include "core/folders_first.h"
#include "core/paths.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace kestrin {

void sort_local_entries(std::vector<LocalEntry> &entries) {
    sort_folders_first(
        entries, [](const LocalEntry &e) { return e.is_dir; },
        [](const LocalEntry &e) -> const std::string & { return e.name; });
}

fs::path local_parent(const fs::path &path) {
    // Without the stripping, "/a/b/" would give "/a/b" as its parent instead of "/a".
    return without_trailing_separators(path).parent_path();
}

bool has_parent_row(const fs::path &path) {
    fs::path parent = local_parent(path);
    if (parent.empty())
        return false;
    // A root folder is its own parent and gets no row; a bare name such as "docs" was already
    // turned away by its empty parent.
    return parent != without_trailing_separators(path);
}

LocalListing list_local_folder(const fs::path &folder) {
    LocalListing out;
    std::error_code ec;
    fs::directory_iterator it(folder, ec);
    if (ec) {
        out.error = file_error_text(ec.value(), folder);
        return out;
    }
    std::vector<LocalEntry> entries;
    for (; it != fs::directory_iterator(); it.increment(ec)) {
        std::error_code type_ec;
        // A broken or looping link is no folder; its size read below fails.
        bool is_dir = it->is_directory(type_ec);
        entries.push_back({it->path().filename().string(), is_dir && !type_ec, 0});
    }
    // A walk that broke off returns no entries at all, only the error.
    if (ec) {
        out.error = file_error_text(ec.value(), folder);
        return out;
    }
    sort_local_entries(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        // stat, not file_size: pipes and sockets have a size (0) too.
        fs::path entry_path = folder / entries[i].name;
        struct stat st {};
        if (::stat(entry_path.c_str(), &st) != 0) {
            // A folder that cannot be read still lists, without its date.
            if (entries[i].is_dir)
                continue;
            out.error = file_error_text(errno, entry_path);
            // If entry 3 fails, entries 0 to 2 stay, complete. Folders sort first and never get
            // here, so a failing file costs no folder its row.
            entries.resize(i);
            break;
        }
        entries[i].modified = static_cast<std::int64_t>(st.st_mtime);
        if (!entries[i].is_dir)
            entries[i].size = static_cast<std::uint64_t>(st.st_size);
    }
    out.entries = std::move(entries);
    return out;
}

}  // namespace kestrin
