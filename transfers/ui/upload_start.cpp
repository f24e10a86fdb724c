// Upload and sync, started on the UI thread: the item list and the total
// are fixed at the press, then one worker holds the lease for the run.
#include "local/ui/local_pane.h"
#include "remote/ui/connection_controller.h"
#include "remote/ui/remote_pane.h"
#include "transfers/local_size.h"
#include "transfers/ui/transfers.h"

namespace fs = std::filesystem;

namespace kestrin {

std::vector<fs::path> Transfers::_selected_local_paths() const {
    std::vector<fs::path> paths;
    for (const LocalPane::Item &item : ctx_.local_pane.selected_items()) {
        std::error_code ec;
        if (fs::exists(item.path, ec))  // links followed: a broken link is dropped
            paths.push_back(item.path);
    }
    return paths;
}

std::uint64_t Transfers::_local_total_size(const fs::path &path) {
    return kestrin::_local_total_size(path);
}

void Transfers::upload_selected() {
    start_upload(UploadKind::upload);
}

void Transfers::sync_local_to_remote() {
    start_upload(UploadKind::sync);
}

void Transfers::start_upload(UploadKind kind) {
    if (!ensure_connected(*ctx_.shared.ftp, ctx_.shared.prompts, ctx_.shared.window))
        return;
    const std::vector<fs::path> items = _selected_local_paths();
    if (items.empty())
        return;
    std::uint64_t total = 0;
    for (const fs::path &item : items)
        total += _local_total_size(item);
    const std::shared_ptr<TransferControl> control = make_control();
    run_on_lease(
        // Quiet after a Disconnect that broke the transfer off.
        lease_worker([self = this] { self->ctx_.remote_pane.refresh_remote_if_connected(); }),
        [current_remote = ctx_.shared.current_remote, log = ctx_.shared.log, control, items, total,
         kind](remote::FtpConnection &ftp) {
            WalkContext walk{ftp, *control, log};
            run_upload(walk, items, total, kind, current_remote->get());
        },
        // The walk reports its own stop; this is a lease that could not be
        // had: disconnected or replaced meanwhile.
        FailureReport([log = ctx_.shared.log, control, kind](const std::exception &e) {
            const UploadTexts &texts = upload_texts(kind);
            log(texts.stop_line + e.what());
            control->finish(texts.stop_status, e.what(), std::nullopt);
        }),
        Refresh::always);
}

}  // namespace kestrin
