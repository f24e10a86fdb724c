#pragma once
// Renaming an entry of a local folder: relative to the folder's descriptor,
// so neither name is followed through a link and nothing moves out of the
// folder. No Qt here.
#include <filesystem>
#include <stdexcept>
#include <string>

namespace kestrin {

// What is already at a name of the folder, links not followed.
enum class NameTaken { no, by_file, by_folder };
NameTaken local_name_taken(const std::filesystem::path &folder, const std::string &name);

// Whether the rename may replace a file already named `to`. A folder there
// is never replaced.
enum class ReplaceFile { no, yes };

// Something appeared at the new name after it was found free.
class LocalNameTaken : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Renames `from` to `to` inside `folder`. Throws LocalNameTaken when `to`
// exists and may not be replaced, else std::runtime_error with the system's
// reason.
void rename_local_item(const std::filesystem::path &folder, const std::string &from, const std::string &to,
                       ReplaceFile replace);

}  // namespace kestrin
