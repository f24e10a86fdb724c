#include "local/local_listing.h"

#include "core/atomic_file.h"
#include "core/text_case.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace kestrin {


void sort_local_entries(std::vector<LocalEntry> &entries) {
    struct Keyed {
        bool is_file;
        std::string key;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.push_back({!entries[i].is_dir, fold_case(entries[i].name), i});
    // The index breaks ties, which keeps the system's order for equal keys.
    std::sort(keys.begin(), keys.end(), [](const Keyed &a, const Keyed &b) {
        if (a.is_file != b.is_file)
            return b.is_file;
        if (int c = a.key.compare(b.key); c != 0)
            return c < 0;
        return a.index < b.index;
    });
    std::vector<LocalEntry> sorted;
    sorted.reserve(entries.size());
    for (const auto &k : keys)
        sorted.push_back(std::move(entries[k.index]));
    entries = std::move(sorted);
}

fs::path local_parent(const fs::path &path) {
    fs::path p = path;
    while (p.has_relative_path() && p.filename().empty())
        p = p.parent_path();
    return p.parent_path();
}

bool has_parent_row(const fs::path &path) {
    fs::path parent = local_parent(path);
    if (parent.empty())
        return false;
    fs::path p = path;
    while (p.has_relative_path() && p.filename().empty())
        p = p.parent_path();
    return parent != p;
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
    if (ec) {
        out.error = file_error_text(ec.value(), folder);
        return out;
    }
    sort_local_entries(entries);
    for (std::size_t i = 0; i < entries.size(); ++i) {
        if (!entries[i].is_dir) {
            // stat, not file_size: pipes and sockets have a size (0) too.
            fs::path entry_path = folder / entries[i].name;
            struct stat st {};
            if (::stat(entry_path.c_str(), &st) != 0) {
                out.error = file_error_text(errno, entry_path);
                entries.resize(i);
                break;
            }
            entries[i].size = static_cast<std::uint64_t>(st.st_size);
        }
    }
    out.entries = std::move(entries);
    return out;
}

}  // namespace kestrin
