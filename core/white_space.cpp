/*
 * Strips white space from both ends of a UTF-8 text by decoding one code point at a time, first
 * forward from the start, then backward from the end.
 */
#include "core/white_space.h"

#include <unicode/uchar.h>
#include <unicode/utf8.h>

namespace kestrin {

namespace {

bool is_white_space(UChar32 c) {
    // ICU's U8_NEXT and U8_PREV give a negative value for ill-formed bytes, so such a byte ends
    // the trimming.
    return c >= 0 && u_isUWhiteSpace(c);
}

}  // namespace

std::string trimmed(std::string_view text) {
    const auto *s = reinterpret_cast<const uint8_t *>(text.data());
    const auto length = static_cast<int32_t>(text.size());
    int32_t begin = 0;
    while (begin < length) {
        int32_t next = begin;
        UChar32 c;
        U8_NEXT(s, next, length, c);
        if (!is_white_space(c))
            break;
        begin = next;
    }
    int32_t end = length;
    // Stopping at begin makes a text of white space alone come out empty.
    while (end > begin) {
        int32_t previous = end;
        UChar32 c;
        U8_PREV(s, begin, previous, c);
        if (!is_white_space(c))
            break;
        end = previous;
    }
    return std::string(text.substr(static_cast<std::size_t>(begin), static_cast<std::size_t>(end - begin)));
}

}  // namespace kestrin
