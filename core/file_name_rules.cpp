/*
 * Tests a name against one rule after another and returns the reason for the first it breaks, so
 * "a/b\n" is reported for its slash.
 */
#include "core/file_name_rules.h"

#include "core/utf8.h"

namespace kestrin {

std::optional<std::string> refused_name_reason(std::string_view name) {
    if (name.empty())
        return "it is empty";
    if (name == "." || name == "..")
        return "\"" + std::string(name) + "\" stands for a folder, not a name";
    if (name.find('/') != std::string_view::npos)
        return "it holds \"/\"";
    if (name.find('\\') != std::string_view::npos)
        return "it holds \"\\\"";
    // A string_view can hold a NUL inside, but a C string ends there: "a\0b" would be taken as
    // "a".
    if (name.find('\0') != std::string_view::npos)
        return "it holds a NUL character";
    // A line break would end the FTP command early and start another.
    if (name.find_first_of("\r\n") != std::string_view::npos)
        return "it holds a line break (CR or LF)";
    if (!is_valid_utf8(name))
        return "it is not valid UTF-8";
    return std::nullopt;
}

}  // namespace kestrin
