/*
 * Checks where the backup repository setting lives, how it is read and how it is written. The
 * folder functions are checked as plain path computations, load_repository against config files
 * written by hand, and save_repository by reading back what it left on disk. The loading and
 * saving tests pass a temporary home folder, and where needed an application-data folder, as
 * arguments.
 */
#include "backup_center/backup_center.h"

#include "backup_test_support.h"

#include <gtest/gtest.h>

namespace kestrin::backup_center::test {
namespace {

TEST(RepositoryConfig, FolderComesFromLocalAppDataOrHome) {
    // Without an application-data value the folder hangs off the home folder; with one, the home
    // argument no longer appears in the result.
    EXPECT_EQ(config_dir_for("/home/ann", std::nullopt), fs::path("/home/ann/Kestrin/BackupCenter"));
    EXPECT_EQ(config_dir_for("/home/ann", std::string("/data/app")), fs::path("/data/app/Kestrin/BackupCenter"));
    // An empty value stands for the working folder.
    EXPECT_EQ(config_dir_for("/home/ann", std::string()), fs::path("Kestrin/BackupCenter"));
    EXPECT_EQ(default_repository_for("/home/ann"), fs::path("/home/ann/KestrinDev/Storage"));
    EXPECT_EQ(CONFIG_PATH, CONFIG_DIR / "config.json");
}

TEST(RepositoryConfig, UnusableSettingFallsBackToTheDefault) {
    const std::vector<std::pair<const char *, std::string>> cases = {
        {"array", "[\"/x\"]"},
        {"no repository member", "{\"other\": \"/x\"}"},
        {"repository is a number", "{\"repository\": 5}"},
        {"invalid JSON", "{\"repository\": "},
        {"byte-order mark", "\xEF\xBB\xBF{\"repository\": \"/x\"}"},
        {"invalid UTF-8", "{\"repository\": \"/x\xFF\"}"},
    };
    for (const auto &[name, text] : cases) {
        // A fresh home for each case, so a file from an earlier case cannot influence the
        // fallback.
        TempDir home;
        write_file(home / "Kestrin/BackupCenter/config.json", text);
        EXPECT_EQ(load_repository(home.path(), std::nullopt), home / "KestrinDev/Storage") << name;
    }
    TempDir home;
    EXPECT_EQ(load_repository(home.path(), std::nullopt), home / "KestrinDev/Storage") << "missing file";
    EXPECT_FALSE(fs::exists(home / "Kestrin")) << "loading creates nothing";
}

TEST(RepositoryConfig, StoredPathIsReturnedUnchanged) {
    TempDir home;
    for (std::string stored : {"relative/repo", "", "/abs/Café"}) {
        write_json(home / "Kestrin/BackupCenter/config.json", {{"repository", stored}});
        // A relative path stays relative here: resolving is done when saving, not when loading.
        EXPECT_EQ(load_repository(home.path(), std::nullopt).string(), stored);
    }
}

TEST(RepositoryConfig, SaveStoresTheResolvedAbsolutePathInTheFileForm) {
    TempDir home;
    TempDir app_data;
    fs::create_directories(home / "real");
    fs::create_symlink(home / "real", home / "link");
    fs::path saved_cwd = fs::current_path();
    // The relative path is resolved against the process-wide working folder, so it is changed just
    // for the save and put back before the temporary home disappears.
    fs::current_path(home.path());
    save_repository("link/Backups é", home.path(), app_data.path().string());
    fs::current_path(saved_cwd);

    fs::path folder = app_data / "Kestrin/BackupCenter";
    std::string expected_path = (fs::canonical(home.path()) / "real/Backups ").string() + "\\u00e9";
    EXPECT_EQ(read_file(folder / "config.json"), "{\n  \"repository\": \"" + expected_path + "\"\n}");
    EXPECT_FALSE(fs::exists(folder / "config.tmp"));
    EXPECT_FALSE(fs::exists(home / "real/Backups é")) << "the repository is not created";
    EXPECT_EQ(load_repository(home.path(), app_data.path().string()),
              fs::canonical(home.path()) / "real/Backups é");
}

TEST(RepositoryConfig, SaveReplacesALeftoverTemporaryFileAndTheOldSetting) {
    TempDir home;
    fs::path folder = home / "Kestrin/BackupCenter";
    // A stale config.tmp must neither block the save nor survive it.
    write_file(folder / "config.tmp", "half-written leftover");
    write_json(folder / "config.json", {{"repository", "/old"}});
    save_repository("/new/place", home.path(), std::nullopt);
    EXPECT_EQ(load_repository(home.path(), std::nullopt), fs::path("/new/place"));
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"config.json"});
}

TEST(RepositoryConfig, SaveFailureReachesTheCaller) {
    TempDir home;
    // A regular file named Kestrin makes it impossible to create Kestrin/BackupCenter below it.
    write_file(home / "Kestrin", "a file where the folder should be");
    try {
        save_repository("/x", home.path(), std::nullopt);
        FAIL() << "expected a failure";
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("Not a directory"), std::string::npos) << e.what();
        // The caller gets the system's reason without the prefix that std::filesystem exceptions
        // put before it.
        EXPECT_EQ(std::string(e.what()).find("filesystem error"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace kestrin::backup_center::test
