/*
 * Steers one transfer through flags and byte counters in a shared TransferState. The request
 * functions only set flags; the transfer acts on them when it next calls a check, and a cancel
 * surfaces there as TransferCancelled. Starting resets the counters, so it has to come before the
 * first bytes are added.
 */
#include "transfers/transfer_control.h"

#include "core/file_types.h"

#include <thread>

namespace kestrin {

TransferControl::TransferControl(std::shared_ptr<TransferState> state, TransferUiSink sink,
                                 std::function<void()> pause_wait)
    : state_(std::move(state)), sink_(std::move(sink)), pause_wait_(std::move(pause_wait)) {
    // Calling an empty std::function throws, so a default wait is put in; a resume or cancel is
    // then noticed after about one pause_step.
    if (!pause_wait_)
        pause_wait_ = [] { std::this_thread::sleep_for(pause_step); };
}

void TransferControl::_set_transfer_ui(TransferUiUpdate update) {
    if (sink_)
        sink_(std::move(update));
}

void TransferControl::_start_transfer_progress(std::int64_t total_bytes, const std::string &status,
                                               EarlierCancel cancel) {
    // A press made while no transfer ran, or a Pause while this one was
    // sizing, must not reach into it.
    if (cancel == EarlierCancel::cleared)
        state_->transfer_cancel_requested = false;
    state_->transfer_paused = false;
    // A negative total becomes 0, as the cast would wrap it to a huge number; with 0 the
    // percentage stays at 0.0.
    state_->transfer_total_bytes = total_bytes < 0 ? 0 : static_cast<std::uint64_t>(total_bytes);
    state_->transfer_done_bytes = 0;
    state_->transfer_running = true;
    _set_transfer_ui({status, std::string(), 0.0});
}

void TransferControl::_begin_sizing() {
    state_->transfer_cancel_requested = false;
}

// Ignores a pause, so the caller is never held here.
void TransferControl::_check_cancel() const {
    if (state_->transfer_cancel_requested)
        throw TransferCancelled();
}

void TransferControl::_check_transfer_controls() {
    // Cancel is tested on every turn too, so a paused transfer can still be stopped.
    while (state_->transfer_paused && !state_->transfer_cancel_requested)
        pause_wait_();
    if (state_->transfer_cancel_requested)
        throw TransferCancelled();
}

void TransferControl::_add_progress_bytes(const std::string &label, std::uint64_t count) {
    // Comes first so that a cancelled block throws before it is counted.
    _check_transfer_controls();
    // fetch_add returns the old value, hence the second addition: 1000 held and 500 added give
    // 1500, which is 25.0 percent of 6000.
    const std::uint64_t done = state_->transfer_done_bytes.fetch_add(count) + count;
    const std::uint64_t total = state_->transfer_total_bytes;
    // Not held to 100 here: more bytes than expected give more than 100,
    // which the bar shows as full.
    const double percent = total > 0 ? static_cast<double>(done) / static_cast<double>(total) * 100.0 : 0.0;
    _set_transfer_ui({std::string("Transfer in progress"), progress_detail(label, done, total), percent});
}

void TransferControl::finish(const std::string &status, const std::string &detail,
                             std::optional<double> percent) {
    // The counters and the other flags keep their values until the next start.
    state_->transfer_running = false;
    _set_transfer_ui({status, detail, percent});
}

std::string progress_detail(const std::string &label, std::uint64_t done, std::uint64_t total) {
    return label + " \u2014 " + _fmt_size(done) + " of " + _fmt_size(total);
}

std::string request_pause(TransferState &state) {
    state.transfer_paused = true;
    return "Transfer paused";
}

std::string request_resume(TransferState &state) {
    state.transfer_paused = false;
    return "Transfer resumed";
}

// The request stays set until _begin_sizing, or a start with EarlierCancel::cleared, resets it.
std::string request_cancel(TransferState &state) {
    state.transfer_cancel_requested = true;
    state.transfer_paused = false;
    return "Cancelling transfer...";
}

}  // namespace kestrin
