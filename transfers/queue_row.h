#pragma once
// One file of the transfer queue, as data: where it comes from and goes to,
// its size and its state. The queue's engine owns the rows; the widgets get
// copies of the rows that changed.
#include <cstdint>
#include <memory>
#include <string>

namespace kestrin {

enum class TransferDirection { upload, download };

enum class RowState { queued, transferring, done, failed, skipped, cancelled };

// A folder's path shared by the rows of the files in it, so that a queue of
// many files holds each folder once.
using SharedPath = std::shared_ptr<const std::string>;

struct QueueRow {
    std::uint64_t id = 0;     // unique in the queue, in the order rows were added
    std::uint64_t press = 0;  // the press of a button (or a drop) that queued it
    TransferDirection direction = TransferDirection::upload;
    std::string name;          // the file's name, the same in both folders
    SharedPath local_folder;   // absolute
    SharedPath remote_folder;  // absolute, built from the names walked
    std::uint64_t size = 0;    // as listed when the row was made
    std::uint64_t done = 0;    // bytes moved of this file
    RowState state = RowState::queued;
    std::string reason;  // why it failed or was skipped

    bool finished() const {
        return state == RowState::done || state == RowState::failed || state == RowState::skipped ||
               state == RowState::cancelled;
    }
};

// The row's state as the queue's list shows it: "Queued", "Transferring
// 42%", "Done", "Failed: {reason}", "Skipped: {reason}", "Cancelled".
std::string row_state_text(const QueueRow &row);

// "Upload" or "Download", the list's direction column.
std::string direction_text(TransferDirection direction);

}  // namespace kestrin
