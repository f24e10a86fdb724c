#include "app/app_paths.h"

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/platform.h"

#include <cctype>
#include <cstdlib>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

bool is_named_app(const fs::path &folder) {
    std::string name = without_trailing_separators(folder).filename().string();
    if (name.size() != 3)
        return false;
    for (char &c : name)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return name == "app";
}

}  // namespace

fs::path app_base_dir(const fs::path &app_dir) {
    if (!is_named_app(app_dir))
        return app_dir;
    return without_trailing_separators(app_dir).parent_path();
}

fs::path user_config_dir(const fs::path &home, const char *xdg_config_home) {
    // A relative XDG_CONFIG_HOME is invalid and must be ignored: it would
    // put the settings wherever the program happened to be started.
    if (xdg_config_home && *xdg_config_home && fs::path(xdg_config_home).is_absolute())
        return fs::path(xdg_config_home) / "kestrin";
    return home / ".config" / "kestrin";
}

AppPaths AppPaths::for_program_folder(const fs::path &app_dir, const fs::path &home) {
    AppPaths p;
    p.APP_DIR = app_dir;
    p.ASSETS_DIR = app_dir / "assets";
    p.LOGO_FILE = p.ASSETS_DIR / "KestrinLogo.png";
    p.DATA_DIR = app_base_dir(app_dir) / "Data";
    p.CONFIG_DIR = p.DATA_DIR;
    p.SETTINGS_FILE = p.CONFIG_DIR / "settings.json";
    p.PREFERENCES_FILE = p.CONFIG_DIR / "preferences.json";
    p.home = home;
    return p;
}

namespace {

// Whether a save could put a file into the folder: the same exclusive
// temporary file a save starts with, removed again at once. This also sees
// read-only mounts and access lists, which permission bits do not show.
bool accepts_new_files(const fs::path &folder) {
    try {
        AtomicFile probe(folder / "settings.json");
        return true;
    } catch (const std::exception &) {
        return false;
    }
}

}  // namespace

AppPaths AppPaths::at_start_up(const fs::path &app_dir, const fs::path &home, const char *xdg_config_home) {
    AppPaths p = for_program_folder(app_dir, home);
    try {
        make_data_dir(p);
        if (accepts_new_files(p.DATA_DIR))
            return p;
    } catch (const std::exception &) {
    }
    p.CONFIG_DIR = user_config_dir(home, xdg_config_home);
    p.SETTINGS_FILE = p.CONFIG_DIR / "settings.json";
    p.PREFERENCES_FILE = p.CONFIG_DIR / "preferences.json";
    return p;
}

AppPaths AppPaths::for_this_program() {
    return at_start_up(executable_path().parent_path(), home_folder(), std::getenv("XDG_CONFIG_HOME"));
}

void make_data_dir(const AppPaths &paths) {
    std::error_code ec;
    if (fs::is_directory(paths.DATA_DIR, ec))
        return;
    if (!fs::create_directory(paths.DATA_DIR, ec) && ec)
        throw std::runtime_error(file_error_text(ec.value(), paths.DATA_DIR));
}

void make_config_dir(const AppPaths &paths) {
    if (paths.portable())
        return make_data_dir(paths);
    std::error_code ec;
    if (fs::is_directory(paths.CONFIG_DIR, ec))
        return;
    fs::create_directories(paths.CONFIG_DIR.parent_path(), ec);
    if (ec)
        throw std::runtime_error(file_error_text(ec.value(), paths.CONFIG_DIR.parent_path()));
    if (!fs::create_directory(paths.CONFIG_DIR, ec)) {
        if (ec)
            throw std::runtime_error(file_error_text(ec.value(), paths.CONFIG_DIR));
        return;  // made by someone else meanwhile
    }
    // Host and user names of the user's sites: nobody else's business.
    fs::permissions(paths.CONFIG_DIR, fs::perms::owner_all, fs::perm_options::replace, ec);
}

}  // namespace kestrin
