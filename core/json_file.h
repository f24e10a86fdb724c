#pragma once
// The one writer of the project's JSON files (settings, backup configuration,
// manifests): two-space indentation, ASCII only with lower-case \u escapes and
// surrogate pairs, the platform's line endings, no line ending after the last brace.
// And the one reader of every JSON text that comes from outside (those files
// and the update manifest), bounded in its nesting.
#include <nlohmann/json.hpp>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

std::string json_file_text(const nlohmann::ordered_json &value);

// Deeper nesting is refused before anything is parsed: copying or writing out
// a value recurses once per level, and a text of a few kilobytes could
// otherwise exhaust a worker's stack.
inline constexpr int MAX_JSON_DEPTH = 512;

// Why a text was refused, for the callers that tell the user.
struct JsonRefusal {
    enum class Kind { byte_order_mark, invalid_utf8, too_deep, not_json };
    Kind kind = Kind::not_json;
    std::size_t offset = 0;      // invalid_utf8: the first byte that is not UTF-8
    std::string parser_message;  // not_json: the JSON parser's own message
};

// Parses a JSON text. Returns nothing, and the reason in `refusal` when given,
// for text that starts with a byte-order mark, is not valid UTF-8, nests
// deeper than MAX_JSON_DEPTH, or is not valid JSON (checked in that order).
std::optional<nlohmann::ordered_json> parse_json_file_text(std::string_view text,
                                                           JsonRefusal *refusal = nullptr);

// A JSON file of the settings folder as read. `missing` when nothing is
// there (not a failure: a file not yet written); otherwise `value` holds the
// parsed file, or nothing when it could not be read, is no regular file or
// is refused by parse_json_file_text. Never throws for the file's sake.
struct JsonFileReading {
    bool missing = false;
    std::optional<nlohmann::ordered_json> value;
};
JsonFileReading read_json_file(const std::filesystem::path &file);

}  // namespace kestrin
