#pragma once
// Where a remote entry lands locally, and which local names may go to the
// server. A listed name comes from the server and may be hostile: nothing
// it holds may make a write land outside the folder that receives it.
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin {

// The local name of a remote entry: the last component of the name after
// trailing "/" are removed, "/" and "\" both counting as separators. Absent
// when that is empty, "." or "..", holds a NUL, or would not name an entry
// directly inside a folder.
std::optional<std::string> local_name_of(std::string_view remote_name);

// `folder` joined with the local name, only when the result lies directly
// inside `folder`.
std::optional<std::filesystem::path> local_path_in(const std::filesystem::path &folder,
                                                   std::string_view remote_name);

// The bytes of a name with every byte that is not part of valid UTF-8
// written as \xNN, for messages about names the server cannot be sent.
std::string escaped_name(std::string_view name);

// Throws when a local name is not valid UTF-8, naming it (escaped) and the
// folder it sits in: such a name cannot be sent to the server as it is.
void require_utf8_local_name(const std::filesystem::path &path);

}  // namespace kestrin
