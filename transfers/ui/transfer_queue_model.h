#pragma once
// The rows of the transfer queue's list. The queue's engine owns the rows and
// hands over copies of those that changed, a batch at a time: a batch goes in
// with one insert for its new rows and one dataChanged span for the rest, so
// a queue of 100 000 files costs one row of data each and no widget.
#include "transfers/queue_row.h"

#include <QAbstractTableModel>
#include <cstdint>
#include <optional>
#include <vector>

namespace kestrin {

class TransferQueueModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column {
        DirectionColumn = 0,
        NameColumn,
        LocalFolderColumn,
        RemoteFolderColumn,
        SizeColumn,
        StateColumn,
        ColumnCount
    };

    using QAbstractTableModel::QAbstractTableModel;

    // The rows that changed since the last batch: a known id replaces its
    // row, an unknown one is a new row. The rows stay in the order of their
    // ids, which is the order the queue added them.
    void apply_changes(std::vector<QueueRow> changed);
    // The rows the queue no longer holds (cleared, or removed while queued).
    // Unknown ids are ignored.
    void remove_rows(std::vector<std::uint64_t> ids);

    const QueueRow &row_at(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    int row_count() const { return static_cast<int>(rows_.size()); }
    std::optional<int> row_of(std::uint64_t id) const;

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    void insert_new(std::vector<QueueRow> rows);

    std::vector<QueueRow> rows_;  // ascending ids
};

}  // namespace kestrin
