#pragma once
// The rows of the remote pane, read and sorted here so the pane only shows
// them. The ".." row is the pane's own.
#include "remote/ftp_connection.h"
#include "remote/listing_ladder.h"

#include <optional>
#include <string>
#include <vector>

namespace kestrin::remote {

struct RemoteRow {
    std::string name;
    bool is_dir = false;
    std::optional<std::uint64_t> size;  // empty size text when absent (folders, name listings)
    std::optional<std::uint16_t> mode = {};
    RemoteTime modified = {};

    bool operator==(const RemoteRow &) const = default;
};

struct RemoteRows {
    std::vector<RemoteRow> rows;
    RemoteListingSource source = RemoteListingSource::facts;
    // The listing's final reply when it says the server cut the listing
    // short ("226 Output truncated to 10000 matches"), its lines joined by
    // spaces; empty otherwise.
    std::string truncated_reply = {};
};

// The current folder's rows by the listing ladder (listing_ladder.h), with
// the pane's rules: NLST names as file rows sorted by plain character order.
// Facts and LIST rows are sorted folders first.
RemoteRows read_remote_rows(FtpConnection &ftp);

// MLSD lines (entries_from_mlsd), sorted; throws FtpError when the listing is given up.
std::vector<RemoteRow> rows_from_mlsd(const std::vector<std::string> &lines);
// LIST lines, sorted; throws FtpError when a line fits neither form.
std::vector<RemoteRow> rows_from_list(const std::vector<std::string> &lines);
// NLST names: last path components, "." and ".." skipped, sorted by the names as sent.
std::vector<RemoteRow> rows_from_names(std::vector<std::string> names);

// Folders first, then by name in lower case; equal names keep their order.
void sort_remote_rows(std::vector<RemoteRow> &rows);

}  // namespace kestrin::remote
