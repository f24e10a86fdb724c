#pragma once
// Comparing the local folders with the server's, started from the local
// pane's "Compare with Server…": the comparison runs on connections of its
// own beside the pane's (as the transfers' do) and opens its window.
#include "publish/compare_run.h"
#include "publish/publish_run.h"
#include "publish/ui/compare_window.h"
#include "remote/transfer_login.h"
#include "shared/ui/shared_state.h"

#include <QObject>
#include <QPointer>
#include <filesystem>
#include <functional>
#include <memory>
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

    // The window of the last comparison, while it is open.
    CompareWindow *compare_window() const { return window_; }

private:
    Context ctx_;
    std::shared_ptr<UiPoster> poster_;
    QPointer<CompareWindow> window_;
    bool comparing_ = false;
};

}  // namespace publish
}  // namespace kestrin
