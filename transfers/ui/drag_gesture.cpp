#include "transfers/ui/drag_gesture.h"

#include "core/ui/prompts.h"

#include <QApplication>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QMouseEvent>
#include <QScrollBar>
#include <QTreeView>
#include <utility>

namespace kestrin {

namespace {

const QString QUESTION_TITLE = QStringLiteral("Confirm drag and drop");

DragOrigin other_side(DragOrigin origin) {
    return origin == DragOrigin::local ? DragOrigin::remote : DragOrigin::local;
}

}  // namespace

DragGesture::DragGesture(Context context, QObject *parent) : QObject(parent), ctx_(std::move(context)) {
    for (QTreeView *tree : {ctx_.local_tree, ctx_.remote_tree}) {
        tree->viewport()->installEventFilter(this);
        // A press on the headings ends any gesture left open.
        tree->header()->viewport()->installEventFilter(this);
    }
}

QTreeView *DragGesture::tree_of(DragOrigin origin) const {
    return origin == DragOrigin::local ? ctx_.local_tree : ctx_.remote_tree;
}

bool DragGesture::eventFilter(QObject *watched, QEvent *event) {
    const QEvent::Type type = event->type();
    if (type != QEvent::MouseButtonPress && type != QEvent::MouseMove && type != QEvent::MouseButtonRelease)
        return QObject::eventFilter(watched, event);
    const auto &mouse = static_cast<const QMouseEvent &>(*event);

    // The first event after a press comes when the tree has handled the
    // press and before a move has extended its selection.
    if (type != QEvent::MouseButtonPress && _drag_origin && !pressed_selection_ &&
        watched == tree_of(*_drag_origin)->viewport())
        pressed_selection_ = tree_of(*_drag_origin)->selectionModel()->selection();

    if (type == QEvent::MouseButtonPress && mouse.button() == Qt::LeftButton) {
        if (watched == ctx_.local_tree->viewport()) {
            _drag_press(mouse, DragOrigin::local);
        } else if (watched == ctx_.remote_tree->viewport()) {
            _drag_press(mouse, DragOrigin::remote);
        } else {
            _drag_origin.reset();
            _drag_start.reset();
            _drag_item = QPersistentModelIndex();
        }
    } else if (type == QEvent::MouseButtonRelease && mouse.button() == Qt::LeftButton) {
        _drag_release(mouse);
    }
    return QObject::eventFilter(watched, event);
}

void DragGesture::_drag_press(const QMouseEvent &event, DragOrigin origin) {
    QTreeView *tree = tree_of(origin);
    // The row at the pointer's height, wherever it is across the row.
    const QModelIndex row = tree->indexAt(QPoint(0, event.position().toPoint().y()));
    if (row.isValid()) {
        _drag_origin = origin;
        _drag_start = event.globalPosition().toPoint();
    } else {
        _drag_origin.reset();
        _drag_start.reset();
    }
    _drag_item = row.isValid() ? QPersistentModelIndex(row.siblingAtColumn(0)) : QPersistentModelIndex();
    pressed_selection_.reset();
}

void DragGesture::_drag_release(const QMouseEvent &event) {
    const std::optional<DragOrigin> origin = std::exchange(_drag_origin, std::nullopt);
    const std::optional<QPoint> start = std::exchange(_drag_start, std::nullopt);
    std::optional<QItemSelection> selection = std::exchange(pressed_selection_, std::nullopt);
    if (!origin || !start)
        return;
    const QPoint end = event.globalPosition().toPoint();
    if ((end - *start).manhattanLength() < DRAG_DISTANCE)
        return;
    if (!is_drop_target(QApplication::widgetAt(end), tree_of(other_side(*origin))))
        return;
    if (!selection)
        selection = tree_of(*origin)->selectionModel()->selection();
    // The question waits until the tree has finished its own handling of the
    // release, so the tree's gesture is over before a modal box opens.
    QMetaObject::invokeMethod(
        this,
        [this, origin = *origin, item = _drag_item, selection = std::move(*selection)] {
            _confirm_drop(origin, item, selection);
        },
        Qt::QueuedConnection);
}

bool DragGesture::is_drop_target(const QWidget *under_pointer, const QTreeView *tree) const {
    // Scroll bars are children of the tree too, so a plain ancestor test
    // would let a drop on them through.
    const QWidget *bar_holders[] = {tree->verticalScrollBar()->parentWidget(),
                                    tree->horizontalScrollBar()->parentWidget()};
    for (const QWidget *w = under_pointer; w; w = w->parentWidget()) {
        if (w == tree)
            return true;
        if (qobject_cast<const QScrollBar *>(w) || w == bar_holders[0] || w == bar_holders[1] ||
            w->isWindow())
            return false;
    }
    return false;
}

void DragGesture::_confirm_drop(DragOrigin origin, QPersistentModelIndex item, QItemSelection selection) {
    // A refresh that replaced the rows meanwhile has taken the dragged row away.
    if (!item.isValid())
        return;
    QItemSelectionModel *selected = tree_of(origin)->selectionModel();
    selected->select(selection, QItemSelectionModel::ClearAndSelect);
    if (!selected->isRowSelected(item.row(), item.parent()))
        selected->select(item, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    const auto count = QString::number(selected->selectedRows().size());

    const QString text = origin == DragOrigin::local
                             ? QStringLiteral("Upload to the remote server %1 selected item(s)?").arg(count)
                             : QStringLiteral("Download to the local folder %1 selected item(s)?").arg(count);
    if (!ctx_.prompts.ask_yes_no(ctx_.window, QUESTION_TITLE, text))
        return;
    if (origin == DragOrigin::local)
        ctx_.upload_selected();
    else
        ctx_.download_selected();
}

}  // namespace kestrin
