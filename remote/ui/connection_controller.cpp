#include "remote/ui/connection_controller.h"

#include "core/run_thread.h"
#include "core/ui/prompts.h"
#include "core/ui/ui_poster.h"
#include "remote/ftp_connect.h"
#include "remote/ftp_error.h"
#include "remote/ui/certificate_question.h"
#include "remote/ui/connection_bar.h"
#include "remote/ui/remote_pane.h"

#include <QPushButton>

namespace kestrin {

bool ensure_connected(const remote::FtpSession &ftp, Prompts &prompts, QWidget *parent) {
    if (ftp.connected())
        return true;
    prompts.show_warning(parent, APP_TITLE, QStringLiteral("Connect to your host first."));
    return false;
}

ConnectionController::ConnectionController(Context context)
    : ctx_(std::move(context)), poster_(std::make_shared<UiPoster>(ctx_.shared.window)) {
    ctx_.remote_pane.set_connection_lost_handler(
        [this](const std::string &reason) { _connection_lost(reason); });
    ctx_.remote_pane.set_folder_shown_handler([this](const std::string &folder) {
        if (!connected_key_.empty() && ctx_.remember_folder)
            ctx_.remember_folder(connected_key_, folder);
    });
}

QString ConnectionController::connecting_text(const remote::ConnectRequest &request) {
    return QString::fromStdString("Connecting to " + request.host + ":" + std::to_string(request.port) +
                                  "...");
}

QString ConnectionController::connected_text(const remote::ConnectRequest &request,
                                             const std::string &tls_version) {
    const std::string how = request.use_ftps ? "(FTPS, " + tls_version + ")" : "(plain FTP)";
    return QString::fromStdString("Connected to " + request.host + " as " + request.username + " " + how);
}

void ConnectionController::set_state(const QString &text) {
    ctx_.bar.set_state_text(text);
}

ConnectionController::~ConnectionController() {
    poster_->detach();
    if (certificate_question_)
        certificate_question_->break_off();
}

void ConnectionController::connect() {
    remote::ConnectRequest request;
    try {
        request =
            remote::parse_connect_fields(ctx_.bar.host_text(), ctx_.bar.port_text(), ctx_.bar.user_text(),
                                         ctx_.bar.password_text(), ctx_.bar.use_ftps());
    } catch (const remote::ConnectFieldError &e) {
        ctx_.shared.prompts.show_error(ctx_.shared.window, APP_TITLE, QString::fromStdString(e.what()));
        return;
    }
    // The transfers stop using the old login at once: nothing queued for the
    // connection that ends here goes to the server connected next.
    ctx_.shared.transfer_logins->clear();
    const std::uint64_t generation = ctx_.shared.transfer_logins->generation();
    // An earlier attempt still waiting for its question ends with this one.
    if (certificate_question_)
        certificate_question_->break_off();
    certificate_question_ =
        std::make_shared<CertificateQuestion>(ctx_.shared.prompts, ctx_.shared.window, poster_);
    const std::string key = ctx_.folder_key ? ctx_.folder_key(request) : std::string();
    const std::string remembered = ctx_.remembered_folder ? ctx_.remembered_folder(key) : std::string();
    const std::uint64_t attempt = ++attempt_;
    connected_key_.clear();
    set_state(connecting_text(request));
    ctx_.remote_pane.reconnect_button->hide();
    remote::FtpOptions options = ctx_.options;
    // The transfers' connections take the decision this connect makes, not
    // the question or the store.
    remote::TransferLogin transfer_login{.request = request, .trusted_fingerprint = {}, .options = options};
    transfer_login.options.certificate_trust = {};
    options.certificate_trust.decide =
        [question = certificate_question_](const remote::CertificateProblem &p) { return question->ask(p); };
    options.certificate_trust.log = ctx_.shared.log;
    // The worker reads no widget: it is handed the values, and it reaches
    // the window only through the log and posted work.
    run_thread([request = std::move(request), options = std::move(options), ftp = ctx_.shared.ftp,
                transfer_login = std::move(transfer_login), logins = ctx_.shared.transfer_logins, generation,
                current_remote = ctx_.shared.current_remote, history = ctx_.shared.remote_history,
                log = ctx_.shared.log, poster = poster_, question = certificate_question_, key, remembered,
                attempt, self = this]() mutable {
        // The silent disconnect: QUIT to an idle connection, no log line.
        remote::disconnect(*ftp);
        log("Connecting to " + request.host + ":" + std::to_string(request.port) + "...");
        // The history belongs to the connection just ended.
        history->set({});
        try {
            remote::ConnectResult result = remote::connect(*ftp, request, options);
            // Empty when the system verified the certificate (or for plain FTP).
            transfer_login.trusted_fingerprint = result.connection->accepted_fingerprint();
            logins->set_for(generation, std::move(transfer_login));
            history->set({});
            // The folder the user last worked in for these fields, when it
            // is still there; else the login folder.
            std::string folder = result.remote_folder;
            bool vanished = false;
            if (!remembered.empty() && remembered != folder) {
                try {
                    remote::FtpSession::Lease lease = ftp->lease();
                    lease->cwd(remembered);
                    folder = lease->pwd();
                } catch (const remote::FtpError &e) {
                    if (e.kind() != remote::FtpErrorKind::permanent_reply &&
                        e.kind() != remote::FtpErrorKind::temporary_reply)
                        throw;
                    vanished = true;
                }
            }
            current_remote->set(folder);
            poster->post([self, folder] { self->ctx_.remote_pane.set_path_text(folder); });
            poster->post(
                [self, attempt, key, text = connected_text(request, result.connection->tls_version())] {
                    if (self->attempt_ != attempt)
                        return;
                    self->connected_key_ = key;
                    self->set_state(text);
                });
            poster->post([self] { self->ctx_.save_settings(); });
            log("Connected.");
            if (vanished)
                log("The folder " + remembered + " no longer exists; showing the login folder.");
            poster->post([self] { self->ctx_.remote_pane.refresh_remote_if_connected(); });
        } catch (const std::exception &e) {
            const std::string what = e.what();
            const bool cancelled = question->declined();
            poster->post([self, attempt] {
                if (self->attempt_ == attempt)
                    self->set_state(QStringLiteral("Not connected"));
            });
            // Cancel on the certificate question is the user's own answer:
            // a line, and no box to tell it back.
            if (cancelled) {
                log("Connection cancelled: the certificate was not trusted.");
                return;
            }
            log("Connection failed: " + what);
            poster->post([self, what] {
                self->ctx_.shared.prompts.show_error(self->ctx_.shared.window, APP_TITLE,
                                                     QString::fromStdString("Connection failed:\n" + what));
            });
        }
    });
}

void ConnectionController::disconnect(DisconnectNotice notice) {
    ctx_.shared.transfer_logins->clear();
    if (certificate_question_)
        certificate_question_->break_off();
    const bool had_connection = ctx_.shared.ftp->connected();
    // shutdown() never waits: it breaks a running operation (or a connect in
    // progress) off, and hands back an idle connection to be sent QUIT.
    std::shared_ptr<remote::FtpConnection> idle = ctx_.shared.ftp->shutdown();
    if (idle)
        run_thread([idle] { remote::quit_quietly(idle); });
    if (had_connection && notice == DisconnectNotice::logged)
        ctx_.shared.log("Disconnected.");
    ++attempt_;
    connected_key_.clear();
    set_state(QStringLiteral("Not connected"));
    ctx_.remote_pane.reconnect_button->hide();
}

void ConnectionController::_connection_lost(const std::string &reason) {
    if (!ctx_.shared.ftp->connected())
        return;  // ended already: by Disconnect, or by an earlier report of the same loss
    ++attempt_;
    connected_key_.clear();
    // The connection can take no command any more: later commands say to
    // connect, and Reconnect does so with the fields as they are.
    std::shared_ptr<remote::FtpConnection> idle = ctx_.shared.ftp->shutdown();
    if (idle)
        run_thread([idle] { idle->close(); });
    set_state(QString::fromStdString("Connection lost: " + reason));
    ctx_.remote_pane.reconnect_button->show();
}

}  // namespace kestrin
