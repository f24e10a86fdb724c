#include "core/ui/tree_keys.h"

#include <QApplication>
#include <QKeyEvent>
#include <QAbstractItemView>

namespace kestrin {

namespace {

class TreeKeyFilter final : public QObject {
public:
    TreeKeyFilter(QObject *parent, TreeKeyActions actions) : QObject(parent), actions_(std::move(actions)) {}

protected:
    bool eventFilter(QObject *watched, QEvent *event) override {
        const bool press = event->type() == QEvent::KeyPress;
        if (!press && event->type() != QEvent::ShortcutOverride)
            return QObject::eventFilter(watched, event);
        // A key the editor of a cell left unused comes on to the tree: Enter
        // that applies a rename must not also open the row.
        auto *view = static_cast<QWidget *>(watched);
        QWidget *focus = QApplication::focusWidget();
        if (focus && focus != view && view->isAncestorOf(focus))
            return QObject::eventFilter(watched, event);
        auto *key = static_cast<QKeyEvent *>(event);
        const std::function<void()> *action = action_for(*key);
        if (!action || !*action)
            return QObject::eventFilter(watched, event);
        if (!press) {
            // The tree's keys win over any shortcut of the window.
            key->accept();
            return true;
        }
        // Taken in every case, so the tree's own handling (type-ahead search
        // on Backspace, "activated" on Enter) never runs beside the action.
        if (!key->isAutoRepeat() && !QApplication::activeModalWidget())
            (*action)();
        return true;
    }

private:
    const std::function<void()> *action_for(const QKeyEvent &key) const {
        // Keypad keys (Enter, and Delete without Num Lock) count as the main ones.
        const Qt::KeyboardModifiers mods = key.modifiers() & ~Qt::KeypadModifier;
        if (mods == Qt::AltModifier)
            return key.key() == Qt::Key_Left ? &actions_.back : nullptr;
        if (mods == Qt::ShiftModifier)
            return key.key() == Qt::Key_F10 ? &actions_.menu : nullptr;
        if (mods != Qt::NoModifier)
            return nullptr;
        switch (key.key()) {
            case Qt::Key_Return:
            case Qt::Key_Enter:
                return &actions_.open;
            case Qt::Key_Backspace:
                return &actions_.parent;
            case Qt::Key_Delete:
                return &actions_.remove;
            case Qt::Key_F5:
                return &actions_.refresh;
            case Qt::Key_F2:
                return &actions_.rename;
            case Qt::Key_Menu:
                return &actions_.menu;
            default:
                return nullptr;
        }
    }

    TreeKeyActions actions_;
};

}  // namespace

void bind_tree_keys(QAbstractItemView *tree, TreeKeyActions actions) {
    tree->installEventFilter(new TreeKeyFilter(tree, std::move(actions)));
}

}  // namespace kestrin
