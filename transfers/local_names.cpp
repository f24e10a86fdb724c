#include "transfers/local_names.h"

#include "core/utf8.h"

#include <stdexcept>

namespace fs = std::filesystem;

namespace kestrin {

std::optional<std::string> local_name_of(std::string_view remote_name) {
    // A NUL would cut the name short at the system call, making it another
    // one; no honest listing holds one.
    if (remote_name.find('\0') != std::string_view::npos)
        return std::nullopt;
    std::string_view name = remote_name;
    while (!name.empty() && name.back() == '/')
        name.remove_suffix(1);
    const std::size_t sep = name.find_last_of("/\\");
    if (sep != std::string_view::npos)
        name.remove_prefix(sep + 1);
    if (name.empty() || name == "." || name == "..")
        return std::nullopt;
    return std::string(name);
}

std::optional<fs::path> local_path_in(const fs::path &folder, std::string_view remote_name) {
    const auto name = local_name_of(remote_name);
    if (!name)
        return std::nullopt;
    const fs::path component(*name);
    // Defence in depth: whatever the rule above missed on some platform
    // (a drive or root name, a second component), the path must still be
    // one plain entry of the folder.
    if (component.has_root_path() || component.filename() != component ||
        std::distance(component.begin(), component.end()) != 1)
        return std::nullopt;
    fs::path joined = folder / component;
    // Compared in normal form: a folder typed with a trailing separator
    // ("/home/u/site/") is the same folder.
    if (joined.lexically_normal().parent_path() != (folder / "").lexically_normal().parent_path())
        return std::nullopt;
    return joined;
}

std::string escaped_name(std::string_view name) {
    // Shown whole, however long: the user must find the file to rename it.
    return escaped_for_message(name, std::string_view::npos);
}

void require_utf8_local_name(const fs::path &path) {
    const std::string name = path.filename().native();
    if (is_valid_utf8(name))
        return;
    throw std::runtime_error(
        "The local name " + escaped_name(name) + " in " + escaped_name(path.parent_path().native()) +
        " is not valid UTF-8, so it cannot be sent to the server. Rename it and try again.");
}

}  // namespace kestrin
