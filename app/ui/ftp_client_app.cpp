#include "app/ui/ftp_client_app.h"

#include "core/run_thread.h"
#include "core/ui/activity_log.h"
#include "core/ui/app_styles.h"
#include "remote/ui/connection_bar.h"
#include "core/ui/file_icons.h"
#include "app/ui/header_bar.h"
#include "backup_center/ui/backup_center_window.h"
#include "core/ui/prompts.h"
#include "core/ui/ui_poster.h"
#include "local/ui/local_pane.h"
#include "remote/ui/connection_controller.h"
#include "remote/ui/remote_pane.h"
#include "transfers/ui/drag_gesture.h"
#include "transfers/ui/transfer_progress.h"
#include "transfers/ui/transfers.h"
#include "update_manager/ui/update_center_dialog.h"

#include <QApplication>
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
    resize(1180, 720);
    setMinimumSize(980, 600);
    if (!prompts) {
        own_prompts_ = std::make_unique<QtPrompts>();
        prompts = own_prompts_.get();
    }
    prompts_ = prompts;

    // The fields that workers share.
    ftp = remote::FtpSession::create();
    current_remote = std::make_shared<Guarded<std::string>>("/");
    remote_history = std::make_shared<Guarded<std::vector<std::string>>>();
    current_local = std::make_shared<Guarded<std::string>>(paths_.home.string());
    log_queue = std::make_shared<LogQueue>();

    // The settings, read before any widget exists.
    settings = _load_settings();
    accounts = AccountTable(settings_accounts(settings));

    transfer_state = std::make_shared<TransferState>();

    _init_branding();
    _build_icons();

    // The window's background and the colour table.
    setObjectName(QStringLiteral("KestrinMainWindow"));
    setAttribute(Qt::WA_StyledBackground);
    colors_ = default_colors();

    _configure_base_styles();
    _build_ui();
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
    _app_icon = icon;
    const QIcon window_icon(QPixmap::fromImage(_app_icon));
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
    header = new HeaderBar(paths_.LOGO_FILE, this);
    column->addWidget(header);
    QObject::connect(header->backup_center_button, &QPushButton::clicked, this,
                     [this] { open_backup_center(); });
    QObject::connect(header->check_updates_button, &QPushButton::clicked, this,
                     [this] { open_update_center(); });

    // The connection bar, then the remembered account, before the panes exist.
    column->addSpacing(8);
    connection_bar = new ConnectionBar({accounts, *prompts_, log_function(), [this] { _save_settings(); }},
                                       settings, this);
    column->addWidget(connection_bar);
    column->addSpacing(8);
    const std::string remembered = connection_bar->account_text();
    if (!remembered.empty() && accounts.contains(remembered))
        connection_bar->load_selected_account(AccountMessages::none);

    // The two panes: the local pane first, then the remote pane.
    column->addSpacing(5);
    auto *panes = new QSplitter(Qt::Horizontal, this);
    panes->setChildrenCollapsible(false);
    if (settings.contains("last_local_folder"))
        current_local->set(settings_text(settings, "last_local_folder", paths_.home.string()));
    local_pane = new LocalPane(
        {*prompts_, *file_icons_, log_function(), [this] { _save_settings(); }, current_local, paths_.home},
        panes);
    remote_pane = new RemotePane({*prompts_, *file_icons_, log_function(),
                                  [this](std::function<void()> fn) { run_thread(std::move(fn)); }, ftp,
                                  current_remote, remote_history},
                                 panes);
    drag_gesture = new DragGesture({local_pane->local_tree, remote_pane->remote_tree, *prompts_, this,
                                    [this] { upload_selected(); }, [this] { download_selected(); }},
                                   this);
    panes->addWidget(local_pane);
    panes->addWidget(remote_pane);
    panes->setStretchFactor(0, 1);
    panes->setStretchFactor(1, 1);
    column->addWidget(panes, 1);
    column->addSpacing(5);
    // Certificates the user trusts are kept beside the settings, in a file of their own.
    ftp_options.certificate_trust.store_file = paths_.CONFIG_DIR / remote::TRUSTED_CERTIFICATES_FILE;
    ftp_options.certificate_trust.prepare_folder = [paths = paths_] { make_config_dir(paths); };
    connection = std::make_unique<ConnectionController>(ConnectionController::Context{
        *connection_bar, *prompts_, this, log_function(),
        [this](std::function<void()> fn) { run_thread(std::move(fn)); }, [this] { _save_settings(); },
        [this](const std::string &folder) { remote_pane->set_path_text(folder); },
        [this] { remote_pane->refresh_remote_if_connected(); }, ftp, current_remote, remote_history,
        ftp_options});
    QObject::connect(connection_bar->connect_button, &QPushButton::clicked, this, [this] { connect(); });
    QObject::connect(connection_bar->disconnect_button, &QPushButton::clicked, this,
                     [this] { disconnect(); });

    // Transfer progress.
    column->addSpacing(5);
    transfer_progress = new TransferProgressFrame(this);
    column->addWidget(transfer_progress);
    transfers = new Transfers(
        {*prompts_, this, log_function(), [this](std::function<void()> fn) { run_thread(std::move(fn)); },
         ftp, current_remote, current_local, transfer_state, *local_pane, *remote_pane, *transfer_progress,
         [this] { refresh_local(); },
         // Quiet after a Disconnect that broke the transfer off.
         [this] { remote_pane->refresh_remote_if_connected(); }},
        this);
    QObject::connect(local_pane->upload_button, &QPushButton::clicked, this, [this] { upload_selected(); });
    QObject::connect(local_pane->sync_button, &QPushButton::clicked, this,
                     [this] { sync_local_to_remote(); });
    QObject::connect(remote_pane->download_button, &QPushButton::clicked, this,
                     [this] { download_selected(); });

    // The activity log.
    column->addSpacing(8);
    auto *log_frame = new QGroupBox(QStringLiteral("Activity Log"), this);
    auto *log_layout = new QVBoxLayout(log_frame);
    log_layout->setContentsMargins(6, 6, 6, 6);
    log_text = new ActivityLog(log_queue, log_frame);
    log_layout->addWidget(log_text);
    column->addWidget(log_frame);
    column->addSpacing(8);

    // With a large font the rows may need more than 980 pixels; never let
    // the window squeeze fields over each other.
    const QSize needed = column->minimumSize();
    setMinimumSize(std::max(980, needed.width()), std::max(600, needed.height()));
}

void FTPClientApp::_poll_log() {
    log_text->_poll_log();
}

void FTPClientApp::refresh_local() {
    local_pane->refresh_local();
}

void FTPClientApp::connect() {
    connection->connect();
}

void FTPClientApp::disconnect(DisconnectNotice notice) {
    connection->disconnect(notice);
}

bool FTPClientApp::_ensure_connected() {
    return ensure_connected(*ftp, *prompts_, this);
}

void FTPClientApp::refresh_remote() {
    remote_pane->refresh_remote();
}

void FTPClientApp::upload_selected() {
    transfers->upload_selected();
}

void FTPClientApp::sync_local_to_remote() {
    transfers->sync_local_to_remote();
}

void FTPClientApp::download_selected() {
    transfers->download_selected();
}

void FTPClientApp::pause_transfers() {
    transfers->pause_transfers();
}

void FTPClientApp::resume_transfers() {
    transfers->resume_transfers();
}

void FTPClientApp::cancel_transfers() {
    transfers->cancel_transfers();
}

void FTPClientApp::_save_settings() {
    SettingsSources fields;
    if (connection_bar) {
        fields.host = connection_bar->host_text();
        fields.port = connection_bar->port_text();
        fields.username = connection_bar->user_text();
        fields.use_ftps = connection_bar->use_ftps();
        fields.last_account = connection_bar->account_text();
    }
    if (local_pane)
        fields.last_local_folder = local_pane->path_text();
    try {
        write_settings_file(paths_, build_settings_record(fields, accounts.to_json(), settings, paths_.home));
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
    host.manifest_url = [this] { return settings_text(settings, "update_manifest_url"); };
    host.store_manifest_url_and_save = [this](const std::string &url) {
        settings["update_manifest_url"] = url;
        _save_settings();
    };
    host.close_main_window = [this] { close(); };
    show_update_center(this, *prompts_, std::move(host));
}

void FTPClientApp::log(const std::string &text) {
    log_queue->push(text);
}

std::function<void(const std::string &)> FTPClientApp::log_function() const {
    return [queue = log_queue](const std::string &text) { queue->push(text); };
}

void FTPClientApp::run_thread(std::function<void()> fn) {
    kestrin::run_thread(std::move(fn));
}

void FTPClientApp::post(std::function<void()> fn) {
    poster_->post(std::move(fn));
}

}  // namespace kestrin
