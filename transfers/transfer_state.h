#pragma once
// The one transfer state of the main window: flags written by the UI thread,
// counters by the running transfer; every member is a single atomic value.
#include <atomic>
#include <cstdint>

namespace kestrin {

struct TransferState {
    std::atomic<bool> transfer_cancel_requested{false};
    std::atomic<bool> transfer_paused{false};
    std::atomic<std::uint64_t> transfer_total_bytes{0};
    std::atomic<std::uint64_t> transfer_done_bytes{0};
    // From a worker's start of the progress to its final texts; the rate
    // line shows nothing outside that span.
    std::atomic<bool> transfer_running{false};
};

}  // namespace kestrin
