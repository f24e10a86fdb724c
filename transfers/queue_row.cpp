/*
 * Turns a queue row's state and direction into the text shown for them.
 */
#include "transfers/queue_row.h"

#include <algorithm>

namespace kestrin {

std::string row_state_text(const QueueRow &row) {
    switch (row.state) {
        case RowState::queued:
            return "Queued";
        // Whole-number division rounds down: 425 of 1000 bytes shows 42%. Size 0 is tested first
        // to avoid dividing by it, and the cap holds at 100 when more bytes move than were listed.
        case RowState::transferring: {
            // A file of unknown size shows 0 until it is done.
            const std::uint64_t percent =
                row.size == 0 ? 0 : std::min<std::uint64_t>(row.done * 100 / row.size, 100);
            return "Transferring " + std::to_string(percent) + "%";
        }
        case RowState::done:
            return "Done";
        case RowState::failed:
            return "Failed: " + row.reason;
        case RowState::skipped:
            return "Skipped: " + row.reason;
        case RowState::cancelled:
            return "Cancelled";
    }
    return {};
}

std::string direction_text(TransferDirection direction) {
    return direction == TransferDirection::upload ? "Upload" : "Download";
}

}  // namespace kestrin
