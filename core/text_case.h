#pragma once
// Case folding for the panes' sort: names compared in lower case.
#include <string>
#include <string_view>

namespace kestrin {

// The name lower-cased (ASCII and the common Latin, Greek and Cyrillic
// capitals), for comparison by code point; bytes that are not UTF-8 pass
// through unchanged.
std::string fold_case(std::string_view name);

}  // namespace kestrin
