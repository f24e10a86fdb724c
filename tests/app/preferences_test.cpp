// The preferences file, read and written on real files in a temporary
// folder.
#include "app/preferences.h"
#include "fixtures/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

const std::string UNREADABLE = "The preferences file could not be read; the defaults are used.";
const std::string CONNECTIONS_REFUSED =
    "The preferences file holds values that cannot be used; the defaults are used for: Transfer connections.";

// The text goes through a real file, so the cases cover opening and decoding as well as parsing.
// Each call writes into a folder of its own.
PreferencesReading read_text(const std::string &text) {
    TempDir dir;
    write_file(dir / "preferences.json", text);
    return read_preferences_file(dir / "preferences.json");
}

// Absence is told apart from a failed read: problem stays empty here, while a folder at the same
// path gives the UNREADABLE line.
TEST(ReadPreferences, AMissingFileGivesTheDefaultsSilently) {
    TempDir dir;
    const PreferencesReading reading = read_preferences_file(dir / "preferences.json");
    EXPECT_EQ(reading.preferences, Preferences{});
    // Comparing with Preferences{} would still pass if the default itself changed, so the number
    // is pinned separately. The tables of refused values rely on the same 4.
    EXPECT_EQ(reading.preferences.transfer_connections, 4);
    EXPECT_FALSE(reading.problem) << *reading.problem;
}

TEST(ReadPreferences, AFileThatIsNoJsonObjectGivesTheDefaultsWithOneLine) {
    // Parsing alone does not decide these cases: [2] and 2 are valid JSON but no objects. The
    // texts with the byte-order mark and the bad UTF-8 carry a usable 2, so getting the defaults
    // shows that nothing is salvaged from a file refused as a whole.
    const std::pair<const char *, std::string> cases[] = {
        {"not JSON", "{\"transfer_connections\": 2"},
        {"empty", ""},
        {"array", "[2]"},
        {"number", "2"},
        {"byte-order mark", "\xEF\xBB\xBF{\"transfer_connections\": 2}"},
        {"invalid UTF-8", "{\"transfer_connections\": 2, \"x\": \"\xC3\x28\"}"},
    };
    for (const auto &[what, text] : cases) {
        const PreferencesReading reading = read_text(text);
        EXPECT_EQ(reading.preferences, Preferences{}) << what;
        EXPECT_EQ(reading.problem.value_or("(none)"), UNREADABLE) << what;
    }
}

TEST(ReadPreferences, AFolderInThePlaceOfTheFileCannotBeRead) {
    TempDir dir;
    fs::create_directories(dir / "preferences.json");
    const PreferencesReading reading = read_preferences_file(dir / "preferences.json");
    EXPECT_EQ(reading.preferences, Preferences{});
    EXPECT_EQ(reading.problem.value_or("(none)"), UNREADABLE);
}

TEST(ReadPreferences, TransferConnectionsIsAWholeNumberFromOneToEight) {
    struct Case {
        const char *value;
        int read;
        // Needed beside read: 4.0 is refused yet reads as the default 4, the same number, so only
        // the problem line shows that it was not accepted.
        bool refused;
    } cases[] = {
        {"1", 1, false},     {"8", 8, false},        {"3", 3, false},
        {"0", 4, true},      {"9", 4, true},         {"-1", 4, true},
        {"4.0", 4, true},    {"2.5", 4, true},       {"\"2\"", 4, true},
        {"true", 4, true},   {"null", 4, true},      {"[2]", 4, true},
        {"18446744073709551615", 4, true},           {"-9223372036854775808", 4, true},
    };
    // The range is checked on both sides of its edges, 1 and 8 against 0 and 9. The last two
    // values are 2^64-1 and -2^63, the ends of the 64-bit integers, and must be refused like other
    // numbers out of range.
    for (const Case &c : cases) {
        const PreferencesReading reading =
            read_text(std::string("{\"transfer_connections\": ") + c.value + "}");
        EXPECT_EQ(reading.preferences.transfer_connections, c.read) << c.value;
        if (c.refused)
            EXPECT_EQ(reading.problem.value_or("(none)"), CONNECTIONS_REFUSED) << c.value;
        else
            EXPECT_FALSE(reading.problem) << c.value;
    }
}

TEST(ReadPreferences, WhenAFileExistsIsOneOfItsWords) {
    struct Case {
        const char *value;
        WhenExists read;
        // The accepted word "ask" and the refused values all read as ask, so the problem line is
        // what tells them apart. The match is exact in case: "Skip" is refused, not taken as skip.
        bool refused;
    } cases[] = {
        {"\"ask\"", WhenExists::ask, false},
        {"\"replace\"", WhenExists::replace, false},
        {"\"replace_if_newer_or_different_size\"", WhenExists::replace_if_newer_or_different_size, false},
        {"\"skip\"", WhenExists::skip, false},
        {"\"Skip\"", WhenExists::ask, true},
        {"\"Replace\"", WhenExists::ask, true},
        {"1", WhenExists::ask, true},
        {"null", WhenExists::ask, true},
        {"[\"skip\"]", WhenExists::ask, true},
    };
    for (const Case &c : cases) {
        const PreferencesReading reading = read_text(std::string("{\"when_file_exists\": ") + c.value + "}");
        EXPECT_EQ(reading.preferences.when_file_exists, c.read) << c.value;
        if (c.refused)
            EXPECT_EQ(
                reading.problem.value_or("(none)"),
                "The preferences file holds values that cannot be used; the defaults are used for: When a "
                "file exists.")
                << c.value;
        else
            EXPECT_FALSE(reading.problem) << c.value;
    }
}

TEST(WritePreferences, EachChoiceIsWrittenAsItsWordAndReadBack) {
    TempDir dir;
    const AppPaths paths = AppPaths::for_program_folder(dir / "prog", dir / "home");
    // Only APP_DIR is made here; the Data folder that will hold the file is left to the code under
    // test.
    fs::create_directories(paths.APP_DIR);
    for (const auto &[policy, word] :
         {std::pair{WhenExists::ask, "ask"},
          {WhenExists::replace, "replace"},
          {WhenExists::replace_if_newer_or_different_size, "replace_if_newer_or_different_size"},
          {WhenExists::skip, "skip"}}) {
        // The members not named keep their defaults, which is why the text expected below has 4
        // and two times true.
        write_preferences_file(paths, {.when_file_exists = policy});
        EXPECT_EQ(
            read_file(paths.PREFERENCES_FILE),
            "{\n  \"transfer_connections\": 4,\n  \"when_file_exists\": \"" + std::string(word) +
                "\",\n  \"upload_to_temporary_name\": true,\n  \"keep_modification_times\": true\n}");
        // The text above pins the writer and this pins the reader, so a word renamed on one side
        // alone fails.
        EXPECT_EQ(read_preferences_file(paths.PREFERENCES_FILE).preferences.when_file_exists, policy);
    }
}

TEST(ReadPreferences, TheTransferSwitchesAreTrueOrFalse) {
    struct Case {
        const char *text;
        bool temporary, times;
        const char *refused;  // the labels of the log line, or null
    } cases[] = {
        {"{\"upload_to_temporary_name\": false}", false, true, nullptr},
        {"{\"keep_modification_times\": false}", true, false, nullptr},
        {"{\"upload_to_temporary_name\": 0, \"keep_modification_times\": \"false\"}", true, true,
         "Upload to a temporary name, then rename, Keep modification times"},
        {"{\"transfer_connections\": 9, \"keep_modification_times\": null}", true, true,
         "Transfer connections, Keep modification times"},
    };
    // Both switches default to true, so the first two cases turn one off and check that the other
    // stays on. In the third, 0 and the string "false" are not converted: both are refused and
    // both switches read true. Its expected text joins two labels yet has two commas, because the
    // first label contains one itself.
    for (const Case &c : cases) {
        const PreferencesReading reading = read_text(c.text);
        EXPECT_EQ(reading.preferences.upload_to_temporary_name, c.temporary) << c.text;
        EXPECT_EQ(reading.preferences.keep_modification_times, c.times) << c.text;
        if (c.refused)
            EXPECT_EQ(
                reading.problem.value_or("(none)"),
                std::string(
                    "The preferences file holds values that cannot be used; the defaults are used for: ") +
                    c.refused + ".")
                << c.text;
        else
            EXPECT_FALSE(reading.problem) << c.text;
    }
}

TEST(ReadPreferences, AbsentAndUnknownKeysAreNoProblem) {
    // A file from a version that had other preferences, or not yet this one.
    PreferencesReading reading = read_text("{\"colour\": \"red\"}");
    EXPECT_EQ(reading.preferences, Preferences{});
    EXPECT_FALSE(reading.problem);
    reading = read_text("{\"colour\": [1], \"transfer_connections\": 2}");
    EXPECT_EQ(reading.preferences.transfer_connections, 2);
    EXPECT_FALSE(reading.problem);
}

TEST(WritePreferences, WritesEveryKeyInTheFilesFormAndReadsBack) {
    TempDir dir;
    const AppPaths paths = AppPaths::for_program_folder(dir / "prog", dir / "home");
    fs::create_directories(paths.APP_DIR);
    write_preferences_file(paths, {.transfer_connections = 6});
    EXPECT_EQ(paths.PREFERENCES_FILE, dir / "prog" / "Data" / "preferences.json");
    // The whole text is compared, so a change of key order, indent or ending shows here; no
    // newline follows the closing brace.
    EXPECT_EQ(read_file(paths.PREFERENCES_FILE),
              "{\n  \"transfer_connections\": 6,\n  \"when_file_exists\": \"ask\",\n"
              "  \"upload_to_temporary_name\": true,\n  \"keep_modification_times\": true\n}");
    EXPECT_FALSE(fs::exists(paths.SETTINGS_FILE)) << "the settings file is not the preferences'";

    // Written again over the old file, leaving no temporary file beside it.
    write_preferences_file(paths, {.transfer_connections = 1});
    const PreferencesReading reading = read_preferences_file(paths.PREFERENCES_FILE);
    EXPECT_EQ(reading.preferences.transfer_connections, 1);
    EXPECT_FALSE(reading.problem);
    int files = 0;
    for ([[maybe_unused]] const auto &entry : fs::directory_iterator(paths.DATA_DIR))
        ++files;
    // One entry means preferences.json alone: a temporary file left by either write would make it
    // two.
    EXPECT_EQ(files, 1);
}

TEST(WindowStateInPreferences, IsWrittenBesideThePreferencesAndReadsBack) {
    TempDir dir;
    const AppPaths paths = AppPaths::for_program_folder(dir / "prog", dir / "home");
    fs::create_directories(paths.APP_DIR);
    WindowState state;
    // The negative x must survive: a window can stand partly left of the screen's origin, and a
    // lost sign would move it.
    state.place = WindowPlace{.x = -20, .y = 10, .width = 1200, .height = 700, .maximized = true};
    state.splitter_sizes = {400, 150};
    state.column_widths["remote"] = {{"Type", 120}, {"Size", 80}};
    state.remote_folders[remote_folder_key("Site", "h", 21, "u")] = "/www/b\u00e4r";
    state.remote_folders[remote_folder_key("", "h", 2121, "u")] = "/x";
    write_preferences_file(paths, {.transfer_connections = 3}, state);
    const PreferencesReading reading = read_preferences_file(paths.PREFERENCES_FILE);
    EXPECT_EQ(reading.preferences.transfer_connections, 3);
    EXPECT_EQ(reading.window, state);
    EXPECT_FALSE(reading.problem);
    // The keys are stored in the file, so their form is pinned: a change would leave remembered
    // folders unfound. A named account is keyed by its name alone; without a name, user, host and
    // port are joined, here u, h and 2121 to server:u@h:2121.
    EXPECT_EQ(remote_folder_key("Site", "h", 21, "u"), "account:Site");
    EXPECT_EQ(remote_folder_key("", "h", 2121, "u"), "server:u@h:2121");
}

TEST(WindowStateInPreferences, UnusableValuesArePassedOverSilently) {
    const char *cases[] = {
        R"({"window": {"x": 1, "y": 2, "width": 0, "height": 5}})",
        R"({"window": {"x": 1, "y": 2, "width": "800", "height": 600}})",
        R"({"window": [1, 2, 3, 4], "splitter": [1, -2], "columns": {"remote": {"Type": 0}}})",
        R"({"splitter": "400,100", "columns": [], "remote_folders": {"k": 3, "l": ""}})",
        R"({"window": {"x": 1, "y": 2, "width": 100001, "height": 600}, "splitter": [1.5]})",
    };
    // Unlike a refused preference, a refused piece of window state gives no problem line. Nothing
    // is kept by halves either: the good height beside width "800" and the 1 beside -2 in the
    // splitter are dropped, since the result must equal an empty WindowState.
    for (const char *text : cases) {
        const PreferencesReading reading = read_text(text);
        EXPECT_EQ(reading.window, WindowState{}) << text;
        EXPECT_FALSE(reading.problem) << text;
    }
}

TEST(WritePreferences, AWriteThatFailsThrowsAndLeavesWhatWasThere) {
    TempDir dir;
    const AppPaths paths = AppPaths::for_program_folder(dir / "prog", dir / "home");
    // A folder that is not empty stands at the file's own path, and a rename cannot put a file
    // over it.
    fs::create_directories(paths.PREFERENCES_FILE / "inside");
    EXPECT_THROW(write_preferences_file(paths, {.transfer_connections = 2}), std::exception);
    EXPECT_TRUE(fs::is_directory(paths.PREFERENCES_FILE / "inside"));
}

}  // namespace
}  // namespace kestrin
