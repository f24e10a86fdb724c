#pragma once
// The user's preferences: the settings of the "Settings" dialog, kept in a
// file of their own beside the settings file, which keeps exactly its own
// keys. No Qt here, so the bytes are testable.
#include "app/app_paths.h"

#include <filesystem>
#include <optional>
#include <string>

namespace kestrin {

inline constexpr int MIN_TRANSFER_CONNECTIONS = 1;
inline constexpr int MAX_TRANSFER_CONNECTIONS = 8;

// Each member's initial value is its default. A member added here gets a
// row in the table of its kind below, which gives it its key in the file and
// its row in the Settings dialog.
struct Preferences {
    // How many connections the transfer queue opens to the server.
    int transfer_connections = 4;
    // "Upload to a temporary name, then rename".
    bool upload_to_temporary_name = true;
    // "Keep modification times", both ways.
    bool keep_modification_times = true;

    bool operator==(const Preferences &) const = default;
};

// What start-up read, and the one log line to show when the file could not
// be used as it stands.
struct PreferencesReading {
    Preferences preferences;
    std::optional<std::string> problem;
};

// A whole-number preference: its key in the file, the label of its row in
// the Settings dialog (also the name a log line gives it) and its range.
struct WholeNumberPreference {
    const char *key;
    const char *label;
    int Preferences::*member;
    int min;
    int max;
};

inline constexpr WholeNumberPreference WHOLE_NUMBER_PREFERENCES[] = {
    {"transfer_connections", "Transfer connections", &Preferences::transfer_connections,
     MIN_TRANSFER_CONNECTIONS, MAX_TRANSFER_CONNECTIONS},
};

// An on-or-off preference: its key in the file, and the text of its check
// box in the Settings dialog (also the name a log line gives it).
struct OnOffPreference {
    const char *key;
    const char *label;
    bool Preferences::*member;
};

inline constexpr OnOffPreference ON_OFF_PREFERENCES[] = {
    {"upload_to_temporary_name", "Upload to a temporary name, then rename",
     &Preferences::upload_to_temporary_name},
    {"keep_modification_times", "Keep modification times", &Preferences::keep_modification_times},
};

// A missing file gives the defaults silently. A file that cannot be read or
// is not a JSON object gives every default; a key whose value has the wrong
// type or lies out of range gives that key's default and keeps the others.
// A key that is absent takes its default silently (a file written before
// the key existed). Never throws.
PreferencesReading read_preferences_file(const std::filesystem::path &file);

// The file's text: every key, in the order of the members.
std::string preferences_file_text(const Preferences &preferences);

// Makes the settings folder (CONFIG_DIR) if needed and writes the file
// through a temporary file beside it. Throws with the user's message.
void write_preferences_file(const AppPaths &paths, const Preferences &preferences);

}  // namespace kestrin
