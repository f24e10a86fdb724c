/*
 * Holds the rows of a restore comparison and, in a parallel array of flags, which of them are
 * chosen. The constructor copies what it needs out of the JSON, and the rows stay fixed
 * afterwards. Changing the choice and announcing it are separate steps: flip and choose_where
 * update the flags and the count silently, and choice_changed must follow for views to repaint.
 * Sorting reads typed values through SortRole, while display reads text.
 */
#include "backup_center/ui/restore_choice_model.h"

using nlohmann::ordered_json;

namespace kestrin {
namespace {

// Any string other than the two tested counts as New. A missing status, or one that is not a
// string, throws instead.
RestoreChoiceModel::Status status_of(const ordered_json &row) {
    const std::string &status = row.at("status").get_ref<const std::string &>();
    if (status == "Identical")
        return RestoreChoiceModel::Status::Identical;
    if (status == "Changed")
        return RestoreChoiceModel::Status::Changed;
    return RestoreChoiceModel::Status::New;
}

const QString &status_text(RestoreChoiceModel::Status status) {
    // Indexed by the enum's value, so the order must match Status: Changed is 2 and picks the
    // third text. The array is static because a reference into it is returned.
    static const QString texts[] = {QStringLiteral("New"), QStringLiteral("Identical"),
                                    QStringLiteral("Changed")};
    return texts[static_cast<int>(status)];
}

}  // namespace

RestoreChoiceModel::RestoreChoiceModel(const std::vector<ordered_json> &rows, QObject *parent)
    : QAbstractTableModel(parent) {
    rows_.reserve(rows.size());
    for (const ordered_json &row : rows)
        rows_.push_back(
            {row.at("path").get<std::string>(), status_of(row), row.at("backup_size").get<std::int64_t>()});
    // One flag per row, at the same index; the other methods rely on both vectors having equal
    // length.
    chosen_.assign(rows_.size(), 0);
}

int RestoreChoiceModel::chosen_changed_count() const {
    int changed = 0;
    for (std::size_t i = 0; i < rows_.size(); ++i)
        changed += chosen_[i] && rows_[i].status == Status::Changed;
    return changed;
}

void RestoreChoiceModel::flip(const std::vector<char> &marks) {
    // Stops at the shorter of the two, so a short marks vector leaves the remaining rows as they
    // were.
    for (std::size_t i = 0; i < rows_.size() && i < marks.size(); ++i) {
        if (!marks[i])
            continue;
        // The count follows each flip: flags 1,0,1 with marks 1,1,0 become 0,1,1, and the count
        // goes from 2 to 1 and back to 2.
        chosen_[i] = !chosen_[i];
        chosen_count_ += chosen_[i] ? 1 : -1;
    }
}

void RestoreChoiceModel::choice_changed() {
    // Without rows, the last index below would be built from row -1 and be invalid.
    if (rows_.empty())
        return;
    Q_EMIT dataChanged(index(0, SelectedColumn), index(row_count() - 1, SelectedColumn),
                       {Qt::DisplayRole, Qt::AccessibleTextRole});
}

int RestoreChoiceModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : row_count();
}

int RestoreChoiceModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant RestoreChoiceModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= row_count())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    const auto row = static_cast<std::size_t>(index.row());
    const Row &r = rows_[row];
    // Sizes are compared as numbers here; as text, 10 would sort before 9. The choice is a bool,
    // so unchosen rows come first in ascending order.
    if (role == SortRole) {
        switch (index.column()) {
            case SelectedColumn:
                return chosen_[row] != 0;
            case StatusColumn:
                return status_text(r.status);
            case NameColumn:
                return QString::fromStdString(r.path);
            case SizeColumn:
                return QVariant::fromValue<qlonglong>(r.backup_size);
        }
        return {};
    }
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    switch (index.column()) {
        case SelectedColumn:
            return chosen_[row] ? QStringLiteral("Yes") : QStringLiteral("No");
        case StatusColumn:
            return status_text(r.status);
        case NameColumn:
            return QString::fromStdString(r.path);
        case SizeColumn:
            return QString::number(r.backup_size);
    }
    return {};
}

QVariant RestoreChoiceModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case SelectedColumn:
            return QStringLiteral("Restore?");
        case StatusColumn:
            return QStringLiteral("Comparison");
        case NameColumn:
            return QStringLiteral("File");
        case SizeColumn:
            return QStringLiteral("Backup bytes");
    }
    return {};
}

}  // namespace kestrin
