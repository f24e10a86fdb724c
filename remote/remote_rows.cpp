/*
 * Turns a folder listing into the rows of the remote pane. Each of the three forms, facts, LIST
 * lines and bare names, is first made into RemoteEntry values, and rows_of then applies the shared
 * rules for sizes and order. The rows_from functions work on lines already in hand, while
 * read_remote_rows reads them over the connection.
 */
#include "remote/remote_rows.h"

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

namespace {

// Names sorted as sent, then cut to their last component: every one a file.
std::vector<RemoteEntry> entries_of_names(std::vector<std::string> names) {
    // Sorting comes before the cut, so the order follows the full names: "a/z" stays ahead of
    // "b/a" though the rows read "z" and "a".
    std::sort(names.begin(), names.end());
    std::vector<RemoteEntry> entries;
    entries.reserve(names.size());
    for (const auto &name : names) {
        std::string component = last_path_component(name);
        if (component == "." || component == "..")
            continue;
        entries.push_back({std::move(component), false, 0});
    }
    return entries;
}

std::vector<RemoteRow> rows_of(std::vector<RemoteEntry> entries, RemoteListingSource source) {
    std::vector<RemoteRow> rows;
    rows.reserve(entries.size());
    // A name listing gives no sizes; a folder shows none.
    for (auto &e : entries)
        rows.push_back(
            {std::move(e.name), e.is_dir,
             e.is_dir || source == RemoteListingSource::names ? std::nullopt : std::optional(e.size), e.mode,
             std::move(e.modified)});
    // Name rows keep the order entries_of_names gave them; the folders-first sort compares in
    // lower case and would undo it.
    if (source != RemoteListingSource::names)
        sort_remote_rows(rows);
    return rows;
}

}  // namespace

std::vector<RemoteRow> rows_from_mlsd(const std::vector<std::string> &lines) {
    return rows_of(entries_from_mlsd(lines).entries, RemoteListingSource::facts);
}

std::vector<RemoteRow> rows_from_list(const std::vector<std::string> &lines) {
    return rows_of(entries_from_list(lines), RemoteListingSource::long_list);
}

std::vector<RemoteRow> rows_from_names(std::vector<std::string> names) {
    return rows_of(entries_of_names(std::move(names)), RemoteListingSource::names);
}

// pure-ftpd stops at its -L limit: "226 Output truncated to 10000 matches".
// The reply on one line, for the activity log.
static std::string truncation_of(const FtpReply &reply) {
    if (fold_case(reply.text).find("truncated") == std::string::npos)
        return {};
    std::string text = reply.text;
    std::replace(text.begin(), text.end(), '\n', ' ');
    return text;
}

RemoteRows read_remote_rows(FtpConnection &ftp) {
    // The step for bare names sends no CWD per name, unlike the one in read_remote_folder, so its
    // entries all count as files.
    RemoteListing listing = read_listing(ftp, [](FtpConnection &c) { return entries_of_names(c.nlst()); });
    // The final reply belongs to the listing just read, so it is fetched only after read_listing
    // has returned.
    return {rows_of(std::move(listing.entries), listing.source), listing.source,
            truncation_of(ftp.last_listing_reply())};
}

}  // namespace kestrin::remote
