#include "core/text_case.h"

#include <unicode/bytestream.h>
#include <unicode/casemap.h>
#include <unicode/utf8.h>

#include <algorithm>

namespace kestrin {

namespace {

bool is_ascii(std::string_view s) {
    return std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80; });
}

std::string ascii_lower(std::string_view s) {
    std::string out(s);
    for (char &c : out)
        if (c >= 'A' && c <= 'Z')
            c = static_cast<char>(c + 32);
    return out;
}

// Lower-cases a run of well-formed UTF-8 onto `out`.
void append_lower(std::string_view run, std::string &out) {
    UErrorCode status = U_ZERO_ERROR;
    icu::StringByteSink<std::string> sink(&out, static_cast<int32_t>(run.size()));
    icu::CaseMap::utf8ToLower("", 0, icu::StringPiece(run.data(), static_cast<int32_t>(run.size())), sink,
                              nullptr, status);
    if (U_FAILURE(status))
        out.append(run);
}

}  // namespace

std::string fold_case(std::string_view name) {
    // Most names are ASCII; they need no Unicode tables.
    if (is_ascii(name))
        return ascii_lower(name);
    // ICU would turn ill-formed bytes into U+FFFD; they are copied as they are
    // instead, and only the well-formed runs between them are mapped.
    std::string out;
    out.reserve(name.size());
    const auto *s = reinterpret_cast<const uint8_t *>(name.data());
    const auto length = static_cast<int32_t>(name.size());
    int32_t run_start = 0;
    for (int32_t i = 0; i < length;) {
        const int32_t start = i;
        UChar32 c;
        U8_NEXT(s, i, length, c);
        if (c >= 0)
            continue;
        append_lower(name.substr(run_start, start - run_start), out);
        out.append(name.substr(start, i - start));
        run_start = i;
    }
    append_lower(name.substr(run_start), out);
    return out;
}

}  // namespace kestrin
