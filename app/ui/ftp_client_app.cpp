#include "app/ui/ftp_client_app.h"

#include "core/run_thread.h"
#include "core/ui/activity_log.h"
#include "core/ui/app_styles.h"
#include "remote/ui/connection_bar.h"
#include "core/ui/file_icons.h"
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
#include "transfers/ui/transfers.h"
#include "update_manager/ui/update_center_dialog.h"

#include <QApplication>
#include <QCloseEvent>
#include <QFile>
#include <QGroupBox>
#include <QIcon>
#include <QPushButton>
#include <QSplitter>
#include <QVBoxLayout>
#include <algorithm>

namespace kestrin {

FTPClientApp::FTPClientApp(Prompts *prompts, const AppPaths &paths, QWidget *parent)
    : QWidget(parent), paths_(paths), poster_(std::make_shared<UiPoster>(this)) {
    // The order matters: the fields exist before any widget, the settings are
    // read before the connection bar shows them, and the log is drained only
    // once the log pane exists.
    setWindowTitle(QString::fromLatin1(APP_NAME));
    // Taller than the panes alone need: the progress frame holds the
    // transfer queue's list as well.
    resize(1180, 860);
    setMinimumSize(980, 600);
    if (!prompts) {
        own_prompts_ = std::make_unique<QtPrompts>();
        prompts = own_prompts_.get();
    }
    prompts_ = prompts;

    log_queue_ = std::make_shared<LogQueue>();

    // The settings, read before any widget exists.
    settings_ = _load_settings();
    accounts_ = AccountTable(settings_accounts(settings_));
    PreferencesReading preferences = read_preferences_file(paths_.PREFERENCES_FILE);
    preferences_ = preferences.preferences;
    preferences_problem_ = std::move(preferences.problem);

    _init_branding();
    _build_icons();

    // What the parts share, the fields that workers share among it.
    shared_.emplace(SharedState{
        .prompts = *prompts_,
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
    setAttribute(Qt::WA_StyledBackground);
    colors_ = default_colors();

    _configure_base_styles();
    _build_ui();
    // After the remembered account's line, which comes first.
    if (preferences_problem_)
        log(*preferences_problem_);
    _poll_log();      // the first drain starts the 150 ms cycle
    refresh_local();  // last, since it also writes the settings file
}

FTPClientApp::~FTPClientApp() {
    poster_->detach();
    // The parts hold references to the prompts and the icon set, which are
    // members: take the parts down first.
    const QObjectList parts = children();
    for (QObject *part : parts)
        if (part->isWidgetType())
            delete part;
}

SettingsRecord FTPClientApp::_load_settings() {
    return read_settings_file(paths_.SETTINGS_FILE);
}

void FTPClientApp::_init_branding() {
    const QString file = QString::fromStdString(paths_.LOGO_FILE.string());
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

void FTPClientApp::_configure_base_styles() {
    select_flat_theme();
    StyleSheetBuilder sheet(colors_);
    sheet.add_base_styles();
    style_sheet_ = QStringLiteral("#KestrinMainWindow { background-color: %1; }\n")
                       .arg(QString::fromStdString(colors_.at("bg"))) +
                   sheet.sheet();
}

void FTPClientApp::_configure_button_styles() {
    select_flat_theme();
    StyleSheetBuilder sheet(colors_);
    sheet.add_transfer_button_styles();
    style_sheet_ += sheet.sheet();
    // One application sheet, shared by every window of the program.
    qApp->setStyleSheet(style_sheet_);
}

void FTPClientApp::_build_ui() {
    _configure_button_styles();
    auto *column = new QVBoxLayout(this);
    column->setContentsMargins(10, 0, 10, 0);
    column->setSpacing(0);

    // The header.
    column->addSpacing(8);
    header_ = new HeaderBar(paths_.LOGO_FILE, this);
    column->addWidget(header_);
    QObject::connect(header_->backup_center_button, &QPushButton::clicked, this,
                     [this] { open_backup_center(); });
    QObject::connect(header_->check_updates_button, &QPushButton::clicked, this,
                     [this] { open_update_center(); });
    QObject::connect(header_->settings_button, &QPushButton::clicked, this, [this] { open_settings(); });

    // The connection bar, then the remembered account, before the panes exist.
    column->addSpacing(8);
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
    column->addSpacing(8);
    const std::string remembered = connection_bar_->account_text();
    if (!remembered.empty() && accounts_.contains(remembered))
        connection_bar_->load_selected_account(AccountMessages::none);

    // The two panes: the local pane first, then the remote pane.
    column->addSpacing(5);
    auto *panes = new QSplitter(Qt::Horizontal, this);
    panes->setChildrenCollapsible(false);
    if (settings_.contains("last_local_folder"))
        shared().current_local->set(settings_text(settings_, "last_local_folder", paths_.home.string()));
    local_pane_ = new LocalPane(
        {.shared = shared(), .save_settings = [this] { _save_settings(); }, .home = paths_.home}, panes);
    remote_pane_ = new RemotePane(shared(), panes);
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
    column->addWidget(panes, 1);
    column->addSpacing(5);
    // Certificates the user trusts are kept beside the settings, in a file of their own.
    ftp_options_.certificate_trust.store_file = paths_.CONFIG_DIR / remote::TRUSTED_CERTIFICATES_FILE;
    ftp_options_.certificate_trust.prepare_folder = [paths = paths_] { make_config_dir(paths); };
    connection_ = std::make_unique<ConnectionController>(
        ConnectionController::Context{.shared = shared(),
                                      .bar = *connection_bar_,
                                      .remote_pane = *remote_pane_,
                                      .save_settings = [this] { _save_settings(); },
                                      .options = ftp_options_});
    QObject::connect(connection_bar_->connect_button, &QPushButton::clicked, this, [this] { connect(); });
    QObject::connect(connection_bar_->disconnect_button, &QPushButton::clicked, this,
                     [this] { disconnect(); });

    // Transfer progress.
    column->addSpacing(5);
    transfer_progress_ = new TransferProgressFrame(this);
    column->addWidget(transfer_progress_);
    transfers_ = new Transfers({.shared = shared(),
                                .state = transfer_state_,
                                .local_pane = *local_pane_,
                                .remote_pane = *remote_pane_,
                                .frame = *transfer_progress_,
                                .transfer_logins = shared().transfer_logins,
                                .transfer_connections = transfer_connections(),
                                .transfer_settings = transfer_settings()},
                               this);
    QObject::connect(this, &FTPClientApp::transfer_connections_changed, transfers_,
                     [this](int count) { transfers_->set_transfer_connections(count); });
    QObject::connect(this, &FTPClientApp::transfer_settings_changed, transfers_,
                     [this](TransferSettings settings) { transfers_->set_transfer_settings(settings); });
    set_unfinished_transfers([this] { return transfers_->unfinished(); });
    QObject::connect(local_pane_->upload_button, &QPushButton::clicked, this, [this] { upload_selected(); });
    QObject::connect(local_pane_->sync_button, &QPushButton::clicked, this,
                     [this] { sync_local_to_remote(); });
    QObject::connect(remote_pane_->download_button, &QPushButton::clicked, this,
                     [this] { download_selected(); });

    // The activity log.
    column->addSpacing(8);
    auto *log_frame = new QGroupBox(QStringLiteral("Activity Log"), this);
    auto *log_layout = new QVBoxLayout(log_frame);
    log_layout->setContentsMargins(6, 6, 6, 6);
    log_text_ = new ActivityLog(log_queue_, log_frame);
    log_layout->addWidget(log_text_);
    column->addWidget(log_frame);
    column->addSpacing(8);

    // With a large font the rows may need more than 980 pixels; never let
    // the window squeeze fields over each other.
    const QSize needed = column->minimumSize();
    setMinimumSize(std::max(980, needed.width()), std::max(600, needed.height()));
}

void FTPClientApp::_poll_log() {
    log_text_->_poll_log();
}

void FTPClientApp::refresh_local() {
    local_pane_->refresh_local();
}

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
    kestrin::open_backup_center(this, *prompts_, log_function(), std::move(folders));
}

void FTPClientApp::open_update_center() {
    UpdateCenterHost host;
    host.manifest_url = [this] { return settings_text(settings_, "update_manifest_url"); };
    host.store_manifest_url_and_save = [this](const std::string &url) {
        settings_["update_manifest_url"] = url;
        _save_settings();
    };
    host.close_main_window = [this] { close_without_question(); };
    show_update_center(this, *prompts_, std::move(host), update_options_);
}

void FTPClientApp::open_settings() {
    auto *dialog = new SettingsDialog(preferences_, this);
    dialog->setAttribute(Qt::WA_DeleteOnClose);
    QObject::connect(dialog, &QDialog::accepted, this, [this, dialog] { set_preferences(dialog->chosen()); });
    dialog->open();
}

void FTPClientApp::set_preferences(const Preferences &preferences) {
    const Preferences before = preferences_;
    preferences_ = preferences;
    try {
        write_preferences_file(paths_, preferences_);
    } catch (const std::exception &e) {
        log(std::string("Preferences were not saved: ") + e.what());
    }
    if (preferences_.transfer_connections != before.transfer_connections)
        Q_EMIT transfer_connections_changed(preferences_.transfer_connections);
    if (preferences_.upload_to_temporary_name != before.upload_to_temporary_name ||
        preferences_.keep_modification_times != before.keep_modification_times)
        Q_EMIT transfer_settings_changed(transfer_settings());
}

void FTPClientApp::set_unfinished_transfers(std::function<bool()> test) {
    unfinished_transfers_ = std::move(test);
}

void FTPClientApp::close_without_question() {
    close_without_question_ = true;
    close();
}

void FTPClientApp::closeEvent(QCloseEvent *event) {
    // After a termination signal the program must end, whatever still runs.
    const bool ask = !close_without_question_ && !termination_signal_received() && unfinished_transfers_ &&
                     unfinished_transfers_();
    if (ask && !prompts_->ask_choice(this, APP_TITLE,
                                     QStringLiteral("Transfers are still running. Quit and stop them?"),
                                     QStringLiteral("Yes"), QStringLiteral("No"))) {
        event->ignore();
        return;
    }
    event->accept();
}

void FTPClientApp::replace_drag_gesture(DragGesture *gesture) {
    delete drag_gesture_;
    drag_gesture_ = gesture;
}

void FTPClientApp::log(const std::string &text) {
    log_queue_->push(text);
}

std::function<void(const std::string &)> FTPClientApp::log_function() const {
    return [queue = log_queue_](const std::string &text) { queue->push(text); };
}

void FTPClientApp::run_thread(std::function<void()> fn) {
    kestrin::run_thread(std::move(fn));
}

void FTPClientApp::post(std::function<void()> fn) {
    poster_->post(std::move(fn));
}

}  // namespace kestrin
