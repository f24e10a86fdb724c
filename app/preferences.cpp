/*
 * Turns the preferences file into the settings and window state the program runs with, and back
 * into text. Reading takes the window's state first, then walks the header's three tables: each
 * row's key is looked up and a usable value is stored over the defaults that PreferencesReading
 * starts with. Writing walks the same tables, so a new row is read and written without a change
 * here. Preference values that cannot be used are gathered by label into one log line, while
 * unusable window values are dropped without a word.
 */
#include "app/preferences.h"

#include "core/atomic_file.h"
#include "core/json_file.h"

#include <cstdint>
#include <fstream>
#include <nlohmann/json.hpp>
#include <sstream>
#include <system_error>
#include <vector>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin {

namespace {

const std::string UNREADABLE = "The preferences file could not be read; the defaults are used.";

// The names of the preferences whose values could not be used, for the log
// line: "Transfer connections" or "A, B".
std::string joined(const std::vector<std::string> &labels) {
    std::string out;
    for (const std::string &label : labels)
        out += (out.empty() ? "" : ", ") + label;
    return out;
}

// Keys of the window's state in the file.
constexpr const char *WINDOW_KEY = "window";
constexpr const char *SPLITTER_KEY = "splitter";
constexpr const char *COLUMNS_KEY = "columns";
constexpr const char *REMOTE_FOLDERS_KEY = "remote_folders";

// A window size or position larger than any screen is no place to restore.
constexpr std::int64_t MAX_PIXELS = 100000;

// Gives nothing for an absent key, a value that is not a whole number (800.0 counts as a float) or
// one outside min to MAX_PIXELS. The range is tested on 64 bits before the cast, so 4294967297 is
// refused instead of being narrowed to 1.
std::optional<int> pixels(const ordered_json &record, const char *key, std::int64_t min) {
    const auto it = record.find(key);
    if (it == record.end() || !it->is_number_integer())
        return std::nullopt;
    const auto value = it->get<std::int64_t>();
    if (value < min || value > MAX_PIXELS)
        return std::nullopt;
    return static_cast<int>(value);
}

WindowState read_window_state(const ordered_json &record) {
    WindowState state;
    if (const auto it = record.find(WINDOW_KEY); it != record.end() && it->is_object()) {
        const auto x = pixels(*it, "x", -MAX_PIXELS);
        const auto y = pixels(*it, "y", -MAX_PIXELS);
        const auto width = pixels(*it, "width", 1);
        const auto height = pixels(*it, "height", 1);
        const auto maximized = it->find("maximized");
        // The place is taken whole or not at all: a height of 0 discards a good x, y and width
        // with it. Only the maximized flag may be absent or of another type, which counts as
        // false.
        if (x && y && width && height)
            state.place = WindowPlace{
                .x = *x,
                .y = *y,
                .width = *width,
                .height = *height,
                .maximized = maximized != it->end() && maximized->is_boolean() && maximized->get<bool>()};
    }
    if (const auto it = record.find(SPLITTER_KEY); it != record.end() && it->is_array()) {
        for (const auto &size : *it) {
            if (!size.is_number_integer() || size.get<std::int64_t>() < 0 ||
                size.get<std::int64_t>() > MAX_PIXELS) {
                // Sizes belong to the splitter's parts by position, so one bad entry voids the
                // list: [300, "a", 200] gives no sizes at all.
                state.splitter_sizes.clear();
                break;
            }
            state.splitter_sizes.push_back(static_cast<int>(size.get<std::int64_t>()));
        }
    }
    if (const auto it = record.find(COLUMNS_KEY); it != record.end() && it->is_object()) {
        for (const auto &[tree, widths] : it->items()) {
            if (!widths.is_object())
                continue;
            // Widths are judged one by one, since each is found by its heading: {"Name": 200,
            // "Size": 0} keeps Name and drops Size. The tree's entry is made by the first width
            // stored, so a tree without a usable one gets none.
            for (const auto &[heading, width] : widths.items())
                if (width.is_number_integer() && width.get<std::int64_t>() > 0 &&
                    width.get<std::int64_t>() <= MAX_PIXELS)
                    state.column_widths[tree][heading] = static_cast<int>(width.get<std::int64_t>());
        }
    }
    if (const auto it = record.find(REMOTE_FOLDERS_KEY); it != record.end() && it->is_object()) {
        for (const auto &[key, folder] : it->items())
            if (folder.is_string() && !folder.get<std::string>().empty())
                state.remote_folders[key] = folder.get<std::string>();
    }
    return state;
}

// Adds to a record that already holds the preferences. Columns and folders come out sorted by key,
// because they are copied from a std::map.
void write_window_state(const WindowState &state, ordered_json &record) {
    if (state.place)
        record[WINDOW_KEY] = {{"x", state.place->x},
                              {"y", state.place->y},
                              {"width", state.place->width},
                              {"height", state.place->height},
                              {"maximized", state.place->maximized}};
    if (!state.splitter_sizes.empty())
        record[SPLITTER_KEY] = state.splitter_sizes;
    if (!state.column_widths.empty()) {
        ordered_json columns = ordered_json::object();
        for (const auto &[tree, widths] : state.column_widths) {
            ordered_json of_tree = ordered_json::object();
            for (const auto &[heading, width] : widths)
                of_tree[heading] = width;
            columns[tree] = of_tree;
        }
        record[COLUMNS_KEY] = columns;
    }
    if (!state.remote_folders.empty()) {
        ordered_json folders = ordered_json::object();
        for (const auto &[key, folder] : state.remote_folders)
            folders[key] = folder;
        record[REMOTE_FOLDERS_KEY] = folders;
    }
}

}  // namespace

// The prefixes keep the two kinds of key apart, so an account's name cannot be taken for a server.
// Without an account, user "web" on host "host" and port 21 give "server:web@host:21". These keys
// are stored in the file: another form here would leave the folders already remembered unfound.
std::string remote_folder_key(const std::string &account, const std::string &host, int port,
                              const std::string &user) {
    if (!account.empty())
        return "account:" + account;
    return "server:" + user + "@" + host + ":" + std::to_string(port);
}

PreferencesReading read_preferences_file(const fs::path &file) {
    PreferencesReading reading;
    const JsonFileReading read = read_json_file(file);
    if (read.missing)
        return reading;
    const std::optional<ordered_json> &parsed = read.value;
    if (!parsed || !parsed->is_object()) {
        reading.problem = UNREADABLE;
        return reading;
    }

    reading.window = read_window_state(*parsed);
    std::vector<std::string> refused;
    for (const WholeNumberPreference &p : WHOLE_NUMBER_PREFERENCES) {
        const auto it = parsed->find(p.key);
        if (it == parsed->end())
            continue;
        // A whole number only: 4.0, "4" and true are refused, as is a value
        // out of the range the dialog offers.
        if (it->is_number_integer()) {
            // With the range 1 to 8, a value of 12 stores nothing and falls through to the refusal
            // below, so the default of 4 stays.
            const auto value = it->get<std::int64_t>();
            if (value >= p.min && value <= p.max) {
                reading.preferences.*p.member = static_cast<int>(value);
                continue;
            }
        }
        refused.emplace_back(p.label);
    }
    for (const ChoicePreference &p : CHOICE_PREFERENCES) {
        const auto it = parsed->find(p.key);
        if (it == parsed->end())
            continue;
        // Stays false for a value that is not a string as well as for an unknown word. What gets
        // stored is the index of the matching row, so "skip" is passed to set as 3.
        bool known = false;
        if (it->is_string())
            for (int i = 0; i < p.count && !known; ++i)
                if (it->get<std::string>() == p.choices[i].key) {
                    p.set(reading.preferences, i);
                    known = true;
                }
        if (!known)
            refused.emplace_back(p.label);
    }
    for (const OnOffPreference &p : ON_OFF_PREFERENCES) {
        const auto it = parsed->find(p.key);
        if (it == parsed->end())
            continue;
        // true or false only: 1 and "true" are refused.
        if (it->is_boolean())
            reading.preferences.*p.member = it->get<bool>();
        else
            refused.emplace_back(p.label);
    }
    // Labels appear in the order of the tables. 12 connections and the text "yes" for keeping
    // modification times end the line with "Transfer connections, Keep modification times."
    if (!refused.empty())
        reading.problem =
            "The preferences file holds values that cannot be used; the defaults are used for: " +
            joined(refused) + ".";
    return reading;
}

std::string preferences_file_text(const Preferences &preferences, const WindowState &window) {
    ordered_json record = ordered_json::object();
    for (const WholeNumberPreference &p : WHOLE_NUMBER_PREFERENCES)
        record[p.key] = preferences.*p.member;
    // The result of get is used as an index into choices, so a value added to WhenExists needs its
    // row in WHEN_EXISTS_CHOICES, at the same position.
    for (const ChoicePreference &p : CHOICE_PREFERENCES)
        record[p.key] = p.choices[p.get(preferences)].key;
    for (const OnOffPreference &p : ON_OFF_PREFERENCES)
        record[p.key] = preferences.*p.member;
    // Comes last so that the window's keys follow the preferences: ordered_json keeps the order of
    // insertion.
    write_window_state(window, record);
    return json_file_text(record);
}

void write_preferences_file(const AppPaths &paths, const Preferences &preferences,
                            const WindowState &window) {
    // The folder comes first because the temporary file is created inside it. An exception from
    // either step goes on to the caller.
    make_config_dir(paths);
    write_file_atomically(paths.PREFERENCES_FILE, preferences_file_text(preferences, window));
}

}  // namespace kestrin
