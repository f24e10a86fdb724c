#pragma once
// The keys of a pane's tree, so the panes can be worked without the mouse.
// Handled on the tree itself: a key acts only while the tree has the focus,
// and never while a modal box is open.
#include <functional>

class QAbstractItemView;

namespace kestrin {

struct TreeKeyActions {
    std::function<void()> open;     // Return, keypad Enter: as a double-click
    std::function<void()> parent;   // Backspace: as the ".." row
    std::function<void()> remove;   // Delete
    std::function<void()> refresh;  // F5
    std::function<void()> back;     // Alt+Left
    std::function<void()> rename;   // F2
    // The Menu key, Shift+F10: the context menu (tree_menu.h).
    std::function<void()> menu;
};

// Runs the action of each key pressed in `tree` (a pane's tree, or a list
// such as the transfer queue's); every other key (arrows, selection, Home,
// End) keeps its own meaning. A held key acts once. While a name is edited
// in place, the keys are the editor's.
void bind_tree_keys(QAbstractItemView *tree, TreeKeyActions actions);

}  // namespace kestrin
