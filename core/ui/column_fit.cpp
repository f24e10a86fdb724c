/*
 * Keeps the columns of a tree view as wide as their headings and contents while one column
 * stretches over the rest. Changes in the model or in the number of sections lead to
 * schedule_fit(), which lets one pending fit() stand for a whole burst. Drags arrive through the
 * header's resize signal and are stored in user_widths_ by heading text, which fit() looks up
 * before it measures a column. The flag fitting_ tells fit()'s own resizes from the user's.
 */
#include "core/ui/column_fit.h"

#include <QAbstractItemModel>
#include <QHeaderView>
#include <QTimer>
#include <QTreeView>
#include <algorithm>

namespace kestrin {

// The tree must have its model by now: the model's signals are connected here alone, and with none
// set the constructor ends before it schedules a fit.
ColumnFit::ColumnFit(QTreeView *tree, int stretch_column)
    : QObject(tree), tree_(tree), stretch_column_(stretch_column) {
    setObjectName(QStringLiteral("ColumnFit"));
    QHeaderView *header = tree_->header();
    header->setStretchLastSection(false);
    header->setSectionsMovable(false);
    apply_modes();
    connect(header, &QHeaderView::sectionCountChanged, this, [this] {
        apply_modes();
        schedule_fit();
    });
    connect(header, &QHeaderView::sectionResized, this, [this](int column, int, int width) {
        // The stretch column changes width whenever another column does, so its resizes are not
        // the user's choice.
        if (fitting_ || column == stretch_column_)
            return;
        user_widths_[heading(column)] = width;
    });
    QAbstractItemModel *model = tree_->model();
    if (!model)
        return;
    // A listing arrives in a reset or in a few large inserts: one fit after
    // the events already waiting, not one per batch.
    connect(model, &QAbstractItemModel::modelReset, this, [this] { schedule_fit(); });
    connect(model, &QAbstractItemModel::layoutChanged, this, [this] { schedule_fit(); });
    connect(model, &QAbstractItemModel::rowsInserted, this, [this] { schedule_fit(); });
    connect(model, &QAbstractItemModel::dataChanged, this, [this] { schedule_fit(); });
    connect(model, &QAbstractItemModel::headerDataChanged, this, [this] { schedule_fit(); });
    schedule_fit();
}

ColumnFit *ColumnFit::of(const QTreeView *tree) {
    return tree->findChild<ColumnFit *>(QStringLiteral("ColumnFit"), Qt::FindDirectChildrenOnly);
}

std::string ColumnFit::heading(int column) const {
    const QAbstractItemModel *model = tree_->model();
    return model ? model->headerData(column, Qt::Horizontal, Qt::DisplayRole).toString().toStdString()
                 : std::string();
}

void ColumnFit::apply_modes() {
    QHeaderView *header = tree_->header();
    for (int c = 0; c < header->count(); ++c)
        header->setSectionResizeMode(c,
                                     c == stretch_column_ ? QHeaderView::Stretch : QHeaderView::Interactive);
}

void ColumnFit::schedule_fit() {
    if (scheduled_)
        return;
    scheduled_ = true;
    QTimer::singleShot(0, this, [this] { fit(); });
}

// The wider of heading and cells wins: a heading of 60 pixels over cells of 45 gives 60.
// sizeHintForColumn is called through the base class because QTreeView declares it protected.
void ColumnFit::fit() {
    // Cleared first, so that a change arriving during the fit can schedule another.
    scheduled_ = false;
    QHeaderView *header = tree_->header();
    fitting_ = true;
    for (int c = 0; c < header->count(); ++c) {
        if (c == stretch_column_)
            continue;
        const auto user = user_widths_.find(heading(c));
        if (user != user_widths_.end()) {
            header->resizeSection(c, user->second);
            continue;
        }
        // The rows in view and a bounded number after them (the header's
        // precision), so a folder of 100 000 rows costs no more than a page.
        header->resizeSection(c,
                              std::max(header->sectionSizeHint(c),
                                       static_cast<const QAbstractItemView *>(tree_)->sizeHintForColumn(c)));
    }
    fitting_ = false;
}

std::map<std::string, int> ColumnFit::user_widths() const {
    return user_widths_;
}

// Widths of zero or less, and one for the stretch column, are dropped. The others join those
// already stored, and fit() runs at once, not by the timer.
void ColumnFit::restore_user_widths(const std::map<std::string, int> &widths) {
    QHeaderView *header = tree_->header();
    for (int c = 0; c < header->count(); ++c) {
        const auto it = widths.find(heading(c));
        if (c != stretch_column_ && it != widths.end() && it->second > 0)
            user_widths_[it->first] = it->second;
    }
    fit();
}

}  // namespace kestrin
