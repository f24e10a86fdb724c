#pragma once
// Connect and Disconnect of the main window: the connection bar's values are
// checked on the UI thread, the connect runs on a worker, and Disconnect
// never waits for the server.
#include "remote/ftp_connection.h"
#include "remote/ftp_session.h"
#include "shared/ui/shared_state.h"

#include <functional>
#include <memory>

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
        SharedState shared;  // its `window` is the parent of the boxes; posted work runs on its thread
        const ConnectionBar &bar;
        RemotePane &remote_pane;              // shows the folder after a connect, and lists it
        std::function<void()> save_settings;  // `_save_settings`
        const remote::FtpOptions &options;    // time-out, trace and trusted certificates of new connections
    };
    explicit ConnectionController(Context context);
    ~ConnectionController();
    ConnectionController(const ConnectionController &) = delete;
    ConnectionController &operator=(const ConnectionController &) = delete;

    // Checks the fields (boxes titled "Kestrin"), then connects on a worker.
    void connect();
    // Ends the connection without waiting: a running operation (a connect
    // included, also one waiting for the certificate question) is broken
    // off, an idle connection is sent QUIT on a worker.
    // Logs "Disconnected." when there was a connection, unless silent.
    void disconnect(DisconnectNotice notice = DisconnectNotice::logged);

private:
    Context ctx_;
    std::shared_ptr<UiPoster> poster_;
    // The certificate question of the latest connect attempt.
    std::shared_ptr<CertificateQuestion> certificate_question_;
};

}  // namespace kestrin
