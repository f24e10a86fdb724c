// Upload and sync, started on the UI thread: the item list and the remote
// folder are fixed at the press, and the press goes to the queue.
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
    // The destination is fixed now: the remote folder the pane shows.
    queue_->add_upload(items, kind, ctx_.shared.current_remote->get());
}

}  // namespace kestrin
