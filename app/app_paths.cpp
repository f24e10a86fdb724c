#include "app/app_paths.h"

#include "core/atomic_file.h"
#include "core/paths.h"
#include "core/platform.h"

#include <cctype>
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

AppPaths AppPaths::for_program_folder(const fs::path &app_dir, const fs::path &home) {
    AppPaths p;
    p.APP_DIR = app_dir;
    p.ASSETS_DIR = app_dir / "assets";
    p.LOGO_FILE = p.ASSETS_DIR / "KestrinLogo.png";
    p.DATA_DIR = app_base_dir(app_dir) / "Data";
    p.SETTINGS_FILE = p.DATA_DIR / "settings.json";
    p.home = home;
    return p;
}

AppPaths AppPaths::for_this_program() {
    return for_program_folder(executable_path().parent_path(), home_folder());
}

void make_data_dir(const AppPaths &paths) {
    std::error_code ec;
    if (fs::is_directory(paths.DATA_DIR, ec))
        return;
    if (!fs::create_directory(paths.DATA_DIR, ec) && ec)
        throw std::runtime_error(file_error_text(ec.value(), paths.DATA_DIR));
}

}  // namespace kestrin
