/*
 * Shows one local folder as rows and carries out the user's actions on it. The folder that counts
 * is current_local, not the text in the path entry: refresh_local alone turns that text into
 * current_local, saves the settings and rebuilds the rows, so every move to another folder sets
 * the entry first and then refreshes. The history is filled by open_folder and emptied by
 * local_back. Actions that change the disk take their targets from the selection, the edited row
 * or a prompt, and refresh afterwards so that the rows match the disk again.
 */
#include "local/ui/local_pane.h"

#include "core/ui/app_styles.h"
#include "core/ui/desktop_open.h"
#include "core/ui/file_icons.h"
#include "core/file_types.h"
#include "core/ui/prompts.h"
#include "core/ui/tree_keys.h"
#include "core/white_space.h"
#include "local/local_delete.h"
#include "local/local_listing.h"
#include "local/local_rename.h"

#include <QClipboard>
#include <QDateTime>
#include <QDir>
#include <QFile>
#include <QGridLayout>
#include <QGuiApplication>
#include <QMenu>
#include <QStorageInfo>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <algorithm>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

// Compared with a row's shown name to tell the parent row from entries. The directory iterator
// skips "..", so no listed entry brings that name.
const QString PARENT_ROW = QStringLiteral("..");

QString q(const std::string &s) {
    return QString::fromStdString(s);
}

}  // namespace

// The context is moved into ctx_ before the body runs, so everything below has to read ctx_ and
// not the parameter.
LocalPane::LocalPane(Context context, QWidget *parent)
    : QGroupBox(QStringLiteral("Local Computer"), parent), ctx_(std::move(context)) {
    auto *grid = new QGridLayout(this);
    grid->setContentsMargins(6, 6, 6, 6);

    auto *path_bar = new QHBoxLayout;
    path_bar->setSpacing(3);
    path_entry = new QLineEdit(q(ctx_.shared.current_local->get()), this);
    path_entry->setAccessibleName(QStringLiteral("Local folder"));
    path_bar->addWidget(path_entry, 1);
    back_button = make_button(QStringLiteral("Back"), "Nav", this);
    browse_button = new QPushButton(QStringLiteral("Browse"), this);
    refresh_button = make_button(QStringLiteral("Refresh"), "Nav", this);
    // Beside the path, whose entry gives way, so that the pane keeps its
    // width on a small screen.
    compare_button = make_button(QString::fromUtf8("Compare with Server\u2026"), "Nav", this);
    for (auto *b : {back_button, browse_button, refresh_button, compare_button})
        path_bar->addWidget(b);
    grid->addLayout(path_bar, 0, 0);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(3);
    delete_button = make_button(QStringLiteral("Delete Local"), "Tomato", this);
    upload_button = make_button(QString::fromUtf8("Upload Selected \u2192"), "Green", this);
    sync_button = make_button(QString::fromUtf8("Sync Local \u2192 Remote"), "Green", this);
    new_folder_button = make_button(QStringLiteral("New Folder"), "Folder", this);
    for (auto *b : {delete_button, upload_button, sync_button, new_folder_button})
        actions->addWidget(b);
    actions->addStretch(1);
    grid->addLayout(actions, 1, 0);

    model = new ListingModel(ListingColumns::local, this);
    local_tree = make_listing_tree(this, model, QStringLiteral("Local files"));
    on_row_double_click(local_tree, [this] { local_double_click(); });
    grid->addWidget(local_tree, 2, 0);
    // Gives the spare height to the tree; the two button bars above keep theirs.
    grid->setRowStretch(2, 1);

    connect(back_button, &QPushButton::clicked, this, [this] { local_back(); });
    connect(browse_button, &QPushButton::clicked, this, [this] { choose_local_folder(); });
    connect(refresh_button, &QPushButton::clicked, this, [this] { refresh_local(); });
    connect(delete_button, &QPushButton::clicked, this, [this] { delete_local_selected(); });
    connect(new_folder_button, &QPushButton::clicked, this, [this] { make_local_folder(); });

    // The keyboard: Return in the entry lists the typed folder, as "Refresh".
    connect(path_entry, &QLineEdit::returnPressed, this, [this] { refresh_local(); });
    // The handlers go by position, so their order here must stay the one bind_tree_keys expects.
    bind_tree_keys(local_tree, {[this] { local_double_click(); }, [this] { local_parent_folder(); },
                                [this] { delete_local_selected(); }, [this] { refresh_local(); },
                                [this] { local_back(); }, [this] { rename_local_focused(); },
                                [this] { show_local_menu(keyboard_menu_position(local_tree)); }});
    on_context_menu_request(
        local_tree, [this](QPoint pos) { open_local_menu(pos); },
        [this] { show_local_menu(keyboard_menu_position(local_tree)); });
    // Both names are passed on because they serve different ends: the raw one finds the file on
    // disk, the shown one goes into messages.
    model->set_rename_handler([this](const std::string &raw, const QString &shown, const QString &typed) {
        rename_local(raw, shown, typed);
    });
}

std::string LocalPane::path_text() const {
    return path_entry->text().toStdString();
}

void LocalPane::set_path_text(const std::string &path) {
    path_entry->setText(q(path));
}

// Takes the folder from the path entry, where an empty or blank text means the home folder. When
// it is not a folder, the method returns before anything is changed, so current_local and the rows
// stay as they were; open_folder relies on this to notice that no move took place.
void LocalPane::refresh_local() {
    const std::string typed = trimmed(path_text());
    const fs::path path = typed.empty() ? ctx_.home : fs::path(typed);
    std::error_code ec;
    if (!fs::is_directory(path, ec)) {
        ctx_.shared.prompts.show_error(window(), APP_TITLE, QStringLiteral("Local folder does not exist."));
        return;
    }
    ctx_.shared.current_local->set(path.string());
    ctx_.save_settings();

    LocalListing listing = list_local_folder(path);
    std::vector<ListingRow> rows;
    rows.reserve(listing.entries.size() + 1);
    if (has_parent_row(path))
        rows.push_back(parent_listing_row(ctx_.shared.icons));
    for (const LocalEntry &e : listing.entries) {
        ListingRow row = make_listing_row(ctx_.shared.icons, e.name, e.is_dir, e.size);
        // A folder whose details could not be read has no time and leaves its date unset.
        // Otherwise the seconds are kept beside the local-time text: 0 becomes "1970-01-01 00:00"
        // where local time is UTC.
        if (e.modified) {
            row.modified_seconds = e.modified;
            row.modified = QDateTime::fromSecsSinceEpoch(*e.modified)
                               .toLocalTime()
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        }
        rows.push_back(std::move(row));
    }
    model->set_rows(std::move(rows));
    // Comes after the rows are set, because a listing that failed midway still has entries to show
    // behind the message.
    if (!listing.error.empty())
        ctx_.shared.prompts.show_error(window(), APP_TITLE, q(listing.error));
}

// Compares current_local before and after the refresh, so a refused folder or the same one again
// adds nothing to the history. Moving from "/a" to "/b" pushes "/a". A path typed into the entry
// goes to refresh_local directly and is not recorded.
void LocalPane::open_folder(const std::string &path) {
    const std::string before = ctx_.shared.current_local->get();
    set_path_text(path);
    refresh_local();
    if (ctx_.shared.current_local->get() != before)
        local_history_.push_back(before);
}

void LocalPane::choose_local_folder() {
    auto chosen = ctx_.shared.prompts.choose_folder(window(), APP_TITLE, q(ctx_.shared.current_local->get()));
    if (!chosen)
        return;
    open_folder(chosen->toStdString());
}

void LocalPane::local_double_click() {
    const QModelIndex focused = local_tree->currentIndex();
    if (!focused.isValid() || focused.row() >= model->row_count())
        return;
    const ListingRow &row = model->row_at(focused.row());
    if (!row.is_folder)
        return;
    const fs::path current = ctx_.shared.current_local->get();
    // The path is built from raw_name, since the shown name need not have the same bytes. In
    // "/home/a", the row "docs" leads to "/home/a/docs" and the ".." row to "/home".
    const fs::path target = row.name == PARENT_ROW ? local_parent(current) : current / row.raw_name;
    open_folder(target.string());
}

void LocalPane::local_back() {
    if (local_history_.empty()) {
        ctx_.shared.log("No previous local folder.");
        return;
    }
    const std::string previous = local_history_.back();
    // Removed before the check, so a folder that is gone is dropped and the next Back tries the
    // one before it.
    local_history_.pop_back();
    std::error_code ec;
    if (!fs::is_directory(previous, ec)) {
        ctx_.shared.log("Previous local folder no longer exists: " + previous);
        return;
    }
    // Refreshes directly instead of calling open_folder, which would push the folder being left
    // and make Back swing between two folders.
    set_path_text(previous);
    refresh_local();
}

void LocalPane::make_local_folder() {
    auto answer = ctx_.shared.prompts.ask_text(window(), APP_TITLE, QStringLiteral("New local folder name:"));
    if (!answer || answer->isEmpty())
        return;
    const std::string name = trimmed(answer->toStdString());
    // An answer of spaces alone passes the first test and is empty only after trimming.
    if (name.empty())
        return;
    if (!is_plain_folder_name(name)) {
        ctx_.shared.prompts.show_error(window(), APP_TITLE,
                                       QStringLiteral("Enter a folder name only, not a path."));
        return;
    }
    // LocalFolderExists derives from std::runtime_error, so its handler must stand before the
    // general one to give its own message.
    try {
        create_local_folder(fs::path(ctx_.shared.current_local->get()) / name);
    } catch (const LocalFolderExists &) {
        ctx_.shared.prompts.show_error(
            window(), APP_TITLE, QStringLiteral("A local folder named '%1' already exists.").arg(q(name)));
        return;
    } catch (const std::exception &e) {
        ctx_.shared.log(std::string("Create local folder failed: ") + e.what());
        ctx_.shared.prompts.show_error(window(), APP_TITLE, QString::fromStdString(e.what()));
        return;
    }
    ctx_.shared.log("Created local folder: " + name);
    refresh_local();
}

// Returns copies built on current_local, the folder the rows were listed from, whatever the path
// entry says by now. Sorting by row is needed because the selection model does not promise pane
// order.
std::vector<LocalPane::Item> LocalPane::selected_items() const {
    QModelIndexList rows = local_tree->selectionModel()->selectedRows(ListingModel::NameColumn);
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    std::vector<Item> items;
    const fs::path current = ctx_.shared.current_local->get();
    for (const QModelIndex &index : rows) {
        const ListingRow &row = model->row_at(index.row());
        // Leaving this row out keeps the parent folder from ever being deleted, trashed or opened
        // as part of a selection.
        if (row.name == PARENT_ROW)
            continue;
        items.push_back({row.name.toStdString(), current / row.raw_name, row.is_folder});
    }
    return items;
}

void LocalPane::delete_local_selected() {
    if (!local_tree->selectionModel()->hasSelection())
        return;
    // Taken before the question is asked, so what gets deleted is what the question named, even if
    // the selection changes meanwhile. The list is empty when only the ".." row is selected.
    const std::vector<Item> items = selected_items();
    if (items.empty())
        return;
    std::vector<std::string> names;
    for (const auto &item : items)
        names.push_back(item.name);
    const QString question = QStringLiteral("Delete selected local item(s)? This cannot be undone.\n\n") +
                             q(local_delete_preview(names));
    if (!ctx_.shared.prompts.ask_yes_no_destroying(window(), APP_TITLE, question))
        return;
    std::vector<std::string> failures;
    // Each item has its own try, so one failure does not keep the rest from being deleted.
    for (const auto &item : items) {
        try {
            delete_local_item(item.path);
            ctx_.shared.log("Deleted local: " + item.name);
        } catch (const std::exception &e) {
            failures.push_back(item.name + ": " + e.what());
            ctx_.shared.log("Local delete failed for " + item.name + ": " + e.what());
        }
    }
    refresh_local();
    if (!failures.empty())
        ctx_.shared.prompts.show_error(window(), APP_TITLE, q(local_delete_failure_summary(failures)));
}

void LocalPane::local_parent_folder() {
    // As the ".." row, also when no row is shown; a root folder has no parent.
    const fs::path current = ctx_.shared.current_local->get();
    if (!has_parent_row(current))
        return;
    open_folder(local_parent(current).string());
}

// One line per entry; an entry that does not apply is left out.
MenuEntries LocalPane::local_menu_entries() {
    MenuEntries entries;
    const std::vector<Item> items = selected_items();
    if (!items.empty()) {
        entries.push_back({QStringLiteral("Open"), [this] { open_selected_file(); }});
        // The click goes through the button because its handler is connected outside this class; a
        // disabled button ignores it.
        entries.push_back({QStringLiteral("Upload"), [this] { upload_button->click(); }});
        // Renaming edits a single name in place, so it is not offered for several items.
        if (items.size() == 1)
            entries.push_back({QStringLiteral("Rename"), [this] { rename_local_focused(); }});
        entries.push_back({QStringLiteral("Delete"), [this] { delete_local_selected(); }});
        entries.push_back({QStringLiteral("Move to Trash"), [this] { move_local_selected_to_trash(); },
                           local_trash_available()});
    }
    entries.push_back({QStringLiteral("New Folder"), [this] { make_local_folder(); }});
    entries.push_back({QStringLiteral("Copy Path"), [this] { copy_local_paths(); }});
    entries.push_back({QStringLiteral("Refresh"), [this] { refresh_local(); }});
    entries.push_back({compare_button->text(), [this] { compare_button->click(); }});
    return entries;
}

void LocalPane::open_local_menu(QPoint viewport_pos) {
    // The selection has to change first, since show_local_menu builds its entries from it.
    show_local_menu(select_for_pointer_menu(local_tree, viewport_pos));
}

void LocalPane::show_local_menu(QPoint viewport_pos) {
    // The QPointer turns null once the menu is destroyed, so close is called only on a menu that
    // still exists.
    if (context_menu_)
        context_menu_->close();
    context_menu_ =
        popup_menu(local_tree, QStringLiteral("Local actions"), local_menu_entries(), viewport_pos);
}

QMenu *LocalPane::context_menu() const {
    return context_menu_;
}

void LocalPane::rename_local_focused() {
    edit_focused_name(local_tree, *model);
}

// Runs when the model reports a typed name. The name is checked, then looked up in the folder to
// decide whether to refuse, ask or go ahead, and only then is the item renamed. Failures are
// logged, shown and followed by a refresh, so the row shows what is on disk.
void LocalPane::rename_local(const std::string &raw_name, const QString &shown_name, const QString &typed) {
    if (const std::optional<QString> refused = refused_name_text(typed)) {
        ctx_.shared.prompts.show_error(window(), APP_TITLE, *refused);
        return;
    }
    const std::string old_name = shown_name.toStdString();
    const std::string new_name = typed.toStdString();
    // Compared with raw_name and not with the shown name, so a typed text whose bytes differ from
    // the file's counts as a new name even if it looks the same.
    if (new_name == raw_name)
        return;
    const fs::path folder = ctx_.shared.current_local->get();
    const auto failed = [&](const std::string &why) {
        ctx_.shared.log("Rename failed for " + old_name + ": " + why);
        ctx_.shared.prompts.show_error(window(), APP_TITLE, q(why));
        refresh_local();
    };
    ReplaceFile replace = ReplaceFile::no;
    try {
        // This lookup only picks the question to ask. Should something take the name afterwards,
        // rename_local_item with ReplaceFile::no throws, and the handler below reports it.
        switch (local_name_taken(folder, new_name)) {
            case NameTaken::no:
                break;
            case NameTaken::by_folder:
                failed("A folder named " + new_name + " already exists; a folder is never replaced.");
                return;
            case NameTaken::by_file:
                if (!ctx_.shared.prompts.ask_yes_no_destroying(
                        window(), APP_TITLE, QStringLiteral("%1 already exists. Replace it?").arg(typed)))
                    return;
                // Set only after the user agreed, as it lets the rename overwrite the file.
                replace = ReplaceFile::yes;
                break;
        }
        rename_local_item(folder, raw_name, new_name, replace);
    } catch (const std::exception &e) {
        failed(e.what());
        return;
    }
    ctx_.shared.log("Renamed: " + old_name + " \u2192 " + new_name);
    refresh_local();
}

bool LocalPane::local_trash_available() const {
    // As QFile::moveToTrash chooses: the home Trash for the home's file
    // system, else one at the top of the item's own file system.
    const QString folder = QFile::decodeName(ctx_.shared.current_local->get().c_str());
    const QStorageInfo storage(folder);
    if (!storage.isValid() || !storage.isReady() || storage.isReadOnly())
        return false;
    if (storage == QStorageInfo(QDir::home()))
        return true;
    const QByteArray top = QFile::encodeName(storage.rootPath());
    // For user 1000 and a file system mounted at "/media/disk" this is "/media/disk/.Trash-1000".
    const QByteArray own = top + "/.Trash-" + QByteArray::number(::getuid());
    struct stat st {};
    // lstat does not follow links, so a link at this name is not accepted as the Trash folder. An
    // existing folder must be writable and searchable.
    if (::lstat(own.constData(), &st) == 0)
        return S_ISDIR(st.st_mode) && ::access(own.constData(), W_OK | X_OK) == 0;
    // With no such folder yet, it would have to be created, which takes the same rights on the top
    // folder.
    return ::access(top.constData(), W_OK | X_OK) == 0;
}

void LocalPane::move_local_selected_to_trash() {
    const std::vector<Item> items = selected_items();
    // Tested again here because the selection or the file system may have changed since the menu
    // was built.
    if (items.empty() || !local_trash_available())
        return;
    std::vector<std::string> names;
    for (const auto &item : items)
        names.push_back(item.name);
    const QString question =
        QStringLiteral("Move selected local item(s) to the Trash?\n\n") + q(local_delete_preview(names));
    if (!ctx_.shared.prompts.ask_yes_no(window(), APP_TITLE, question))
        return;
    for (const auto &item : items) {
        // Decoded and encoded again as a test: in a UTF-8 locale a lone byte FF decodes to U+FFFD,
        // which encodes to EF BF BD, so the paths differ and the item is skipped.
        const QString path = QFile::decodeName(item.path.c_str());
        // A path Qt cannot hold as it is would name another file.
        if (QFile::encodeName(path).toStdString() != item.path.string()) {
            ctx_.shared.log(
                "Could not move " + item.name +
                " to the Trash: its name is not valid UTF-8, so it cannot be passed on unchanged.");
            continue;
        }
        QFile file(path);
        // Unlike a failed deletion, a failure here goes to the log only, and the loop carries on.
        if (file.moveToTrash())
            ctx_.shared.log("Moved to the Trash: " + item.name);
        else
            ctx_.shared.log("Could not move " + item.name +
                            " to the Trash: " + file.errorString().toStdString());
    }
    refresh_local();
}

void LocalPane::copy_local_paths() {
    QStringList paths;
    for (const auto &item : selected_items())
        paths << QFile::decodeName(item.path.c_str());
    // Also the case when only the ".." row is selected: the current folder is copied, not its
    // parent.
    if (paths.isEmpty())
        paths << QFile::decodeName(ctx_.shared.current_local->get().c_str());
    QGuiApplication::clipboard()->setText(paths.join(QLatin1Char('\n')));
}

void LocalPane::open_selected_file() {
    // Folders in the selection are passed over, and a file that cannot be opened is logged without
    // stopping the others.
    for (const Item &item : selected_items()) {
        if (item.is_folder_row)
            continue;
        if (!ctx_.shared.opener.open_url(QUrl::fromLocalFile(QFile::decodeName(item.path.c_str()))))
            ctx_.shared.log("Could not open " + item.name + ": no application was found for it.");
    }
}

}  // namespace kestrin
