/*
 * Turns JSON values into file text and outside text back into values. Reading a file goes through
 * parse_json_file_text, which runs cheap checks on the raw text before the parser sees it, and
 * reports a refusal as an empty result instead of an exception.
 */
#include "core/json_file.h"

#include "core/utf8.h"
#include "core/platform.h"

#include <fstream>
#include <sstream>
#include <system_error>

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

// A scan of the brackets outside strings, without recursion and before the
// parser builds anything.
bool nesting_within_limit(std::string_view text) {
    // Unbalanced brackets are left to the parser, since this count is just an upper guard: 512
    // open levels pass, the 513th is refused.
    int depth = 0;
    bool in_string = false;
    bool escaped = false;
    for (char c : text) {
        if (in_string) {
            // A backslash shields exactly one character, so in "a\"[" the inner quote does not end
            // the string and the bracket is not counted.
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

// Returning nullopt lets a caller record the reason and leave in one statement; a null `refusal`
// drops the reason.
std::nullopt_t refuse(JsonRefusal *refusal, JsonRefusal reason) {
    if (refusal)
        *refusal = std::move(reason);
    return std::nullopt;
}

}  // namespace

std::optional<nlohmann::ordered_json> parse_json_file_text(std::string_view text, JsonRefusal *refusal) {
    using Kind = JsonRefusal::Kind;
    // The mark is itself valid UTF-8, so the check after this one would let it pass.
    if (text.starts_with("\xEF\xBB\xBF"))
        return refuse(refusal, {Kind::byte_order_mark, 0, {}});
    if (auto offset = first_invalid_utf8(text))
        return refuse(refusal, {Kind::invalid_utf8, *offset, {}});
    if (!nesting_within_limit(text))
        return refuse(refusal, {Kind::too_deep, 0, {}});
    try {
        return nlohmann::ordered_json::parse(text.begin(), text.end());
    } catch (const nlohmann::ordered_json::exception &e) {
        return refuse(refusal, {Kind::not_json, 0, e.what()});
    }
}

JsonFileReading read_json_file(const std::filesystem::path &file) {
    namespace fs = std::filesystem;
    JsonFileReading reading;
    std::error_code ec;
    // The link itself is examined, so a dangling link is not reported as missing but as a file
    // without a value.
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found) {
        reading.missing = true;
        return reading;
    }
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    // is_regular_file follows links, so a link to a regular file is accepted. An empty file
    // reaches the parser as empty text and is refused, which leaves `value` unset.
    if (in && !in.bad() && fs::is_regular_file(file, ec))
        reading.value = parse_json_file_text(text.str());
    return reading;
}

}  // namespace kestrin
