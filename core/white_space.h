#pragma once
// The one trimming rule of every field and prompt: surrounding characters
// with the Unicode White_Space property are removed (space, tab, line breaks,
// no-break space, the ideographic space, ...), nothing inside the text.
#include <string>
#include <string_view>

namespace kestrin {

// UTF-8 in, UTF-8 out; bytes that are not UTF-8 are no white space and stay.
std::string trimmed(std::string_view text);

}  // namespace kestrin
