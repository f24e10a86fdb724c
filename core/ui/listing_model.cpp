/*
 * Holds a folder listing as a flat table for a tree view, and builds the rows and the views that
 * show it. Rows enter through set_rows() or append_rows(); once a sort column is chosen,
 * sort_rows() puts them in order before the view is told that the change is over. A click on a
 * heading reaches sort(), which also carries the selection along. An edited name does not change a
 * row here: setData() passes it to the rename handler, and the rows change when a listing is set
 * again.
 */
#include "core/ui/listing_model.h"

#include "core/ui/column_fit.h"

#include "core/ui/file_icons.h"
#include "core/file_types.h"
#include "core/text_case.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeView>

namespace kestrin {

ListingModel::ListingModel(ListingColumns columns, QObject *parent)
    : QAbstractItemModel(parent), columns_(columns) {}

void ListingModel::set_rows(std::vector<ListingRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    sort_rows();
    endResetModel();
}

void ListingModel::append_rows(std::vector<ListingRow> rows) {
    // With no rows, the range announced below would end before it starts, which beginInsertRows
    // does not allow.
    if (rows.empty())
        return;
    if (sort_column_) {
        // The new rows find their places among the old.
        beginResetModel();
        rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
        sort_rows();
        endResetModel();
        return;
    }
    int first = row_count();
    // The range is inclusive: 3 rows added to 10 are announced as 10 to 12.
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

void ListingModel::clear() {
    set_rows({});
}

QModelIndex ListingModel::index(int row, int column, const QModelIndex &parent) const {
    if (parent.isValid() || row < 0 || row >= row_count() || column < 0 || column >= columnCount())
        return {};
    return createIndex(row, column);
}

QModelIndex ListingModel::parent(const QModelIndex &) const {
    return {};
}

int ListingModel::rowCount(const QModelIndex &parent) const {
    return parent.isValid() ? 0 : row_count();
}

int ListingModel::columnCount(const QModelIndex &parent) const {
    if (parent.isValid())
        return 0;
    return columns_ == ListingColumns::remote ? 5 : 4;
}

QVariant ListingModel::data(const QModelIndex &index, int role) const {
    if (!index.isValid() || index.row() >= row_count())
        return {};
    const ListingRow &r = row_at(index.row());
    if (role == Qt::DisplayRole || role == Qt::AccessibleTextRole) {
        switch (index.column()) {
            case NameColumn:
                return r.name;
            case TypeColumn:
                return r.type;
            case SizeColumn:
                return r.size;
            case ModifiedColumn:
                return r.modified;
            case PermissionsColumn:
                return r.permissions;
        }
    }
    if (role == Qt::EditRole && index.column() == NameColumn)
        return r.name;
    if (role == Qt::DecorationRole && index.column() == NameColumn && !r.icon.isNull())
        return icon_for(r.icon);
    if (role == Qt::TextAlignmentRole)
        return QVariant::fromValue(Qt::AlignLeft | Qt::AlignVCenter);
    return {};
}

Qt::ItemFlags ListingModel::flags(const QModelIndex &index) const {
    Qt::ItemFlags flags = QAbstractItemModel::flags(index);
    if (rename_handler_ && index.isValid() && index.column() == NameColumn && index.row() < row_count()) {
        const ListingRow &r = row_at(index.row());
        if (!(r.is_folder && r.raw_name == ".."))
            flags |= Qt::ItemIsEditable;
    }
    return flags;
}

// Returns false even when the edit is passed on, since the row itself stays as it was. The flags
// test also covers a missing handler, as flags() makes no cell editable without one.
bool ListingModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    // The queued call takes copies of the names, because this reference may be dead by the time it
    // runs.
    const ListingRow &r = row_at(index.row());
    const QString typed = value.toString();
    // Compared with the shown text, not raw_name: a name that is not valid UTF-8 differs from its
    // shown form, and closing the editor untouched must not rename it.
    if (typed == r.name)
        return false;
    // Later: the handler may ask questions, which must not run inside the
    // editor's closing.
    QMetaObject::invokeMethod(
        this,
        [handler = rename_handler_, raw = r.raw_name, shown = r.name, typed] { handler(raw, shown, typed); },
        Qt::QueuedConnection);
    return false;
}

// Copies of one pixmap share their cacheKey, so rows with the same icon meet in one entry. The
// reference points into the hash and must not be kept past the next insertion; data() copies the
// icon into its QVariant at once.
const QIcon &ListingModel::icon_for(const QPixmap &pixmap) const {
    auto it = icons_.find(pixmap.cacheKey());
    if (it == icons_.end())
        it = icons_.insert(pixmap.cacheKey(), QIcon(pixmap));
    return *it;
}

// ColumnFit stores the user's widths under these texts, so a changed heading no longer matches a
// width saved under the old one.
QVariant ListingModel::headerData(int section, Qt::Orientation orientation, int role) const {
    if (orientation != Qt::Horizontal || role != Qt::DisplayRole)
        return {};
    switch (section) {
        case NameColumn:
            return QStringLiteral("Name");
        case TypeColumn:
            return QStringLiteral("Type");
        case SizeColumn:
            return QStringLiteral("Size");
        case ModifiedColumn:
            return QStringLiteral("Modified");
        case PermissionsColumn:
            return QStringLiteral("Permissions");
    }
    return {};
}

void ListingModel::sort(int column, Qt::SortOrder order) {
    if (column < 0 || column >= columnCount())
        return;
    // Must come before the rows move and before persistentIndexList() is read: views answer this
    // signal by making persistent indexes for what they want to keep.
    Q_EMIT layoutAboutToBeChanged({}, QAbstractItemModel::VerticalSortHint);
    sort_column_ = column;
    sort_order_ = order;
    const std::vector<std::size_t> moved = sort_rows();
    // The selection and the current row follow their rows.
    std::vector<int> new_row(moved.size());
    // Inverts the order: moved {2, 0, 1} gives new_row {1, 2, 0}, so a selected row 2 goes to row
    // 0.
    for (std::size_t i = 0; i < moved.size(); ++i)
        new_row[moved[i]] = static_cast<int>(i);
    const QModelIndexList before = persistentIndexList();
    QModelIndexList after;
    for (const QModelIndex &i : before)
        after.push_back(index(new_row[static_cast<std::size_t>(i.row())], i.column()));
    changePersistentIndexList(before, after);
    Q_EMIT layoutChanged({}, QAbstractItemModel::VerticalSortHint);
}

namespace {

// -1, 0 or 1 as `a` sorts before, with or after `b` by `column` alone.
template <class T>
int order_of(const T &a, const T &b) {
    return a < b ? -1 : b < a ? 1 : 0;
}

// The two names come already case-folded from sort_rows(). Sizes, times and modes compare as
// numbers, not as shown text; an empty optional is less than any value, so unknown ones come last
// when descending.
int compare_by(int column, const ListingRow &a, const ListingRow &b, const std::string &a_name,
               const std::string &b_name) {
    switch (column) {
        case ListingModel::TypeColumn:
            return order_of(fold_case(a.type.toStdString()), fold_case(b.type.toStdString()));
        case ListingModel::SizeColumn:
            return order_of(a.size_bytes, b.size_bytes);
        case ListingModel::ModifiedColumn:
            return order_of(a.modified_seconds, b.modified_seconds);  // unknown first
        case ListingModel::PermissionsColumn:
            return order_of(a.mode, b.mode);
        default:
            return order_of(a_name, b_name);
    }
}

}  // namespace

// Sorts positions, not rows, so names stays lined up with rows_ during the sort and each row is
// moved into place once. Without a sort column the rows stay put and the order returned is 0, 1, 2
// and so on.
std::vector<std::size_t> ListingModel::sort_rows() {
    std::vector<std::size_t> order(rows_.size());
    for (std::size_t i = 0; i < order.size(); ++i)
        order[i] = i;
    if (!sort_column_)
        return order;
    const int column = *sort_column_;
    const bool descending = sort_order_ == Qt::DescendingOrder;
    std::vector<std::string> names;
    names.reserve(rows_.size());
    for (const ListingRow &r : rows_)
        names.push_back(fold_case(r.raw_name));
    std::stable_sort(order.begin(), order.end(), [&](std::size_t x, std::size_t y) {
        const ListingRow &a = rows_[x], &b = rows_[y];
        const bool a_up = a.is_folder && a.raw_name == "..", b_up = b.is_folder && b.raw_name == "..";
        // This test and the next return before the direction is looked at, which keeps ".." and
        // then the folders on top in descending order too.
        if (a_up != b_up)
            return a_up;
        if (a.is_folder != b.is_folder)
            return a.is_folder;
        int c = compare_by(column, a, b, names[x], names[y]);
        // Equal values fall back to the name, in the same direction: of two files of equal size, a
        // and b, b comes first when descending.
        if (c == 0 && column != NameColumn)
            c = order_of(names[x], names[y]);
        // Both forms are false for equal rows, as stable_sort requires; such rows keep their
        // previous order.
        return descending ? c > 0 : c < 0;
    });
    std::vector<ListingRow> sorted;
    sorted.reserve(rows_.size());
    for (std::size_t i : order)
        sorted.push_back(std::move(rows_[i]));
    rows_ = std::move(sorted);
    return order;
}

ListingRow make_listing_row(const FileIcons &icons, const std::string &name, bool is_dir,
                            std::uint64_t size) {
    ListingRow row;
    row.name = QString::fromStdString(name);
    row.raw_name = name;
    row.is_folder = is_dir;
    row.icon = icons._icon_for(name, is_dir ? FOLDER_LABEL : FILE_LABEL);
    row.type = QString::fromStdString(_type_for(name, is_dir));
    // Folders keep an empty size text and 0 bytes whatever `size` holds, so by size they tie and
    // sort by name.
    if (!is_dir) {
        row.size = QString::fromStdString(_fmt_size(size));
        row.size_bytes = size;
    }
    return row;
}

// Filled by position, so the order of the first six ListingRow fields matters. is_folder together
// with raw_name ".." is the mark by which flags() and sort_rows() know this row.
ListingRow parent_listing_row(const FileIcons &icons) {
    return {QStringLiteral(".."),
            icons._icon_for("..", FOLDER_LABEL),
            QString::fromLatin1(FOLDER_LABEL),
            {},
            "..",
            true};
}

QTreeView *make_flat_view(QWidget *parent, QAbstractItemModel *model, const QString &name,
                          QAbstractItemView::SelectionMode selection,
                          std::initializer_list<int> column_widths) {
    auto *tree = new QTreeView(parent);
    tree->setAccessibleName(name);
    // Comes before the widths, which need the header's sections to exist. The view does not take
    // ownership of the model.
    tree->setModel(model);
    tree->setRootIsDecorated(false);
    tree->setItemsExpandable(false);
    // Equal row heights let the view lay out 100 000 rows without measuring each.
    tree->setUniformRowHeights(true);
    tree->setSelectionMode(selection);
    tree->setSelectionBehavior(QAbstractItemView::SelectRows);
    tree->setEditTriggers(QAbstractItemView::NoEditTriggers);
    tree->header()->setStretchLastSection(false);
    tree->header()->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    int column = 0;
    for (int width : column_widths)
        tree->setColumnWidth(column++, width);
    return tree;
}

QTreeView *make_listing_tree(QWidget *parent, ListingModel *model, const QString &name) {
    QTreeView *tree = make_flat_view(parent, model, name, QAbstractItemView::ExtendedSelection, {});
    tree->setVerticalScrollBarPolicy(Qt::ScrollBarAlwaysOn);
    tree->setIconSize(QSize(20, 20));
    // Each column as wide as its contents, Name the rest: no column hides
    // behind a scroll bar in a narrow window.
    new ColumnFit(tree, ListingModel::NameColumn);
    // The rows come sorted by name; a click on a heading sorts by its column.
    // Not setSortingEnabled, which would sort at once by the header's
    // default (the first column, descending).
    QHeaderView *header = tree->header();
    // Set before the connection below, so that it does not call sort(). As the indicator already
    // stands on Name ascending, a first click on Name gives descending order.
    header->setSortIndicator(ListingModel::NameColumn, Qt::AscendingOrder);
    header->setSortIndicatorShown(true);
    header->setSectionsClickable(true);
    QObject::connect(header, &QHeaderView::sortIndicatorChanged, model,
                     [model](int column, Qt::SortOrder order) { model->sort(column, order); });
    return tree;
}

namespace {

class DoubleClickFilter final : public QObject {
public:
    DoubleClickFilter(QObject *parent, std::function<void()> handler)
        : QObject(parent), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        // The filter sees the event before the tree does, so the handler is queued to let the tree
        // finish first; the event is passed on, not consumed.
        if (event->type() == QEvent::MouseButtonDblClick &&
            static_cast<QMouseEvent *>(event)->button() == Qt::LeftButton)
            QMetaObject::invokeMethod(this, handler_, Qt::QueuedConnection);
        return QObject::eventFilter(watched, event);
    }

private:
    std::function<void()> handler_;
};

}  // namespace

void on_row_double_click(QTreeView *tree, std::function<void()> handler) {
    // Mouse events of a scroll area go to its viewport, so the filter sits there. The tree owns
    // the filter, and each call adds another beside those already installed.
    tree->viewport()->installEventFilter(new DoubleClickFilter(tree, std::move(handler)));
}

}  // namespace kestrin
