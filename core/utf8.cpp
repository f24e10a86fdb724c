/*
 * Checks bytes for well-formed UTF-8 and makes arbitrary bytes printable for messages. Both walks
 * advance by sequence_length: a zero ends the validity check at that offset, while the escaping
 * writes that one byte as hex and resumes at the next.
 */
#include "core/utf8.h"

namespace kestrin {
namespace {

// The length of the well-formed sequence at `i`, or 0 when none starts there.
std::size_t sequence_length(std::string_view text, std::size_t i) {
    const auto c = static_cast<unsigned char>(text[i]);
    std::size_t len = 0;
    unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
    if (c < 0x80) {
        return 1;
    } else if (c >= 0xC2 && c <= 0xDF) {
        len = 2;
    } else if (c >= 0xE0 && c <= 0xEF) {
        len = 3;
        if (c == 0xE0)
            lo = 0xA0;  // no overlong forms
        if (c == 0xED)
            hi = 0x9F;  // no surrogates
    } else if (c >= 0xF0 && c <= 0xF4) {
        len = 4;
        if (c == 0xF0)
            lo = 0x90;
        if (c == 0xF4)
            hi = 0x8F;  // nothing above U+10FFFF
    } else {
        // Continuation bytes, C0 and C1 (which could only begin overlong forms) and anything from
        // F5 up start no sequence.
        return 0;
    }
    // A sequence cut off by the end of the text is invalid at its first byte: for a final E2 82,
    // the offset of E2 is reported.
    if (i + len > text.size())
        return 0;
    for (std::size_t k = 1; k < len; ++k) {
        const auto b = static_cast<unsigned char>(text[i + k]);
        // ED A0 80 fails here, as ED caps the second byte at 9F; E2 82 AC passes with length 3.
        if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
            return 0;
    }
    return len;
}

void append_hex(std::string &out, unsigned char byte) {
    static const char digits[] = "0123456789ABCDEF";
    out += "\\x";
    out += digits[byte >> 4];
    out += digits[byte & 0xF];
}

}  // namespace

std::optional<std::size_t> first_invalid_utf8(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = sequence_length(text, i);
        if (len == 0)
            return i;
        i += len;
    }
    return std::nullopt;
}

bool is_valid_utf8(std::string_view text) {
    return !first_invalid_utf8(text);
}

std::string escaped_for_message(std::string_view text, std::size_t max_bytes) {
    std::string out;
    std::size_t i = 0;
    while (i < text.size()) {
        std::size_t len = sequence_length(text, i);
        // The limit counts bytes of input, not output, and never splits a sequence: "abc" and a
        // two-byte character with a limit of 4 give "abc...", since 3 + 2 exceeds 4. An escaped
        // byte takes four characters, so the result can be longer than `max_bytes`.
        if (i + (len == 0 ? 1 : len) > max_bytes) {
            out += "...";
            break;
        }
        const auto c = static_cast<unsigned char>(text[i]);
        if (len == 0 || c < 0x20 || c == 0x7F) {
            append_hex(out, c);
            ++i;
            continue;
        }
        out.append(text.substr(i, len));
        i += len;
    }
    return out;
}

}  // namespace kestrin
