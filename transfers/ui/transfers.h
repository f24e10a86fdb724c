#pragma once
// The transfers of the main window: the Pause, Resume and Cancel buttons,
// the progress frame's texts, and the start of each upload, sync and
// download on the UI thread. Each transfer runs on its own worker that holds
// the connection lease for its whole run; Disconnect or a new Connect
// breaks it off, and it stops like any other failure.
#include "remote/remote_listing.h"
#include "shared/ui/lease_worker.h"
#include "shared/ui/shared_state.h"
#include "transfers/local_files.h"
#include "transfers/transfer_control.h"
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
    void show_rate(const QString &text);
    // A control for a worker: its updates are posted to this object.
    std::shared_ptr<TransferControl> make_control();
    // A transfer's worker on the connection lease; `refresh` is posted at its end.
    LeaseWorker lease_worker(std::function<void()> refresh) const;

    Context ctx_;
    std::shared_ptr<UiPoster> poster_;
    std::shared_ptr<PartialFiles> partial_files_;
    RateWindow rate_window_;
    QTimer *rate_timer_ = nullptr;
};

}  // namespace kestrin
