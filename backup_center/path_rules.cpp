/*
 * Converts between UTF-8 record text and filesystem paths, and decides how two paths relate.
 * Comparison goes component by component: _inside first brings both paths to resolved form, then
 * lies_within walks them side by side, and same_path is that walk done both ways. Record paths go
 * through is_unsafe_record_path, which recordable_path_text also applies to names entering a
 * backup.
 */
#include "backup_center/path_rules.h"

#include "core/platform.h"
#include "core/utf8.h"
#include "backup_center/backup_center.h"
#include "backup_center/file_errors.h"

#include <cwctype>

namespace fs = std::filesystem;

namespace kestrin::backup_center {
namespace detail {

fs::path path_from_text(const std::string &text) {
    // The char8_t string makes the path constructor read the bytes as UTF-8; a plain std::string
    // would be read in the platform's narrow encoding, which on Windows depends on the code page.
    return fs::path(std::u8string(text.begin(), text.end()));
}

std::string path_text(const fs::path &path) {
    std::u8string text = path.u8string();
    return std::string(text.begin(), text.end());
}

std::string checked_path_text(const fs::path &path) {
    std::string text = path.string();
    if (!kestrin::is_valid_utf8(text))
        throw std::runtime_error("This name is not valid UTF-8 and cannot be recorded: '" + text + "'");
    return path_text(path);
}

fs::path resolved(const fs::path &path) {
    fs::path absolute = path.empty() ? fs::current_path() : fs::absolute(path);
    // Links are followed for the part that exists and the rest is only normalised, so a folder not
    // yet made can still be compared.
    fs::path result = fs::weakly_canonical(absolute);
    // A trailing separator leaves an empty file name: "/a/b/" becomes "/a/b". A bare root has no
    // relative part and stays as it is.
    if (result.has_relative_path() && !result.has_filename())
        result = result.parent_path();
    return result;
}

namespace {

bool same_component(const fs::path &a, const fs::path &b) {
    if (!kestrin::paths_ignore_case())
        return a == b;
    std::wstring x = a.wstring();
    std::wstring y = b.wstring();
    if (x.size() != y.size())
        return false;
    for (std::size_t i = 0; i < x.size(); ++i)
        if (std::towlower(x[i]) != std::towlower(y[i]))
            return false;
    return true;
}

// "a/b/" iterates as a, b, "" — the empty last element is no component.
bool is_component(const fs::path &p) {
    return !p.empty();
}

}  // namespace

bool lies_within(const fs::path &child, const fs::path &parent) {
    auto c = child.begin();
    // Each component of the parent must match the child's next one: "/a/b/c" lies within "/a/b",
    // but "/a/bc" does not, since "bc" and "b" are compared whole. What the child has left over
    // does not matter.
    for (auto p = parent.begin(); p != parent.end(); ++p) {
        if (!is_component(*p))
            continue;
        while (c != child.end() && !is_component(*c))
            ++c;
        if (c == child.end() || !same_component(*c, *p))
            return false;
        ++c;
    }
    return true;
}

bool same_path(const fs::path &a, const fs::path &b) {
    return lies_within(a, b) && lies_within(b, a);
}

bool is_rooted_or_drive(const std::string &record_path) {
    if (record_path.empty())
        return false;
    // "C:name" is relative to the current folder of drive C on Windows; such
    // a name is refused everywhere, so a backup means the same on every system.
    unsigned char first = static_cast<unsigned char>(record_path[0]);
    if (record_path.size() >= 2 && record_path[1] == ':' &&
        ((first >= 'a' && first <= 'z') || (first >= 'A' && first <= 'Z')))
        return true;
    // has_root_path also catches "/name" on Windows, which is rooted there without being absolute.
    fs::path p = path_from_text(record_path);
    return p.is_absolute() || p.has_root_path();
}

bool has_parent_component(const std::string &record_path) {
    // Whole components are compared, so "a..b" passes while "a/../b" is caught.
    for (const fs::path &part : path_from_text(record_path))
        if (part == "..")
            return true;
    return false;
}

bool is_unsafe_record_path(const std::string &path) {
    return path.empty() || path.find('\0') != std::string::npos || is_rooted_or_drive(path) ||
           has_parent_component(path) || path.find('\\') != std::string::npos;
}

std::string recordable_path_text(const fs::path &relative) {
    std::string text = checked_path_text(relative.generic_string());
    if (is_unsafe_record_path(text))
        throw std::runtime_error(
            "This name holds a backslash or starts with a drive letter and a "
            "colon, which no restore accepts: '" +
            text + "'");
    return text;
}

}  // namespace detail

bool _inside(const fs::path &child, const fs::path &parent) {
    return detail::with_plain_errors(
        [&] { return detail::lies_within(detail::resolved(child), detail::resolved(parent)); });
}

}  // namespace kestrin::backup_center
