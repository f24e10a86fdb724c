// Download, started on the UI thread: the entry list is fixed at the press;
// the worker sizes, then fetches, holding the lease throughout.
#include "local/ui/local_pane.h"
#include "remote/ui/connection_controller.h"
#include "remote/ui/remote_pane.h"
#include "transfers/download_walk.h"
#include "transfers/ui/transfers.h"

namespace kestrin {

void Transfers::download_selected() {
    if (!ensure_connected(*ctx_.shared.ftp, ctx_.shared.prompts, ctx_.shared.window))
        return;
    if (!ctx_.remote_pane.has_selection())
        return;
    const std::vector<remote::RemoteItem> entries = downloadable(ctx_.remote_pane.selected_items());
    if (entries.empty())
        return;
    const std::shared_ptr<TransferControl> control = make_control();
    run_on_lease(
        lease_worker([self = this] { self->ctx_.local_pane.refresh_local(); }),
        [current_remote = ctx_.shared.current_remote, current_local = ctx_.shared.current_local,
         log = ctx_.shared.log, control, partial_files = partial_files_,
         entries](remote::FtpConnection &ftp) {
            DownloadContext walk{{ftp, *control, log}, partial_files};
            run_download(
                walk, entries, [current_local] { return current_local->get(); }, current_remote->get());
        },
        FailureReport([log = ctx_.shared.log, control](const std::exception &e) {
            log(std::string("Download stopped: ") + e.what());
            control->finish("Download stopped", e.what(), std::nullopt);
        }),
        Refresh::always);
}

}  // namespace kestrin
