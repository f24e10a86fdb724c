#pragma once
// The user's preferences: the settings of the "Settings" dialog, kept in a
// file of their own beside the settings file, which keeps exactly its own
// keys. No Qt here, so the bytes are testable.
#include "app/app_paths.h"
#include "transfers/existing_files.h"

#include <filesystem>
#include <iterator>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

inline constexpr int MIN_TRANSFER_CONNECTIONS = 1;
inline constexpr int MAX_TRANSFER_CONNECTIONS = 8;

// The main window's place on the screen, as it was when it closed.
struct WindowPlace {
    int x = 0;
    int y = 0;
    int width = 0;
    int height = 0;
    bool maximized = false;

    bool operator==(const WindowPlace &) const = default;
};

// How the user left the main window, kept beside the preferences and written
// when the window closes; none of it is in the Settings dialog. Each part is
// absent from the file until there is something to keep.
struct WindowState {
    std::optional<WindowPlace> place;
    // The heights of the splitter's parts, top to bottom.
    std::vector<int> splitter_sizes;
    // For each tree ("local", "remote"), the widths the user gave its
    // columns, keyed by the column's heading.
    std::map<std::string, std::map<std::string, int>> column_widths;
    // The remote folder last open, keyed by `remote_folder_key`.
    std::map<std::string, std::string> remote_folders;

    bool operator==(const WindowState &) const = default;
};

// Each member's initial value is its default. A member added here gets a
// row in the table of its kind below, which gives it its key in the file and
// its row in the Settings dialog.
struct Preferences {
    // How many connections the transfer queue opens to the server.
    int transfer_connections = 4;
    // What a transfer does with a file that exists at its target.
    WhenExists when_file_exists = WhenExists::ask;
    // "Upload to a temporary name, then rename".
    bool upload_to_temporary_name = true;
    // "Keep modification times", both ways.
    bool keep_modification_times = true;

    bool operator==(const Preferences &) const = default;
};

// The key of a connection's remembered remote folder: the saved account's
// name when the fields are that account's, else host, port and user.
std::string remote_folder_key(const std::string &account, const std::string &host, int port,
                              const std::string &user);

// What start-up read, and the one log line to show when the file could not
// be used as it stands.
struct PreferencesReading {
    Preferences preferences;
    WindowState window;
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

// One value of a choice: its word in the file, which stays when the label
// changes, and the label the Settings dialog shows.
struct PreferenceChoice {
    const char *key;
    const char *label;
};

// A preference of a few named values, held as their index in `choices`.
struct ChoicePreference {
    const char *key;
    const char *label;
    int (*get)(const Preferences &);
    void (*set)(Preferences &, int);
    const PreferenceChoice *choices;
    int count;
};

// In the order of WhenExists.
inline constexpr PreferenceChoice WHEN_EXISTS_CHOICES[] = {
    {"ask", "Ask"},
    {"replace", "Replace"},
    {"replace_if_newer_or_different_size", "Replace if newer or a different size"},
    {"skip", "Skip"},
};

inline constexpr ChoicePreference CHOICE_PREFERENCES[] = {
    {"when_file_exists", "When a file exists",
     [](const Preferences &p) { return static_cast<int>(p.when_file_exists); },
     [](Preferences &p, int value) { p.when_file_exists = static_cast<WhenExists>(value); },
     WHEN_EXISTS_CHOICES, static_cast<int>(std::size(WHEN_EXISTS_CHOICES))},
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

// A missing file gives the defaults silently. The window's state is read
// where its values can be used and passed over silently where not. A file that cannot be read or
// is not a JSON object gives every default; a key whose value has the wrong
// type or lies out of range (a choice: a word it does not know) gives that key's default and keeps the
// others. A key that is absent takes its default silently (a file written before the key existed). Never
// throws.
PreferencesReading read_preferences_file(const std::filesystem::path &file);

// The file's text: every key, in the order of the members, then the parts
// of the window's state that hold something.
std::string preferences_file_text(const Preferences &preferences, const WindowState &window = {});

// Makes the settings folder (CONFIG_DIR) if needed and writes the file
// through a temporary file beside it. Throws with the user's message.
void write_preferences_file(const AppPaths &paths, const Preferences &preferences,
                            const WindowState &window = {});

}  // namespace kestrin
