#pragma once
// The context menu of a pane's tree: what it is opened on, where, and the
// menu itself. Each pane lists its own entries; everything else is here.
#include <QPoint>
#include <QString>
#include <functional>
#include <optional>
#include <vector>

class QMenu;
class QTreeView;

namespace kestrin {

class ListingModel;

// One action of a menu; its text is also its accessible name.
struct MenuEntry {
    QString text;
    std::function<void()> run;
    bool enabled = true;
};
using MenuEntries = std::vector<MenuEntry>;

// Calls `open` with a point of the tree's viewport when the pointer asks for
// a menu there (a right-click), and `open_by_key` when the window system
// asks for one from the keyboard. The keys themselves (the Menu key,
// Shift+F10) come through the tree's keys (tree_keys.h); a window system
// that also makes a request of the Menu key opens the menu again in place,
// so one menu shows.
void on_context_menu_request(QTreeView *tree, std::function<void(QPoint)> open,
                             std::function<void()> open_by_key);

// Makes the selection what a menu opened at `viewport_pos` acts on: a row
// outside the selection becomes the selection and the focused row, a row
// inside keeps the selection and takes the focus, no row clears it (the menu
// is then the folder's). Returns where the menu goes.
QPoint select_for_pointer_menu(QTreeView *tree, QPoint viewport_pos);
// Where a menu asked for by the keyboard goes: below the focused row when it
// shows, else the viewport's top left corner.
QPoint keyboard_menu_position(QTreeView *tree);

// Opens a menu of `entries` at `viewport_pos`, without waiting for it; the
// menu is deleted once it closes.
QMenu *popup_menu(QTreeView *tree, const QString &name, const MenuEntries &entries, QPoint viewport_pos);

// Opens the Name cell of the focused row for editing in place (Enter applies,
// Escape cancels), unless no row or the ".." row has the focus.
void edit_focused_name(QTreeView *tree, const ListingModel &model);

// The box for a typed new name that cannot be used, before anything is
// sent: "That name cannot be used: {reason}."; nothing when it can.
std::optional<QString> refused_name_text(const QString &typed);

}  // namespace kestrin
