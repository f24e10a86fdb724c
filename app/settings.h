#pragma once
// The settings file: read once at start-up with every fall-back, written as a
// fresh eight-key record by each save. No Qt here, so the bytes are testable.
#include "app/app_paths.h"
#include "core/white_space.h"

#include <nlohmann/json.hpp>
#include <optional>
#include <string>

namespace kestrin {

using SettingsRecord = nlohmann::ordered_json;

// The record in the file, or an empty object when the file is missing,
// unreadable, not valid UTF-8 or JSON, starts with a byte-order mark, or is
// not a JSON object. Never throws.
SettingsRecord read_settings_file(const std::filesystem::path &file);

// How the record's values are shown in their fields. A value of another type
// than the one a save writes (null, a number for a text, ...) counts as absent.
std::string settings_text(const SettingsRecord &record, const char *key, const std::string &fallback = {});
// A port written as a JSON number is shown as its decimal text ("990", "990.0").
std::string settings_port_text(const SettingsRecord &record);
bool settings_use_ftps(const SettingsRecord &record);
// The `accounts` member when it is an object, otherwise an empty object.
nlohmann::ordered_json settings_accounts(const SettingsRecord &record);

// What a save writes. A field that does not exist yet (the window is still
// being built) is left empty and taken from the loaded record instead.
struct SettingsSources {
    std::optional<std::string> host;
    std::optional<std::string> port;
    std::optional<std::string> username;
    std::optional<bool> use_ftps;
    std::optional<std::string> last_account;
    std::optional<std::string> last_local_folder;  // the local path field's text
};

// The eight keys, in order. `loaded` is the in-memory record read at start-up
// (the source of `update_manifest_url` and of the fall-backs).
SettingsRecord build_settings_record(const SettingsSources &fields, const nlohmann::ordered_json &accounts,
                                     const SettingsRecord &loaded, const std::filesystem::path &home);

// Makes the settings folder (CONFIG_DIR) if needed and writes the record over
// the settings file through a temporary file in the same folder, so a failed write never
// leaves a damaged file. Throws with the user's message.
void write_settings_file(const AppPaths &paths, const SettingsRecord &record);

}  // namespace kestrin
