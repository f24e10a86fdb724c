#pragma once
// The rows of the restore comparison with the user's choice beside them. One
// flat model filled once; a change of the choice repaints the "Restore?"
// column with one dataChanged, however many rows it touches.
#include <QAbstractTableModel>
#include <QString>
#include <cstdint>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

namespace kestrin {

class RestoreChoiceModel final : public QAbstractTableModel {
    Q_OBJECT
public:
    enum Column { SelectedColumn = 0, StatusColumn, NameColumn, SizeColumn, ColumnCount };
    enum class Status : std::uint8_t { New, Identical, Changed };
    // What a column sorts by: the size as a number, the choice as a flag.
    static constexpr int SortRole = Qt::UserRole + 1;

    // `rows` are comparison rows {path, status, backup_size, ...}; nothing is
    // chosen yet.
    RestoreChoiceModel(const std::vector<nlohmann::ordered_json> &rows, QObject *parent);

    int row_count() const { return static_cast<int>(rows_.size()); }
    const std::string &path_at(int row) const { return rows_[static_cast<std::size_t>(row)].path; }
    Status status_at(int row) const { return rows_[static_cast<std::size_t>(row)].status; }
    bool chosen(int row) const { return chosen_[static_cast<std::size_t>(row)] != 0; }
    int chosen_count() const { return chosen_count_; }
    // How many chosen rows are "Changed".
    int chosen_changed_count() const;

    // Chooses exactly the rows for which `keep` answers true.
    template <typename Keep>
    void choose_where(Keep keep) {
        chosen_count_ = 0;
        for (std::size_t i = 0; i < rows_.size(); ++i) {
            chosen_[i] = keep(rows_[i].status) ? 1 : 0;
            chosen_count_ += chosen_[i];
        }
    }
    // Flips the rows whose mark is set (`marks` has one entry per row).
    void flip(const std::vector<char> &marks);
    // Repaints the "Restore?" column after the choice changed.
    void choice_changed();

    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;

private:
    struct Row {
        std::string path;
        Status status;
        std::int64_t backup_size;
    };
    std::vector<Row> rows_;
    std::vector<char> chosen_;
    int chosen_count_ = 0;
};

}  // namespace kestrin
