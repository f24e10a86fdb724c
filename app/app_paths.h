#pragma once
// Where the program keeps its own files. It is portable: it writes only the
// "Data" folder beside (or one level above) its program folder. Installed
// where that folder cannot be made or written (under /usr), it keeps them in
// the user's configuration folder instead.
#include "core/version.h"

#include <filesystem>

namespace kestrin {

// The portable root: the program folder's parent when the program folder's
// own name is "app" in any letter case, otherwise the program folder itself.
std::filesystem::path app_base_dir(const std::filesystem::path &app_dir);

// $XDG_CONFIG_HOME/kestrin, or HOME/.config/kestrin when XDG_CONFIG_HOME is
// unset, empty or not an absolute path.
std::filesystem::path user_config_dir(const std::filesystem::path &home, const char *xdg_config_home);

// The folders and files of one run, computed once at start-up.
struct AppPaths {
    std::filesystem::path APP_DIR;     // holds the executable
    std::filesystem::path ASSETS_DIR;  // APP_DIR/assets
    std::filesystem::path LOGO_FILE;   // ASSETS_DIR/KestrinLogo.png
    std::filesystem::path DATA_DIR;    // app_base_dir(APP_DIR)/Data
    // The one folder of the program's own files (settings, trusted
    // certificates): DATA_DIR, or user_config_dir when DATA_DIR cannot be
    // made or written.
    std::filesystem::path CONFIG_DIR;
    std::filesystem::path SETTINGS_FILE;     // CONFIG_DIR/settings.json
    std::filesystem::path PREFERENCES_FILE;  // CONFIG_DIR/preferences.json
    std::filesystem::path home;              // the user's home folder

    bool portable() const { return CONFIG_DIR == DATA_DIR; }

    // The portable folders of a program and home folder, without looking at
    // the disk: CONFIG_DIR is DATA_DIR. Tests pass their own folders.
    static AppPaths for_program_folder(const std::filesystem::path &app_dir,
                                       const std::filesystem::path &home);
    // As start-up chooses them: makes DATA_DIR when it is missing, and moves
    // CONFIG_DIR to user_config_dir when DATA_DIR cannot be made or written.
    static AppPaths at_start_up(const std::filesystem::path &app_dir, const std::filesystem::path &home,
                                const char *xdg_config_home);
    // at_start_up for the running executable's folder, the real home folder
    // and the environment's XDG_CONFIG_HOME.
    static AppPaths for_this_program();
};

// Makes DATA_DIR when it is missing (that one folder only; its parent is
// never created). Throws with the user's message on failure.
void make_data_dir(const AppPaths &paths);

// Makes CONFIG_DIR when it is missing: DATA_DIR as make_data_dir does, or the
// user's configuration folder with its missing parents, open to its owner
// only. Throws with the user's message on failure.
void make_config_dir(const AppPaths &paths);

}  // namespace kestrin
