#pragma once
// The rate line of the progress frame: bytes per second over the last few
// seconds of samples of the done count, and the time left at that rate.
#include <chrono>
#include <cstdint>
#include <deque>
#include <optional>
#include <string>

namespace kestrin {

class RateWindow {
public:
    using Clock = std::chrono::steady_clock;
    explicit RateWindow(std::chrono::milliseconds span = std::chrono::seconds(5)) : span_(span) {}

    // A sample of the done count; samples older than the span fall out.
    void add(Clock::time_point when, std::uint64_t done);
    // Forgets every sample (idle, paused, a new transfer).
    void reset() { samples_.clear(); }
    // Bytes per second between the oldest and newest sample; absent until
    // two samples lie apart.
    std::optional<double> rate() const;

private:
    struct Sample {
        Clock::time_point when;
        std::uint64_t done;
    };
    std::chrono::milliseconds span_;
    std::deque<Sample> samples_;
};

// The longest time left the rate line shows.
inline constexpr std::chrono::seconds MAX_TIME_LEFT_SHOWN = std::chrono::hours(99);

// "4.2 MB/s, about 1 min 20 s left"; the time left is left out while the
// total is 0 or reached, the rate is 0, or the time left is under a second
// or beyond MAX_TIME_LEFT_SHOWN.
std::string rate_text(double bytes_per_second, std::uint64_t done, std::uint64_t total);

// "about 1 min 20 s", "about 45 s", "about 2 h 5 min".
std::string time_left_text(double seconds);

}  // namespace kestrin
