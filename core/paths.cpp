/*
 * Drops empty last components until a name or a bare root remains.
 */
#include "core/paths.h"

namespace kestrin {

std::filesystem::path without_trailing_separators(std::filesystem::path path) {
    // Without the has_relative_path test "/" would loop forever, being its own parent.
    while (path.has_relative_path() && path.filename().empty())
        path = path.parent_path();
    return path;
}

}  // namespace kestrin
