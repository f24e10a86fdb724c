/*
 * Builds the Backup Center window and carries its buttons' actions through to their outcome. A
 * slot checks the fields and asks the user through Prompts, then _run starts one task at a time
 * and _finish receives its result, unlocks the buttons and relists the history. Creating a backup
 * goes straight to _run, while a restore first compares and waits for the dialog's confirmation.
 * Status texts pass through _set_status, which works with relist so that a listing failure
 * replaces the line only until a listing succeeds. Once the poster is detached, by closing or
 * deletion, late outcomes are dropped.
 */
#include "backup_center/ui/backup_center_window.h"

#include "backup_center/ui/backup_history_model.h"
#include "backup_center/ui/enter_button.h"
#include "backup_center/ui/restore_compare_dialog.h"
#include "core/ui/listing_model.h"
#include "core/ui/prompts.h"
#include "core/ui/run_then_post.h"
#include "core/ui/text_wrap.h"
#include "core/ui/ui_poster.h"

#include <QApplication>
#include <QFileInfo>
#include <QCloseEvent>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <QVBoxLayout>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin {
namespace {

const char *const READY = "Choose a source folder, then click Create Backup.";

QString text_of(const std::string &utf8) {
    // The length is passed along, so a NUL inside the text does not cut it short.
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

fs::path path_of(const QString &text) {
    return fs::path(text.toStdString());
}

// Surrounding white space in the Unicode sense (QChar::isSpace), as a user
// pasting a path with a stray tab or no-break space expects.
QString without_surrounding_space(const QString &text) {
    return text.trimmed();
}

// The wait cursor while the UI thread is busy; taken away before any box.
class WaitCursor {
public:
    // Qt keeps override cursors on a stack, so each one set needs exactly one restore. shown_ sees
    // to that when release() is called early and the destructor calls it again; a copy would
    // restore twice, hence no copying.
    WaitCursor() { QApplication::setOverrideCursor(Qt::WaitCursor); }
    ~WaitCursor() { release(); }
    WaitCursor(const WaitCursor &) = delete;
    WaitCursor &operator=(const WaitCursor &) = delete;
    void release() {
        if (shown_)
            QApplication::restoreOverrideCursor();
        shown_ = false;
    }

private:
    bool shown_ = true;
};

// The plain frame that fills `window` and takes the shared frame style.
QFrame *plain_frame(QWidget *window) {
    // Nothing here needs deleting by hand: the layout installs itself on the window, and both it
    // and the frame belong to the window's object tree.
    auto *outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QFrame(window);
    frame->setProperty("frameStyle", QStringLiteral("plain"));
    frame->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(frame);
    return frame;
}

QLabel *row_label(const QString &text) {
    auto *label = new QLabel(text);
    // One fixed width for each label makes the entry fields of both rows start at the same place.
    // With a "0" 8 pixels wide, the label takes 96.
    label->setFixedWidth(label->fontMetrics().horizontalAdvance(QLatin1Char('0')) * 12);
    return label;
}

// The accessible name matters where the caption alone is ambiguous: two buttons read "Browse", and
// a screen reader needs to tell them apart.
QPushButton *plain_button(const QString &text, const QString &accessible_name = {}) {
    auto *button = new EnterButton(text);
    if (!accessible_name.isEmpty())
        button->setAccessibleName(accessible_name);
    return button;
}

QString backup_completed(const ordered_json &manifest) {
    // A manifest without a "files" array counts as 0 files, but the id is required: at() throws
    // when it is absent.
    const auto files = manifest.find("files");
    const std::size_t count = files != manifest.end() && files->is_array() ? files->size() : 0;
    return QStringLiteral("Backup %1 completed: %2 files. SHA-256 checksums recorded.")
        .arg(text_of(manifest.at("id").get<std::string>()))
        .arg(count);
}

QString restore_completed(const ordered_json &result) {
    // The location is null when no existing file had to be preserved, and then reads "not needed".
    const ordered_json &safety = result.at("safety_location");
    const QString location =
        safety.is_string() ? text_of(safety.get<std::string>()) : QStringLiteral("not needed");
    // The location is filled in last, because a "%1" in a folder name would be taken for a place
    // marker by a later arg().
    return QStringLiteral("Restored %1 files; preserved %2 existing versions. Safety location: %3")
        .arg(result.at("restored").get<long long>())
        .arg(result.at("snapshots").get<long long>())
        .arg(location);
}

}  // namespace

// Qt::Window makes this a window of its own even with a parent, which still deletes it along with
// its other children.
BackupCenterWindow::BackupCenterWindow(QWidget *parent, Prompts &prompts, Logger logger,
                                       BackupCenterFolders folders)
    : QWidget(parent, Qt::Window),
      prompts_(prompts),
      logger_(std::move(logger)),
      folders_(std::move(folders)),
      poster_(std::make_shared<UiPoster>(this)) {
    // close() alone would only hide the window, and a hidden window would
    // still show its worker's outcome.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Kestrin | Local Backup Center"));
    resize(790, 510);
    setMinimumSize(650, 410);
    // A QWidget subclass does not paint a style sheet background by itself; this attribute makes
    // it do so.
    setAttribute(Qt::WA_StyledBackground);

    auto *frame = new QVBoxLayout(plain_frame(this));
    frame->setContentsMargins(14, 14, 14, 14);
    frame->setSpacing(0);

    auto *heading = new QLabel(QStringLiteral("Local Backup Center"));
    QFont font(QStringLiteral("Segoe UI"), 16);
    font.setBold(true);
    heading->setFont(font);
    frame->addWidget(heading, 0, Qt::AlignLeft);
    frame->addSpacing(10);

    const QString repository =
        text_of(backup_center::load_repository(folders_.home, folders_.local_app_data).string());
    auto *repo_row = new QHBoxLayout;
    repo_row->setSpacing(0);
    // The later actions read this field, not the saved setting, so a path typed here takes effect
    // before it is saved.
    repo_entry_ = new QLineEdit(repository);
    repo_entry_->setAccessibleName(QStringLiteral("Repository"));
    browse_repo_button_ = plain_button(QStringLiteral("Browse"), QStringLiteral("Browse for repository"));
    save_repo_button_ = plain_button(QStringLiteral("Save Repository"));
    repo_row->addWidget(row_label(QStringLiteral("Repository")));
    repo_row->addSpacing(5);
    repo_row->addWidget(repo_entry_, 1);
    repo_row->addSpacing(5);
    repo_row->addWidget(browse_repo_button_);
    repo_row->addSpacing(5);
    repo_row->addWidget(save_repo_button_);
    frame->addSpacing(4);
    frame->addLayout(repo_row);
    frame->addSpacing(4);

    auto *source_row = new QHBoxLayout;
    source_row->setSpacing(0);
    source_entry_ = new QLineEdit;
    source_entry_->setAccessibleName(QStringLiteral("Source folder"));
    browse_source_button_ =
        plain_button(QStringLiteral("Browse"), QStringLiteral("Browse for source folder"));
    source_row->addWidget(row_label(QStringLiteral("Source folder")));
    source_row->addSpacing(5);
    source_row->addWidget(source_entry_, 1);
    source_row->addSpacing(5);
    source_row->addWidget(browse_source_button_);
    frame->addSpacing(4);
    frame->addLayout(source_row);
    frame->addSpacing(4);

    auto *actions = new QHBoxLayout;
    actions->setSpacing(0);
    backup_button_ = plain_button(QStringLiteral("Create Backup"));
    restore_button_ = plain_button(QStringLiteral("Compare and Restore"));
    refresh_button_ = plain_button(QStringLiteral("Refresh History"));
    actions->addWidget(backup_button_);
    actions->addSpacing(7);
    actions->addWidget(restore_button_);
    actions->addSpacing(7);
    actions->addWidget(refresh_button_);
    actions->addStretch(1);
    frame->addSpacing(12);
    frame->addLayout(actions);
    frame->addSpacing(12);

    history_ = new BackupHistoryModel(this);
    // Single selection is what lets restore() take the first selected row as the user's choice.
    // The view starts without a parent and gets one when it is added to the layout.
    tree_ = make_flat_view(nullptr, history_, QStringLiteral("Backup history"),
                           QAbstractItemView::SingleSelection, {165, 300, 60, 95});
    frame->addWidget(tree_, 1);

    frame->addSpacing(5);
    progress_ = new QProgressBar;
    progress_->setAccessibleName(QStringLiteral("Backup progress"));
    // A range of 0 to 100 at value 0 is the idle bar. _run() switches to the moving bar and
    // _finish() comes back to this state.
    progress_->setRange(0, 100);
    progress_->setValue(0);
    progress_->setTextVisible(false);
    frame->addWidget(progress_);

    frame->addSpacing(8);
    status_ = new WrappingLabel;
    status_->setAccessibleName(QStringLiteral("Backup status"));
    status_->setMaximumWidth(730);
    // Beside a stretch rather than aligned, so the label wraps at its own
    // width and takes the height of every wrapped line.
    auto *status_row = new QHBoxLayout;
    status_row->addWidget(status_, 1);
    status_row->addStretch(0);
    frame->addLayout(status_row);
    // Set before the first listing: should that fail, this text is remembered and returns with the
    // next listing that works.
    _set_status(QString::fromLatin1(READY));

    connect(browse_repo_button_, &QPushButton::clicked, this, &BackupCenterWindow::choose_repo);
    connect(save_repo_button_, &QPushButton::clicked, this, &BackupCenterWindow::save_repo);
    connect(browse_source_button_, &QPushButton::clicked, this, &BackupCenterWindow::choose_source);
    connect(backup_button_, &QPushButton::clicked, this, &BackupCenterWindow::create_backup);
    connect(restore_button_, &QPushButton::clicked, this, &BackupCenterWindow::restore);
    connect(refresh_button_, &QPushButton::clicked, this, [this] { refresh(); });

    // Has to come last, since the listing reads the repository field and writes to the history
    // model and the status line, which must exist by then.
    refresh();
}

BackupCenterWindow::~BackupCenterWindow() {
    // Covers a window deleted by its parent without a close event. The outcome callbacks hold a
    // bare pointer to this window, so none may run once it is gone.
    poster_->detach();
}

void BackupCenterWindow::closeEvent(QCloseEvent *event) {
    // The base class goes first, because the event's final state decides below whether the poster
    // is detached. A refused close leaves the window receiving its outcomes.
    QWidget::closeEvent(event);
    // A late outcome is dropped from now on, before the deferred deletion.
    if (event->isAccepted())
        poster_->detach();
}

void BackupCenterWindow::choose_repo() {
    // No value means the user cancelled, and the field keeps its text. A chosen folder only fills
    // the field; it is saved and listed when Save Repository is clicked.
    std::optional<QString> folder =
        prompts_.choose_folder(this, QStringLiteral("Choose backup repository"), repo_entry_->text());
    if (folder)
        repo_entry_->setText(*folder);
}

void BackupCenterWindow::choose_source() {
    std::optional<QString> folder =
        prompts_.choose_folder(this, QStringLiteral("Choose folder to back up"), source_entry_->text());
    if (folder)
        source_entry_->setText(*folder);
}

void BackupCenterWindow::save_repo() {
    try {
        backup_center::save_repository(path_of(repo_entry_->text()), folders_.home, folders_.local_app_data);
    } catch (const std::exception &e) {
        // A failed save returns before the listing, so the history and the status line stay as
        // they were.
        prompts_.show_error(this, QStringLiteral("Storage"), QString::fromUtf8(e.what()));
        return;
    }
    // A listing that failed keeps its own message in the status line, and
    // the save is reported as not wholly done.
    if (std::optional<QString> failure = relist()) {
        prompts_.show_error(this, QStringLiteral("Storage"), *failure);
        return;
    }
    // Written only after a listing that worked, and it also takes the place of an older line that
    // relist() may just have put back.
    _set_status(QStringLiteral("Repository location saved. Existing backups are not moved automatically."));
}

bool BackupCenterWindow::refresh() {
    // relist() returns the reason of a failure, so an empty result means success and gives true
    // here.
    return !relist();
}

// Reads the history again from the repository field and returns the failure text, or nothing on
// success. A non-empty `lead` goes in front of the status line's failure message only; the
// returned text is without it.
std::optional<QString> BackupCenterWindow::relist(const QString &lead) {
    // Rows are gathered here first and handed to the model in one go, so a manifest that fails
    // halfway leaves an empty history and not a partial one.
    std::vector<HistoryRow> rows;
    try {
        const std::vector<ordered_json> backups = backup_center::list_backups(path_of(repo_entry_->text()));
        rows.reserve(backups.size());
        for (const ordered_json &manifest : backups)
            rows.push_back(history_row(manifest));
    } catch (const std::exception &e) {
        // A repository path that names a file, or a folder that cannot be
        // read: an empty history and the reason, never a failed handler.
        QString failure = QString::fromUtf8(e.what());
        history_->set_rows({});
        QString text = QStringLiteral("Could not list backups: ") + failure;
        if (!lead.isEmpty())
            text = lead + QLatin1Char(' ') + text;
        // Several failures in a row still give back the status that the
        // first of them replaced.
        QString replaced = status_before_listing_failure_.value_or(status_->text());
        // _set_status() clears the remembered status, so the old text is fetched before this call
        // and stored after it. With "Ready" shown and two failures in a row, both store "Ready",
        // not the first failure's message.
        _set_status(text);
        status_before_listing_failure_ = std::move(replaced);
        return failure;
    }
    history_->set_rows(std::move(rows));
    // Only a line displaced by a listing failure is put back. After any other status change the
    // member is empty, and the current text stays.
    if (std::optional<QString> replaced = status_before_listing_failure_)
        _set_status(*replaced);
    return std::nullopt;
}

void BackupCenterWindow::create_backup() {
    const QString source = without_surrounding_space(source_entry_->text());
    const QString repository = without_surrounding_space(repo_entry_->text());
    std::error_code ec;
    // With the error code, a path that cannot be examined counts as no folder and leads to the
    // warning instead of an exception.
    if (source.isEmpty() || !fs::is_directory(path_of(source), ec)) {
        prompts_.show_warning(this, QStringLiteral("Choose a source folder"),
                              QStringLiteral("Click Browse beside Source folder and choose the folder "
                                             "you want to back up."));
        return;
    }
    if (repository.isEmpty()) {
        prompts_.show_warning(this, QStringLiteral("Choose a repository"),
                              QStringLiteral("Choose a separate folder for backup storage."));
        return;
    }
    // The window can be closed, and so deleted, while the question is open. The pointer then turns
    // null and must be tested before any member is used.
    QPointer<BackupCenterWindow> alive(this);
    // The two-argument arg() fills both places in one pass, so a "%2" inside the source path stays
    // as it is.
    const bool yes = prompts_.ask_yes_no(
        this, QStringLiteral("Create Backup"),
        QStringLiteral("Back up this folder?\n\nSource: %1\nRepository: %2").arg(source, repository));
    if (!alive || !yes)
        return;
    // The task owns copies of both paths, so it depends neither on this call's variables nor on
    // the fields, which the user may edit while it runs.
    _run([source = path_of(source),
          repository = path_of(repository)] { return backup_center::make_backup(source, repository); },
         backup_completed);
}

void BackupCenterWindow::restore() {
    const QModelIndexList highlighted = tree_->selectionModel()->selectedRows();
    if (highlighted.isEmpty()) {
        prompts_.show_info(this, QStringLiteral("Restore"),
                           QStringLiteral("Select a backup in history first."));
        return;
    }
    // The id and the starting folder are taken from the row before the chooser opens, so nothing
    // refers to the model's rows afterwards, when a new listing may have replaced them.
    const auto &chosen = history_->row_at(highlighted.front().row());
    const std::string backup_id = chosen.id;
    // Most restores go back where the files came from: the chooser starts
    // at the backup's source folder while that folder exists.
    const QString start = QFileInfo(chosen.source).isDir() ? chosen.source : QString();
    QPointer<BackupCenterWindow> alive(this);
    std::optional<QString> destination = prompts_.choose_folder(
        this, QStringLiteral("Choose destination folder (existing files allowed)"), start);
    if (!alive || !destination)
        return;
    // Both texts are fixed here and passed on to the comparison, the dialog and the restore.
    // Editing the repository field while the dialog is open therefore does not redirect the
    // confirmed restore.
    const std::string repository = repo_entry_->text().toStdString();
    const std::string target = destination->toStdString();

    std::vector<ordered_json> rows;
    {
        // The inner block ends the wait cursor before the dialog is built and shown.
        WaitCursor wait;
        try {
            rows = backup_center::compare_backup(repository, backup_id, target);
        } catch (const std::exception &e) {
            // The cursor object lives outside the try block, so it still exists in this handler;
            // without the release, the error box would appear under the wait cursor.
            wait.release();
            prompts_.show_error(this, QStringLiteral("Restore Comparison"), QString::fromUtf8(e.what()));
            return;
        }
    }
    // Runs when the user confirms, long after this function has returned. Hence everything is
    // captured by value, and the window is reached only if it still exists.
    auto on_confirm = [alive, repository, backup_id, target](const std::vector<std::string> &paths) {
        if (alive)
            alive->do_restore(repository, backup_id, target, paths);
    };
    auto *dialog =
        new RestoreCompareDialog(this, prompts_, repository, backup_id, target, rows, std::move(on_confirm));
    restore_dialog_ = dialog;
    // show() returns at once; the chosen paths arrive later through on_confirm.
    dialog->show();
}

void BackupCenterWindow::do_restore(const std::string &repository, const std::string &backup_id,
                                    const std::string &destination, const std::vector<std::string> &paths) {
    // The arguments are copied into the task, since the references may end with this call. While
    // another task is running, _run() returns without starting this one.
    _run([=] { return backup_center::restore_selected(repository, backup_id, destination, paths); },
         restore_completed);
}

void BackupCenterWindow::_run(Task task, Success success) {
    // Disabling the two buttons is not enough: a comparison dialog that is already open can still
    // confirm a restore while a backup runs. Such a request is dropped without a message.
    if (busy_)
        return;
    busy_ = true;
    backup_button_->setEnabled(false);
    restore_button_->setEnabled(false);
    _set_status(QStringLiteral("Backup or restore in progress. Please keep Kestrin open..."));
    progress_->setRange(0, 0);  // the moving, indeterminate bar

    // The outcome is dropped when the window has been closed or deleted in
    // the meantime: closing detaches the poster.
    run_then_post(
        poster_, std::move(task),
        [self = this, success = std::move(success)](const ordered_json &result) {
            self->_finish(std::nullopt, success(result));
        },
        [self = this](const std::optional<QString> &failure) {
            // A failure without a text becomes an empty string, not an empty optional, since
            // _finish() would take the latter for success.
            self->_finish(failure.value_or(QString()), {});
        });
}

void BackupCenterWindow::_finish(const std::optional<QString> &error, const QString &message) {
    // The window is made usable again before anything else, on success and failure alike, so an
    // error box never stands over a window still marked busy.
    busy_ = false;
    progress_->setRange(0, 100);
    progress_->setValue(0);
    backup_button_->setEnabled(true);
    restore_button_->setEnabled(true);
    // Tests whether there is an error, not whether it has text: an empty message still counts as a
    // failure.
    if (error) {
        _set_status(QStringLiteral("Failed: ") + *error);
        // The status line is set before the box opens and no member is used after it, as the
        // window may be closed meanwhile.
        prompts_.show_error(this, QStringLiteral("Backup Center"), *error);
        return;
    }
    _set_status(message);
    // The success line goes to the log before the relisting, which may fail.
    if (logger_)
        logger_(message.toStdString());
    // Passing the message as lead keeps the outcome visible when the listing fails: the line then
    // reads "Backup ... completed: 12 files. ... Could not list backups: ...". When the listing
    // works, the message set above simply stays.
    relist(message);
}

void BackupCenterWindow::_set_status(const QString &text) {
    status_->set_line_text(text);
    // A new text makes the remembered one outdated; without this reset, a later listing would
    // bring back a line from before it. relist() stores its own value after calling this.
    status_before_listing_failure_.reset();
}

QString BackupCenterWindow::status_text() const {
    return status_->text();
}

// Gives the ids in the model's row order; after a failed listing there are none, because relist()
// empties the model.
std::vector<std::string> BackupCenterWindow::history_ids() const {
    std::vector<std::string> ids;
    ids.reserve(static_cast<std::size_t>(history_->row_count()));
    for (int row = 0; row < history_->row_count(); ++row)
        ids.push_back(history_->row_at(row).id);
    return ids;
}

BackupCenterWindow *open_backup_center(QWidget *parent, Prompts &prompts, BackupCenterWindow::Logger logger,
                                       BackupCenterFolders folders) {
    // The window deletes itself when closed, so the caller must not delete the returned pointer
    // after that, nor use it without knowing that the window still exists.
    auto *window = new BackupCenterWindow(parent, prompts, std::move(logger), std::move(folders));
    window->show();
    return window;
}

}  // namespace kestrin
