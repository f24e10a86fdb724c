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

}  // namespace

PreferencesReading read_preferences_file(const fs::path &file) {
    PreferencesReading reading;
    std::error_code ec;
    if (fs::symlink_status(file, ec).type() == fs::file_type::not_found)
        return reading;
    std::ifstream in(file, std::ios::binary);
    std::ostringstream text;
    if (in)
        text << in.rdbuf();
    std::optional<ordered_json> parsed;
    if (in && !in.bad() && fs::is_regular_file(file, ec))
        parsed = parse_json_file_text(text.str());
    if (!parsed || !parsed->is_object()) {
        reading.problem = UNREADABLE;
        return reading;
    }

    std::vector<std::string> refused;
    for (const WholeNumberPreference &p : WHOLE_NUMBER_PREFERENCES) {
        const auto it = parsed->find(p.key);
        if (it == parsed->end())
            continue;
        // A whole number only: 4.0, "4" and true are refused, as is a value
        // out of the range the dialog offers.
        if (it->is_number_integer()) {
            const auto value = it->get<std::int64_t>();
            if (value >= p.min && value <= p.max) {
                reading.preferences.*p.member = static_cast<int>(value);
                continue;
            }
        }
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
    if (!refused.empty())
        reading.problem =
            "The preferences file holds values that cannot be used; the defaults are used for: " +
            joined(refused) + ".";
    return reading;
}

std::string preferences_file_text(const Preferences &preferences) {
    ordered_json record = ordered_json::object();
    for (const WholeNumberPreference &p : WHOLE_NUMBER_PREFERENCES)
        record[p.key] = preferences.*p.member;
    for (const OnOffPreference &p : ON_OFF_PREFERENCES)
        record[p.key] = preferences.*p.member;
    return json_file_text(record);
}

void write_preferences_file(const AppPaths &paths, const Preferences &preferences) {
    make_config_dir(paths);
    write_file_atomically(paths.PREFERENCES_FILE, preferences_file_text(preferences));
}

}  // namespace kestrin
