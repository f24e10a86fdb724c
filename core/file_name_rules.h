#pragma once
// Whether a name typed for an entry of a folder (a rename's new name) can be
// used as it stands: one name, no path, nothing a server or the file system
// would read as something else. No Qt here.
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// Why `name` cannot name an entry ("it is empty", "it holds \"/\"", ...), or
// nothing when it can.
std::optional<std::string> refused_name_reason(std::string_view name);

}  // namespace kestrin
