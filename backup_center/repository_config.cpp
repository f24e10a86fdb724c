// Where the repository is: config.json in the Backup Center's folder.
#include "backup_center/backup_center.h"

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/platform.h"
#include "backup_center/file_errors.h"
#include "backup_center/file_io.h"
#include "backup_center/path_rules.h"

#include <cstdlib>

namespace fs = std::filesystem;

namespace kestrin::backup_center {

using detail::path_from_text;

// A function-local static is made on first use, so the constants below can call this during static
// initialisation. The home folder is looked up once and stays the same for the whole run.
const fs::path &startup_home_folder() {
    static const fs::path home = kestrin::home_folder();
    return home;
}

const std::optional<std::string> &startup_local_app_data() {
    // The value is copied at the first call. No value means the variable is unset; a variable that
    // is set but empty gives an empty string, which config_dir_for does not replace by the home
    // folder.
    static const std::optional<std::string> value = []() -> std::optional<std::string> {
        if (const char *text = std::getenv("LOCALAPPDATA"))
            return std::string(text);
        return std::nullopt;
    }();
    return value;
}

fs::path config_dir_for(const fs::path &home, const std::optional<std::string> &local_app_data) {
    // An empty value joins as a relative path, read against the working folder.
    fs::path base = local_app_data ? path_from_text(*local_app_data) : home;
    return base / "Kestrin" / "BackupCenter";
}

fs::path default_repository_for(const fs::path &home) {
    return home / "KestrinDev" / "Storage";
}

const fs::path CONFIG_DIR = config_dir_for(startup_home_folder(), startup_local_app_data());
// Built from CONFIG_DIR, so it must stay below it: constants of one source file are initialised
// from top to bottom.
const fs::path CONFIG_PATH = CONFIG_DIR / "config.json";
const fs::path DEFAULT_REPOSITORY = default_repository_for(startup_home_folder());

fs::path load_repository(const fs::path &home, const std::optional<std::string> &local_app_data) {
    fs::path fallback = default_repository_for(home);
    // Each step that finds nothing usable ends in the default repository: no file text, text that
    // is not a JSON object, no "repository" key, or a value that is not a string.
    std::optional<std::string> text =
        detail::try_read_file_text(config_dir_for(home, local_app_data) / "config.json");
    if (!text)
        return fallback;
    std::optional<nlohmann::ordered_json> config = kestrin::parse_json_file_text(*text);
    if (!config || !config->is_object())
        return fallback;
    auto repository = config->find("repository");
    if (repository == config->end() || !repository->is_string())
        return fallback;
    return path_from_text(repository->get<std::string>());
}

void save_repository(const fs::path &path, const fs::path &home,
                     const std::optional<std::string> &local_app_data) {
    detail::with_plain_errors([&] {
        fs::path folder = config_dir_for(home, local_app_data);
        fs::create_directories(folder);
        // The resolved path is absolute, so the setting does not depend on the working folder of a
        // later start. A name that is not UTF-8 throws here, before the temporary file is opened.
        nlohmann::ordered_json config = {{"repository", detail::checked_path_text(detail::resolved(path))}};
        // The temporary file has a fixed name, so an abandoned one is replaced
        // by the next save instead of piling up.
        kestrin::AtomicFile file(folder / "config.json",
                                 {.temp = kestrin::AtomicFile::TempName::fixed("config.tmp")});
        file.write(kestrin::json_file_text(config));
        file.commit();
    });
}

}  // namespace kestrin::backup_center
