#include "remote/remote_rows.h"

#include "remote/ftp_error.h"
#include "remote/listing_lines.h"
#include "remote/remote_listing.h"
#include "core/folders_first.h"

#include <algorithm>

namespace kestrin::remote {
void sort_remote_rows(std::vector<RemoteRow> &rows) {
    sort_folders_first(
        rows, [](const RemoteRow &r) { return r.is_dir; },
        [](const RemoteRow &r) -> const std::string & { return r.name; });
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
