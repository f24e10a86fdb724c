#pragma once
// Connect and Disconnect of the main window: the connection bar's values are
// checked on the UI thread, the connect runs on a worker, and Disconnect
// never waits for the server.
#include "remote/ftp_connection.h"
#include "remote/ftp_session.h"
#include "shared/ui/shared_state.h"

#include <QString>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>

class QWidget;

namespace kestrin {

class CertificateQuestion;
class ConnectionBar;
class Prompts;
class RemotePane;
class UiPoster;

// `_ensure_connected`: true when connected; otherwise the warning
// "Connect to your host first." and false.
bool ensure_connected(const remote::FtpSession &ftp, Prompts &prompts, QWidget *parent);

// Whether Disconnect logs "Disconnected.": a new Connect ends the previous
// connection silently.
enum class DisconnectNotice { logged, silent };

// Not a QObject, so its connect() and disconnect() hide nothing of Qt's.
class ConnectionController final {
public:
    struct Context {
        SharedState shared;       // its `window` is the parent of the boxes; posted work runs on its thread
        ConnectionBar &bar;       // its fields, and the state line the controller keeps
        RemotePane &remote_pane;  // shows the folder after a connect, and lists it
        std::function<void()> save_settings;  // `_save_settings`
        const remote::FtpOptions &options;    // time-out, trace and trusted certificates of new connections
        // The remembered remote folders: the key of a connect's fields, the
        // folder kept for a key (empty when none), and the keeping of the
        // folder each listing shows. All on the UI thread.
        std::function<std::string(const remote::ConnectRequest &)> folder_key;
        std::function<std::string(const std::string &key)> remembered_folder;
        std::function<void(const std::string &key, const std::string &folder)> remember_folder;
    };
    explicit ConnectionController(Context context);
    ~ConnectionController();
    ConnectionController(const ConnectionController &) = delete;
    ConnectionController &operator=(const ConnectionController &) = delete;

    // Checks the fields (boxes titled "Kestrin"), then connects on a worker,
    // landing in the folder last open for these fields when it still exists.
    void connect();
    // Ends the connection without waiting: a running operation (a connect
    // included, also one waiting for the certificate question) is broken
    // off, an idle connection is sent QUIT on a worker.
    // Logs "Disconnected." when there was a connection, unless silent.
    void disconnect(DisconnectNotice notice = DisconnectNotice::logged);
    // A command found the connection lost: it is ended, the state line says
    // why and the remote pane offers Reconnect.
    void _connection_lost(const std::string &reason);

    // The state line's texts.
    static QString connecting_text(const remote::ConnectRequest &request);
    static QString connected_text(const remote::ConnectRequest &request, const std::string &tls_version);

private:
    void set_state(const QString &text);

    Context ctx_;
    std::shared_ptr<UiPoster> poster_;
    // The certificate question of the latest connect attempt.
    std::shared_ptr<CertificateQuestion> certificate_question_;
    // Counts connects, disconnects and losses: a worker's outcome that
    // arrives after a later one of them leaves the state line alone.
    std::uint64_t attempt_ = 0;
    // The remembered folder's key of the connection in use; empty when none.
    std::string connected_key_;
};

}  // namespace kestrin
