#pragma once
// The transfers of the main window: the Pause, Resume and Cancel buttons,
// the progress frame's texts, and the start of each upload, sync and
// download on the UI thread. Every press goes to the transfer queue, which
// runs it on the transfer connections (or, with one allowed, on the pane's
// connection as a walk of one connection); the queue's list is fed from it
// in batches. Disconnect or a new Connect breaks the queue off.
#include "remote/remote_listing.h"
#include "remote/transfer_login.h"
#include "shared/ui/lease_worker.h"
#include "shared/ui/shared_state.h"
#include "transfers/existing_files.h"
#include "transfers/local_files.h"
#include "transfers/transfer_control.h"
#include "transfers/transfer_queue.h"
#include "transfers/transfer_rate.h"
#include "transfers/upload_walk.h"

#include <QObject>
#include <filesystem>
#include <functional>
#include <memory>
#include <vector>

class QString;
class QTimer;

namespace kestrin {

class LocalPane;
class RemoteEdits;
class RemotePane;
class TransferProgressFrame;
class UiPoster;

class Transfers final : public QObject {
    Q_OBJECT
public:
    struct Context {
        SharedState shared;  // its `window` is the parent of the boxes
        std::shared_ptr<TransferState> state;
        LocalPane &local_pane;    // an upload's selection; listed again after a download
        RemotePane &remote_pane;  // a download's selection; listed again after an upload
        TransferProgressFrame &frame;
        // The pane connection's login, for the transfer connections.
        std::shared_ptr<remote::TransferLogins> transfer_logins;
        int transfer_connections = 4;              // "Transfer connections" at start
        WhenExists when_exists = WhenExists::ask;  // "When a file exists" at start
        TransferSettings transfer_settings = {};   // the on-or-off ones at start
        // Opens one transfer connection; open_interruptible_transfer_connection
        // unless a test puts its own.
        OpenTransferConnection open_connection = {};
    };
    explicit Transfers(Context context, QObject *parent = nullptr);
    ~Transfers() override;

    void pause_transfers();
    void resume_transfers();
    void cancel_transfers();
    // Any thread: posts one update of the frame to the UI thread.
    void _set_transfer_ui(TransferUiUpdate update);

    void upload_selected();
    void sync_local_to_remote();
    void download_selected();

    // "Transfer connections" changed in the Settings dialog.
    void set_transfer_connections(int count);
    // "When a file exists" changed in the Settings dialog.
    void set_when_exists(WhenExists policy);
    // "Upload to a temporary name, then rename" or "Keep modification times" changed.
    void set_transfer_settings(TransferSettings settings);
    // Disconnect, a new Connect: every transfer is broken off.
    void break_off();
    // Whether the queue holds rows not yet finished (the close question).
    bool unfinished() const;
    // Hands the rows that changed to the queue's list; the timer calls it
    // ten times a second, tests when they like.
    void feed_queue_list();
    TransferQueue &queue() { return *queue_; }
    // Open on remote files: their copies, the watch and the uploads back.
    RemoteEdits &edits() { return *edits_; }

    // The selected local rows' paths (".." left out), only those where
    // something exists now, links followed.
    std::vector<std::filesystem::path> _selected_local_paths() const;
    static std::uint64_t _local_total_size(const std::filesystem::path &path);

    // The frame's rate line, recomputed once a second; public for tests,
    // which call it with their own clock.
    void update_rate_line(RateWindow::Clock::time_point now);

private:
    void start_upload(UploadKind kind);
    void apply(const TransferUiUpdate &update);
    void post_update(TransferUiUpdate update);
    void show_rate(const QString &text);

    Context ctx_;
    std::shared_ptr<UiPoster> poster_;
    std::shared_ptr<PartialFiles> partial_files_;
    RateWindow rate_window_;
    QTimer *rate_timer_ = nullptr;
    QTimer *queue_timer_ = nullptr;
    std::unique_ptr<TransferQueue> queue_;
    RemoteEdits *edits_ = nullptr;
};

}  // namespace kestrin
