#include "remote/remote_rows.h"

#include "remote/ftp_error.h"
#include "remote/listing_lines.h"
#include "remote/remote_listing.h"
#include "core/text_case.h"

#include <algorithm>
#include <numeric>

namespace kestrin::remote {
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

namespace {

// pure-ftpd stops at its -L limit: "226 Output truncated to 10000 matches".
// The reply on one line, for the activity log.
std::string truncation_of(const FtpReply &reply) {
    if (fold_case(reply.text).find("truncated") == std::string::npos)
        return {};
    std::string text = reply.text;
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

}  // namespace

RemoteRows read_remote_rows(FtpConnection &ftp) {
    try {
        auto rows = rows_from_mlsd(ftp.mlsd());
        return {std::move(rows), RemoteListingSource::facts, truncation_of(ftp.last_listing_reply())};
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
    }
    try {
        auto rows = rows_from_list(ftp.list());
        return {std::move(rows), RemoteListingSource::long_list, truncation_of(ftp.last_listing_reply())};
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
    }
    auto rows = rows_from_names(ftp.nlst());
    return {std::move(rows), RemoteListingSource::names, truncation_of(ftp.last_listing_reply())};
}

}  // namespace kestrin::remote
