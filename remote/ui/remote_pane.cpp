/*
 * Shows one server folder as a list and turns buttons, keys and menu choices into FTP work. A
 * command checks the connection on the UI thread, copies what it needs from the widgets, and gives
 * run_on_lease() a function for a worker; whatever touches a widget afterwards travels back
 * through poster_. The current folder and the Back history sit in shared_, where the workers and
 * the connection controller use them too. start_refresh() asks the server which folder is open, so
 * commands that change the folder or its contents need only ask for a refresh.
 */
#include "remote/ui/remote_pane.h"

#include "core/ui/app_styles.h"
#include "core/file_types.h"
#include "core/ui/prompts.h"
#include "core/ui/tree_keys.h"
#include "remote/ui/connection_controller.h"
#include "remote/ui/permissions_dialog.h"
#include "core/ui/desktop_open.h"
#include "remote/ui/remote_pane_rows.h"
#include "remote/remote_rename.h"
#include "remote/remote_rows.h"
#include "core/ui/ui_poster.h"
#include "core/white_space.h"

#include <QClipboard>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMenu>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <algorithm>
#include <atomic>
#include <optional>
#include <stdexcept>

namespace kestrin {

namespace {

// Compared with the shown name to keep the way up out of selected_items(), so that deleting,
// sizing or changing permissions never acts on the parent folder.
const QString PARENT_ROW = QStringLiteral("..");

QString q(const std::string &s) {
    return QString::fromStdString(s);
}

}  // namespace

// worker_ is built from shared_ and poster_, so the class must declare both before it. Its
// callbacks hold `this` and are handed to each job with the rest of worker_.
RemotePane::RemotePane(SharedState shared, QWidget *parent)
    : QGroupBox(QStringLiteral("Web Server"), parent),
      shared_(std::move(shared)),
      poster_(std::make_shared<UiPoster>(this)),
      worker_{.ftp = shared_.ftp,
              .log = shared_.log,
              .poster = poster_,
              .show_error = [this](const std::string &text) { show_error(text); },
              .refresh = [this] { refresh_remote_if_connected(); },
              .lost = {}} {
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);

    auto *path_bar = new QHBoxLayout;
    path_bar->setSpacing(3);
    path_entry = new QLineEdit(q(shared_.current_remote->get()), this);
    path_entry->setAccessibleName(QStringLiteral("Remote folder"));
    path_bar->addWidget(path_entry, 1);
    path_bar->addSpacing(3);
    back_button = make_button(QStringLiteral("Back"), "Nav", this);
    go_button = new QPushButton(QStringLiteral("Go"), this);
    refresh_button = make_button(QStringLiteral("Refresh"), "Nav", this);
    reconnect_button = make_button(QStringLiteral("Reconnect"), "Connect", this);
    reconnect_button->setAccessibleName(reconnect_button->text());
    // ConnectionController shows it when a connection is lost and hides it again on Connect and
    // Disconnect.
    reconnect_button->hide();
    for (auto *b : {back_button, go_button, refresh_button, reconnect_button})
        path_bar->addWidget(b);
    grid->addLayout(path_bar, 0, 0);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(3);
    // This constructor connects no click to it; the menu's Download entry clicks this same button,
    // so both ways run the same handler.
    download_button = make_button(QString::fromUtf8("\u2190 Download Selected"), "Green", this);
    server_size_button = make_button(QStringLiteral("Server Size"), "Primary", this);
    new_folder_button = make_button(QStringLiteral("New Folder"), "Folder", this);
    delete_button = make_button(QStringLiteral("Delete"), "Tomato", this);
    for (auto *b : {download_button, server_size_button, new_folder_button, delete_button})
        actions->addWidget(b);
    actions->addStretch(1);
    grid->addLayout(actions, 1, 0);

    model = new ListingModel(ListingColumns::remote, this);
    remote_tree = make_listing_tree(this, model, QStringLiteral("Remote files"));
    on_row_double_click(remote_tree, [this] { remote_double_click(); });
    grid->addWidget(remote_tree, 2, 0);
    grid->setRowStretch(2, 1);

    connect(back_button, &QPushButton::clicked, this, [this] { remote_back(); });
    connect(go_button, &QPushButton::clicked, this, [this] { goto_remote_path(); });
    connect(refresh_button, &QPushButton::clicked, this, [this] { refresh_remote(); });
    connect(server_size_button, &QPushButton::clicked, this, [this] { calculate_remote_selected_size(); });
    connect(new_folder_button, &QPushButton::clicked, this, [this] { make_remote_folder(); });
    connect(delete_button, &QPushButton::clicked, this, [this] { delete_remote_selected(); });

    // The keyboard: Return in the entry runs "Go".
    connect(path_entry, &QLineEdit::returnPressed, this, [this] { goto_remote_path(); });
    bind_tree_keys(remote_tree, {[this] { remote_double_click(); }, [this] { remote_parent_folder(); },
                                 [this] { delete_remote_selected(); }, [this] { refresh_remote(); },
                                 [this] { remote_back(); }, [this] { rename_remote_focused(); },
                                 [this] { show_remote_menu(keyboard_menu_position(remote_tree)); }});
    on_context_menu_request(
        remote_tree, [this](QPoint pos) { open_remote_menu(pos); },
        [this] { show_remote_menu(keyboard_menu_position(remote_tree)); });
    // Runs when a name edited in the list is committed: the raw name is what the server knows, the
    // shown one goes to the log.
    model->set_rename_handler([this](const std::string &raw, const QString &shown, const QString &typed) {
        rename_remote(raw, shown, typed);
    });
}

RemotePane::~RemotePane() {
    // Posted work holds a bare pointer to the pane, so the poster is cut off before the members
    // go.
    poster_->detach();
}

std::string RemotePane::path_text() const {
    return path_entry->text().toStdString();
}

void RemotePane::set_path_text(const std::string &path) {
    path_entry->setText(q(path));
}

void RemotePane::set_connection_lost_handler(std::function<void(const std::string &)> handler) {
    // Each job takes a copy of worker_ when it starts, so a handler set here reaches only the jobs
    // started afterwards.
    worker_.lost = std::move(handler);
}

void RemotePane::set_folder_shown_handler(std::function<void(const std::string &)> handler) {
    folder_shown_ = std::move(handler);
}

bool RemotePane::ensure_connected() {
    // Tells the state at this moment only: the connection can still end before the worker has its
    // lease, so each job carries a failure report as well.
    return kestrin::ensure_connected(*shared_.ftp, shared_.prompts, window());
}

void RemotePane::show_error(const std::string &text) {
    shared_.prompts.show_error(window(), APP_TITLE, q(text));
}

void RemotePane::refresh_remote() {
    if (!ensure_connected())
        return;
    start_refresh();
}

// For refreshes that follow other work: the connection may have ended meanwhile, and then no
// warning is shown.
void RemotePane::refresh_remote_if_connected() {
    if (shared_.ftp->connected())
        start_refresh();
}

// Fills the list in steps, each posted as soon as its data is there: the old rows go, the path
// line takes the folder from pwd(), the ".." row comes, and the entries last. If the server fails
// on the way, the steps already posted stay.
void RemotePane::start_refresh() {
    run_on_lease(
        worker_,
        [current_remote = shared_.current_remote, log = shared_.log, poster = poster_,
         self = this](remote::FtpConnection &ftp) {
            poster->post([self] { self->model->clear(); });
            // Asked of the server, since the path the user typed, or "..", need not be the
            // folder's own name.
            const std::string folder = ftp.pwd();
            current_remote->set(folder);
            poster->post([self, folder] {
                self->set_path_text(folder);
                if (self->folder_shown_)
                    self->folder_shown_(folder);
            });
            // Posted before the listing is read, so the way up is there even when reading fails.
            // The root has no parent and gets no such row.
            if (folder != "/")
                poster->post([self] { self->model->append_rows({parent_listing_row(self->shared_.icons)}); });
            remote::RemoteRows rows = remote::read_remote_rows(ftp);
            // Shared, so the posted work never copies 100 000 rows.
            auto pending = std::make_shared<std::vector<PendingRow>>(pending_rows(rows.rows));
            // The rows are moved out of the shared vector, so this work can run just once. Icons
            // are added here, on the UI thread, not on the worker.
            poster->post([self, pending] {
                self->model->append_rows(listing_rows(std::move(*pending), self->shared_.icons));
            });
            log("Remote list refreshed.");
            if (!rows.truncated_reply.empty())
                log("The server listed only part of this folder: " + rows.truncated_reply);
        },
        {"Remote refresh failed: ", ErrorBox::shown}, Refresh::none);
}

void RemotePane::open_remote_folder(const std::string &path, const std::string &failure_prefix,
                                    ErrorBox box) {
    run_on_lease(
        worker_,
        [history = shared_.remote_history, path](remote::FtpConnection &ftp) {
            const remote::RemoteFolderChange change = remote::change_remote_folder(ftp, path);
            // The folder left is remembered only after a real move: from /www to /www/img pushes
            // /www, while Go to the folder already open pushes nothing, so Back gets no step
            // without effect.
            if (change.after != change.before)
                history->with([&](std::vector<std::string> &h) { h.push_back(change.before); });
        },
        {failure_prefix, box}, Refresh::after_success);
}

void RemotePane::goto_remote_path() {
    if (!ensure_connected())
        return;
    const std::string typed = trimmed(path_entry->text().toStdString());
    const std::string path = typed.empty() ? std::string("/") : typed;
    open_remote_folder(path, "Could not change folder: ", ErrorBox::shown);
}

void RemotePane::remote_double_click() {
    if (!ensure_connected())
        return;
    const QModelIndex focused = remote_tree->currentIndex();
    if (!focused.isValid() || focused.row() >= model->row_count())
        return;
    const ListingRow &row = model->row_at(focused.row());
    if (!row.is_folder)
        return;
    // The ".." row goes up with CDUP.
    open_remote_folder(row.raw_name, "Could not open remote folder: ", ErrorBox::none);
}

// Takes the newest folder off the history and goes there with a plain cwd(), which pushes nothing:
// with / and /www kept, Back from /www/img opens /www and leaves /. A folder that fails to open is
// not put back.
void RemotePane::remote_back() {
    if (!ensure_connected())
        return;
    // Taken off at once, on the UI thread, so a second Back goes further back.
    const std::optional<std::string> previous =
        shared_.remote_history->with([](std::vector<std::string> &h) -> std::optional<std::string> {
            if (h.empty())
                return std::nullopt;
            std::string last = std::move(h.back());
            h.pop_back();
            return last;
        });
    if (!previous) {
        shared_.log("No previous remote folder.");
        return;
    }
    run_on_lease(
        worker_, [path = *previous](remote::FtpConnection &ftp) { ftp.cwd(path); },
        {"Could not go back to previous remote folder: ", ErrorBox::shown}, Refresh::after_success);
}

void RemotePane::make_remote_folder() {
    if (!ensure_connected())
        return;
    const std::optional<QString> answer =
        shared_.prompts.ask_text(window(), APP_TITLE, QStringLiteral("New folder name:"));
    if (!answer || answer->isEmpty())
        return;
    // As typed: not trimmed, and a path with "/" goes to the server as it is.
    const std::string name = answer->toStdString();
    run_on_lease(
        worker_,
        [log = shared_.log, name](remote::FtpConnection &ftp) {
            ftp.mkd(name);
            log("Created folder: " + name);
        },
        {"Create folder failed: ", ErrorBox::shown}, Refresh::after_success);
}

// The ".." row counts here, unlike in selected_items(), so a true answer can still mean an empty
// item list.
bool RemotePane::has_selection() const {
    return remote_tree->selectionModel()->hasSelection();
}

std::vector<remote::RemoteItem> RemotePane::selected_items() const {
    // The selection model promises no row order; sorted, the question, the log and the work follow
    // the list from top to bottom.
    QModelIndexList rows = remote_tree->selectionModel()->selectedRows(ListingModel::NameColumn);
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    std::vector<remote::RemoteItem> items;
    for (const QModelIndex &index : rows) {
        const ListingRow &row = model->row_at(index.row());
        if (row.name == PARENT_ROW)
            continue;
        items.push_back({row.raw_name, row.is_folder});
    }
    return items;
}

void RemotePane::delete_remote_selected() {
    if (!ensure_connected())
        return;
    if (!has_selection())
        return;
    const std::vector<remote::RemoteItem> items = selected_items();
    if (items.empty())
        return;
    QString question =
        QStringLiteral("Delete selected remote item(s), including folder contents if needed?\n\n");
    for (std::size_t i = 0; i < items.size(); ++i)
        question += (i ? QStringLiteral("\n") : QString()) + q(items[i].name);
    if (!shared_.prompts.ask_yes_no_destroying(window(), APP_TITLE, question))
        return;
    // One line per selected entry, not per file inside a folder, and no box
    // after the question whatever failed.
    auto reported = std::make_shared<std::size_t>(0);
    // If the job itself throws, the failure handler logs the entries not yet reported: with three
    // items and *reported at 1, those at index 1 and 2. Both functions run one after the other on
    // the same worker, so a plain counter is enough. The refresh follows in any case, because part
    // of the entries may be gone.
    run_on_lease(
        worker_,
        [current_remote = shared_.current_remote, log = shared_.log, items,
         reported](remote::FtpConnection &ftp) {
            remote::delete_remote_items(ftp, items, current_remote->get(),
                                        [&](const remote::RemoteItem &item, const std::exception *error) {
                                            ++*reported;
                                            if (error)
                                                log("Delete failed for " + item.name + ": " + error->what());
                                            else
                                                log("Deleted: " + item.name);
                                        });
        },
        FailureReport([log = shared_.log, items, reported](const std::exception &e) {
            // The connection went before the first entry: each entry failed.
            for (std::size_t i = *reported; i < items.size(); ++i)
                log("Delete failed for " + items[i].name + ": " + e.what());
        }),
        Refresh::always);
}

void RemotePane::calculate_remote_selected_size() {
    if (!ensure_connected())
        return;
    if (!has_selection())
        return;
    // A selection of only ".." goes on with nothing: a total of 0.
    const std::vector<remote::RemoteItem> items = selected_items();
    run_on_lease(
        worker_,
        [log = shared_.log, poster = poster_, self = this, items](remote::FtpConnection &ftp) {
            const std::string text =
                "Selected server size: " + _fmt_size(remote::remote_items_size(ftp, items));
            log(text);
            // The box has to open on the UI thread; the text is copied into the posted work
            // because this function may return before it is shown.
            poster->post(
                [self, text] { self->shared_.prompts.show_info(self->window(), APP_TITLE, q(text)); });
        },
        {"Size calculation failed: ", ErrorBox::shown}, Refresh::none);
}

void RemotePane::remote_parent_folder() {
    if (!ensure_connected())
        return;
    // As the ".." row, also when no row is shown; "/" has no parent.
    if (shared_.current_remote->get() == "/")
        return;
    open_remote_folder("..", "Could not open remote folder: ", ErrorBox::none);
}

// One line per entry; an entry that does not apply is left out.
MenuEntries RemotePane::remote_menu_entries() {
    // Reads the selection now, so the entries fit the moment the menu opens. A selection of only
    // ".." counts as none and leaves New Folder, Copy Path and Refresh.
    MenuEntries entries;
    const std::vector<remote::RemoteItem> items = selected_items();
    if (!items.empty()) {
        entries.push_back({QStringLiteral("Open"), [this] { open_selected_file(); }});
        entries.push_back({QStringLiteral("Download"), [this] { download_button->click(); }});
        if (items.size() == 1)
            entries.push_back({QStringLiteral("Rename"), [this] { rename_remote_focused(); }});
        entries.push_back({QStringLiteral("Delete"), [this] { delete_remote_selected(); }});
        entries.push_back({QString::fromUtf8("Permissions\u2026"), [this] { edit_permissions(); }});
    }
    entries.push_back({QStringLiteral("New Folder"), [this] { make_remote_folder(); }});
    entries.push_back({QStringLiteral("Copy Path"), [this] { copy_remote_paths(); }});
    entries.push_back({QStringLiteral("Refresh"), [this] { refresh_remote(); }});
    return entries;
}

void RemotePane::open_remote_menu(QPoint viewport_pos) {
    show_remote_menu(select_for_pointer_menu(remote_tree, viewport_pos));
}

void RemotePane::show_remote_menu(QPoint viewport_pos) {
    if (context_menu_)
        context_menu_->close();
    context_menu_ =
        popup_menu(remote_tree, QStringLiteral("Remote actions"), remote_menu_entries(), viewport_pos);
}

QMenu *RemotePane::context_menu() const {
    return context_menu_;
}

void RemotePane::copy_remote_paths() {
    const std::string folder = shared_.current_remote->get();
    const auto path_of = [&](const std::string &name) {
        // Joins without doubling the slash: / and a.txt give /a.txt, /www and a.txt give
        // /www/a.txt; an empty folder gives the bare name.
        return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
    };
    QStringList paths;
    for (const remote::RemoteItem &item : selected_items())
        paths << q(path_of(item.name));
    // With nothing selected, or only "..", the folder's own path is copied.
    if (paths.isEmpty())
        paths << q(folder);
    QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

void RemotePane::rename_remote_focused() {
    // Only opens the editor; the typed name comes back through the rename handler set in the
    // constructor.
    edit_focused_name(remote_tree, *model);
}

// Renames on a worker after asking the server what the new name is there. A free name is taken at
// once, a folder ends in the failure report, and a file leads to a question on the UI thread, from
// which replace_remote() starts a second job.
void RemotePane::rename_remote(const std::string &raw_name, const QString &shown_name, const QString &typed) {
    if (!ensure_connected())
        return;
    if (const std::optional<QString> refused = refused_name_text(typed)) {
        show_error(refused->toStdString());
        return;
    }
    const std::string to = typed.toStdString();
    // Compared with the raw name, since that is the name the server would be asked to change; an
    // unchanged name sends nothing.
    if (to == raw_name)
        return;
    const std::string log_old = shown_name.toStdString();
    // The name is looked up on the server, not in the rows shown, which may
    // be older: a file there is replaced only when the user says so. While
    // the question waits nothing has changed, so nothing is refreshed.
    run_on_lease(
        worker_,
        [log = shared_.log, poster = poster_, self = this, from = raw_name, to, log_old,
         typed](remote::FtpConnection &ftp) {
            switch (remote::remote_name_use(ftp, to)) {
                case remote::RemoteNameUse::free:
                    break;
                case remote::RemoteNameUse::folder:
                    throw std::runtime_error("A folder named " + to +
                                             " already exists; a folder is never replaced.");
                case remote::RemoteNameUse::file:
                    // The worker only posts the question and ends, so no lease is held while the
                    // user thinks about it.
                    poster->post([self, from, to, log_old, typed] {
                        if (self->shared_.prompts.ask_yes_no_destroying(
                                self->window(), APP_TITLE,
                                QStringLiteral("%1 already exists. Replace it?").arg(typed)))
                            self->replace_remote(from, to, log_old, to);
                    });
                    return;
            }
            remote::rename_remote_item(ftp, from, to);
            log("Renamed: " + log_old + " \u2192 " + to);
            // Refreshed here and not through run_on_lease(), which could not tell a rename done
            // from a question still open: both end without a failure.
            poster->post([self] { self->refresh_remote_if_connected(); });
        },
        FailureReport([log = shared_.log, poster = poster_, self = this, log_old](const std::exception &e) {
            // The exception may be gone when the posted work runs, so its text is copied.
            const std::string what = e.what();
            log("Rename failed for " + log_old + ": " + what);
            poster->post([self, what] {
                self->show_error(what);
                self->refresh_remote_if_connected();
            });
        }),
        Refresh::none);
}

void RemotePane::replace_remote(const std::string &from, const std::string &to, const std::string &log_old,
                                const std::string &log_new) {
    // The connection may have ended while the question was open.
    if (!ensure_connected())
        return;
    run_on_lease(
        worker_,
        [log = shared_.log, from, to, log_old, log_new](remote::FtpConnection &ftp) {
            // Looked up again, because the name may have been taken by something else while the
            // question was open. A file or a free name goes on to the rename; a folder still stops
            // it.
            if (remote::remote_name_use(ftp, to) == remote::RemoteNameUse::folder)
                throw std::runtime_error("A folder named " + to +
                                         " already exists; a folder is never replaced.");
            remote::rename_remote_item(ftp, from, to);
            log("Renamed: " + log_old + " \u2192 " + log_new);
        },
        {"Rename failed for " + log_old + ": ", ErrorBox::shown}, Refresh::always);
}

void RemotePane::edit_permissions() {
    if (!ensure_connected())
        return;
    const std::vector<remote::RemoteItem> items = selected_items();
    if (items.empty())
        return;
    // The box starts from the first entry's bits, or the usual ones when the listing gave none.
    std::optional<std::uint16_t> listed;
    QString names;
    bool folders = false;
    for (const QModelIndex &index : remote_tree->selectionModel()->selectedRows(ListingModel::NameColumn)) {
        const ListingRow &row = model->row_at(index.row());
        if (row.name == PARENT_ROW)
            continue;
        // Entries whose listing gave no bits are passed over; with none left, the usual mode for
        // the first entry's kind is taken.
        if (!listed && row.mode)
            listed = row.mode;
    }
    for (const remote::RemoteItem &item : items) {
        names += (names.isEmpty() ? QString() : QStringLiteral("\n")) + q(item.name);
        folders = folders || item.is_dir;
    }
    const remote::ModesInside usual;
    const std::uint16_t mode = listed.value_or(items.front().is_dir ? usual.folders : usual.files);
    auto *dialog = new PermissionsDialog(
        names, mode, folders ? PermissionTargets::with_folders : PermissionTargets::files_only, window());
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    // items is a copy, so the change applies to the entries named in the box even if the list has
    // been refreshed meanwhile.
    connect(dialog, &QDialog::accepted, this, [this, dialog, items] {
        if (const auto change = dialog->chosen())
            change_permissions(items, *change);
    });
    // open() returns at once, which is why the box lives on the heap and deletes itself when
    // closed.
    dialog->open();
}

// Sends one change for all items to a worker; the report logs each outcome, and the refresh
// follows in any case because some modes may have changed before a failure.
void RemotePane::change_permissions(const std::vector<remote::RemoteItem> &items,
                                    const remote::PermissionChange &change) {
    if (!ensure_connected() || items.empty())
        return;
    // Told once per change however many entries the server refuses.
    auto told = std::make_shared<std::atomic<bool>>(false);
    auto reported = std::make_shared<std::atomic<bool>>(false);
    const remote::PermissionReport report{
        [log = shared_.log](const std::string &name, std::uint16_t mode) {
            log("Permissions of " + name + " set to " + remote::octal_mode(mode) + ".");
        },
        [log = shared_.log, poster = poster_, self = this, told, reported](const std::string &name,
                                                                           const std::exception &e) {
            *reported = true;
            log("Could not set the permissions of " + name + ": " + e.what());
            // exchange() returns the old value, so the first refusal finds false and posts the
            // box, and later ones find true and are only logged.
            if (remote::is_chmod_refused(e) && !told->exchange(true))
                poster->post(
                    [self] { self->show_error("This server does not allow changing permissions."); });
        }};
    // The failure handler logs only when no entry's failure was logged before, so a break already
    // told is not told again.
    run_on_lease(
        worker_,
        [items, change, report](remote::FtpConnection &ftp) {
            remote::change_remote_permissions(ftp, items, change, report);
        },
        FailureReport([log = shared_.log, items, reported](const std::exception &e) {
            // The connection went before the first entry.
            if (!*reported)
                log("Could not set the permissions of " + items.front().name + ": " + e.what());
        }),
        Refresh::always);
}

// Goes through the whole selection: a folder is passed over, and a program is refused with a box
// of its own without stopping the files after it.
void RemotePane::open_selected_file() {
    if (!ensure_connected())
        return;
    for (const remote::RemoteItem &item : selected_items()) {
        if (item.is_dir)
            continue;
        if (runs_as_program(q(item.name))) {
            show_error(PROGRAM_REFUSED);
            continue;
        }
        // The callback may be unset, and then nothing opens; it gets the folder along with the
        // item, which carries only its name there.
        if (open_remote_file)
            open_remote_file(shared_.current_remote->get(), item);
    }
}

}  // namespace kestrin
