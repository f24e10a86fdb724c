// Where the program's own files go: the portable Data folder whenever it can
// be made and written, otherwise the user's configuration folder.
#include "app/app_paths.h"
#include "app/settings.h"
#include "fixtures/temp_dir.h"
#include "fixtures/skip_unless.h"
#include "fixtures/unprivileged.h"

#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// Counts direct entries only, without descending; "." and ".." are skipped by the iterator, so an
// empty folder gives 0. A missing folder throws.
int entries_in(const fs::path &folder) {
    int n = 0;
    for ([[maybe_unused]] const auto &e : fs::directory_iterator(folder))
        ++n;
    return n;
}

// Only the first value is an absolute path and replaces /home/u/.config; unset, empty and relative
// values all fall back to it. The kestrin folder is appended either way.
TEST(UserConfigDir, XdgConfigHomeOnlyWhenAbsolute) {
    const struct {
        const char *xdg;
        const char *expected;
    } cases[] = {
        {"/home/u/conf", "/home/u/conf/kestrin"},
        {nullptr, "/home/u/.config/kestrin"},
        {"", "/home/u/.config/kestrin"},
        {"conf", "/home/u/.config/kestrin"},
        {"./conf", "/home/u/.config/kestrin"},
    };
    // The label names the failing case and keeps an unset variable apart from an empty one.
    for (const auto &c : cases)
        EXPECT_EQ(user_config_dir("/home/u", c.xdg), fs::path(c.expected))
            << (c.xdg ? c.xdg : "(unset)");
}

TEST(ConfigDir, AWritableProgramFolderKeepsEverythingInData) {
    TempDir dir;
    // Only App exists beforehand, so a Data folder found later was made at start-up. For a program
    // folder called App it is expected beside it, at k/Data, while the tests below, with other
    // folder names, expect it inside the program folder.
    fs::create_directories(dir / "k" / "App");
    AppPaths p = AppPaths::at_start_up(dir / "k" / "App", dir / "home", "/nowhere/conf");
    EXPECT_TRUE(p.portable());
    EXPECT_EQ(p.CONFIG_DIR, dir / "k" / "Data");
    EXPECT_EQ(p.SETTINGS_FILE, dir / "k" / "Data" / "settings.json");
    // Fatal on failure, because counting the entries of a missing folder would throw.
    ASSERT_TRUE(fs::is_directory(p.DATA_DIR));
    EXPECT_EQ(entries_in(p.DATA_DIR), 0) << "the write test left a file behind";

    write_settings_file(p, SettingsRecord{{"host", "h"}});
    EXPECT_EQ(read_file(dir / "k" / "Data" / "settings.json"), "{\n  \"host\": \"h\"\n}");
    // Neither start-up nor the save may create anything under the home folder when Data is in use.
    EXPECT_FALSE(fs::exists(dir / "home"));
}

TEST(ConfigDir, ADataFolderThatCannotBeMadeMovesTheSettingsToTheUserFolder) {
    TempDir dir;
    // Both hold for root too: no folder can be made under a missing parent or
    // over a file.
    fs::create_directories(dir / "blocked");
    // A plain file holds the name that the folder would need. Its text is compared again at the
    // end, to show that start-up and saving left it alone.
    write_file(dir / "blocked" / "Data", "a file");
    const fs::path program_folders[] = {dir / "missing" / "prog", dir / "blocked"};
    for (const fs::path &program : program_folders) {
        SCOPED_TRACE(program.string());
        // Both passes share this folder and the save in the first one creates it; left in place,
        // it would fail the second pass's check that nothing exists before a save.
        fs::remove_all(dir / "xdg");
        AppPaths p = AppPaths::at_start_up(program, dir / "home", (dir / "xdg").c_str());
        EXPECT_FALSE(p.portable());
        EXPECT_EQ(p.DATA_DIR, program / "Data");
        EXPECT_EQ(p.CONFIG_DIR, dir / "xdg" / "kestrin");
        EXPECT_EQ(p.SETTINGS_FILE, dir / "xdg" / "kestrin" / "settings.json");
        EXPECT_EQ(p.PREFERENCES_FILE, dir / "xdg" / "kestrin" / "preferences.json");
        EXPECT_EQ(p.LOGO_FILE, program / "assets" / "KestrinLogo.png");
        EXPECT_FALSE(fs::exists(dir / "xdg")) << "made before anything is saved";

        // The first save makes the folder and its missing parents.
        write_settings_file(p, SettingsRecord{{"host", "h"}});
        EXPECT_EQ(read_file(p.SETTINGS_FILE), "{\n  \"host\": \"h\"\n}");
        struct stat st {};
        ASSERT_EQ(stat(p.CONFIG_DIR.c_str(), &st), 0);
        // The mask drops the file type and keeps the permission bits; 0700 lets the owner alone
        // list or enter the settings folder.
        EXPECT_EQ(st.st_mode & 0777, 0700u);
    }
    EXPECT_FALSE(fs::exists(dir / "missing"));
    EXPECT_EQ(read_file(dir / "blocked" / "Data"), "a file");

    // With no XDG value the path falls back to .config under home. Nothing has made that home
    // folder so far, so the call below has to create each missing level.
    AppPaths unset = AppPaths::at_start_up(dir / "missing" / "prog", dir / "home", nullptr);
    EXPECT_EQ(unset.SETTINGS_FILE, dir / "home" / ".config" / "kestrin" / "settings.json");
    make_config_dir(unset);
    EXPECT_TRUE(fs::is_directory(dir / "home" / ".config" / "kestrin"));
    make_config_dir(unset);  // already there: nothing to do
}

TEST(ConfigDir, AReadOnlyDataFolderMovesTheSettingsToTheUserFolder) {
    // Root writes into read-only folders, so the choice runs as `nobody` then.
    const test::Unprivileged user;
    KESTRIN_SKIP_UNLESS_AVAILABLE(user.reason_unavailable);
    TempDir dir;
    const fs::path program = dir / "prog";
    fs::create_directories(program / "Data");
    // Settings already present in Data must not tip the choice: with the folder read-only, the
    // user folder is still expected.
    write_file(program / "Data" / "settings.json", "{}");
    user.hand_over(dir.path());
    // Each call goes through start-up again, so its answer reflects the permissions set just
    // before it. The path travels back as a plain string.
    const auto settings_file = [&] {
        return user.run([&] {
            return AppPaths::at_start_up(program, dir / "home", (dir / "xdg").c_str()).SETTINGS_FILE.string();
        });
    };
    fs::permissions(program / "Data", fs::perms::owner_write, fs::perm_options::remove);
    const std::string read_only_data = settings_file();
    // Write permission returns before the result is compared, since the second case needs a
    // writable Data folder and an unprivileged user cannot delete entries from a read-only one.
    fs::permissions(program / "Data", fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(read_only_data, (dir / "xdg" / "kestrin" / "settings.json").string());

    // A read-only program folder with its Data folder still writable: portable.
    fs::permissions(program, fs::perms::owner_write, fs::perm_options::remove);
    // Write permission on a folder governs its own entries, not those of a subfolder. Data already
    // exists, so nothing has to be created in the program folder and files can still be written
    // inside Data.
    const std::string read_only_program = settings_file();
    fs::permissions(program, fs::perms::owner_write, fs::perm_options::add);
    EXPECT_EQ(read_only_program, (program / "Data" / "settings.json").string());
}

}  // namespace
}  // namespace kestrin
