#include "core/json_file.h"

#include "core/platform.h"

namespace kestrin {

std::string json_file_text(const nlohmann::ordered_json &value) {
    // nlohmann's indented, ASCII-escaped form is exactly the file form apart
    // from the line ending; raw line feeds occur only between lines because
    // those inside strings are escaped.
    std::string text = value.dump(2, ' ', true);
    const std::string &eol = text_line_ending();
    if (eol == "\n")
        return text;
    std::string out;
    out.reserve(text.size() + text.size() / 16);
    for (char c : text) {
        if (c == '\n')
            out += eol;
        else
            out += c;
    }
    return out;
}

namespace {

// Where the first byte that is not part of a well-formed UTF-8 sequence
// sits, or nothing when the whole text is well formed.
std::optional<std::size_t> invalid_utf8_offset(std::string_view text) {
    std::size_t i = 0;
    while (i < text.size()) {
        const auto c = static_cast<unsigned char>(text[i]);
        std::size_t len = 0;
        unsigned char lo = 0x80, hi = 0xBF;  // range of the second byte
        if (c < 0x80) {
            len = 1;
        } else if (c >= 0xC2 && c <= 0xDF) {
            len = 2;
        } else if (c >= 0xE0 && c <= 0xEF) {
            len = 3;
            if (c == 0xE0) lo = 0xA0;      // no overlong forms
            if (c == 0xED) hi = 0x9F;      // no surrogates
        } else if (c >= 0xF0 && c <= 0xF4) {
            len = 4;
            if (c == 0xF0) lo = 0x90;
            if (c == 0xF4) hi = 0x8F;      // nothing above U+10FFFF
        } else {
            return i;
        }
        if (i + len > text.size())
            return i;
        for (std::size_t k = 1; k < len; ++k) {
            const auto b = static_cast<unsigned char>(text[i + k]);
            if (k == 1 ? (b < lo || b > hi) : (b < 0x80 || b > 0xBF))
                return i;
        }
        i += len;
    }
    return std::nullopt;
}

// A scan of the brackets outside strings, without recursion and before the
// parser builds anything.
bool nesting_within_limit(std::string_view text) {
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            if (escaped)
                escaped = false;
            else if (c == '\\')
                escaped = true;
            else if (c == '"')
                in_string = false;
            continue;
        }
        if (c == '"')
            in_string = true;
        else if (c == '[' || c == '{') {
            if (++depth > MAX_JSON_DEPTH)
                return false;
        } else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

std::nullopt_t refuse(JsonRefusal *refusal, JsonRefusal reason) {
    if (refusal)
        *refusal = std::move(reason);
    return std::nullopt;
}

}  // namespace

std::optional<nlohmann::ordered_json> parse_json_file_text(std::string_view text,
                                                           JsonRefusal *refusal) {
    using Kind = JsonRefusal::Kind;
    if (text.starts_with("\xEF\xBB\xBF"))
        return refuse(refusal, {Kind::byte_order_mark, 0, {}});
    if (auto offset = invalid_utf8_offset(text))
        return refuse(refusal, {Kind::invalid_utf8, *offset, {}});
    if (!nesting_within_limit(text))
        return refuse(refusal, {Kind::too_deep, 0, {}});
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::ordered_json::exception &e) {
        return refuse(refusal, {Kind::not_json, 0, e.what()});
    }
}

}  // namespace kestrin
