#pragma once
// How the backup engine turns texts into paths and compares paths: manifest
// and configuration texts are UTF-8; comparisons go by whole components under
// the platform's case rule.
#include <filesystem>
#include <string>
#include <string_view>

namespace kestrin::backup_center::detail {

// A UTF-8 text as a path, and a path as UTF-8 text in the platform's form.
std::filesystem::path path_from_text(const std::string &text);
std::string path_text(const std::filesystem::path &path);
// As path_text, but fails with a clear message for names that are not UTF-8
// (possible on Linux), which no JSON file could hold.
std::string checked_path_text(const std::filesystem::path &path);

// Absolute, with links resolved as far as the path exists, without a trailing
// separator. An empty path stands for the working folder.
std::filesystem::path resolved(const std::filesystem::path &path);

// For resolved paths: equal, or `parent` is an ancestor of `child`.
bool same_path(const std::filesystem::path &a, const std::filesystem::path &b);
bool lies_within(const std::filesystem::path &child, const std::filesystem::path &parent);

// Record path tests shared by both restores.
bool is_rooted_or_drive(const std::string &record_path);
bool has_parent_component(const std::string &record_path);
// What verification refuses as a record path: empty, a NUL, rooted or
// drive-relative, a ".." component, or a backslash.
bool is_unsafe_record_path(const std::string &record_path);
// The record path of a file found by the backup's walk ("/" between
// components); fails with a message naming it when it is not UTF-8 or when
// verification would refuse it, so no backup is made that cannot be restored.
std::string recordable_path_text(const std::filesystem::path &relative);

}  // namespace kestrin::backup_center::detail
