#pragma once
// Path rules the local side and the start-up share.
#include <filesystem>

namespace kestrin {

// `path` without trailing separators ("/home/me/" gives "/home/me"), so that
// its file name is its last component; a root folder stays as it is.
std::filesystem::path without_trailing_separators(std::filesystem::path path);

}  // namespace kestrin
