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

#include <QDateTime>
#include <QGridLayout>
#include <QHBoxLayout>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTreeView>
#include <QUrl>
#include <algorithm>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

const QString PARENT_ROW = QStringLiteral("..");

QString q(const std::string &s) {
    return QString::fromStdString(s);
}

}  // namespace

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
    for (auto *b : {back_button, browse_button, refresh_button})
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
    grid->setRowStretch(2, 1);

    connect(back_button, &QPushButton::clicked, this, [this] { local_back(); });
    connect(browse_button, &QPushButton::clicked, this, [this] { choose_local_folder(); });
    connect(refresh_button, &QPushButton::clicked, this, [this] { refresh_local(); });
    connect(delete_button, &QPushButton::clicked, this, [this] { delete_local_selected(); });
    connect(new_folder_button, &QPushButton::clicked, this, [this] { make_local_folder(); });

    // The keyboard: Return in the entry lists the typed folder, as "Refresh".
    connect(path_entry, &QLineEdit::returnPressed, this, [this] { refresh_local(); });
    bind_tree_keys(local_tree, {[this] { local_double_click(); }, [this] { local_parent_folder(); },
                                [this] { delete_local_selected(); }, [this] { refresh_local(); },
                                [this] { local_back(); }});
}

std::string LocalPane::path_text() const {
    return path_entry->text().toStdString();
}

void LocalPane::set_path_text(const std::string &path) {
    path_entry->setText(q(path));
}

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
        if (e.modified) {
            row.modified_seconds = e.modified;
            row.modified = QDateTime::fromSecsSinceEpoch(*e.modified)
                               .toLocalTime()
                               .toString(QStringLiteral("yyyy-MM-dd HH:mm"));
        }
        rows.push_back(std::move(row));
    }
    model->set_rows(std::move(rows));
    if (!listing.error.empty())
        ctx_.shared.prompts.show_error(window(), APP_TITLE, q(listing.error));
}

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
    const fs::path target = row.name == PARENT_ROW ? local_parent(current) : current / row.raw_name;
    open_folder(target.string());
}

void LocalPane::local_back() {
    if (local_history_.empty()) {
        ctx_.shared.log("No previous local folder.");
        return;
    }
    const std::string previous = local_history_.back();
    local_history_.pop_back();
    std::error_code ec;
    if (!fs::is_directory(previous, ec)) {
        ctx_.shared.log("Previous local folder no longer exists: " + previous);
        return;
    }
    set_path_text(previous);
    refresh_local();
}

void LocalPane::make_local_folder() {
    auto answer = ctx_.shared.prompts.ask_text(window(), APP_TITLE, QStringLiteral("New local folder name:"));
    if (!answer || answer->isEmpty())
        return;
    const std::string name = trimmed(answer->toStdString());
    if (name.empty())
        return;
    if (!is_plain_folder_name(name)) {
        ctx_.shared.prompts.show_error(window(), APP_TITLE,
                                       QStringLiteral("Enter a folder name only, not a path."));
        return;
    }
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

std::vector<LocalPane::Item> LocalPane::selected_items() const {
    QModelIndexList rows = local_tree->selectionModel()->selectedRows(ListingModel::NameColumn);
    std::sort(rows.begin(), rows.end(),
              [](const QModelIndex &a, const QModelIndex &b) { return a.row() < b.row(); });
    std::vector<Item> items;
    const fs::path current = ctx_.shared.current_local->get();
    for (const QModelIndex &index : rows) {
        const ListingRow &row = model->row_at(index.row());
        if (row.name == PARENT_ROW)
            continue;
        items.push_back({row.name.toStdString(), current / row.raw_name, row.is_folder});
    }
    return items;
}

void LocalPane::delete_local_selected() {
    if (!local_tree->selectionModel()->hasSelection())
        return;
    const std::vector<Item> items = selected_items();
    if (items.empty())
        return;
    std::vector<std::string> names;
    for (const auto &item : items)
        names.push_back(item.name);
    const QString question = QStringLiteral("Delete selected local item(s)? This cannot be undone.\n\n") +
                             q(local_delete_preview(names));
    if (!ctx_.shared.prompts.ask_yes_no(window(), APP_TITLE, question))
        return;
    std::vector<std::string> failures;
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

void LocalPane::open_selected_file() {
    for (const Item &item : selected_items()) {
        if (item.is_folder_row)
            continue;
        if (!ctx_.shared.opener.open_url(QUrl::fromLocalFile(QString::fromStdString(item.path.string()))))
            ctx_.shared.log("Could not open " + item.name + ": no application was found for it.");
    }
}

}  // namespace kestrin
