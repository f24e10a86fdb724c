#pragma once
// Where the program keeps its own files. It is portable: it writes only the
// "Data" folder beside (or one level above) its program folder.
#include "core/version.h"

#include <filesystem>

namespace kestrin {

// The portable root: the program folder's parent when the program folder's
// own name is "app" in any letter case, otherwise the program folder itself.
std::filesystem::path app_base_dir(const std::filesystem::path &app_dir);

// The folders and files of one run, computed once at start-up.
struct AppPaths {
    std::filesystem::path APP_DIR;        // holds the executable
    std::filesystem::path ASSETS_DIR;     // APP_DIR/assets
    std::filesystem::path LOGO_FILE;      // ASSETS_DIR/KestrinLogo.png
    std::filesystem::path DATA_DIR;       // app_base_dir(APP_DIR)/Data
    std::filesystem::path SETTINGS_FILE;  // DATA_DIR/settings.json
    std::filesystem::path home;           // the user's home folder

    // Tests pass their own program and home folders.
    static AppPaths for_program_folder(const std::filesystem::path &app_dir,
                                       const std::filesystem::path &home);
    // The running executable's folder and the real home folder.
    static AppPaths for_this_program();
};

// Makes DATA_DIR when it is missing (that one folder only; its parent is
// never created). Throws with the user's message on failure.
void make_data_dir(const AppPaths &paths);

}  // namespace kestrin
