#pragma once
// The few places where the platforms differ. Everything else is portable.
#include <filesystem>
#include <string>

namespace kestrin {

// The platform's text line ending: "\r\n" on Windows, "\n" elsewhere.
const std::string &text_line_ending();

// The user's home folder.
std::filesystem::path home_folder();

// The running executable, absolute, with links resolved.
std::filesystem::path executable_path();

// Whether file names differ only by case on this platform's usual file systems.
bool paths_ignore_case();

// Starts `program` as a separate process with no arguments and no inherited
// handles, and does not wait for it. Throws std::runtime_error on failure.
void start_detached_process(const std::filesystem::path &program);

}  // namespace kestrin
