/*
 * Turns backup manifests held as JSON into rows of finished text and serves them to a Qt view as a
 * flat, read-only table. The checking and formatting happen once, in history_row, so data only
 * picks a stored string by column. A new list replaces the old one as a whole through set_rows,
 * inside a model reset.
 */
#include "backup_center/ui/backup_history_model.h"

using nlohmann::ordered_json;

namespace kestrin {
namespace {

QString text_of(const std::string &utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

// The first `count` characters (code points, not UTF-16 units) of `text`.
QString first_characters(const QString &text, int count) {
    // A surrogate pair moves end by two units, so the cut never splits a character: for one emoji
    // followed by "ab" and a count of 2, end becomes 3. A high surrogate in last place moves it by
    // one, which keeps end within the text.
    qsizetype end = 0;
    for (int taken = 0; taken < count && end < text.size(); ++taken)
        end += (text[end].isHighSurrogate() && end + 1 < text.size()) ? 2 : 1;
    return text.left(end);
}

QString string_member(const ordered_json &manifest, const char *key) {
    auto it = manifest.find(key);
    if (it == manifest.end() || !it->is_string())
        return {};
    return text_of(it->get_ref<const std::string &>());
}

}  // namespace

HistoryRow history_row(const ordered_json &manifest) {
    HistoryRow row;
    if (auto id = manifest.find("id"); id != manifest.end() && id->is_string())
        row.id = id->get<std::string>();
    // For a value such as 2024-05-01T10:20:30Z, 19 characters keep the date and the time to the
    // second.
    row.date = first_characters(string_member(manifest, "created_utc"), 19);
    row.source = string_member(manifest, "source");

    auto files = manifest.find("files");
    if (files == manifest.end() || !files->is_array())
        return row;
    row.files = QString::number(files->size());
    // Summed as a double, so integer and fractional sizes both add up; 1572864 bytes come out as
    // 1.50. An empty array gives 0.00, not a blank.
    double bytes = 0;
    for (const ordered_json &record : *files) {
        auto size = record.is_object() ? record.find("size") : record.end();
        if (!record.is_object() || size == record.end() || !size->is_number())
            return row;
        bytes += size->get<double>();
    }
    // Always with a point: the C library's formatting follows the user's
    // locale once the application object exists, and would write 1,50.
    row.size = QString::number(bytes / 1048576.0, 'f', 2);
    return row;
}

void BackupHistoryModel::set_rows(std::vector<HistoryRow> rows) {
    // The swap must stay between these two calls, since views drop their indexes to the old rows
    // on a reset.
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

int BackupHistoryModel::rowCount(const QModelIndex &parent) const {
    // A valid parent is a cell, and cells in a flat table have no children.
    return parent.isValid() ? 0 : row_count();
}

int BackupHistoryModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant BackupHistoryModel::data(const QModelIndex &index, int role) const {
    // Checked here because row_at indexes the vector without a bounds check.
    if (!index.isValid() || index.row() >= row_count())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    const HistoryRow &r = row_at(index.row());
    switch (index.column()) {
        case DateColumn:
            return r.date;
        case SourceColumn:
            return r.source;
        case FilesColumn:
            return r.files;
        case SizeColumn:
            return r.size;
    }
    return {};
}

QVariant BackupHistoryModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case DateColumn:
            return QStringLiteral("Created (UTC)");
        case SourceColumn:
            return QStringLiteral("Source");
        case FilesColumn:
            return QStringLiteral("Files");
        case SizeColumn:
            return QStringLiteral("Size (MB)");
    }
    return {};
}

}  // namespace kestrin
