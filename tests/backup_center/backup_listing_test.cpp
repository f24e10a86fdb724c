/*
 * Checks which folders of a repository list_backups reports and in what order. Most repositories
 * here are written by hand, with manifests that are right or wrong in one respect; the last test
 * makes a real backup and renames it. The thread through them is that a manifest counts only if
 * its id equals the name of its folder.
 */
#include "backup_center/backup_center.h"

#include "backup_test_support.h"

#include <gtest/gtest.h>

namespace kestrin::backup_center::test {
namespace {

// The smallest manifest with all five members. Its creation time is just "x", so the listing
// cannot depend on that text being a real time.
nlohmann::ordered_json manifest_for(const std::string &id) {
    return {{"version", 1}, {"id", id}, {"source", "/src"}, {"created_utc", "x"}, {"files", nlohmann::ordered_json::array()}};
}

TEST(ListBackups, AcceptsOnlyManifestsNamingTheirFolderNewestFirst) {
    TempDir repo;
    const std::string older = "20240101T000000Z_00000000";
    const std::string newer = "20250101T000000Z_ffffffff";
    const std::string same_second = "20250101T000000Z_0000aaaa";
    for (const std::string &id : {older, newer, same_second})
        write_json(repo / id / "manifest.json", manifest_for(id));
    // Extra members are kept; a manifest without other members still counts.
    nlohmann::ordered_json extra = manifest_for("20230101T000000Z_12345678");
    extra["note"] = "kept";
    write_json(repo / "20230101T000000Z_12345678/manifest.json", extra);

    struct Refused {
        const char *folder;
        std::string text;
    };
    // Each entry breaks one thing: the version's value or type, the id, the JSON itself, or the
    // byte order mark in front of it. In the last, the manifest is sound but its id lacks the
    // folder's leading dot and ".incomplete".
    const Refused refused[] = {
        {"version2", kestrin::json_file_text({{"version", 2}, {"id", "version2"}})},
        {"version_text", kestrin::json_file_text({{"version", "1"}, {"id", "version_text"}})},
        {"no_id", kestrin::json_file_text({{"version", 1}})},
        {"mismatched", kestrin::json_file_text(manifest_for("other"))},
        {"id_number", kestrin::json_file_text({{"version", 1}, {"id", 7}})},
        {"array", "[1, 2]"},
        {"invalid", "{\"version\": 1, \"id\": \"invalid\""},
        {"bom", "\xEF\xBB\xBF" + kestrin::json_file_text(manifest_for("bom"))},
        {".20250101T000000Z_abcdef01.incomplete", kestrin::json_file_text(manifest_for("20250101T000000Z_abcdef01"))},
    };
    for (const Refused &r : refused)
        write_file(repo / r.folder / "manifest.json", r.text);
    fs::create_directories(repo / "no_manifest/files");
    write_file(repo / "stray_file.json", "{}");
    // Here manifest.json exists but is a folder, so checking for the name alone would not be
    // enough.
    fs::create_directories(repo / "manifest_is_folder/manifest.json");

    std::vector<std::string> ids;
    for (const auto &manifest : list_backups(repo.path()))
        ids.push_back(manifest["id"]);
    // Descending order of id gives newest first, and within the same second "ffffffff" comes
    // before "0000aaaa".
    EXPECT_EQ(ids, (std::vector<std::string>{newer, same_second, older, "20230101T000000Z_12345678"}));
    EXPECT_EQ(list_backups(repo.path()).back()["note"], "kept");
}

// Listing only reads: it must not create the repository it was asked about.
TEST(ListBackups, MissingRepositoryIsEmptyAndStaysMissing) {
    TempDir dir;
    EXPECT_TRUE(list_backups(dir / "nowhere").empty());
    EXPECT_FALSE(fs::exists(dir / "nowhere"));
}

TEST(ListBackups, UnfinishedBackupIsNeverListed) {
    TempDir dir;
    write_file(dir / "src/a.txt", "a");
    nlohmann::ordered_json manifest = make_backup(dir / "src", dir / "repo");
    std::string id = manifest["id"];
    // What an interrupted run leaves: the staging folder with its manifest.
    fs::rename(dir / "repo" / id, dir / "repo" / ("." + id + ".incomplete"));
    // The manifest is complete and unchanged, so only the folder's name keeps this backup out of
    // the list.
    EXPECT_TRUE(list_backups(dir / "repo").empty());
}

}  // namespace
}  // namespace kestrin::backup_center::test
