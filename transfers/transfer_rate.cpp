/*
 * Turns samples of a growing byte count into an average speed and a remaining time as text.
 * RateWindow takes the average from the two ends of its samples; the text functions keep no state,
 * so a caller must deal with an absent rate before calling rate_text.
 */
#include "transfers/transfer_rate.h"

#include "core/file_types.h"

#include <cmath>

namespace kestrin {

void RateWindow::add(Clock::time_point when, std::uint64_t done) {
    // A count that went down belongs to a new transfer.
    if (!samples_.empty() && done < samples_.back().done)
        samples_.clear();
    samples_.push_back({when, done});
    // The oldest sample goes only once the one after it is a full span old. With 5 s and samples
    // at 0, 3, 6 and 9 s, 0 goes and 3 stays.
    while (samples_.size() > 2 && when - samples_[1].when >= span_)
        samples_.pop_front();
}

std::optional<double> RateWindow::rate() const {
    if (samples_.size() < 2)
        return std::nullopt;
    const auto &first = samples_.front();
    const auto &last = samples_.back();
    const double seconds = std::chrono::duration<double>(last.when - first.when).count();
    if (seconds <= 0)
        return std::nullopt;
    // Cannot wrap below zero: add() clears the samples when the count falls.
    return static_cast<double>(last.done - first.done) / seconds;
}

std::string time_left_text(double seconds) {
    // Rounded before it is split, so 59.6 reads "1 min 0 s", not "60 s".
    const auto s = static_cast<std::uint64_t>(std::llround(seconds < 0 ? 0 : seconds));
    if (s < 60)
        return "about " + std::to_string(s) + " s";
    if (s < 3600)
        return "about " + std::to_string(s / 60) + " min " + std::to_string(s % 60) + " s";
    return "about " + std::to_string(s / 3600) + " h " + std::to_string(s % 3600 / 60) + " min";
}

std::string rate_text(double bytes_per_second, std::uint64_t done, std::uint64_t total) {
    const double rate = bytes_per_second < 0 ? 0 : bytes_per_second;
    std::string text = _fmt_size(static_cast<std::uint64_t>(rate)) + "/s";
    // Keeps the unsigned subtraction below from wrapping and the division from a zero rate.
    if (total == 0 || done >= total || rate < 1)
        return text;
    // Under a second says nothing worth reading; beyond 99 hours the rate
    // of the last few seconds predicts nothing.
    const double seconds_left = static_cast<double>(total - done) / rate;
    if (seconds_left >= 1 && seconds_left <= static_cast<double>(MAX_TIME_LEFT_SHOWN.count()))
        text += ", " + time_left_text(seconds_left) + " left";
    return text;
}

}  // namespace kestrin
