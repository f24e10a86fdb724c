#pragma once
// The remote pane's rows in two steps: the texts on the refresh worker, so a
// listing of 100 000 entries costs the UI thread little, and the icons on the
// UI thread, where pixmaps belong.
#include "core/ui/listing_model.h"
#include "remote/remote_rows.h"

#include <QString>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// A listing row without its icon; safe to build on any thread.
struct PendingRow {
    QString name;
    QString type;
    QString size;
    QString modified;
    QString permissions;
    std::string raw_name;
    std::string icon_category;
    bool is_dir = false;
    std::uint64_t size_bytes = 0;
    std::optional<std::int64_t> modified_seconds;
    std::optional<std::uint16_t> mode;
};

// The Modified column's text: MLSD's UTC time as local time (yyyy-MM-dd
// HH:mm), LIST's date as the server gave it, empty when unknown.
QString modified_text(const remote::RemoteTime &time);

// Type label "Folder" and no size text for folders; for files the type from
// the catalogue and the size text, or none when the listing gave no size
// (a name listing); the Modified and Permissions texts.
std::vector<PendingRow> pending_rows(const std::vector<remote::RemoteRow> &rows);

// UI thread: the rows with their icons, in the same order.
std::vector<ListingRow> listing_rows(std::vector<PendingRow> rows, const FileIcons &icons);

}  // namespace kestrin
