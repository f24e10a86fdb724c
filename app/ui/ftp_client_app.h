#pragma once
// The main window: a composition of the header, the connection bar, the two
// panes, the transfer progress frame and the activity log. It owns the state
// of the run and hands each part the same SharedState, with the rest of what
// the part needs (settings included) in that part's own context.
#include "app/app_paths.h"
#include "app/preferences.h"
#include "app/settings.h"
#include "core/guarded.h"
#include "core/log_queue.h"
#include "remote/account_profiles.h"
#include "remote/ftp_session.h"
#include "remote/ui/connection_controller.h"
#include "shared/ui/shared_state.h"
#include "remote/transfer_login.h"
#include "transfers/transfer_state.h"
#include "transfers/upload_target.h"
#include "update_manager/update_manager.h"

#include <QImage>
#include <QWidget>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QMenuBar;
class QSplitter;
class QVBoxLayout;

namespace kestrin {

class ActivityLog;
class ConnectionBar;
class DragGesture;
class FileIcons;
class HeaderBar;
class LocalPane;
class Prompts;
class RemotePane;
class TransferProgressFrame;
class Transfers;
namespace publish {
class Publishing;
}
class UiPoster;
class UrlOpener;

class FTPClientApp final : public QWidget {
    Q_OBJECT
public:
    // Without arguments: the real boxes, the running program's folders and
    // the user's home. Tests give scripted prompts and temporary folders,
    // and a stand-in for the desktop's opening of files.
    explicit FTPClientApp(Prompts *prompts = nullptr, const AppPaths &paths = AppPaths::for_this_program(),
                          QWidget *parent = nullptr, UrlOpener *opener = nullptr);
    ~FTPClientApp() override;

    // Any thread: one line at the end of the activity log, in call order.
    void log(const std::string &text);
    // A logger that stays safe to call after the window is gone (for the
    // Backup Center and for workers).
    std::function<void(const std::string &)> log_function() const;
    // Starts one detached background worker (kestrin::run_thread); a failure
    // escaping `fn` ends that worker alone and goes to standard error.
    void run_thread(std::function<void()> fn);
    // Any thread: runs `fn` on the UI thread after the events already
    // waiting; dropped when the window is gone.
    void post(std::function<void()> fn);
    // The same for workers, which hold it by shared_ptr: it stays safe to
    // call after the window is gone.
    const std::shared_ptr<UiPoster> &poster() const { return poster_; }

    void _save_settings();
    void refresh_local();
    // The remote side (remote/): Connect, Disconnect, the guard of every
    // remote command, and the remote pane's refresh. Qt's connect and
    // disconnect stay visible beside these: called with arguments they are
    // Qt's; connect() and disconnect() without arguments are Kestrin's.
    void connect();
    void disconnect(DisconnectNotice notice = DisconnectNotice::logged);
    using QObject::connect;
    using QObject::disconnect;
    bool _ensure_connected();
    void refresh_remote();
    // The transfers (transfers/): the buttons of the progress frame, and
    // the starts of upload, sync and download (also for drag and drop).
    void upload_selected();
    void sync_local_to_remote();
    void download_selected();
    void pause_transfers();
    void resume_transfers();
    void cancel_transfers();
    // Opens one more Backup Center window, with the activity log as its logger.
    void open_backup_center();
    // Opens one more update center beside the window.
    void open_update_center();
    // Opens the Settings dialog over the window; its OK applies and saves.
    void open_settings();
    // Help > About: the version and the licences of the libraries shipped.
    void show_about();
    void _poll_log();

    // The preferences of the Settings dialog, read at start-up. UI thread.
    const Preferences &preferences() const { return preferences_; }
    int transfer_connections() const { return preferences_.transfer_connections; }
    TransferSettings transfer_settings() const {
        return {.temporary_names = preferences_.upload_to_temporary_name,
                .keep_times = preferences_.keep_modification_times};
    }
    // Takes `preferences` for the rest of the run and writes the preferences
    // file; a failed write is logged. Tells the parts what changed.
    void set_preferences(const Preferences &preferences);

    // Whether the transfer queue holds rows not yet finished; asked when the
    // window is to close. None until the queue's wiring says otherwise.
    void set_unfinished_transfers(std::function<bool()> test);
    // The copies opened from the server and changed but not uploaded
    // ("index.php in /site"), named in the same question.
    void set_edits_not_uploaded(std::function<std::vector<std::string>()> names);
    // Closes the window without the question about unfinished transfers:
    // the update center's hand-over to an installer.
    void close_without_question();

    const AppPaths &paths() const { return paths_; }
    Prompts &prompts() { return *prompts_; }
    const FileIcons &file_icons() const { return *file_icons_; }
    const std::map<std::string, std::string> &colors() const { return colors_; }

    // The state that workers share, as the parts hold it.
    const std::shared_ptr<remote::FtpSession> &ftp() const { return shared().ftp; }
    // The pane connection's login, which the transfer queue's connections use.
    const std::shared_ptr<remote::TransferLogins> &transfer_logins() const {
        return shared().transfer_logins;
    }
    const std::shared_ptr<Guarded<std::string>> &current_remote() const { return shared().current_remote; }
    const std::shared_ptr<Guarded<std::vector<std::string>>> &remote_history() const {
        return shared().remote_history;
    }
    const std::shared_ptr<TransferState> &transfer_state() const { return transfer_state_; }
    // Time-out and trace of the connections made from now on; tests shorten it.
    remote::FtpOptions &ftp_options() { return ftp_options_; }
    // Trusted authorities and time-outs of the update centers opened from
    // now on; tests trust their own server.
    update_manager::Options &update_options() { return update_options_; }

    // The record read at start-up; only `update_manifest_url` is read later
    // (and written by the update center).
    SettingsRecord &settings() { return settings_; }
    const AccountTable &accounts() const { return accounts_; }

    // The parts, built in this order.
    HeaderBar *header() const { return header_; }
    ConnectionBar *connection_bar() const { return connection_bar_; }
    LocalPane *local_pane() const { return local_pane_; }
    RemotePane *remote_pane() const { return remote_pane_; }
    // Puts `gesture`, made with this window as its parent, in the place of
    // the drag gesture (tests count the transfers a drop starts).
    void replace_drag_gesture(DragGesture *gesture);
    TransferProgressFrame *transfer_progress() const { return transfer_progress_; }
    Transfers *transfers() const { return transfers_; }
    publish::Publishing *publishing() const { return publishing_; }
    ActivityLog *log_text() const { return log_text_; }
    // Between the panes above and the transfer progress frame and the log below.
    QSplitter *body_splitter() const { return body_splitter_; }
    // File, Transfer, View, Tools and Help.
    QMenuBar *menu_bar() const { return menu_bar_; }

    const QImage &_app_icon() const { return app_icon_; }  // null without a logo file

Q_SIGNALS:
    // After "Transfer connections" has been changed in the Settings dialog.
    void transfer_connections_changed(int count);
    // After an on-or-off transfer setting has been changed there.
    void transfer_settings_changed(kestrin::TransferSettings settings);

protected:
    // Asks before a close leaves unfinished transfers behind; a close that
    // the update center or a termination signal makes never asks. A close
    // that goes ahead keeps the window's state in the preferences file.
    void closeEvent(QCloseEvent *event) override;

private:
    SettingsRecord _load_settings();
    void _init_branding();
    void _build_icons();
    void _configure_base_styles();
    void _configure_button_styles();
    void _build_ui();
    // The size and place, the splitter and the column widths of the last
    // run, read with the preferences; and their keeping at the close.
    void _build_menu_bar(QVBoxLayout *column);
    void _restore_window_state();
    void _keep_window_state();

    const SharedState &shared() const { return *shared_; }

    AppPaths paths_;
    std::shared_ptr<UiPoster> poster_;
    std::unique_ptr<Prompts> own_prompts_;
    Prompts *prompts_ = nullptr;
    std::unique_ptr<UrlOpener> own_opener_;
    std::unique_ptr<FileIcons> file_icons_;
    std::map<std::string, std::string> colors_;
    QString style_sheet_;
    QImage app_icon_;

    std::shared_ptr<LogQueue> log_queue_;
    // Handed to each part; made once the prompts and the icons exist.
    std::optional<SharedState> shared_;
    // The transfers' alone: the panes have no part in it.
    std::shared_ptr<TransferState> transfer_state_ = std::make_shared<TransferState>();
    remote::FtpOptions ftp_options_;
    update_manager::Options update_options_;
    SettingsRecord settings_;
    AccountTable accounts_;
    Preferences preferences_;
    WindowState window_state_;                        // read with the preferences, kept at the close
    std::optional<std::string> preferences_problem_;  // logged once the window is built
    std::function<bool()> unfinished_transfers_ = [] { return false; };
    std::function<std::vector<std::string>()> edits_not_uploaded_ = [] { return std::vector<std::string>(); };
    bool close_without_question_ = false;

    HeaderBar *header_ = nullptr;
    ConnectionBar *connection_bar_ = nullptr;
    std::unique_ptr<ConnectionController> connection_;
    LocalPane *local_pane_ = nullptr;
    RemotePane *remote_pane_ = nullptr;
    DragGesture *drag_gesture_ = nullptr;
    TransferProgressFrame *transfer_progress_ = nullptr;
    Transfers *transfers_ = nullptr;
    publish::Publishing *publishing_ = nullptr;
    ActivityLog *log_text_ = nullptr;
    QSplitter *body_splitter_ = nullptr;
    QMenuBar *menu_bar_ = nullptr;
};

}  // namespace kestrin
