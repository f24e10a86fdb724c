#pragma once
// Deleting local items and making local folders, with the texts the user
// sees around them. No Qt here.
#include <filesystem>
#include <stdexcept>
#include <string>
#include <vector>

namespace kestrin {

// Removes one selected item for good. A folder (links followed for this test)
// goes with everything inside it; links inside the tree are removed as links
// and never followed. A selected link to a folder is refused: deleting what
// it points to would reach outside the selection. Throws with the user's message.
void delete_local_item(const std::filesystem::path &path);

// The names of the first 12 items, one a line, then "...and {n} more".
std::string local_delete_preview(const std::vector<std::string> &names);
// "Some local items could not be deleted:\n\n" and the first 8 failure lines.
std::string local_delete_failure_summary(const std::vector<std::string> &failures);

// A new folder's name must not be a path.
bool is_plain_folder_name(const std::string &name);

class LocalFolderExists : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// Creates `folder` with any missing folders above it. Throws LocalFolderExists
// when something of that name is there already, else the system's error.
void create_local_folder(const std::filesystem::path &folder);

}  // namespace kestrin
