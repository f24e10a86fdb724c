/*
 * Throws errno codes as FileError and words exceptions for the user according to their dynamic
 * type.
 */
#include "backup_center/file_errors.h"

#include "core/atomic_file.h"

namespace fs = std::filesystem;

namespace kestrin::backup_center::detail {

void throw_file_error(int err, const fs::path &path) {
    throw FileError(err, path);
}

std::string failure_text(const std::exception &e) {
    // Tested before system_error, its base class, which would otherwise match first and lose the
    // path.
    if (const auto *fe = dynamic_cast<const fs::filesystem_error *>(&e)) {
        if (!fe->path1().empty())
            return kestrin::file_error_text(fe->code().value(), fe->path1());
        return fe->code().message();
    }
    if (const auto *se = dynamic_cast<const std::system_error *>(&e)) {
        // system_error appends ": " + the reason to a text that already holds it.
        std::string text = se->what();
        const std::string suffix = ": " + se->code().message();
        // "Cannot lock: Permission denied: Permission denied" loses its second reason. The size
        // test keeps the text from ending up empty.
        if (text.size() > suffix.size() && text.ends_with(suffix))
            text.erase(text.size() - suffix.size());
        return text;
    }
    return e.what();
}

}  // namespace kestrin::backup_center::detail
