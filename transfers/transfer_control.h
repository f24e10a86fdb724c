#pragma once
// What a transfer walk calls to report and to honour Pause and Cancel: the
// transfer state plus a sink for the progress frame's texts. The walks know
// nothing of widgets; the main window's sink posts each update to the UI
// thread, a test's sink records them.
#include "transfers/transfer_state.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>

namespace kestrin {

// One change of the progress frame; an absent part leaves its line alone,
// an empty text empties it.
struct TransferUiUpdate {
    std::optional<std::string> status;
    std::optional<std::string> detail;
    std::optional<double> percent;  // held within 0 to 100 where it is shown
    bool operator==(const TransferUiUpdate &) const = default;
};
using TransferUiSink = std::function<void(TransferUiUpdate)>;

// The error of a cancelled transfer: "Transfer cancelled."
class TransferCancelled : public std::runtime_error {
public:
    TransferCancelled() : std::runtime_error("Transfer cancelled.") {}
};

// Whether the start of a transfer's progress clears a Cancel already pressed.
enum class EarlierCancel {
    cleared,  // pressed while no transfer ran, or before this one began
    kept,     // pressed while this transfer sized its selection: it stops
};

class TransferControl {
public:
    static constexpr std::chrono::milliseconds pause_step{150};

    // `pause_wait` runs once per test while paused (a sleep of 0.15 seconds
    // unless a test puts its own there).
    TransferControl(std::shared_ptr<TransferState> state, TransferUiSink sink,
                    std::function<void()> pause_wait = {});

    // Clears both flags (the cancel flag unless `cancel` keeps it), sets the
    // total (a negative one gives 0), zeroes the done count and shows
    // `status`, an empty detail and 0 percent.
    void _start_transfer_progress(std::int64_t total_bytes, const std::string &status,
                                  EarlierCancel cancel = EarlierCancel::cleared);
    // A transfer that sizes its selection before its progress starts (a
    // download): a Cancel pressed before it began is cleared here, one
    // pressed while it sizes stops it (_check_cancel, then the start with
    // EarlierCancel::kept). A Pause has no effect on the sizing.
    void _begin_sizing();
    // Throws TransferCancelled once Cancel was pressed; never holds for Pause.
    void _check_cancel() const;
    // Holds while paused (unless cancelled); throws TransferCancelled once
    // Cancel was pressed.
    void _check_transfer_controls();
    // Checks the controls, counts `count` bytes and posts "Transfer in
    // progress" with "{label} — {done} of {total}" and the percentage.
    void _add_progress_bytes(const std::string &label, std::uint64_t count);
    void _set_transfer_ui(TransferUiUpdate update);
    // The final texts of a transfer: completion or stop. Ends the running span.
    void finish(const std::string &status, const std::string &detail, std::optional<double> percent);

    TransferState &state() { return *state_; }

private:
    std::shared_ptr<TransferState> state_;
    TransferUiSink sink_;
    std::function<void()> pause_wait_;
};

// The three buttons, on the UI thread: they set the flags and give the
// status each shows. Cancel sets the cancel flag before it lifts the pause,
// so a held worker never sees the pause lifted without the cancel.
std::string request_pause(TransferState &state);
std::string request_resume(TransferState &state);
std::string request_cancel(TransferState &state);

// "{label} — {done} of {total}", the detail of a transfer under way.
std::string progress_detail(const std::string &label, std::uint64_t done, std::uint64_t total);

}  // namespace kestrin
