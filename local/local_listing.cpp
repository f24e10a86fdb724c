#include "local/local_listing.h"

#include "app/atomic_file.h"

#include <algorithm>
#include <cerrno>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

constexpr char32_t INVALID = 0xFFFFFFFF;

// One UTF-8 sequence at `i`, or INVALID for a byte that starts none.
char32_t decode(std::string_view s, std::size_t &i) {
    auto b = static_cast<unsigned char>(s[i]);
    int len = b < 0x80 ? 1 : (b >> 5) == 0x6 ? 2 : (b >> 4) == 0xE ? 3 : (b >> 3) == 0x1E ? 4 : 0;
    if (len <= 1 || i + len > s.size()) {
        ++i;
        return INVALID;
    }
    char32_t cp = b & (0x7F >> len);
    for (int k = 1; k < len; ++k) {
        auto c = static_cast<unsigned char>(s[i + k]);
        if ((c & 0xC0) != 0x80) {
            ++i;
            return INVALID;
        }
        cp = (cp << 6) | (c & 0x3F);
    }
    i += len;
    return cp;
}

void encode(char32_t cp, std::string &out) {
    if (cp < 0x80) {
        out += static_cast<char>(cp);
    } else if (cp < 0x800) {
        out += static_cast<char>(0xC0 | (cp >> 6));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else if (cp < 0x10000) {
        out += static_cast<char>(0xE0 | (cp >> 12));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (cp >> 18));
        out += static_cast<char>(0x80 | ((cp >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((cp >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (cp & 0x3F));
    }
}

char32_t lower(char32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c < 0xC0)
        return c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7) || (c >= 0x391 && c <= 0x3AB && c != 0x3A2) ||
        (c >= 0x410 && c <= 0x42F))
        return c + 32;
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    if (c == 0x178)
        return 0xFF;
    bool even_pairs = (c >= 0x100 && c <= 0x137 && c != 0x130) || (c >= 0x14A && c <= 0x177) ||
                      (c >= 0x460 && c <= 0x4BF) || (c >= 0x1E00 && c <= 0x1EFF);
    if (even_pairs && c % 2 == 0)
        return c + 1;
    bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
    if (odd_pairs && c % 2 == 1)
        return c + 1;
    return c;
}

}  // namespace

std::string lower_name(std::string_view name) {
    std::string out;
    out.reserve(name.size());
    for (std::size_t i = 0; i < name.size();) {
        auto b = static_cast<unsigned char>(name[i]);
        if (b < 0x80) {
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            ++i;
            continue;
        }
        std::size_t start = i;
        char32_t cp = decode(name, i);
        char32_t lc = cp == INVALID ? cp : lower(cp);
        if (lc == cp)
            out.append(name.substr(start, i - start));
        else
            encode(lc, out);
    }
    return out;
}

void sort_local_entries(std::vector<LocalEntry> &entries) {
    struct Keyed {
        bool is_file;
        std::string key;
        std::size_t index;
    };
    std::vector<Keyed> keys;
    keys.reserve(entries.size());
    for (std::size_t i = 0; i < entries.size(); ++i)
        keys.push_back({!entries[i].is_dir, lower_name(entries[i].name), i});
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
