#include "remote/remote_rows.h"

#include "remote/ftp_error.h"
#include "remote/listing_lines.h"
#include "remote/remote_listing.h"

#include <algorithm>
#include <numeric>

namespace kestrin::remote {
namespace {

std::uint32_t lower_code_point(std::uint32_t c) {
    if (c >= 'A' && c <= 'Z')
        return c + 32;
    if (c < 0xC0)
        return c;
    if ((c >= 0xC0 && c <= 0xDE && c != 0xD7))
        return c + 32;
    if (c >= 0x100 && c <= 0x17F) {
        if (c == 0x130 || c == 0x131 || c == 0x138 || c == 0x149 || c == 0x17F)
            return c;
        bool odd_pairs = (c >= 0x139 && c <= 0x148) || (c >= 0x179 && c <= 0x17E);
        if (odd_pairs)
            return (c % 2 == 1) ? c + 1 : c;
        if (c == 0x178)
            return 0xFF;
        return (c % 2 == 0) ? c + 1 : c;
    }
    if (c >= 0x391 && c <= 0x3AB && c != 0x3A2)
        return c + 32;
    if (c >= 0x410 && c <= 0x42F)
        return c + 32;
    if (c >= 0x400 && c <= 0x40F)
        return c + 80;
    return c;
}

void append_utf8(std::string &out, std::uint32_t c) {
    if (c < 0x80) {
        out += static_cast<char>(c);
    } else if (c < 0x800) {
        out += static_cast<char>(0xC0 | (c >> 6));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else if (c < 0x10000) {
        out += static_cast<char>(0xE0 | (c >> 12));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    } else {
        out += static_cast<char>(0xF0 | (c >> 18));
        out += static_cast<char>(0x80 | ((c >> 12) & 0x3F));
        out += static_cast<char>(0x80 | ((c >> 6) & 0x3F));
        out += static_cast<char>(0x80 | (c & 0x3F));
    }
}

}  // namespace

std::string fold_case(const std::string &text) {
    std::string out;
    out.reserve(text.size());
    const auto *p = reinterpret_cast<const unsigned char *>(text.data());
    std::size_t n = text.size();
    for (std::size_t i = 0; i < n;) {
        unsigned char b = p[i];
        if (b < 0x80) {
            out += static_cast<char>(b >= 'A' && b <= 'Z' ? b + 32 : b);
            ++i;
            continue;
        }
        // Two-byte sequences cover every letter folded above.
        if ((b & 0xE0) == 0xC0 && i + 1 < n && (p[i + 1] & 0xC0) == 0x80) {
            std::uint32_t c = ((b & 0x1Fu) << 6) | (p[i + 1] & 0x3Fu);
            append_utf8(out, lower_code_point(c));
            i += 2;
            continue;
        }
        out += static_cast<char>(b);
        ++i;
    }
    return out;
}

void sort_remote_rows(std::vector<RemoteRow> &rows) {
    // Keys once per row, then a stable sort of indices: cheap for 100 000 rows.
    std::vector<std::string> keys;
    keys.reserve(rows.size());
    for (const auto &r : rows)
        keys.push_back(fold_case(r.name));
    std::vector<std::size_t> order(rows.size());
    std::iota(order.begin(), order.end(), 0);
    std::stable_sort(order.begin(), order.end(), [&](std::size_t a, std::size_t b) {
        if (rows[a].is_dir != rows[b].is_dir)
            return rows[a].is_dir;
        return keys[a] < keys[b];
    });
    std::vector<RemoteRow> sorted;
    sorted.reserve(rows.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(rows[i]));
    rows = std::move(sorted);
}

std::vector<RemoteRow> rows_from_mlsd(const std::vector<std::string> &lines) {
    std::vector<RemoteRow> rows;
    rows.reserve(lines.size());
    for (const auto &line : lines) {
        auto facts = split_mlsd_line(line);
        if (!facts)
            throw FtpError(FtpErrorKind::protocol, "The MLSD listing holds a line without \"; \": " + line);
        if (facts->name == "." || facts->name == "..")
            continue;
        bool is_dir = facts->type && *facts->type == "dir";
        if (is_dir) {
            rows.push_back({std::move(facts->name), true, std::nullopt});
            continue;
        }
        std::uint64_t size = 0;
        if (facts->size) {
            auto parsed = parse_decimal(*facts->size);
            if (!parsed)
                throw FtpError(FtpErrorKind::protocol, "The MLSD listing holds a size that is not a number: " + line);
            size = *parsed;
        }
        rows.push_back({std::move(facts->name), false, size});
    }
    sort_remote_rows(rows);
    return rows;
}

std::vector<RemoteRow> rows_from_list(const std::vector<std::string> &lines) {
    std::vector<RemoteRow> rows;
    for (auto &e : entries_from_list(lines))
        rows.push_back({std::move(e.name), e.is_dir, e.is_dir ? std::nullopt : std::optional(e.size)});
    sort_remote_rows(rows);
    return rows;
}

std::vector<RemoteRow> rows_from_names(std::vector<std::string> names) {
    std::sort(names.begin(), names.end());
    std::vector<RemoteRow> rows;
    for (const auto &name : names) {
        std::string component = last_path_component(name);
        if (component == "." || component == "..")
            continue;
        rows.push_back({std::move(component), false, std::nullopt});
    }
    return rows;
}

RemoteRows read_remote_rows(FtpConnection &ftp) {
    try {
        return {rows_from_mlsd(ftp.mlsd()), RemoteListingSource::facts};
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
    }
    try {
        return {rows_from_list(ftp.list()), RemoteListingSource::long_list};
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
    }
    return {rows_from_names(ftp.nlst()), RemoteListingSource::names};
}

}  // namespace kestrin::remote
