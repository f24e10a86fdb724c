#pragma once
// Case folding for the panes' sort: names compared in lower case.
#include <string>
#include <string_view>

namespace kestrin {

// The name in full Unicode lower case, as the root locale maps it (so the
// order never depends on the user's language), for comparison by code point;
// bytes that are not UTF-8 pass through unchanged.
std::string fold_case(std::string_view name);

}  // namespace kestrin
