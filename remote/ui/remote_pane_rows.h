#pragma once
// The remote pane's rows in two steps: the texts on the refresh worker, so a
// listing of 100 000 entries costs the UI thread little, and the icons on the
// UI thread, where pixmaps belong.
#include "core/ui/listing_model.h"
#include "remote/remote_rows.h"

#include <QString>
#include <string>
#include <vector>

namespace kestrin {

// A listing row without its icon; safe to build on any thread.
struct PendingRow {
    QString name;
    QString type;
    QString size;
    std::string raw_name;
    std::string icon_category;
    bool is_dir = false;
};

// Type label "Folder" and no size text for folders; for files the type from
// the catalogue and the size text, or none when the listing gave no size
// (a name listing).
std::vector<PendingRow> pending_rows(const std::vector<remote::RemoteRow> &rows);

// UI thread: the rows with their icons, in the same order.
std::vector<ListingRow> listing_rows(std::vector<PendingRow> rows, const FileIcons &icons);

}  // namespace kestrin
