/*
 * Turns remote listing rows into view rows in two steps. The first formats the texts and notes an
 * icon category for each row, without touching an icon; the second moves those texts into the
 * final rows and looks up the icon by that category. Both keep the number and order of the rows.
 */
#include "remote/ui/remote_pane_rows.h"

#include "core/ui/file_icons.h"
#include "core/file_types.h"
#include "remote/remote_permissions.h"

#include <QDateTime>

namespace kestrin {

QString modified_text(const remote::RemoteTime &time) {
    if (!time.known())
        return {};
    // A date that came as text wins over the seconds, which are formatted only when there is no
    // text.
    if (!time.text.empty())
        return QString::fromStdString(time.text);
    // The seconds count from the epoch in UTC: 0 reads 1970-01-01 01:00 where local time is then
    // one hour ahead.
    return QDateTime::fromSecsSinceEpoch(time.seconds, Qt::UTC)
        .toLocalTime()
        .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
}

std::vector<PendingRow> pending_rows(const std::vector<remote::RemoteRow> &rows) {
    std::vector<PendingRow> out;
    out.reserve(rows.size());
    for (const remote::RemoteRow &r : rows) {
        PendingRow p;
        p.name = QString::fromStdString(r.name);
        p.raw_name = r.name;
        p.is_dir = r.is_dir;
        // A name listing cannot tell folders: its rows are files by extension.
        p.icon_category = _icon_category_for(r.name, r.is_dir ? FOLDER_LABEL : FILE_LABEL);
        p.type = QString::fromStdString(_type_for(r.name, r.is_dir));
        // A size of 0 still counts as given; only an absent size leaves the text empty.
        if (!r.is_dir && r.size) {
            p.size = QString::fromStdString(_fmt_size(*r.size));
            p.size_bytes = *r.size;
        }
        p.modified = modified_text(r.modified);
        if (r.modified.known())
            p.modified_seconds = r.modified.seconds;
        if (r.mode)
            p.permissions = QString::fromStdString(remote::mode_letters(*r.mode));
        p.mode = r.mode;
        out.push_back(std::move(p));
    }
    return out;
}

std::vector<ListingRow> listing_rows(std::vector<PendingRow> rows, const FileIcons &icons) {
    std::vector<ListingRow> out;
    out.reserve(rows.size());
    // The braces fill ListingRow by position, so their order must follow its members.
    for (PendingRow &p : rows)
        out.push_back({std::move(p.name), icons.icon(p.icon_category), std::move(p.type), std::move(p.size),
                       std::move(p.raw_name), p.is_dir, std::move(p.modified), std::move(p.permissions),
                       p.size_bytes, p.modified_seconds, p.mode});
    return out;
}

}  // namespace kestrin
