#pragma once
// The file-type catalogue and size text: pure functions of their arguments,
// safe on any thread.
#include <cstdint>
#include <string>
#include <string_view>

namespace kestrin {

inline constexpr const char *FOLDER_LABEL = "Folder";
inline constexpr const char *FILE_LABEL = "File";

// The lower-cased extension of a name's last component, after leading dots
// are dropped; empty when there is none.
std::string _extension_of(std::string_view name);

// The icon category ("folder", "file", "html", ...) for a row.
std::string _icon_category_for(std::string_view name, std::string_view kind);

std::string _type_for(std::string_view name, bool is_dir = false, std::string_view fallback = FILE_LABEL);

std::string _fmt_size(std::uint64_t n);

}  // namespace kestrin
