#pragma once
// The one UTF-8 check of the program: a sequence is well formed exactly when
// it is the shortest form of a code point up to U+10FFFF that is no UTF-16
// surrogate.
#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// Where the first sequence that is not well-formed UTF-8 starts, or nothing
// when the whole text is well formed.
std::optional<std::size_t> first_invalid_utf8(std::string_view text);

bool is_valid_utf8(std::string_view text);

// The text for a message: well-formed characters as they are, every byte that
// is not part of one, and every control character, as \xHH. At most
// `max_bytes` of the text are shown, cut at a character, then "...".
std::string escaped_for_message(std::string_view text, std::size_t max_bytes = 200);

}  // namespace kestrin
