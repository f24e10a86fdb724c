#pragma once
// The "Local Computer" frame: one folder of this computer as listing rows,
// with moving between folders, New Folder and Delete Local. Everything runs
// on the UI thread against the file system directly.
#include "core/ui/listing_model.h"
#include "core/ui/tree_menu.h"
#include "shared/ui/shared_state.h"

#include <QGroupBox>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QMenu;
class QPushButton;
class QTreeView;

namespace kestrin {

class LocalPane final : public QGroupBox {
    Q_OBJECT
public:
    struct Context {
        // Its `current_local`, shared with workers, is the folder listed; the
        // entry starts with it.
        SharedState shared;
        std::function<void()> save_settings;  // `_save_settings`
        std::filesystem::path home;
    };
    // Builds the pane; the caller lists the folder (refresh_local) once the
    // window is built.
    explicit LocalPane(Context context, QWidget *parent = nullptr);

    void refresh_local();
    void choose_local_folder();
    void local_back();
    // Acts on the row with the keyboard focus, not the one under the pointer.
    void local_double_click();
    void make_local_folder();
    void delete_local_selected();
    // "Open": each selected file with the desktop's default application.
    void open_selected_file();
    // Lists the parent of `current_local`, as the ".." row does.
    void local_parent_folder();
    // F2 and the menu's Rename: the focused row's name edited in place.
    void rename_local_focused();
    // The rename itself, once a new name was typed for `raw_name`.
    void rename_local(const std::string &raw_name, const QString &shown_name, const QString &typed);
    void move_local_selected_to_trash();
    // The selection's paths, one a line, or the folder's, to the clipboard.
    void copy_local_paths();
    // Whether the desktop's Trash can take items of the current folder.
    bool local_trash_available() const;

    // The context menu's entries: for the selection, or for the folder when
    // nothing is selected.
    MenuEntries local_menu_entries();
    // Opens the context menu at a point of the tree's viewport; the pointer
    // first makes the selection what is under it.
    void open_local_menu(QPoint viewport_pos);
    // The menu last opened, while it is open.
    QMenu *context_menu() const;

    struct Item {
        std::string name;
        std::filesystem::path path;
        bool is_folder_row;  // listed as a folder
    };
    // The selected rows in pane order, without the ".." row.
    std::vector<Item> selected_items() const;

    std::string current_local() const { return ctx_.shared.current_local->get(); }
    // The path entry's text as typed.
    std::string path_text() const;
    void set_path_text(const std::string &path);
    const std::vector<std::string> &local_history() const { return local_history_; }

    QLineEdit *path_entry = nullptr;
    QPushButton *back_button = nullptr;
    QPushButton *browse_button = nullptr;
    QPushButton *refresh_button = nullptr;
    QPushButton *delete_button = nullptr;
    QPushButton *upload_button = nullptr;  // wired by the transfers
    QPushButton *sync_button = nullptr;    // wired by the transfers
    QPushButton *new_folder_button = nullptr;
    QPushButton *compare_button = nullptr;  // wired by the publishing
    ListingModel *model = nullptr;
    QTreeView *local_tree = nullptr;

private:
    // Lists `path` and pushes the folder that was current onto the history
    // when the refresh changed it.
    void open_folder(const std::string &path);

    void show_local_menu(QPoint viewport_pos);

    Context ctx_;
    std::vector<std::string> local_history_;
    QPointer<QMenu> context_menu_;
};

}  // namespace kestrin
