#pragma once
// The one writer of the project's JSON files (settings, backup configuration,
// manifests): two-space indentation, ASCII only with lower-case \u escapes and
// surrogate pairs, the platform's line endings, no line ending after the last brace.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

std::string json_file_text(const nlohmann::ordered_json &value);

// Parses the text of a JSON file. Returns nothing for text that is not valid
// UTF-8, starts with a byte-order mark, nests deeper than a sane limit, or is
// not valid JSON.
std::optional<nlohmann::ordered_json> parse_json_file_text(std::string_view text);

}  // namespace kestrin
