#pragma once
// The Backup Center's history: one flat row per manifest record, filled in
// one reset, so a repository of thousands of backups lists at once.
#include <QAbstractTableModel>
#include <QString>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrin {

struct HistoryRow {
    std::string id;  // the row's identifier: the backup id
    QString date;    // the first 19 characters of created_utc
    QString source;
    QString files;  // the number of file records
    QString size;   // megabytes with two decimals
};

// The cells of one manifest record. A member that is missing or of another
// type blanks its own cells only: no created_utc blanks the date, no files
// array blanks Files and Size, a file record without a numeric size blanks
// Size.
HistoryRow history_row(const nlohmann::ordered_json &manifest);

class BackupHistoryModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { DateColumn = 0, SourceColumn, FilesColumn, SizeColumn, ColumnCount };

    using QAbstractTableModel::QAbstractTableModel;

    void set_rows(std::vector<HistoryRow> rows);
    const HistoryRow &row_at(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    int row_count() const { return static_cast<int>(rows_.size()); }

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    std::vector<HistoryRow> rows_;
};

}  // namespace kestrin
