#pragma once
// Dragging rows from one pane's tree onto the other's: local rows dropped on
// the remote tree are uploaded, remote rows dropped on the local tree are
// downloaded, each after a yes/no question. The gesture is read from the
// primary button's press and release alone: nothing is drawn while dragging
// and no drop target is highlighted. It watches the trees' events without
// consuming any, so their own selection and double-click handling stay.
#include <QItemSelection>
#include <QObject>
#include <QPersistentModelIndex>
#include <QPoint>
#include <functional>
#include <optional>

class QMouseEvent;
class QTreeView;
class QWidget;

namespace kestrin {

class Prompts;

enum class DragOrigin { local, remote };

class DragGesture final : public QObject {
    Q_OBJECT
public:
    struct Context {
        QTreeView *local_tree;
        QTreeView *remote_tree;
        Prompts &prompts;
        QWidget *window;  // owns the question
        std::function<void()> upload_selected;
        std::function<void()> download_selected;
    };
    // Starts watching both trees at once.
    DragGesture(Context context, QObject *parent);

    // A release at least this far from the press, in screen pixels measured
    // across plus down, is a drag; anything shorter is a click.
    static constexpr int DRAG_DISTANCE = 15;

    void _drag_press(const QMouseEvent &event, DragOrigin origin);
    void _drag_release(const QMouseEvent &event);

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    QTreeView *tree_of(DragOrigin origin) const;
    // Whether the widget under the pointer is `tree` or part of it: its rows
    // and headings count, its scroll bars do not.
    bool is_drop_target(const QWidget *under_pointer, const QTreeView *tree) const;
    void _confirm_drop(DragOrigin origin, QPersistentModelIndex item, QItemSelection selection);

    Context ctx_;
    std::optional<DragOrigin> _drag_origin;
    std::optional<QPoint> _drag_start;
    QPersistentModelIndex _drag_item;
    // The origin tree's selection as its own press handling left it. Holding
    // the button and moving over other rows extends the tree's selection; the
    // rows dragged are those chosen by the press.
    std::optional<QItemSelection> pressed_selection_;
};

}  // namespace kestrin
