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

// Files are small and written by us; a nesting this deep is hostile and would
// otherwise exhaust the stack of the recursive parser.
constexpr int kMaxDepth = 512;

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
            if (++depth > kMaxDepth)
                return false;
        } else if (c == ']' || c == '}')
            --depth;
    }
    return true;
}

}  // namespace

std::optional<nlohmann::ordered_json> parse_json_file_text(std::string_view text) {
    if (text.size() >= 3 && static_cast<unsigned char>(text[0]) == 0xEF &&
        static_cast<unsigned char>(text[1]) == 0xBB && static_cast<unsigned char>(text[2]) == 0xBF)
        return std::nullopt;
    if (!nesting_within_limit(text))
        return std::nullopt;
    // nlohmann rejects invalid UTF-8 inside strings while parsing.
    auto value = nlohmann::ordered_json::parse(text.begin(), text.end(), nullptr, false);
    if (value.is_discarded())
        return std::nullopt;
    return value;
}

}  // namespace kestrin
