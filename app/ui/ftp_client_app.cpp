/*
 * Builds the main window, wires its parts together and passes the user's commands on to them. The
 * constructor reads the settings and preferences, fills the shared state, builds the widgets and
 * then restores the window's former shape, since the later steps use what the earlier ones made.
 * Connecting is left to the connection controller, transfers to Transfers and publishing to
 * Publishing; these call back through lambdas for saves, remembered folders and current values.
 * Log lines from the parts meet in one queue, which the log pane drains. Closing may ask about
 * unfinished work and then writes the window's state.
 */
#include "app/ui/ftp_client_app.h"

#include "core/run_thread.h"
#include "core/ui/activity_log.h"
#include "core/ui/app_styles.h"
#include "core/ui/desktop_open.h"
#include "remote/ui/connection_bar.h"
#include "core/ui/file_icons.h"
#include "app/ui/about_text.h"
#include "app/ui/header_bar.h"
#include "app/ui/settings_dialog.h"
#include "app/ui/termination_signals.h"
#include "backup_center/ui/backup_center_window.h"
#include "core/ui/prompts.h"
#include "core/ui/ui_poster.h"
#include "local/ui/local_pane.h"
#include "remote/ui/connection_controller.h"
#include "remote/ui/remote_pane.h"
#include "transfers/ui/drag_gesture.h"
#include "transfers/ui/transfer_progress.h"
#include "remote/ftp_connect.h"
#include "transfers/ui/remote_edits.h"
#include "transfers/ui/transfers.h"
#include "publish/ui/publishing.h"
#include "update_manager/ui/update_center_dialog.h"

#include "core/ui/column_fit.h"

#include <QApplication>
#include <QCloseEvent>
#include <QGuiApplication>
#include <QScreen>
#include <QTreeView>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QKeySequence>
#include <QMenu>
#include <QMenuBar>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrin {

FTPClientApp::FTPClientApp(Prompts *prompts, const AppPaths &paths, QWidget *parent, UrlOpener *opener)
    : QWidget(parent), paths_(paths), poster_(std::make_shared<UiPoster>(this)) {
    // The order matters: the fields exist before any widget, the settings are
    // read before the connection bar shows them, and the log is drained only
    // once the log pane exists.
    setWindowTitle(QString::fromLatin1(APP_NAME));
    // The splitter below the panes shares the height between the lists and
    // the frames under them; a kept size replaces this one after the build.
    resize(1180, 720);
    setMinimumSize(980, 600);
    // Without prompts from the caller the window makes and owns a set. Prompts that are passed in
    // stay the caller's and must outlive the window, because the parts refer to them until they
    // are destroyed. The opener below is handled the same way.
    if (!prompts) {
        own_prompts_ = std::make_unique<QtPrompts>();
        prompts = own_prompts_.get();
    }
    prompts_ = prompts;
    if (!opener) {
        own_opener_ = std::make_unique<DesktopUrlOpener>();
        opener = own_opener_.get();
    }

    // Made before anything that may log: lines pushed while the window is being built wait here
    // until the first _poll_log.
    log_queue_ = std::make_shared<LogQueue>();

    // The settings, read before any widget exists.
    settings_ = _load_settings();
    // From here on the accounts live in this table. A save writes the table, not the "accounts"
    // member still held in settings_.
    accounts_ = AccountTable(settings_accounts(settings_));
    PreferencesReading preferences = read_preferences_file(paths_.PREFERENCES_FILE);
    preferences_ = preferences.preferences;
    window_state_ = std::move(preferences.window);
    preferences_problem_ = std::move(preferences.problem);

    _init_branding();
    // The shared state below refers to *file_icons_, so the icon set has to exist by then.
    _build_icons();

    // What the parts share, the fields that workers share among it.
    shared_.emplace(SharedState{
        .prompts = *prompts_,
        .opener = *opener,
        .icons = *file_icons_,
        .window = this,
        .log = log_function(),
        .ftp = remote::FtpSession::create(),
        .transfer_logins = std::make_shared<remote::TransferLogins>(),
        .current_remote = std::make_shared<Guarded<std::string>>("/"),
        .remote_history = std::make_shared<Guarded<std::vector<std::string>>>(),
        .current_local = std::make_shared<Guarded<std::string>>(paths_.home.string()),
    });

    // The window's background and the colour table.
    setObjectName(QStringLiteral("KestrinMainWindow"));
    // A QWidget subclass does not paint a style sheet's background without this attribute. The
    // object name set above is the one the rule in _configure_base_styles selects.
    setAttribute(Qt::WA_StyledBackground);
    colors_ = default_colors();

    _configure_base_styles();
    _build_ui();
    // After the remembered account's line, which comes first.
    if (preferences_problem_)
        log(*preferences_problem_);
    // Needs the finished build: it uses the trees, the number of parts in the splitter and the
    // minimum size that _build_ui works out at its end.
    _restore_window_state();
    _poll_log();      // the first drain starts the 150 ms cycle
    refresh_local();  // last, since it also writes the settings file
}

FTPClientApp::~FTPClientApp() {
    poster_->detach();
    // The parts hold references to the prompts and the icon set, which are
    // members: take the parts down first.
    const QObjectList parts = children();
    // The loop runs over a copy of the list, because deleting a child removes it from children().
    // Child objects that are not widgets are left to the base class.
    for (QObject *part : parts)
        if (part->isWidgetType())
            delete part;
}

SettingsRecord FTPClientApp::_load_settings() {
    return read_settings_file(paths_.SETTINGS_FILE);
}

void FTPClientApp::_init_branding() {
    const QString file = QString::fromStdString(paths_.LOGO_FILE.string());
    // The logo is optional: when the file is missing, or QImage cannot decode it, start-up goes on
    // without setting an icon.
    if (!QFile::exists(file))
        return;
    QImage icon(file);
    if (icon.isNull())
        return;
    app_icon_ = icon;
    const QIcon window_icon(QPixmap::fromImage(app_icon_));
    setWindowIcon(window_icon);
    // Every window opened later takes it too.
    QApplication::setWindowIcon(window_icon);
}

void FTPClientApp::_build_icons() {
    file_icons_ = std::make_unique<FileIcons>();
}

// Starts style_sheet_ afresh but applies nothing yet. _configure_button_styles appends to this
// text, so it has to run after this method, or its rules would be overwritten here.
void FTPClientApp::_configure_base_styles() {
    select_flat_theme();
    StyleSheetBuilder sheet(colors_);
    sheet.add_base_styles();
    style_sheet_ = QStringLiteral("#KestrinMainWindow { background-color: %1; }\n")
                       .arg(QString::fromStdString(colors_.at("bg"))) +
                   sheet.sheet();
}

// Appends the button and focus rules and puts the whole sheet in force. _build_ui calls it before
// making any widget. A second call would append the same rules again.
void FTPClientApp::_configure_button_styles() {
    select_flat_theme();
    StyleSheetBuilder sheet(colors_);
    sheet.add_transfer_button_styles();
    sheet.add_focus_ring();
    style_sheet_ += sheet.sheet();
    // One application sheet, shared by every window of the program.
    qApp->setStyleSheet(style_sheet_);
}

// Makes the parts in the order they need each other: the connection bar, the panes, the controller
// that refers to both, then the transfers and publishing. The menu bar comes after them all, since
// its items press buttons that belong to the header, the bar, the panes and the progress frame.
void FTPClientApp::_build_ui() {
    _configure_button_styles();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 0, 10, 0);
    column->setSpacing(0);

    // The header.
    column->addSpacing(4);
    header_ = new HeaderBar(paths_.LOGO_FILE, this);
    column->addWidget(header_);
    // QObject::connect is written out in full in this class, because the class's own connect()
    // hides the inherited one.
    QObject::connect(header_->backup_center_button, &QPushButton::clicked, this,
                     [this] { open_backup_center(); });
    QObject::connect(header_->check_updates_button, &QPushButton::clicked, this,
                     [this] { open_update_center(); });
    QObject::connect(header_->settings_button, &QPushButton::clicked, this, [this] { open_settings(); });

    // The connection bar, then the remembered account, before the panes exist.
    column->addSpacing(4);
    const ConnectionBar::FirstValues first_values{
        .account = settings_text(settings_, "last_account"),
        .connection = {.host = settings_text(settings_, "host"),
                       .port = settings_port_text(settings_),
                       .username = settings_text(settings_, "username"),
                       .use_ftps = settings_use_ftps(settings_)}};
    connection_bar_ = new ConnectionBar({.shared = shared(),
                                         .accounts = accounts_,
                                         .save_settings = [this] { _save_settings(); },
                                         .first_values = first_values},
                                        this);
    column->addWidget(connection_bar_);
    // The remembered account is loaded only when the table still has it. Otherwise the bar is left
    // with the first values given to it above.
    const std::string remembered = connection_bar_->account_text();
    if (!remembered.empty() && accounts_.contains(remembered))
        connection_bar_->load_selected_account(AccountMessages::none);

    // The two panes above, the transfer progress frame and the activity log
    // below, on one vertical splitter: the user gives the lists the height.
    column->addSpacing(4);
    body_splitter_ = new QSplitter(Qt::Vertical, this);
    body_splitter_->setObjectName(QStringLiteral("BodySplitter"));
    body_splitter_->setAccessibleName(QStringLiteral("Lists and frames"));
    body_splitter_->setChildrenCollapsible(false);
    body_splitter_->setHandleWidth(8);

    // The two panes: the local pane first, then the remote pane.
    auto *panes = new QSplitter(Qt::Horizontal, body_splitter_);
    panes->setChildrenCollapsible(false);
    // Set before the local pane is handed the shared state. Without the key, current_local stays
    // at the home folder the constructor gave it; a value that is not text gives the home folder
    // too.
    if (settings_.contains("last_local_folder"))
        shared().current_local->set(settings_text(settings_, "last_local_folder", paths_.home.string()));
    local_pane_ = new LocalPane(
        {.shared = shared(), .save_settings = [this] { _save_settings(); }, .home = paths_.home}, panes);
    remote_pane_ = new RemotePane(shared(), panes);
    // The gesture works between the two trees, so it can be made only when both panes exist.
    drag_gesture_ = new DragGesture({.local_tree = local_pane_->local_tree,
                                     .remote_tree = remote_pane_->remote_tree,
                                     .prompts = *prompts_,
                                     .window = this,
                                     .upload_selected = [this] { upload_selected(); },
                                     .download_selected = [this] { download_selected(); }},
                                    this);
    panes->addWidget(local_pane_);
    panes->addWidget(remote_pane_);
    panes->setStretchFactor(0, 1);
    panes->setStretchFactor(1, 1);
    body_splitter_->addWidget(panes);
    // The only item in the column with a stretch factor, so spare height goes to the splitter and
    // the rows above keep theirs.
    column->addWidget(body_splitter_, 1);
    column->addSpacing(4);
    // Certificates the user trusts are kept beside the settings, in a file of their own.
    ftp_options_.certificate_trust.store_file = paths_.CONFIG_DIR / remote::TRUSTED_CERTIFICATES_FILE;
    // The folder is made when this callback runs, not now. It holds its own copy of the paths, so
    // it does not reach back into the window.
    ftp_options_.certificate_trust.prepare_folder = [paths = paths_] { make_config_dir(paths); };
    // The window keeps the remembered folders for the controller, which gets three callbacks: one
    // forms the key for a request, one looks a folder up and one stores it. Storing changes
    // window_state_ in memory only; the folder reaches the disk when the preferences file is next
    // written, from the Settings dialog or on closing.
    connection_ = std::make_unique<ConnectionController>(ConnectionController::Context{
        .shared = shared(),
        .bar = *connection_bar_,
        .remote_pane = *remote_pane_,
        .save_settings = [this] { _save_settings(); },
        .options = ftp_options_,
        .folder_key =
            [this](const remote::ConnectRequest &request) {
                return remote_folder_key(connection_bar_->account_of_fields(), request.host, request.port,
                                         request.username);
            },
        .remembered_folder =
            [this](const std::string &key) {
                // A key that is not known gives an empty text. operator[] would add an empty entry
                // for each server asked about, and the next save would write it.
                const auto it = window_state_.remote_folders.find(key);
                return it == window_state_.remote_folders.end() ? std::string() : it->second;
            },
        .remember_folder = [this](
                               const std::string &key,
                               const std::string &folder) { window_state_.remote_folders[key] = folder; }});
    // Reconnect, offered after a lost connection, is Connect with the fields as they are.
    QObject::connect(remote_pane_->reconnect_button, &QPushButton::clicked, this, [this] { connect(); });
    QObject::connect(connection_bar_->connect_button, &QPushButton::clicked, this, [this] { connect(); });
    QObject::connect(connection_bar_->disconnect_button, &QPushButton::clicked, this,
                     [this] { disconnect(); });

    // Transfer progress, and the activity log beside it: side by side they
    // leave the panes the height.
    auto *frames = new QSplitter(Qt::Horizontal, body_splitter_);
    frames->setObjectName(QStringLiteral("FramesSplitter"));
    frames->setChildrenCollapsible(false);
    frames->setHandleWidth(8);
    transfer_progress_ = new TransferProgressFrame(frames);
    frames->addWidget(transfer_progress_);
    transfers_ = new Transfers({.shared = shared(),
                                .state = transfer_state_,
                                .local_pane = *local_pane_,
                                .remote_pane = *remote_pane_,
                                .frame = *transfer_progress_,
                                .transfer_logins = shared().transfer_logins,
                                .transfer_connections = transfer_connections(),
                                .when_exists = preferences_.when_file_exists,
                                .transfer_settings = transfer_settings()},
                               this);
    // Transfers received its first values above; these two signals, sent by set_preferences, bring
    // later changes. The choice for existing files has no signal and is passed on by a direct
    // call.
    QObject::connect(this, &FTPClientApp::transfer_connections_changed, transfers_,
                     [this](int count) { transfers_->set_transfer_connections(count); });
    QObject::connect(this, &FTPClientApp::transfer_settings_changed, transfers_,
                     [this](TransferSettings settings) { transfers_->set_transfer_settings(settings); });
    // closeEvent calls these two functions to decide whether to ask before the window closes.
    set_unfinished_transfers([this] { return transfers_->unfinished(); });
    set_edits_not_uploaded([this] { return transfers_->edits().not_uploaded(); });
    QObject::connect(local_pane_->upload_button, &QPushButton::clicked, this, [this] { upload_selected(); });
    QObject::connect(local_pane_->sync_button, &QPushButton::clicked, this,
                     [this] { sync_local_to_remote(); });
    QObject::connect(remote_pane_->download_button, &QPushButton::clicked, this,
                     [this] { download_selected(); });
    // The number of connections and the queue are passed as functions, so publishing gets the
    // value of the moment it asks. A count changed in the Settings dialog needs no signal to reach
    // it.
    publishing_ = new publish::Publishing({.shared = shared(),
                                           .local_pane = *local_pane_,
                                           .transfer_connections = [this] { return transfer_connections(); },
                                           .publish_index_file = paths_.CONFIG_DIR / "publish_index.json",
                                           .config_dir = paths_.CONFIG_DIR,
                                           .queue = [this] { return &transfers_->queue(); }},
                                          this);

    // The activity log.
    auto *log_frame = new QGroupBox(QStringLiteral("Activity Log"), frames);
    auto *log_layout = new QVBoxLayout(log_frame);
    log_layout->setContentsMargins(6, 6, 6, 6);
    log_text_ = new ActivityLog(log_queue_, log_frame);
    log_layout->addWidget(log_text_);
    frames->addWidget(log_frame);
    frames->setStretchFactor(0, 3);
    frames->setStretchFactor(1, 2);
    body_splitter_->addWidget(frames);
    // Only the panes take the window's spare height; the frames start at the
    // least they need (the queue's list and the log scroll).
    body_splitter_->setStretchFactor(0, 1);
    body_splitter_->setStretchFactor(1, 0);
    // The frames get their minimum height and the panes the rest: a window 720 high and a hint of
    // 220 give 500 and 220. The lower bound of 1 keeps the panes' share positive when the hint is
    // taller than the window. A kept list of sizes may replace both later.
    const int frames_height = frames->minimumSizeHint().height();
    body_splitter_->setSizes({std::max(1, height() - frames_height), frames_height});

    _build_menu_bar(column);

    // With a large font the rows may need more than 980 pixels; never let
    // the window squeeze fields over each other.
    const QSize needed = column->minimumSize();
    // The fixed minimum can only be raised here: a layout that needs 1100 by 560 gives 1100 by
    // 600.
    setMinimumSize(std::max(980, needed.width()), std::max(600, needed.height()));
}

namespace {

// The trees whose column widths are kept, by their key in the file.
constexpr const char *LOCAL_TREE_KEY = "local";
// Both keys are stored in users' files; another spelling would leave the widths already kept there
// unread.
constexpr const char *REMOTE_TREE_KEY = "remote";

}  // namespace

// Applies what _keep_window_state saved, each part by itself: widths, splitter sizes and place may
// each be absent, and then the build's own values stay.
void FTPClientApp::_restore_window_state() {
    const WindowState &state = window_state_;
    const auto restore_columns = [&](QTreeView *tree, const char *key) {
        const auto it = state.column_widths.find(key);
        if (ColumnFit *fit = ColumnFit::of(tree); fit && it != state.column_widths.end())
            fit->restore_user_widths(it->second);
    };
    restore_columns(local_pane_->local_tree, LOCAL_TREE_KEY);
    restore_columns(remote_pane_->remote_tree, REMOTE_TREE_KEY);
    // Sizes are matched to parts by position alone, so a list of any other length than the two
    // parts built here is ignored.
    if (state.splitter_sizes.size() == static_cast<std::size_t>(body_splitter_->count()))
        body_splitter_->setSizes(QList<int>(state.splitter_sizes.begin(), state.splitter_sizes.end()));
    if (!state.place)
        return;
    // A screen may have gone or shrunk since: the window is made to fit the
    // screen it was on (or the first one), size first, then position.
    QRect wanted(state.place->x, state.place->y, state.place->width, state.place->height);
    // The centre of the kept rectangle decides which screen it belongs to. A centre that lies on
    // no screen gives null, and the primary screen is used.
    QScreen *screen = QGuiApplication::screenAt(wanted.center());
    if (!screen)
        screen = QGuiApplication::primaryScreen();
    if (screen) {
        const QRect room = screen->availableGeometry();
        // Cut to the screen's free area first, then raised to the minimum, so the minimum wins on
        // a screen smaller than the window can be. A kept 2400 by 1300 on a free area of 1920 by
        // 1040 becomes 1920 by 1040.
        wanted.setSize(wanted.size().boundedTo(room.size()).expandedTo(minimumSize()));
        // QRect::right() is the last pixel inside, hence the + 1. With room from 0 to 1919 and a
        // width of 1180 the left edge may be at most 740, so a kept 900 becomes 740. The inner max
        // matters when the window is wider than the room: std::clamp requires an upper bound that
        // is not below the lower one.
        wanted.moveLeft(
            std::clamp(wanted.left(), room.left(), std::max(room.left(), room.right() + 1 - wanted.width())));
        wanted.moveTop(
            std::clamp(wanted.top(), room.top(), std::max(room.top(), room.bottom() + 1 - wanted.height())));
    }
    // The normal place is set before the maximized state, so that leaving the maximized state
    // brings the window back to it.
    setGeometry(wanted);
    if (state.place->maximized)
        setWindowState(windowState() | Qt::WindowMaximized);
}

// Gathers the window's present shape into window_state_ and writes it together with the
// preferences. closeEvent calls it once the close is settled. The remembered folders are already
// in window_state_ and go along.
void FTPClientApp::_keep_window_state() {
    WindowState &state = window_state_;
    // While the window is maximized, geometry() is the maximized area. normalGeometry() is the
    // place it would return to, and that is kept beside the flag.
    const QRect place = isMaximized() ? normalGeometry() : geometry();
    state.place = WindowPlace{.x = place.x(),
                              .y = place.y(),
                              .width = place.width(),
                              .height = place.height(),
                              .maximized = isMaximized()};
    const QList<int> sizes = body_splitter_->sizes();
    state.splitter_sizes.assign(sizes.begin(), sizes.end());
    const auto keep_columns = [&](QTreeView *tree, const char *key) {
        if (const ColumnFit *fit = ColumnFit::of(tree)) {
            const std::map<std::string, int> widths = fit->user_widths();
            // A tree that no longer has widths set by the user loses its entry; otherwise the
            // widths read at start-up would be written back. A tree without a ColumnFit keeps the
            // entry it had.
            if (widths.empty())
                state.column_widths.erase(key);
            else
                state.column_widths[key] = widths;
        }
    };
    keep_columns(local_pane_->local_tree, LOCAL_TREE_KEY);
    keep_columns(remote_pane_->remote_tree, REMOTE_TREE_KEY);
    // A failed write is only logged: the exception must not leave closeEvent, and the window
    // closes all the same.
    try {
        write_preferences_file(paths_, preferences_, window_state_);
    } catch (const std::exception &e) {
        log(std::string("Preferences were not saved: ") + e.what());
    }
}

void FTPClientApp::_build_menu_bar(QVBoxLayout *column) {
    menu_bar_ = new QMenuBar(this);
    menu_bar_->setAccessibleName(QStringLiteral("Menu bar"));
    // Handed to the layout as its menu bar, not added as a row, so the column's side margins do
    // not apply to it.
    column->setMenuBar(menu_bar_);
    // Each item presses its button, so it runs exactly what the button runs
    // (and nothing while the button is disabled).
    const auto item = [this](QMenu *menu, const QString &text, QPushButton *button,
                             const QKeySequence &keys = {}) {
        QAction *action = menu->addAction(text);
        action->setShortcut(keys);
        QObject::connect(action, &QAction::triggered, button, &QPushButton::click);
        return action;
    };
    QMenu *file = menu_bar_->addMenu(QStringLiteral("&File"));
    item(file, QStringLiteral("Connect"), connection_bar_->connect_button);
    item(file, QStringLiteral("Disconnect"), connection_bar_->disconnect_button);
    file->addSeparator();
    QAction *quit = file->addAction(QStringLiteral("Quit"));
    quit->setShortcut(QKeySequence(Qt::CTRL | Qt::Key_Q));
    // Goes through close(), so quitting from the menu puts the same question as closing the
    // window.
    QObject::connect(quit, &QAction::triggered, this, [this] { close(); });

    QMenu *transfer = menu_bar_->addMenu(QStringLiteral("&Transfer"));
    item(transfer, QStringLiteral("Upload"), local_pane_->upload_button);
    item(transfer, QStringLiteral("Sync"), local_pane_->sync_button);
    item(transfer, QStringLiteral("Download"), remote_pane_->download_button);
    transfer->addSeparator();
    // Takes its text from the button, so the menu and the pane show the same words.
    item(transfer, local_pane_->compare_button->text(), local_pane_->compare_button);
    QAction *undo = transfer->addAction(QStringLiteral("Undo Last Publish"));
    QObject::connect(undo, &QAction::triggered, this, [this] {
        if (publishing_)
            publishing_->undo_last_publish();
    });
    transfer->addSeparator();
    item(transfer, QStringLiteral("Pause"), transfer_progress_->pause_button);
    item(transfer, QStringLiteral("Resume"), transfer_progress_->resume_button);
    item(transfer, QStringLiteral("Cancel"), transfer_progress_->cancel_button);

    // F5 outside the trees refreshes both lists as their Refresh buttons
    // do, the remote one only while connected; in a tree, the tree's own F5
    // refreshes that list alone.
    QMenu *view = menu_bar_->addMenu(QStringLiteral("&View"));
    QAction *refresh = view->addAction(QStringLiteral("Refresh"));
    refresh->setShortcut(QKeySequence(Qt::Key_F5));
    QObject::connect(refresh, &QAction::triggered, this, [this] {
        local_pane_->refresh_button->click();
        if (shared().ftp->connected())
            remote_pane_->refresh_button->click();
    });

    QMenu *tools = menu_bar_->addMenu(QStringLiteral("T&ools"));
    item(tools, QStringLiteral("Backup Center"), header_->backup_center_button);
    item(tools, QStringLiteral("Check Updates"), header_->check_updates_button);
    item(tools, QStringLiteral("Settings"), header_->settings_button);

    QMenu *help = menu_bar_->addMenu(QStringLiteral("&Help"));
    QAction *about = help->addAction(QStringLiteral("About"));
    QObject::connect(about, &QAction::triggered, this, [this] { show_about(); });
}

void FTPClientApp::show_about() {
    prompts_->show_info(this, QStringLiteral("About Kestrin"), about_text());
}

void FTPClientApp::_poll_log() {
    log_text_->_poll_log();
}

void FTPClientApp::refresh_local() {
    local_pane_->refresh_local();
}

// The parse is a trial run whose result is dropped; it only decides whether the queue is broken
// off. With a port such as "abc" it throws before break_off is reached, the transfers go on, and
// the controller still gets the call so that it can show the reason.
void FTPClientApp::connect() {
    // A connect that will start ends the queue's work for the server before:
    // nothing queued is sent to another one.
    try {
        remote::parse_connect_fields(connection_bar_->host_text(), connection_bar_->port_text(),
                                     connection_bar_->user_text(), connection_bar_->password_text(),
                                     connection_bar_->use_ftps());
        transfers_->break_off();
    } catch (const remote::ConnectFieldError &) {
        // The controller shows why; the queue goes on.
    }
    connection_->connect();
}

// The queue is broken off first, before the controller is told to end the connection that the
// queue works for.
void FTPClientApp::disconnect(DisconnectNotice notice) {
    transfers_->break_off();
    connection_->disconnect(notice);
}

bool FTPClientApp::_ensure_connected() {
    return ensure_connected(*shared().ftp, *prompts_, this);
}

void FTPClientApp::refresh_remote() {
    remote_pane_->refresh_remote();
}

void FTPClientApp::upload_selected() {
    transfers_->upload_selected();
}

void FTPClientApp::sync_local_to_remote() {
    transfers_->sync_local_to_remote();
}

void FTPClientApp::download_selected() {
    transfers_->download_selected();
}

void FTPClientApp::pause_transfers() {
    transfers_->pause_transfers();
}

void FTPClientApp::resume_transfers() {
    transfers_->resume_transfers();
}

void FTPClientApp::cancel_transfers() {
    transfers_->cancel_transfers();
}

// May run while the window is still being built, because the bar and the local pane get it as a
// callback. A part that does not exist yet leaves its fields empty, and build_settings_record then
// takes the loaded values, so an early save does not blank them in the file.
void FTPClientApp::_save_settings() {
    SettingsSources fields;
    if (connection_bar_) {
        fields.host = connection_bar_->host_text();
        fields.port = connection_bar_->port_text();
        fields.username = connection_bar_->user_text();
        fields.use_ftps = connection_bar_->use_ftps();
        fields.last_account = connection_bar_->account_text();
    }
    if (local_pane_)
        fields.last_local_folder = local_pane_->path_text();
    // A save does not update settings_: it keeps what start-up read, apart from the manifest
    // address set in open_update_center. A failure ends in the log, so callers need not expect an
    // exception.
    try {
        write_settings_file(paths_,
                            build_settings_record(fields, accounts_.to_json(), settings_, paths_.home));
    } catch (const std::exception &e) {
        log(std::string("Settings were not saved: ") + e.what());
    }
}

void FTPClientApp::open_backup_center() {
    BackupCenterFolders folders;
    folders.home = paths_.home;
    // Qualified with the namespace because this method has the same name and would be found first.
    kestrin::open_backup_center(this, *prompts_, log_function(), std::move(folders));
}

void FTPClientApp::open_update_center() {
    UpdateCenterHost host;
    host.manifest_url = [this] { return settings_text(settings_, "update_manifest_url"); };
    // The address has to be in settings_ before the save, which reads it from there. The new value
    // also serves the manifest_url callback above, which looks it up on each call.
    host.store_manifest_url_and_save = [this](const std::string &url) {
        settings_["update_manifest_url"] = url;
        _save_settings();
    };
    // The update center closes the window through this call, which skips the questions about
    // running transfers and edited files.
    host.close_main_window = [this] { close_without_question(); };
    show_update_center(this, *prompts_, std::move(host), update_options_);
}

void FTPClientApp::open_settings() {
    auto *dialog = new SettingsDialog(preferences_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, this, [this, dialog] { set_preferences(dialog->chosen()); });
    // Returns at once, so the dialog lives on after this method. It is deleted by the event loop
    // after closing, which leaves the accepted handler time to read chosen().
    dialog->open();
}

// Puts the new preferences to use at once, even when the file cannot be written: the failure is
// logged and the parts are told all the same, so the choice then holds for this run only.
void FTPClientApp::set_preferences(const Preferences &preferences) {
    const Preferences before = preferences_;
    preferences_ = preferences;
    // The window's state is passed along because one file holds both; without it the rewrite would
    // drop the kept place, sizes and folders. The present shape is not gathered here, only on
    // closing.
    try {
        write_preferences_file(paths_, preferences_, window_state_);
    } catch (const std::exception &e) {
        log(std::string("Preferences were not saved: ") + e.what());
    }
    // Parts hear only of values that differ from the copy in `before`: going from 4 connections to
    // 6 emits this signal with 6 and, if nothing else changed, no other.
    if (preferences_.transfer_connections != before.transfer_connections)
        Q_EMIT transfer_connections_changed(preferences_.transfer_connections);
    if (preferences_.when_file_exists != before.when_file_exists)
        transfers_->set_when_exists(preferences_.when_file_exists);
    // Both switches travel in one signal, so a change of either sends the current settings again.
    if (preferences_.upload_to_temporary_name != before.upload_to_temporary_name ||
        preferences_.keep_modification_times != before.keep_modification_times)
        Q_EMIT transfer_settings_changed(transfer_settings());
}

void FTPClientApp::set_unfinished_transfers(std::function<bool()> test) {
    unfinished_transfers_ = std::move(test);
}

void FTPClientApp::set_edits_not_uploaded(std::function<std::vector<std::string>()> names) {
    edits_not_uploaded_ = std::move(names);
}

void FTPClientApp::close_without_question() {
    // Set before close(), which runs closeEvent before it returns.
    close_without_question_ = true;
    close();
}

void FTPClientApp::closeEvent(QCloseEvent *event) {
    // After a termination signal the program must end, whatever still runs.
    const bool may_ask = !close_without_question_ && !termination_signal_received();
    // may_ask is tested first, so neither function is called when no question may be put. A
    // function that was never set counts as nothing to report.
    const bool running = may_ask && unfinished_transfers_ && unfinished_transfers_();
    const std::vector<std::string> edits =
        may_ask && edits_not_uploaded_ ? edits_not_uploaded_() : std::vector<std::string>();
    QString question;
    if (running)
        question = QStringLiteral("Transfers are still running. Quit and stop them?");
    // One question covers both cases. Edited files alone get their own "Quit anyway?"; when
    // transfers are running, the first sentence already asks, so only the list of names is added
    // to it.
    if (!edits.empty()) {
        QString names;
        for (const std::string &name : edits)
            names += QStringLiteral("\n") + QString::fromStdString(name);
        question = question.isEmpty() ? QStringLiteral("Changed and not uploaded:") + names +
                                            QStringLiteral("\n\nQuit anyway?")
                                      : question + QStringLiteral("\n\nChanged and not uploaded:") + names;
    }
    if (!question.isEmpty() &&
        !prompts_->ask_choice(this, APP_TITLE, question, QStringLiteral("Yes"), QStringLiteral("No"))) {
        // Ignoring the event keeps the window open. The return comes before _keep_window_state, so
        // a close the user refuses writes nothing.
        event->ignore();
        return;
    }
    // Done while the window and its trees still exist to be measured; accepting the event lets the
    // close go through.
    _keep_window_state();
    event->accept();
}

// The gesture in use is deleted here, so the one passed in has to be a different object.
void FTPClientApp::replace_drag_gesture(DragGesture *gesture) {
    delete drag_gesture_;
    drag_gesture_ = gesture;
}

void FTPClientApp::log(const std::string &text) {
    log_queue_->push(text);
}

// The function shares ownership of the queue and does not refer to the window, so a worker that
// ends after the window is gone can still call it.
std::function<void(const std::string &)> FTPClientApp::log_function() const {
    return [queue = log_queue_](const std::string &text) { queue->push(text); };
}

void FTPClientApp::run_thread(std::function<void()> fn) {
    // Without the namespace this would call the method itself again.
    kestrin::run_thread(std::move(fn));
}

void FTPClientApp::post(std::function<void()> fn) {
    poster_->post(std::move(fn));
}

}  // namespace kestrin
