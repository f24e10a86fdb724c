// Download, started on the UI thread: the entry list and the local folder
// are fixed at the press, and the press goes to the queue.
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
    // The destination is fixed now: the local folder the pane shows.
    queue_->add_download(entries, ctx_.shared.current_remote->get(), ctx_.shared.current_local->get());
}

}  // namespace kestrin
