#pragma once
// The "Web Server" frame: the current remote folder as listing rows, moving
// between remote folders, New Folder, Delete and Server Size. Every remote
// command runs on its own worker under the connection lease, so a command
// started while another runs waits its turn; results reach the pane only as
// posted work.
#include "core/ui/listing_model.h"
#include "core/ui/tree_menu.h"
#include "remote/remote_listing.h"
#include "remote/remote_permissions.h"
#include "shared/ui/lease_worker.h"
#include "shared/ui/shared_state.h"

#include <QGroupBox>
#include <QPointer>
#include <functional>
#include <memory>
#include <string>
#include <vector>

class QLineEdit;
class QMenu;
class QPushButton;
class QTreeView;

namespace kestrin {

class UiPoster;

class RemotePane final : public QGroupBox {
    Q_OBJECT
public:
    // Reaches the connection, `current_remote` and `remote_history` through `shared`.
    explicit RemotePane(SharedState shared, QWidget *parent = nullptr);
    ~RemotePane() override;

    // The commands of the pane's buttons; each first checks the connection.
    void refresh_remote();
    void goto_remote_path();
    // Opens the folder row with the keyboard focus.
    void remote_double_click();
    void remote_back();
    // Goes up as the ".." row does (CDUP); nothing at "/".
    void remote_parent_folder();
    void make_remote_folder();
    void delete_remote_selected();
    void calculate_remote_selected_size();
    // "Permissions…": the box for the selected rows, then their change.
    void edit_permissions();
    // SITE CHMOD for `items` of the current folder as `change` says, then the refresh.
    void change_permissions(const std::vector<remote::RemoteItem> &items,
                            const remote::PermissionChange &change);
    // "Open": each selected file goes to `open_remote_file`, except those a
    // desktop would run, which are refused with a box.
    void open_selected_file();
    // The refresh that commands post when they are done: while disconnected
    // it does nothing, since the user asked for no new command.
    void refresh_remote_if_connected();
    // F2 and the menu's Rename: the focused row's name edited in place.
    void rename_remote_focused();
    // The rename itself (RNFR, RNTO in the current folder), once a new name
    // was typed for `raw_name`.
    void rename_remote(const std::string &raw_name, const QString &shown_name, const QString &typed);
    // The selection's paths, one a line, or the folder's, to the clipboard.
    void copy_remote_paths();

    // The context menu's entries: for the selection, or for the folder when
    // nothing is selected.
    MenuEntries remote_menu_entries();
    // Opens the context menu at a point of the tree's viewport; the pointer
    // first makes the selection what is under it.
    void open_remote_menu(QPoint viewport_pos);
    // The menu last opened, while it is open.
    QMenu *context_menu() const;

    // The selected rows in pane order, without the ".." row.
    std::vector<remote::RemoteItem> selected_items() const;
    bool has_selection() const;

    std::string path_text() const;
    void set_path_text(const std::string &path);

    // UI thread: `handler` is told the reason when a command finds the
    // connection lost (not stopped by Disconnect).
    void set_connection_lost_handler(std::function<void(const std::string &)> handler);
    // UI thread: `handler` is told each folder a refresh lists.
    void set_folder_shown_handler(std::function<void(const std::string &)> handler);

    QLineEdit *path_entry = nullptr;  // the remote folder shown, "/" at first
    QPushButton *back_button = nullptr;
    QPushButton *go_button = nullptr;
    QPushButton *refresh_button = nullptr;
    QPushButton *reconnect_button = nullptr;  // "Reconnect": shown only after the connection was lost
    QPushButton *download_button = nullptr;   // wired by the transfers
    QPushButton *server_size_button = nullptr;
    QPushButton *new_folder_button = nullptr;
    QPushButton *delete_button = nullptr;
    ListingModel *model = nullptr;
    QTreeView *remote_tree = nullptr;
    // Downloads a file of the folder into a private copy and opens it; set
    // by the transfers, which own the queue it goes through.
    std::function<void(const std::string &folder, const remote::RemoteItem &file)> open_remote_file;

private:
    // Go and double-click: changes folder on a worker, pushes the folder left
    // onto the back history when PWD changed, then refreshes.
    void open_remote_folder(const std::string &path, const std::string &failure_prefix, ErrorBox box);
    void start_refresh();
    void show_error(const std::string &text);
    bool ensure_connected();
    void show_remote_menu(QPoint viewport_pos);
    // After "{name} already exists. Replace it?" was answered Yes.
    void replace_remote(const std::string &from, const std::string &to, const std::string &log_old,
                        const std::string &log_new);

    SharedState shared_;
    std::shared_ptr<UiPoster> poster_;
    LeaseWorker worker_;  // every command's worker runs on it
    QPointer<QMenu> context_menu_;
    std::function<void(const std::string &)> folder_shown_;
};

}  // namespace kestrin
