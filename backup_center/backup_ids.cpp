/*
 * Turns clock readings and random bytes into text for names and times. Both time formats go
 * through utc_fields, and both random generators draw through random_bytes, which throws rather
 * than hand back unfilled bytes. backup_id_at joins the two sides. No state is kept between calls.
 */
#include "backup_center/backup_ids.h"

#include <openssl/rand.h>

#include <array>
#include <cstdio>
#include <ctime>
#include <stdexcept>

namespace kestrin::backup_center::detail {

namespace {

// RAND_bytes reports success with 1 only. The count is narrowed to int, so it must fit one; the
// callers here pass 16 and 32.
void random_bytes(unsigned char *out, std::size_t count) {
    if (RAND_bytes(out, static_cast<int>(count)) != 1)
        throw std::runtime_error("The system's random source is not available");
}

// floor rounds towards the past even before 1970, where a plain cast would round towards zero.
// gmtime_r fills the caller's own struct, so threads share no buffer.
std::tm utc_fields(Clock::time_point when) {
    std::time_t seconds = Clock::to_time_t(std::chrono::floor<std::chrono::seconds>(when));
    std::tm fields{};
    gmtime_r(&seconds, &fields);
    return fields;
}

}  // namespace

std::string uuid4_hex() {
    std::array<unsigned char, 16> bytes{};
    random_bytes(bytes.data(), bytes.size());
    // The mask keeps the low four bits: 0xAB becomes 0x4B, which makes the 13th digit a 4.
    bytes[6] = static_cast<unsigned char>((bytes[6] & 0x0F) | 0x40);  // version 4
    bytes[8] = static_cast<unsigned char>((bytes[8] & 0x3F) | 0x80);  // RFC 4122 variant
    static const char digits[] = "0123456789abcdef";
    std::string text;
    for (unsigned char b : bytes) {
        text += digits[b >> 4];
        text += digits[b & 0x0F];
    }
    return text;
}

// With 37 characters the limit is 256 / 37 * 37 = 222. Byte 221 gives 221 % 37 = 36, the "_",
// while 222 to 255 are skipped. A count of 0 returns an empty text without drawing.
std::string random_name_characters(std::size_t count) {
    constexpr std::string_view alphabet = RANDOM_NAME_ALPHABET;
    constexpr unsigned size = alphabet.size();
    // Bytes past the last whole multiple of the alphabet's size are drawn
    // again, so every character is equally likely.
    constexpr unsigned limit = 256 / size * size;
    std::string text;
    while (text.size() < count) {
        std::array<unsigned char, 32> bytes{};
        random_bytes(bytes.data(), bytes.size());
        for (unsigned char b : bytes)
            if (b < limit && text.size() < count)
                text += alphabet[b % size];
    }
    return text;
}

std::string utc_stamp(Clock::time_point when) {
    std::tm f = utc_fields(when);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%dT%H%M%SZ", &f);
    return text;
}

std::string iso_utc_text(Clock::time_point when) {
    std::tm f = utc_fields(when);
    char text[64];
    std::strftime(text, sizeof text, "%Y-%m-%dT%H:%M:%S", &f);
    // Subtracting the floored second leaves 0 to 999999, so six padded digits suffice: 5
    // microseconds print as ".000005".
    auto micros = std::chrono::duration_cast<std::chrono::microseconds>(
                      when - std::chrono::floor<std::chrono::seconds>(when))
                      .count();
    std::string result = text;
    if (micros != 0) {
        char fraction[32];
        std::snprintf(fraction, sizeof fraction, ".%06lld", static_cast<long long>(micros));
        result += fraction;
    }
    return result + "+00:00";
}

// The first 8 digits lie before the fixed version digit, so all 32 bits are random and tell apart
// ids made within one second. The stamp comes first, so ids sort as text by time, to the second.
std::string backup_id_at(Clock::time_point when) {
    return utc_stamp(when) + "_" + uuid4_hex().substr(0, 8);
}

}  // namespace kestrin::backup_center::detail
