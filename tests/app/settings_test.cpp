/*
 * Checks the settings from the program folder to the bytes on disk: where the paths fall, how a
 * damaged or partly wrong file is read, and how a record is built and written. For reading, a text
 * goes into a temporary file and through read_settings_file, and the settings_ functions then give
 * each field or its fallback. For building, the window's fields, the accounts and the record
 * loaded earlier are merged, and the result is compared as a whole text or key by key. The tests
 * share no state.
 */
#include "app/app_paths.h"
#include "core/json_file.h"
#include "app/settings.h"
#include "fixtures/temp_dir.h"
#include "remote/ftp_connect.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using test::read_file;
using test::TempDir;
using test::write_file;

// The last folder name is compared whole and without regard to case: APP gives the parent, while
// Apps and myapp stay as they are. std::filesystem reports an empty file name after a trailing
// slash, so /opt/kestrin/APP/ needs that slash dealt with before the comparison, and / has no
// parent to move to.
TEST(AppBaseDir, UsesTheParentOnlyForAFolderNamedApp) {
    struct Case {
        const char *program_folder;
        const char *root;
    } cases[] = {
        {"/opt/kestrin/app", "/opt/kestrin"}, {"/opt/kestrin/App", "/opt/kestrin"},
        {"/opt/kestrin/APP", "/opt/kestrin"}, {"/opt/kestrin/APP/", "/opt/kestrin"},
        {"/opt/kestrin/Apps", "/opt/kestrin/Apps"}, {"/opt/kestrin/app2", "/opt/kestrin/app2"},
        {"/opt/myapp", "/opt/myapp"},          {"/", "/"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(app_base_dir(c.program_folder), fs::path(c.root)) << c.program_folder;
}

TEST(AppPaths, DataBesideAnAppFolderAndAssetsAlwaysInsideTheProgramFolder) {
    AppPaths in_app = AppPaths::for_program_folder("/opt/k/APP", "/home/u");
    EXPECT_EQ(in_app.DATA_DIR, fs::path("/opt/k/Data"));
    EXPECT_EQ(in_app.SETTINGS_FILE, fs::path("/opt/k/Data/settings.json"));
    EXPECT_EQ(in_app.LOGO_FILE, fs::path("/opt/k/APP/assets/KestrinLogo.png"));

    AppPaths in_apps = AppPaths::for_program_folder("/opt/k/Apps", "/home/u");
    EXPECT_EQ(in_apps.DATA_DIR, fs::path("/opt/k/Apps/Data"));
    EXPECT_EQ(in_apps.ASSETS_DIR, fs::path("/opt/k/Apps/assets"));
}

// Nothing but the record comes back, so a caller cannot tell a damaged file from an absent one.
SettingsRecord read_text(const std::string &text) {
    TempDir dir;
    write_file(dir / "settings.json", text);
    return read_settings_file(dir / "settings.json");
}

TEST(ReadSettings, AnythingButAJsonObjectReadsAsEmpty) {
    // The brackets are never closed, so the text is malformed as well as deep; the read has to end
    // in an empty object without running out of stack.
    std::string deep(100000, '[');
    const std::pair<const char *, std::string> cases[] = {
        {"byte-order mark", "\xEF\xBB\xBF{\"host\": \"h\"}"},
        {"array", "[1, 2]"},
        {"string", "\"host\""},
        {"null", "null"},
        {"invalid UTF-8", "{\"host\": \"\xC3\x28\"}"},
        {"truncated", "{\"host\": \"h\""},
        {"empty", ""},
        {"deep nesting", "{\"a\": " + deep},
    };
    for (const auto &[what, text] : cases)
        EXPECT_EQ(read_text(text), SettingsRecord::object()) << what;
    TempDir dir;
    EXPECT_EQ(read_settings_file(dir / "missing.json"), SettingsRecord::object());
    EXPECT_EQ(read_settings_file(dir.path()), SettingsRecord::object()) << "a folder";
}

TEST(ReadSettings, FieldsFallBackForMissingAndWrongTypes) {
    // Every field here has a wrong type, and the fallback does not interpret the value: "no" for
    // use_ftps gives true, the default, not false.
    SettingsRecord nulls = read_text(
        R"({"host": null, "port": null, "username": 5, "use_ftps": "no", "last_account": [],
            "accounts": "x", "last_local_folder": {}})");
    EXPECT_EQ(settings_text(nulls, "host"), "");
    EXPECT_EQ(settings_port_text(nulls), "21");
    EXPECT_EQ(settings_text(nulls, "username"), "");
    EXPECT_TRUE(settings_use_ftps(nulls));
    EXPECT_EQ(settings_text(nulls, "last_account"), "");
    EXPECT_EQ(settings_accounts(nulls), ordered_json::object());

    SettingsRecord numbers = read_text(R"({"port": 990, "use_ftps": false})");
    EXPECT_EQ(settings_port_text(numbers), "990");
    EXPECT_FALSE(settings_use_ftps(numbers));

    // A number that is not whole is shown as written, not replaced by the
    // default; a connect then refuses it.
    for (const char *port : {"990.0", "2.5", "-21"}) {
        SettingsRecord r = read_text(std::string(R"({"port": )") + port + "}");
        EXPECT_EQ(settings_port_text(r), port);
    }
    // The inner catch checks the message and throws again, since EXPECT_THROW looks at the type
    // alone and needs the exception to reach it.
    EXPECT_THROW(
        {
            try {
                remote::parse_connect_fields("h", "990.0", "u", "", true);
            } catch (const remote::ConnectFieldError &e) {
                EXPECT_STREQ(e.what(), "Port must be a number.");
                throw;
            }
        },
        remote::ConnectFieldError);

    std::string huge(5'000'000, 'h');
    EXPECT_EQ(settings_text(read_text("{\"host\": \"" + huge + "\"}"), "host"), huge);
}

const char *FILLED_TEXT =
    "{\n"
    "  \"host\": \"ftp.example.com\",\n"
    "  \"port\": \"990\",\n"
    "  \"username\": \"me\",\n"
    "  \"use_ftps\": false,\n"
    "  \"last_account\": \"Site\",\n"
    "  \"accounts\": {\n"
    "    \"Site\": {\n"
    "      \"host\": \"ftp.example.com\",\n"
    "      \"port\": \"990\",\n"
    "      \"username\": \"me\",\n"
    "      \"use_ftps\": true\n"
    "    },\n"
    "    \"old\": {}\n"
    "  },\n"
    "  \"update_manifest_url\": \"https://u.example/manifest.json\",\n"
    "  \"last_local_folder\": \"C:\\\\Users\\\\Ren\\u00e9\\\\Caf\\u00e9 \\ud83d\\ude00\"\n"
    "}";

TEST(BuildSettings, WritesTheEightKeysInOrderInTheFileForm) {
    TempDir dir;
    AppPaths paths = AppPaths::for_program_folder(dir / "prog", dir / "home");
    fs::create_directories(paths.APP_DIR);

    // Of the loaded record only the manifest address reaches the file: zzz is dropped, and host
    // "x" gives way to the field.
    SettingsRecord loaded = read_text(
        R"({"zzz": 1, "update_manifest_url": "https://u.example/manifest.json", "host": "x"})");
    ordered_json accounts = ordered_json::object();
    accounts["Site"] = {{"host", "ftp.example.com"}, {"port", "990"}, {"username", "me"},
                        {"use_ftps", true}};
    accounts["old"] = ordered_json::object();
    SettingsSources fields;
    // Blanks and tabs around a field are cut off while building, so the user name loses its tab
    // and the local folder its last space.
    fields.host = "  ftp.example.com ";
    fields.port = " 990";
    fields.username = "me\t";
    fields.use_ftps = false;
    fields.last_account = " Site ";
    fields.last_local_folder = "C:\\Users\\Ren\xC3\xA9\\Caf\xC3\xA9 \xF0\x9F\x98\x80 ";
    write_settings_file(paths, build_settings_record(fields, accounts, loaded, paths.home));
    EXPECT_EQ(read_file(paths.SETTINGS_FILE), FILLED_TEXT);

    // No temporary file is left beside it.
    int files = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(paths.DATA_DIR))
        ++files;
    EXPECT_EQ(files, 1);
}

TEST(BuildSettings, EmptyFieldsAndFieldsNotBuiltYet) {
    SettingsRecord empty = SettingsRecord::object();
    // These fields are set but blank, as opposed to the unset ones further down. After trimming,
    // the port falls back to 21 and the local folder to the home folder, while host and user name
    // stay empty.
    SettingsSources blank;
    blank.host = "";
    blank.port = "  ";
    blank.username = "";
    blank.use_ftps = true;
    blank.last_account = "";
    blank.last_local_folder = " ";
    EXPECT_EQ(json_file_text(build_settings_record(blank, ordered_json::object(), empty,
                                                            "/home/u")),
              "{\n  \"host\": \"\",\n  \"port\": \"21\",\n  \"username\": \"\",\n"
              "  \"use_ftps\": true,\n  \"last_account\": \"\",\n  \"accounts\": {},\n"
              "  \"update_manifest_url\": \"\",\n  \"last_local_folder\": \"/home/u\"\n}");

    // While the window is being built: the loaded record stands in.
    SettingsRecord loaded = read_text(
        R"({"last_account": "Site", "last_local_folder": "/srv/www", "port": 2121})");
    // Only host is set, so the unset fields come from the loaded record, with the number 2121
    // turned into text. Accounts that are no object become an empty one.
    SettingsSources early;
    early.host = "h";
    SettingsRecord r = build_settings_record(early, "not an object", loaded, "/home/u");
    EXPECT_EQ(r["last_account"], "Site");
    EXPECT_EQ(r["last_local_folder"], "/srv/www");
    EXPECT_EQ(r["port"], "2121");
    EXPECT_EQ(r["accounts"], ordered_json::object());
    EXPECT_EQ(build_settings_record({}, {}, SettingsRecord::object(), "/home/u")["last_local_folder"],
              "/home/u");
}

TEST(WriteSettings, AFailedSaveThrowsAndLeavesTheOldFile) {
    TempDir dir;
    // The Data folder's parent is never created.
    AppPaths nowhere = AppPaths::for_program_folder(dir / "missing" / "prog", dir / "home");
    // The message is examined too, so a plain EXPECT_THROW would not do. FAIL ends the test when
    // nothing is thrown.
    try {
        write_settings_file(nowhere, SettingsRecord::object());
        FAIL() << "no error";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos)
            << e.what();
    }
    // The missing parents must not be created along the way, or a wrong program folder would leave
    // a new tree behind.
    EXPECT_FALSE(fs::exists(nowhere.DATA_DIR));

    // settings.json being a folder: the rename fails, the folder stays whole.
    AppPaths blocked = AppPaths::for_program_folder(dir / "prog", dir / "home");
    fs::create_directories(blocked.SETTINGS_FILE / "inside");
    EXPECT_ANY_THROW(write_settings_file(blocked, SettingsRecord::object()));
    EXPECT_TRUE(fs::is_directory(blocked.SETTINGS_FILE / "inside"));
    int entries = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(blocked.DATA_DIR))
        ++entries;
    EXPECT_EQ(entries, 1) << "temporary file left behind";
}

}  // namespace
}  // namespace kestrin
