#pragma once
// File-system failures in the form the user sees: "{strerror}: '{path}'".
#include "core/atomic_file.h"

#include <exception>
#include <filesystem>
#include <stdexcept>
#include <string>
#include <system_error>

namespace kestrin::backup_center::detail {

using FileError = kestrin::FileError;

[[noreturn]] void throw_file_error(int err, const std::filesystem::path &path);

// The user's text of a failure. std::filesystem's own wording ("filesystem
// error: cannot ...: [path]") and system_error's repeated reason are brought
// to the project's one form.
std::string failure_text(const std::exception &e);

// Runs `body`, letting the module's failures out with failure_text as their
// what(), so that every message reaching a window reads the same way.
template <class Body>
decltype(auto) with_plain_errors(Body &&body) {
    try {
        return body();
    } catch (const std::filesystem::filesystem_error &e) {
        throw std::runtime_error(failure_text(e));
    } catch (const std::system_error &e) {
        throw std::runtime_error(failure_text(e));
    }
}

}  // namespace kestrin::backup_center::detail
