#pragma once
// Names made from the UTC clock and OpenSSL's random source: backup ids,
// safety folder names, restore temporary files, and the manifest's time.
#include <chrono>
#include <cstddef>
#include <string>
#include <string_view>

namespace kestrin::backup_center::detail {

using Clock = std::chrono::system_clock;

// The 32 lower-case hexadecimal digits of a fresh random version-4 UUID.
std::string uuid4_hex();

// The characters of random names: the lower-case letters, digits and "_".
inline constexpr std::string_view RANDOM_NAME_ALPHABET = "abcdefghijklmnopqrstuvwxyz0123456789_";

// `count` random characters of RANDOM_NAME_ALPHABET.
std::string random_name_characters(std::size_t count);

// "%Y%m%dT%H%M%SZ" in UTC, e.g. 20250314T091502Z.
std::string utc_stamp(Clock::time_point when);

// "YYYY-MM-DDTHH:MM:SS.ffffff+00:00", without the fraction when the
// microseconds are zero.
std::string iso_utc_text(Clock::time_point when);

// The stamp of `when`, "_" and the first 8 digits of a fresh UUID.
std::string backup_id_at(Clock::time_point when);

}  // namespace kestrin::backup_center::detail
