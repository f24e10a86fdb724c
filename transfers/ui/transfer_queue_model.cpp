#include "transfers/ui/transfer_queue_model.h"

#include "core/file_types.h"

#include <algorithm>
#include <iterator>

namespace kestrin {

namespace {

// More separate runs of removed rows than this are taken out with one reset:
// each run's removal moves every row after it.
constexpr std::size_t MAX_REMOVED_RUNS = 32;

// The headings, in the order of the columns.
constexpr const char *HEADINGS[TransferQueueModel::ColumnCount] = {"Direction",     "Name", "Local Folder",
                                                                   "Remote Folder", "Size", "State"};

QString text_of(const std::string &utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

QString text_of(const SharedPath &path) {
    return path ? text_of(*path) : QString();
}

bool id_less(const QueueRow &row, std::uint64_t id) {
    return row.id < id;
}

}  // namespace

std::optional<int> TransferQueueModel::row_of(std::uint64_t id) const {
    const auto it = std::lower_bound(rows_.begin(), rows_.end(), id, id_less);
    if (it == rows_.end() || it->id != id)
        return std::nullopt;
    return static_cast<int>(it - rows_.begin());
}

void TransferQueueModel::apply_changes(std::vector<QueueRow> changed) {
    // New rows first, so that the span of the changed ones is counted in the
    // final positions.
    std::vector<QueueRow> added;
    std::vector<QueueRow> updated;
    if (std::none_of(changed.begin(), changed.end(),
                     [this](const QueueRow &row) { return row_of(row.id); })) {
        added = std::move(changed);  // a batch of new rows only: no copy
    } else {
        for (QueueRow &row : changed)
            (row_of(row.id) ? updated : added).push_back(std::move(row));
    }
    insert_new(std::move(added));

    int first = row_count();
    int last = -1;
    for (QueueRow &row : updated) {
        const int at = *row_of(row.id);
        rows_[static_cast<std::size_t>(at)] = std::move(row);
        first = std::min(first, at);
        last = std::max(last, at);
    }
    if (last >= 0)
        Q_EMIT dataChanged(index(first, 0), index(last, ColumnCount - 1));
}

void TransferQueueModel::insert_new(std::vector<QueueRow> rows) {
    if (rows.empty())
        return;
    // A batch names each row once, in the queue's order; should it not, it
    // is put in that order, and of an id named twice the later copy wins.
    const auto by_id = [](const QueueRow &a, const QueueRow &b) { return a.id < b.id; };
    const bool in_order =
        std::adjacent_find(rows.begin(), rows.end(),
                           [](const QueueRow &a, const QueueRow &b) { return a.id >= b.id; }) == rows.end();
    std::vector<QueueRow> unique;
    if (in_order) {
        unique = std::move(rows);
    } else {
        std::stable_sort(rows.begin(), rows.end(), by_id);
        unique.reserve(rows.size());
        for (QueueRow &row : rows) {
            if (!unique.empty() && unique.back().id == row.id)
                unique.back() = std::move(row);
            else
                unique.push_back(std::move(row));
        }
    }
    // The usual case: every new row comes after the rows already listed.
    if (rows_.empty() || unique.front().id > rows_.back().id) {
        const int start = row_count();
        beginInsertRows({}, start, start + static_cast<int>(unique.size()) - 1);
        if (rows_.empty())
            rows_ = std::move(unique);
        else
            rows_.insert(rows_.end(), std::make_move_iterator(unique.begin()),
                         std::make_move_iterator(unique.end()));
        endInsertRows();
        return;
    }
    for (QueueRow &row : unique) {
        const auto it = std::lower_bound(rows_.begin(), rows_.end(), row.id, id_less);
        const int at = static_cast<int>(it - rows_.begin());
        beginInsertRows({}, at, at);
        rows_.insert(it, std::move(row));
        endInsertRows();
    }
}

void TransferQueueModel::remove_rows(std::vector<std::uint64_t> ids) {
    std::sort(ids.begin(), ids.end());
    ids.erase(std::unique(ids.begin(), ids.end()), ids.end());
    // The runs of consecutive positions to take out, first to last.
    std::vector<std::pair<int, int>> runs;
    for (std::uint64_t id : ids) {
        const std::optional<int> at = row_of(id);
        if (!at)
            continue;
        if (!runs.empty() && runs.back().second + 1 == *at)
            runs.back().second = *at;
        else
            runs.emplace_back(*at, *at);
    }
    if (runs.empty())
        return;
    if (runs.size() > MAX_REMOVED_RUNS) {
        beginResetModel();
        std::erase_if(
            rows_, [&](const QueueRow &row) { return std::binary_search(ids.begin(), ids.end(), row.id); });
        endResetModel();
        return;
    }
    // From the last run back, so the positions of the runs before stay right.
    for (auto run = runs.rbegin(); run != runs.rend(); ++run) {
        beginRemoveRows({}, run->first, run->second);
        rows_.erase(rows_.begin() + run->first, rows_.begin() + run->second + 1);
        endRemoveRows();
    }
}

int TransferQueueModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : row_count();
}

int TransferQueueModel::columnCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : ColumnCount;
}

QVariant TransferQueueModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= row_count())
        return {};
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    if (role != Qt::DisplayRole && role != Qt::AccessibleTextRole)
        return {};
    const QueueRow &row = row_at(index.row());
    switch (index.column()) {
        case DirectionColumn:
            return QString::fromStdString(direction_text(row.direction));
        case NameColumn:
            return text_of(row.name);
        case LocalFolderColumn:
            return text_of(row.local_folder);
        case RemoteFolderColumn:
            return text_of(row.remote_folder);
        case SizeColumn:
            return QString::fromStdString(_fmt_size(row.size));
        case StateColumn:
            return text_of(row_state_text(row));
        default:
            return {};
    }
}

QVariant TransferQueueModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole || section < 0 || section >= ColumnCount)
        return {};
    return QString::fromLatin1(HEADINGS[section]);
}

}  // namespace kestrin
