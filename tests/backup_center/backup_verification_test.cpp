/*
 * Checks the verification that runs before a backup is compared or restored: each kind of damage
 * must give its exact message and leave the destination as it was. A table pairs a change to a new
 * backup with the expected text, and one test runs each entry through _validated_backup,
 * comparison and selective restore, which must agree. Further tests cover the backup's identifier,
 * the place of the destination, the records returned on success and manifests of the wrong shape.
 * Several changes keep everything else valid, so that only the rule under test can refuse them.
 */
#include "backup_center/backup_center.h"

#include "backup_test_support.h"

#include <gtest/gtest.h>


namespace kestrin::backup_center::test {
namespace {

using nlohmann::ordered_json;

struct Case {
    const char *name;
    std::function<void(BackupFixture &)> setup;
    // A leading "..." means: the text ends with the rest; a trailing ": ",
    // that the text starts so.
    std::string expected;
};

// Messages with a path or a parser's prefix in them are compared in part. For "...: it nests too
// deeply" the three dots are cut off and the actual text must end with ": it nests too deeply".
void expect_message(const std::string &actual, const std::string &expected, const char *name) {
    if (expected.starts_with("..."))
        EXPECT_TRUE(actual.ends_with(expected.substr(3))) << name << ": " << actual;
    else if (expected.ends_with(": "))
        EXPECT_TRUE(actual.starts_with(expected)) << name << ": " << actual;
    else
        EXPECT_EQ(actual, expected) << name;
}

// Built once, on the first call. The setups act on a fixture passed to them, so the cases don't
// affect each other and their order is free. Records 0, 1 and 2 are a.txt, sub/b.txt and
// sub/c.txt.
const std::vector<Case> &verification_cases() {
    static const std::vector<Case> cases = {
        {"changed byte", [](BackupFixture &f) { write_file(f.stored("sub/b.txt"), "brAvo"); },
         "Backup verification failed: sub/b.txt"},
        {"changed size", [](BackupFixture &f) { write_file(f.stored("sub/b.txt"), "bravo!"); },
         "Backup verification failed: sub/b.txt"},
        {"duplicate path", [](BackupFixture &f) { f.rewrite([](ordered_json &m) { m["files"][2]["path"] = m["files"][1]["path"]; }); },
         "Unsafe or duplicate backup file path"},
        {"parent component", [](BackupFixture &f) { f.set_path(1, "sub/../../outside.txt"); },
         "Unsafe or duplicate backup file path"},
        {"absolute path", [](BackupFixture &f) { f.set_path(1, "/etc/hostname"); },
         "Unsafe or duplicate backup file path"},
        {"drive-relative path", [](BackupFixture &f) { f.set_path(1, "C:b.txt"); },
         "Unsafe or duplicate backup file path"},
        {"backslash", [](BackupFixture &f) {
             // The stored file is renamed to match, so the record points to a real copy with the
             // right digest and only the backslash is left to refuse.
             fs::rename(f.stored("sub/b.txt"), f.stored("sub\\b.txt"));
             f.set_path(1, "sub\\b.txt");
         }, "Unsafe or duplicate backup file path"},
        {"empty path", [](BackupFixture &f) { f.set_path(1, ""); }, "Unsafe or duplicate backup file path"},
        {"NUL in path", [](BackupFixture &f) { f.set_path(1, std::string("sub/b.txt\0x", 11)); },
         "Unsafe or duplicate backup file path"},
        {"stored link leading out", [](BackupFixture &f) {
             // The file outside holds the same "bravo" as the stored copy, so size and digest
             // would both match; only the link itself gives it away.
             write_file(f.dir / "secret.txt", "bravo");
             fs::remove(f.stored("sub/b.txt"));
             fs::create_symlink(f.dir / "secret.txt", f.stored("sub/b.txt"));
         }, "Unsafe backup file path"},
        {"record names a folder", [](BackupFixture &f) { f.set_path(1, "sub"); }, "Unsafe backup file path"},
        {"missing stored copy", [](BackupFixture &f) { fs::remove(f.stored("a.txt")); }, "Unsafe backup file path"},
        {"link in the destination", [](BackupFixture &f) {
             // The link stands on the way to sub/b.txt and not at the file, so the folders above a
             // target have to be checked too.
             fs::create_directories(f.dir / "elsewhere");
             fs::create_directory_symlink(f.dir / "elsewhere", f.dest / "sub");
         }, "Destination contains a symbolic link: "},  // + the link's path, checked below
        {"link at the target", [](BackupFixture &f) {
             // The link's target doesn't exist. A test that follows links would report nothing
             // there, so the link itself must be looked at.
             fs::create_symlink(f.dir / "nowhere", f.dest / "a.txt");
         }, "Destination contains a symbolic link: "},
        {"folder at the target", [](BackupFixture &f) { fs::create_directories(f.dest / "sub/c.txt"); },
         "Destination contains a non-file at sub/c.txt"},
        {"version 2", [](BackupFixture &f) { f.rewrite([](ordered_json &m) { m["version"] = 2; }); },
         "Backup manifest mismatch"},
        {"other id", [](BackupFixture &f) { f.rewrite([](ordered_json &m) { m["id"] = "20000101T000000Z_00000000"; }); },
         "Backup manifest mismatch"},
        // Refused by the bounded reader alone: nothing parses it unbounded to say why.
        {"deeply nested manifest", [](BackupFixture &f) {
             // The brackets are balanced, 200000 opened and as many closed, so the depth is the
             // only thing wrong with the text.
             write_file(f.backup() / "manifest.json",
                        "{\"version\": 1, \"x\": " + std::string(200000, '[') + std::string(200000, ']') + "}");
         }, "...: it nests too deeply"},
        {"manifest with a byte-order mark", [](BackupFixture &f) {
             std::string text = read_file(f.backup() / "manifest.json");
             // The JSON after the three bytes is unchanged and valid, so the mark alone causes the
             // refusal.
             write_file(f.backup() / "manifest.json", "\xEF\xBB\xBF" + text);
         }, "...: it starts with a byte-order mark"},
        {"invalid JSON", [](BackupFixture &f) { write_file(f.backup() / "manifest.json", "{\"version\": 1,"); },
         "...parse error at line 1, column 15: syntax error while parsing object key - unexpected end of input; expected string literal"},
        // The first failure in manifest order wins, though digests run side by side.
        {"changed byte before a bad path", [](BackupFixture &f) {
             // Record 0 has the wrong digest and record 2 a bad path. A path is quicker to check
             // than a digest, but the earlier record must still be the one reported.
             write_file(f.stored("a.txt"), "alphA");
             f.set_path(2, "../x");
         }, "Backup verification failed: a.txt"},
        {"bad path before a changed byte", [](BackupFixture &f) {
             // The reverse of the case before: now the bad path is in record 0 and the wrong
             // digest in record 2.
             f.set_path(0, "../x");
             write_file(f.stored("sub/c.txt"), "charliE");
         }, "Unsafe or duplicate backup file path"},
        {"changed byte before a destination link", [](BackupFixture &f) {
             // The link affects only the records below "sub", which come after a.txt, so the
             // digest failure is reported first.
             write_file(f.stored("a.txt"), "alphA");
             fs::create_directory_symlink(f.dir.path(), f.dest / "sub");
         }, "Backup verification failed: a.txt"},
    };
    return cases;
}

TEST(ValidatedBackup, EveryFailingTestHasItsMessageAndChangesNothing) {
    for (const Case &c : verification_cases()) {
        BackupFixture f;
        c.setup(f);
        // Read after the setup, since some cases put a link or a folder into the destination
        // themselves.
        std::vector<std::string> dest_before = names_in(f.dest);
        std::string message = failure_of([&] { _validated_backup(f.repo, f.id, f.dest); });
        expect_message(message, c.expected, c.name);
        if (c.expected == "Destination contains a symbolic link: ") {
            // The table can't hold the link's path, as the temporary folder differs in each run.
            // In these cases the link is either "sub" or a.txt, both directly in the destination,
            // so the file name is enough to build the full path.
            fs::path link = fs::is_symlink(f.dest / "sub") ? f.dest / "sub" : f.dest / "a.txt";
            EXPECT_EQ(message, c.expected + fs::canonical(f.dest).string() + "/" + link.filename().string())
                << c.name;
        }
        // Comparison and restore run the same verification first.
        EXPECT_EQ(failure_of([&] { compare_backup(f.repo, f.id, f.dest); }), message) << c.name;
        // Only a.txt is selected, yet damage to other records still stops the restore: the whole
        // backup is verified, not just the selection. Reusing the fixture works because the calls
        // before changed nothing.
        EXPECT_EQ(failure_of([&] { restore_selected(f.repo, f.id, f.dest, {"a.txt"}); }), message) << c.name;
        EXPECT_EQ(names_in(f.dest), dest_before) << c.name;
        EXPECT_TRUE(files_named_like(f.dir.path(), ".Kestrin-Restore-Safety-").empty()) << c.name;
    }
}

TEST(ValidatedBackup, BackupIdMustNameAFolderDirectlyInTheRepository) {
    BackupFixture f;
    fs::create_directories(f.dir / "outside");
    // A complete, valid backup in the wrong place, so the refusals below can't come from its
    // content.
    fs::copy(f.backup(), f.dir / "outside" / f.id, fs::copy_options::recursive);
    fs::create_directory_symlink(f.dir / "outside" / f.id, f.repo / "linked");
    fs::create_directories(f.backup() / "nested");
    // Besides empty and dotted names, the list has a folder inside a backup, an unknown name, a
    // link in the repository and two paths leading outside. The last is absolute, and joining an
    // absolute path to the repository would drop the repository altogether.
    for (const std::string &id : std::vector<std::string>{"", "..", ".", f.id + "/nested", "20000101T000000Z_deadbeef", "linked",
                                 "../outside/" + f.id, (f.dir / "outside" / f.id).string()}) {
        EXPECT_EQ(failure_of([&] { _validated_backup(f.repo, id, f.dest); }), "Invalid backup identifier")
            << "id '" << id << "'";
    }
    // A deleted backup's id.
    fs::remove_all(f.backup());
    // The same id was valid until its folder went, so the check looks at the disk and not just at
    // the form of the name.
    EXPECT_EQ(failure_of([&] { _validated_backup(f.repo, f.id, f.dest); }), "Invalid backup identifier");
}

TEST(ValidatedBackup, DestinationAndRepositoryMustBeSeparate) {
    BackupFixture f;
    // The four cases are a folder inside the repository, the folder that contains it, the
    // repository itself and one deep inside a backup. Overlap is refused in both directions.
    for (const fs::path &dest : {f.repo / "restore_here", f.dir.path(), f.repo, f.backup() / "files"}) {
        EXPECT_EQ(failure_of([&] { _validated_backup(f.repo, f.id, dest); }),
                  "Restore destination must be separate from repository") << dest;
        EXPECT_EQ(failure_of([&] { restore_backup(f.repo, f.id, dest); }),
                  "Restore destination must be separate from repository") << dest;
    }
    // The refusal comes before the destination is created.
    EXPECT_FALSE(fs::exists(f.repo / "restore_here"));
}

TEST(ValidatedBackup, VerifiedRecordsInManifestOrder) {
    BackupFixture f;
    std::vector<VerifiedRecord> verified = _validated_backup(f.repo, f.id, f.dest);
    ordered_json manifest = f.manifest();
    ASSERT_EQ(verified.size(), 3u);
    for (std::size_t i = 0; i < verified.size(); ++i) {
        // The record is handed on whole, so callers can use its fields without reading the
        // manifest again.
        EXPECT_EQ(verified[i].record, manifest["files"][i]);
        std::string path = manifest["files"][i]["path"];
        EXPECT_EQ(verified[i].source, fs::canonical(f.stored(path)));
        // The target doesn't exist yet, and fs::canonical throws for a missing path, so only the
        // destination is resolved and the record's path is appended.
        EXPECT_EQ(verified[i].target, fs::canonical(f.dest) / path);
    }
}

TEST(MalformedManifest, FailsVerificationAndWholeRestoreBeforeAnythingIsWritten) {
    // Most changes hit record 1 and leave record 0 valid, so a restore that checked each record
    // just before writing it would already have written a.txt.
    const std::vector<std::pair<const char *, std::function<void(ordered_json &)>>> shapes = {
        {"top level array", [](ordered_json &m) { m = ordered_json::array({m}); }},
        {"no files", [](ordered_json &m) { m.erase("files"); }},
        {"files is an object", [](ordered_json &m) { m["files"] = ordered_json::object(); }},
        {"record is a text", [](ordered_json &m) { m["files"][1] = "sub/b.txt"; }},
        {"record lacks path", [](ordered_json &m) { m["files"][1].erase("path"); }},
        {"record lacks size", [](ordered_json &m) { m["files"][1].erase("size"); }},
        {"record lacks sha256", [](ordered_json &m) { m["files"][1].erase("sha256"); }},
        {"path is a number", [](ordered_json &m) { m["files"][1]["path"] = 3; }},
        {"size is a text", [](ordered_json &m) { m["files"][1]["size"] = "5"; }},
        {"size is negative", [](ordered_json &m) { m["files"][1]["size"] = -5; }},
        {"size is a fraction", [](ordered_json &m) { m["files"][1]["size"] = 5.5; }},
        {"sha256 is null", [](ordered_json &m) { m["files"][1]["sha256"] = nullptr; }},
    };
    for (const auto &[name, change] : shapes) {
        BackupFixture f;
        f.rewrite(change);
        fs::path fresh = f.dir / "fresh";
        // The three calls run in this order before the loop body starts. The restores use a folder
        // that doesn't exist, so its absence afterwards shows that neither wrote anything.
        for (const std::string &message :
             {failure_of([&] { _validated_backup(f.repo, f.id, f.dest); }),
              failure_of([&] { restore_selected(f.repo, f.id, fresh, {"a.txt"}); }),
              failure_of([&] { restore_backup(f.repo, f.id, fresh); })}) {
            // What follows the colon depends on the shape, so only the common start is compared.
            EXPECT_TRUE(message.starts_with("Backup manifest is malformed: ")) << name << ": " << message;
        }
        EXPECT_FALSE(fs::exists(fresh)) << name;
    }
}

}  // namespace
}  // namespace kestrin::backup_center::test
