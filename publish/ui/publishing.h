#pragma once
// Comparing the local folders with the server's, started from the local
// pane's "Compare with Server…": the comparison runs on connections of its
// own beside the pane's (as the transfers' do) and opens its window.
#include "publish/compare_run.h"
#include "publish/publish_run.h"
#include "publish/ui/compare_window.h"
#include "remote/transfer_login.h"
#include "transfers/transfer_queue.h"
#include "shared/ui/shared_state.h"

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

class LocalPane;
class UiPoster;

namespace publish {

class Publishing final : public QObject {
    Q_OBJECT
public:
    struct Context {
        SharedState shared;
        LocalPane &local_pane;
        // "Transfer connections" as it stands: how many connections the comparison opens.
        std::function<int()> transfer_connections;
        std::filesystem::path publish_index_file;
        // The settings folder, which holds the undos (publish-undo/).
        std::filesystem::path config_dir = {};
        // The queue a publish sends its files through.
        std::function<TransferQueue *()> queue = {};
        // Opens one connection; remote::open_transfer_connection unless a test puts its own.
        std::function<std::shared_ptr<remote::FtpConnection>(const remote::TransferLogin &)> open_connection =
            {};
    };
    Publishing(Context context, QObject *parent = nullptr);
    ~Publishing() override;

    // The local pane's "Compare with Server…".
    void compare_with_server();
    // The selected local folders with the folders of their names in the
    // current remote folder, or the two current folders.
    std::vector<ComparedFolders> folders_to_compare() const;
    // The window's "Publish Selected": its checked rows to the server.
    void publish_selected();
    // The window's "Undo Last Publish".
    void undo_last_publish();

    // The window of the last comparison, while it is open.
    CompareWindow *compare_window() const { return window_; }
    // Whether a comparison, publish or undo is under way.
    bool busy() const { return busy_; }

private:
    // What the open window compared, for its publish.
    struct Compared {
        std::vector<ComparedFolders> folders;
        std::string base;
        std::string host;
        std::uint16_t port = 21;
        std::uint64_t generation = 0;
    };

    void compare(std::vector<ComparedFolders> folders, std::string base, std::string after = {});
    void set_busy(bool on, const std::string &status = {});
    void published(const std::shared_ptr<PublishLedger> &ledger, const PressEnd &end);
    void run_undo_of(std::shared_ptr<LastUndo> last);
    std::shared_ptr<remote::FtpConnection> open_one(const remote::TransferLogin &login) const;
    // The window over which a box opens: the comparison's, else the main one.
    QWidget *box_parent() const;
    // "{Compare|Publish|Undo} failed: {why}" in the log, the status line and a box.
    void failed(const char *what_failed, const std::optional<QString> &why);
    // The pane's login when it is still the one the window compared with.
    std::optional<remote::TransferLogins::Current> login_of_comparison();

    Context ctx_;
    std::shared_ptr<UiPoster> poster_;
    QPointer<CompareWindow> window_;
    std::optional<Compared> compared_;
    bool busy_ = false;
};

}  // namespace publish
}  // namespace kestrin
