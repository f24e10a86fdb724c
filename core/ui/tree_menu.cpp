/*
 * Catches context-menu requests on a tree and supplies the steps for answering them: settling the
 * selection, choosing a point, showing the menu, and starting or checking a rename.
 * select_for_pointer_menu and keyboard_menu_position both return a point in viewport coordinates,
 * which is what popup_menu takes and maps to the screen.
 */
#include "core/ui/tree_menu.h"

#include "core/file_name_rules.h"
#include "core/ui/listing_model.h"

#include <QAction>
#include <QContextMenuEvent>
#include <QItemSelectionModel>
#include <QMenu>
#include <QTreeView>

namespace kestrin {

namespace {

class ContextMenuFilter final : public QObject {
public:
    ContextMenuFilter(QObject *parent, std::function<void(QPoint)> open, std::function<void()> open_by_key)
        : QObject(parent), open_(std::move(open)), open_by_key_(std::move(open_by_key)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        if (event->type() != QEvent::ContextMenu)
            return QObject::eventFilter(watched, event);
        auto *menu = static_cast<QContextMenuEvent *>(event);
        // Any reason other than the mouse is treated as a keyboard request. `open_` is called
        // unchecked and must be set; `open_by_key_` may be empty.
        if (menu->reason() == QContextMenuEvent::Mouse)
            open_(menu->pos());
        else if (open_by_key_)
            open_by_key_();
        // Consumed even when no callback ran, so the tree's own context-menu handling stays out of
        // it.
        return true;
    }

private:
    std::function<void(QPoint)> open_;
    std::function<void()> open_by_key_;
};

}  // namespace

void on_context_menu_request(QTreeView *tree, std::function<void(QPoint)> open,
                             std::function<void()> open_by_key) {
    auto *filter = new ContextMenuFilter(tree, std::move(open), std::move(open_by_key));
    // Pointer requests arrive at the viewport, keyboard ones at the tree, which holds the focus;
    // one filter serves both and is deleted with the tree.
    tree->viewport()->installEventFilter(filter);
    tree->installEventFilter(filter);
}

QPoint select_for_pointer_menu(QTreeView *tree, QPoint viewport_pos) {
    QItemSelectionModel *selection = tree->selectionModel();
    const QModelIndex index = tree->indexAt(viewport_pos);
    if (!index.isValid()) {
        // Clears the selection only; the current row keeps the focus.
        selection->clearSelection();
        return viewport_pos;
    }
    // With rows 2 to 4 selected, a click on 3 keeps all three and moves the focus, while a click
    // on 7 leaves only 7 selected. The tree's own setCurrentIndex would update the selection as
    // well.
    if (selection->isRowSelected(index.row(), index.parent()))
        selection->setCurrentIndex(index, QItemSelectionModel::NoUpdate);
    else
        selection->setCurrentIndex(index, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    return viewport_pos;
}

QPoint keyboard_menu_position(QTreeView *tree) {
    // With no current row the rectangle is invalid, and for a row scrolled out of view it misses
    // the viewport; both fall back to the corner.
    const QRect row = tree->visualRect(tree->currentIndex());
    if (row.isValid() && tree->viewport()->rect().intersects(row))
        return QPoint(row.left() + 16, row.bottom());
    return QPoint(0, 0);
}

QMenu *popup_menu(QTreeView *tree, const QString &name, const MenuEntries &entries, QPoint viewport_pos) {
    auto *menu = new QMenu(tree);
    // The menu deletes itself after closing, so the returned pointer must not be kept beyond that.
    menu->setAttribute(Qt::WA_DeleteOnClose);
    menu->setAccessibleName(name);
    for (const MenuEntry &entry : entries) {
        QAction *action = menu->addAction(entry.text);
        action->setEnabled(entry.enabled);
        // Run once the menu has closed, so a box the action opens is not
        // stacked on the menu.
        QObject::connect(action, &QAction::triggered, tree, [tree, run = entry.run] {
            // The lambda holds its own copy of `run`, as `entries` need not outlive this call. If
            // the tree is destroyed first, the queued call is dropped.
            QMetaObject::invokeMethod(tree, run, Qt::QueuedConnection);
        });
    }
    menu->popup(tree->viewport()->mapToGlobal(viewport_pos));
    return menu;
}

void edit_focused_name(QTreeView *tree, const ListingModel &model) {
    const QModelIndex focused = tree->currentIndex();
    if (!focused.isValid() || focused.row() >= model.row_count())
        return;
    // The focus may be in any column, so the Name cell is looked up by row. `model` must be the
    // one the tree shows, since its index is handed to the tree.
    const QModelIndex name = model.index(focused.row(), ListingModel::NameColumn);
    if (!(model.flags(name) & Qt::ItemIsEditable))
        return;
    tree->scrollTo(name);
    tree->edit(name);
}

std::optional<QString> refused_name_text(const QString &typed) {
    // A lone surrogate has no UTF-8 form: Qt would send a replacement.
    std::optional<std::string> reason;
    // Must come before toStdString(), which would hide the lone surrogate from
    // refused_name_reason.
    if (!typed.isValidUtf16())
        reason = "it is not valid UTF-8";
    else
        reason = refused_name_reason(typed.toStdString());
    if (!reason)
        return std::nullopt;
    return QStringLiteral("That name cannot be used: %1.").arg(QString::fromStdString(*reason));
}

}  // namespace kestrin
