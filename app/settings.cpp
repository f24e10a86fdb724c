/*
 * Reads the settings file into a JSON record, hands out its values with a fall-back for each, and
 * builds and writes the record of a save. The record read at start-up is the second source of a
 * save: build_settings_record takes the text of a field that exists, and otherwise asks the same
 * accessors for the loaded value. A failed read ends in an empty record, a failed write in an
 * exception.
 */
#include "app/settings.h"

#include "core/atomic_file.h"
#include "core/json_file.h"

#include <fstream>
#include <iterator>
#include <sstream>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin {

SettingsRecord read_settings_file(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    if (!in)
        return SettingsRecord::object();
    std::ostringstream text;
    text << in.rdbuf();
    if (in.bad())
        return SettingsRecord::object();
    auto parsed = parse_json_file_text(text.str());
    if (!parsed || !parsed->is_object())
        return SettingsRecord::object();
    // The record lives inside the optional, so it is moved out explicitly; returning *parsed alone
    // would copy it.
    return std::move(*parsed);
}

std::string settings_text(const SettingsRecord &record, const char *key, const std::string &fallback) {
    auto it = record.find(key);
    if (it == record.end() || !it->is_string())
        return fallback;
    return it->get<std::string>();
}

std::string settings_port_text(const SettingsRecord &record) {
    auto it = record.find("port");
    if (it == record.end())
        return "21";
    if (it->is_string())
        return it->get<std::string>();
    // Any JSON number, whole or not ("990.0"), shows as its decimal text;
    // Connect refuses what is not a whole number.
    if (it->is_number())
        return it->dump();
    // A port of null, true or an object ends here, as if the key were absent.
    return "21";
}

bool settings_use_ftps(const SettingsRecord &record) {
    auto it = record.find("use_ftps");
    // FTPS stays on unless the file holds a plain false: 0 and "false" both give true.
    if (it == record.end() || !it->is_boolean())
        return true;
    return it->get<bool>();
}

ordered_json settings_accounts(const SettingsRecord &record) {
    auto it = record.find("accounts");
    if (it == record.end() || !it->is_object())
        return ordered_json::object();
    return *it;
}

SettingsRecord build_settings_record(const SettingsSources &fields, const ordered_json &accounts,
                                     const SettingsRecord &loaded, const fs::path &home) {
    // A field that exists wins even when it is blank, so a cleared host is saved as empty text.
    // Only a field that is not there yet falls back to the loaded value.
    auto field_or = [](const std::optional<std::string> &f, const std::string &fallback) {
        return f ? trimmed(*f) : fallback;
    };
    std::string port = field_or(fields.port, settings_port_text(loaded));
    if (port.empty())
        port = "21";
    std::string local =
        field_or(fields.last_local_folder, settings_text(loaded, "last_local_folder", home.string()));
    if (local.empty())
        local = home.string();

    // Built anew, not from `loaded`, so a key in the file that is not set below does not survive a
    // save.
    SettingsRecord out = SettingsRecord::object();
    out["host"] = field_or(fields.host, settings_text(loaded, "host"));
    out["port"] = port;
    out["username"] = field_or(fields.username, settings_text(loaded, "username"));
    out["use_ftps"] = fields.use_ftps.value_or(settings_use_ftps(loaded));
    out["last_account"] = field_or(fields.last_account, settings_text(loaded, "last_account"));
    out["accounts"] = accounts.is_object() ? accounts : ordered_json::object();
    // No field of the window shows this value; a change has to be put into the loaded record
    // before the save.
    out["update_manifest_url"] = settings_text(loaded, "update_manifest_url");
    out["last_local_folder"] = local;
    return out;
}

void write_settings_file(const AppPaths &paths, const SettingsRecord &record) {
    make_config_dir(paths);
    // Private to its owner whatever an earlier file allowed: the temporary
    // file's own 0600.
    write_file_atomically(paths.SETTINGS_FILE, json_file_text(record),
                          {.mode = AtomicFile::Mode::as_written});
}

}  // namespace kestrin
