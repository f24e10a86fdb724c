#pragma once
// The rows of a pane's tree: name with its icon, type label, size text. One
// flat model; a listing goes in with one reset (or one insert), never row by
// row, so 100 000 rows list and scroll quickly.
#include <QAbstractItemModel>
#include <QAbstractItemView>
#include <initializer_list>
#include <QHash>
#include <QIcon>
#include <QPixmap>
#include <QString>
#include <cstdint>
#include <string>
#include <functional>
#include <optional>
#include <vector>

class QTreeView;

namespace kestrin {

class FileIcons;

struct ListingRow {
    QString name;
    QPixmap icon;  // shares the icon set's pixels
    QString type;  // the label shown: "Folder" for a folder row
    QString size;
    // The name as the system gave it, for building paths: a file name that
    // is not valid UTF-8 cannot make the round trip through QString.
    std::string raw_name;
    bool is_folder = false;    // also the ".." row
    QString modified = {};     // the Modified column's text; empty when unknown
    QString permissions = {};  // "rwxr-xr-x"; empty when the listing gave none
    // What the columns sort by: the size in bytes (0 where none is shown),
    // the time in seconds and the permission bits, each none when unknown.
    std::uint64_t size_bytes = 0;
    std::optional<std::int64_t> modified_seconds = {};
    std::optional<std::uint16_t> mode = {};
};

// Which columns a listing has: Name, Type, Size and Modified always, and
// Permissions for a remote folder.
enum class ListingColumns { local, remote };

class ListingModel final : public QAbstractItemModel {
    Q_OBJECT
public:
    enum Column { NameColumn = 0, TypeColumn = 1, SizeColumn = 2, ModifiedColumn = 3, PermissionsColumn = 4 };

    explicit ListingModel(ListingColumns columns, QObject *parent = nullptr);

    void set_rows(std::vector<ListingRow> rows);
    void append_rows(std::vector<ListingRow> rows);
    void clear();
    const ListingRow &row_at(int row) const { return rows_[static_cast<std::size_t>(row)]; }
    int row_count() const { return static_cast<int>(rows_.size()); }

    QModelIndex index(int row, int column, const QModelIndex &parent = {}) const override;
    QModelIndex parent(const QModelIndex &child) const override;
    int rowCount(const QModelIndex &parent = {}) const override;
    int columnCount(const QModelIndex &parent = {}) const override;
    QVariant data(const QModelIndex &index, int role) const override;
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override;
    // By the column's value, folders still first and the ".." row on top;
    // equal values by name. Rows set or added later keep this order.
    void sort(int column, Qt::SortOrder order = Qt::AscendingOrder) override;

    // A row's name edited in place (a rename). Once a handler is set, the
    // Name cell of every row but ".." may be edited (the tree opens it only
    // when asked: edit_focused_name); the typed text goes to the handler, on
    // a later turn of the event loop, with the row's name as listed and as
    // shown. The rows themselves change only with the refresh after it.
    using RenameHandler =
        std::function<void(const std::string &raw_name, const QString &shown_name, const QString &typed)>;
    void set_rename_handler(RenameHandler handler) { rename_handler_ = std::move(handler); }
    Qt::ItemFlags flags(const QModelIndex &index) const override;
    bool setData(const QModelIndex &index, const QVariant &value, int role) override;

private:
    const QIcon &icon_for(const QPixmap &pixmap) const;
    // Sorts by the chosen column, if any; returns each new row's old place.
    std::vector<std::size_t> sort_rows();

    ListingColumns columns_;
    std::vector<ListingRow> rows_;
    RenameHandler rename_handler_;
    // None until a heading is clicked: rows stay in the order given, which
    // is the panes' own (folders first, then by name).
    std::optional<int> sort_column_;
    Qt::SortOrder sort_order_ = Qt::AscendingOrder;
    // One QIcon per distinct image of the icon set, made on first paint.
    mutable QHash<qint64, QIcon> icons_;
};

// A listing row for one entry: its icon and type label from the catalogue,
// the size text for files, nothing for folders.
ListingRow make_listing_row(const FileIcons &icons, const std::string &name, bool is_dir, std::uint64_t size);
// The ".." row that stands for the parent folder.
ListingRow parent_listing_row(const FileIcons &icons);

// The tree of a pane: headings Name, Type, Size, Modified and, for a remote
// folder, Permissions, each column sized to its contents and Name taking the
// rest (ColumnFit), each sorting its column when clicked; extended
// selection, one model and no widget per row.
// A tree view of a flat model: no branches, whole rows selected, nothing
// edited, headings left-aligned, the columns at the given widths.
QTreeView *make_flat_view(QWidget *parent, QAbstractItemModel *model, const QString &name,
                          QAbstractItemView::SelectionMode selection,
                          std::initializer_list<int> column_widths);
QTreeView *make_listing_tree(QWidget *parent, ListingModel *model, const QString &name);

// Runs `handler` after the tree's own handling of each primary-button
// double-click on its rows (which may move the focus), beside the tree's
// other bindings rather than in place of them.
void on_row_double_click(QTreeView *tree, std::function<void()> handler);

}  // namespace kestrin
