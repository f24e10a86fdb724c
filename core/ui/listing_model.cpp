#include "core/ui/listing_model.h"

#include "core/ui/column_fit.h"

#include "core/ui/file_icons.h"
#include "core/file_types.h"

#include <QEvent>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTreeView>

namespace kestrin {

void ListingModel::set_rows(std::vector<ListingRow> rows) {
    beginResetModel();
    rows_ = std::move(rows);
    endResetModel();
}

void ListingModel::append_rows(std::vector<ListingRow> rows) {
    if (rows.empty())
        return;
    int first = row_count();
    beginInsertRows({}, first, first + static_cast<int>(rows.size()) - 1);
    rows_.insert(rows_.end(), std::make_move_iterator(rows.begin()), std::make_move_iterator(rows.end()));
    endInsertRows();
}

void ListingModel::clear() {
    set_rows({});
}

QModelIndex ListingModel::index(int row, int column, const QModelIndex &parent) const {
    if (parent.isValid() || row < 0 || row >= row_count() || column < 0 || column > 2)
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
    return parent.isValid() ? 0 : 3;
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

bool ListingModel::setData(const QModelIndex &index, const QVariant &value, int role) {
    if (role != Qt::EditRole || !(flags(index) & Qt::ItemIsEditable))
        return false;
    const ListingRow &r = row_at(index.row());
    const QString typed = value.toString();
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

const QIcon &ListingModel::icon_for(const QPixmap &pixmap) const {
    auto it = icons_.find(pixmap.cacheKey());
    if (it == icons_.end())
        it = icons_.insert(pixmap.cacheKey(), QIcon(pixmap));
    return *it;
}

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
    }
    return {};
}

ListingRow make_listing_row(const FileIcons &icons, const std::string &name, bool is_dir,
                            std::uint64_t size) {
    ListingRow row;
    row.name = QString::fromStdString(name);
    row.raw_name = name;
    row.is_folder = is_dir;
    row.icon = icons._icon_for(name, is_dir ? FOLDER_LABEL : FILE_LABEL);
    row.type = QString::fromStdString(_type_for(name, is_dir));
    if (!is_dir)
        row.size = QString::fromStdString(_fmt_size(size));
    return row;
}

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
    return tree;
}

namespace {

class DoubleClickFilter final : public QObject {
public:
    DoubleClickFilter(QObject *parent, std::function<void()> handler)
        : QObject(parent), handler_(std::move(handler)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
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
    tree->viewport()->installEventFilter(new DoubleClickFilter(tree, std::move(handler)));
}

}  // namespace kestrin
