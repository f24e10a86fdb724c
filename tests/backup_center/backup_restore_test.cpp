/*
 * Runs comparison, selective restore and whole restore against real backups in temporary folders,
 * and checks what they return, the exact text of their failures and what is left on disk. Each
 * test builds its own backup, damages the stored copies or prepares the destination, makes the
 * call, then reads the tree again. Setup must come before the call, because digests, modes and
 * access times of the old files can't be read once they are replaced. The later tests cover
 * temporary files of an interrupted restore: which names count as such, and when they may be
 * removed.
 */
#include "backup_center/backup_center.h"
#include "backup_center/restore_temp_files.h"

#include "backup_test_support.h"
#include "fixtures/open_gate.h"
#include "fixtures/skip_unless.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

namespace kestrin::backup_center::test {
namespace {

using nlohmann::ordered_json;

// Uses stat, which reads the inode and not the content, so taking the time doesn't move it. If
// stat fails, the test is marked failed and a zero time comes back.
timespec access_time(const fs::path &file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0);
    return st.st_atim;
}

bool same_time(timespec a, timespec b) {
    return a.tv_sec == b.tv_sec && a.tv_nsec == b.tv_nsec;
}

// An access time well in the past, which the kernel moves on the next read
// (the relatime rule), so a test can see whether a file was read.
void age_access_time(const fs::path &file) {
    // The first entry is the access time, three days back, the second the modification time, one
    // day back. An access time older than the modification time is what makes a relatime mount
    // record the next read.
    const timespec times[2] = {{time(nullptr) - 3 * 86400, 0}, {time(nullptr) - 86400, 0}};
    // A failed ASSERT returns from this helper only; the calling test goes on, already marked as
    // failed.
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

ordered_json row_for(const std::vector<ordered_json> &rows, const std::string &path) {
    for (const ordered_json &row : rows)
        if (row["path"] == path)
            return row;
    // Becomes a JSON null, so a missing row makes the caller's comparison fail instead of
    // throwing: indexing a null with a key yields another null.
    return nullptr;
}

// The destination covers three outcomes that depend on size and content, plus a file the backup
// doesn't know, which must get no row: four files there, three rows back.
TEST(CompareBackup, NewIdenticalAndChanged) {
    BackupFixture f;
    write_file(f.dest / "a.txt", "alpha");      // identical
    // The backup holds "bravo", also 5 bytes, so only reading the content can tell the two apart.
    write_file(f.dest / "sub/b.txt", "brAvo");  // same size, other bytes
    write_file(f.dest / "sub/c.txt", "c");      // other size
    write_file(f.dest / "mine.txt", "only here");
    age_access_time(f.dest / "sub/b.txt");
    age_access_time(f.dest / "sub/c.txt");
    // Taken after ageing and before the comparison; in any other order the times would say nothing
    // about what the comparison read.
    timespec c_before = access_time(f.dest / "sub/c.txt");
    timespec b_before = access_time(f.dest / "sub/b.txt");

    std::vector<ordered_json> rows = compare_backup(f.repo, f.id, f.dest);

    ASSERT_EQ(rows.size(), 3u);
    ordered_json manifest = f.manifest();
    for (std::size_t i = 0; i < rows.size(); ++i)
        EXPECT_EQ(rows[i]["path"], manifest["files"][i]["path"]) << "manifest order";
    // An ordered_json object compares its keys in order too, so this also fixes the order of the
    // fields in a row.
    EXPECT_EQ(row_for(rows, "a.txt"),
              (ordered_json{{"path", "a.txt"}, {"status", "Identical"}, {"backup_size", 5}, {"existing_size", 5}}));
    EXPECT_EQ(row_for(rows, "sub/b.txt")["status"], "Changed");
    EXPECT_EQ(row_for(rows, "sub/c.txt"),
              (ordered_json{{"path", "sub/c.txt"}, {"status", "Changed"}, {"backup_size", 7}, {"existing_size", 1}}));
    // The file of another size was never read; the one of equal size was.
    EXPECT_TRUE(same_time(access_time(f.dest / "sub/c.txt"), c_before));
    // An unmoved time for a file that had to be read means the mount doesn't record reads. The
    // check above then passes without proving anything, so that is logged and not counted as a
    // failure.
    if (same_time(access_time(f.dest / "sub/b.txt"), b_before))
        GTEST_LOG_(INFO) << "access times are not kept here; the unread file went unchecked";
    EXPECT_EQ(read_file(f.dest / "mine.txt"), "only here");
}

TEST(CompareBackup, MissingDestinationGivesOnlyNewRowsAndRestoringAllCreatesIt) {
    BackupFixture f;
    // Neither "not" nor "not/yet" exists, so the restore has to create the parent as well.
    fs::path dest = f.dir / "not/yet";
    std::vector<ordered_json> rows = compare_backup(f.repo, f.id, dest);
    std::vector<std::string> paths;
    for (const ordered_json &row : rows) {
        EXPECT_EQ(row["status"], "New");
        // The field is present but null, which keeps a missing file distinct from an existing file
        // of 0 bytes.
        EXPECT_TRUE(row["existing_size"].is_null());
        paths.push_back(row["path"]);
    }
    EXPECT_FALSE(fs::exists(dest)) << "comparison creates nothing";

    ordered_json result = restore_selected(f.repo, f.id, dest, paths);
    // Nothing was overwritten, so no copy was saved, no safety folder was made and its location is
    // null.
    EXPECT_EQ(result, (ordered_json{{"restored", 3}, {"snapshots", 0}, {"safety_location", nullptr}}));
    EXPECT_EQ(read_file(dest / "sub/c.txt"), "charlie");
    EXPECT_TRUE(files_named_like(f.dir.path(), ".Kestrin-Restore-Safety-").empty());
}

TEST(RestoreSelected, OverwrittenFilesAreKeptInTheSafetyFolderWithTheirDigests) {
    BackupFixture f;
    // Longer than the backup's "alpha", so bytes of the old text would show at the end if the file
    // were written over without being cut.
    write_file(f.dest / "a.txt", "old alpha, longer");
    write_file(f.dest / "sub/b.txt", "bravo");  // identical: still saved and rewritten
    write_file(f.dest / "mine.txt", "only here");
    write_file(f.dest / "sub/mine too.txt", "also only here");
    // The old digests must be taken now, since both files are replaced by the restore.
    std::string old_a = sha256(f.dest / "a.txt");
    std::string old_b = sha256(f.dest / "sub/b.txt");
    // Two different modes show where each file's permissions come from: 0600 must follow the old
    // file into the safety folder, 0640 must come from the stored copy.
    fs::permissions(f.dest / "a.txt", fs::perms(0600));
    fs::permissions(f.stored("a.txt"), fs::perms(0640));

    // The selection is out of manifest order and names a.txt twice. A repeated name counts once,
    // so both totals below are 2 and not 3.
    ordered_json result = restore_selected(f.repo, f.id, f.dest, {"sub/b.txt", "a.txt", "a.txt"});

    std::vector<fs::path> safety = files_named_like(f.dir.path(), ".Kestrin-Restore-Safety-");
    ASSERT_EQ(safety.size(), 1u);
    // The returned path is canonical, so the temporary folder is resolved as well before
    // comparing; otherwise a link in its path would make equal folders differ.
    EXPECT_EQ(safety[0].parent_path(), fs::canonical(f.dir.path())) << "beside the destination";
    EXPECT_TRUE(fits(safety[0].filename().string(), ".Kestrin-Restore-Safety-99999999T999999Z-ffffff"));
    EXPECT_EQ(result, (ordered_json{{"restored", 2}, {"snapshots", 2}, {"safety_location", safety[0].string()}}));
    EXPECT_EQ(sha256(safety[0] / "a.txt"), old_a);
    EXPECT_EQ(sha256(safety[0] / "sub/b.txt"), old_b);
    EXPECT_EQ(fs::status(safety[0] / "a.txt").permissions(), fs::perms(0600));

    EXPECT_EQ(read_file(f.dest / "a.txt"), "alpha");
    EXPECT_EQ(fs::status(f.dest / "a.txt").permissions(), fs::perms(0640));
    EXPECT_EQ(read_file(f.dest / "sub/b.txt"), "bravo");
    // The file is in the backup but not in the selection, so it must stay absent.
    EXPECT_FALSE(fs::exists(f.dest / "sub/c.txt")) << "not chosen";
    EXPECT_EQ(read_file(f.dest / "mine.txt"), "only here");
    EXPECT_EQ(read_file(f.dest / "sub/mine too.txt"), "also only here");
    // Restored content first goes to a temporary file with this prefix in the destination; none
    // may remain after success.
    EXPECT_TRUE(files_named_like(f.dest, ".kestrin-restore-").empty());
}

TEST(RestoreSelected, EmptyOrUnknownSelectionChangesNothing) {
    BackupFixture f;
    fs::path dest = f.dir / "missing";
    // With nothing selected the call succeeds with zero counts and doesn't even create the
    // destination.
    EXPECT_EQ(restore_selected(f.repo, f.id, dest, {}),
              (ordered_json{{"restored", 0}, {"snapshots", 0}, {"safety_location", nullptr}}));
    EXPECT_FALSE(fs::exists(dest));
    write_file(f.dest / "a.txt", "mine");
    // "sub" is a folder in the backup and has no record of its own, so it counts as unknown. The
    // valid a.txt beside it isn't restored either: the whole selection is checked before the first
    // write.
    EXPECT_EQ(failure_of([&] { restore_selected(f.repo, f.id, f.dest, {"a.txt", "sub"}); }),
              "Selection contains a file not present in the backup");
    EXPECT_EQ(read_file(f.dest / "a.txt"), "mine");
    EXPECT_TRUE(files_named_like(f.dir.path(), ".Kestrin-Restore-Safety-").empty());
}

// Five files, the third larger than the process may write.
struct FiveFileBackup {
    // Declared before repo and dest, whose initialisers use it; members are initialised in the
    // order of declaration.
    TempDir dir;
    fs::path repo = dir / "repo";
    fs::path dest = dir / "dest";
    std::string id;
    const std::vector<std::string> order = {"one.txt", "two.txt", "three.bin", "four.txt", "five.txt"};

    FiveFileBackup() {
        // Each small file contains its own name, so the tests can tell the restored text from the
        // old one. three.bin has 2 << 20 = 2097152 bytes, twice the limit of 1 << 20 that the
        // tests set.
        for (const std::string &name : order)
            write_file(dir / "src" / name, name == "three.bin" ? std::string(2 << 20, '3') : name);
        id = make_backup(dir / "src", repo)["id"];
        // Put the records in the order the test needs; any order is valid.
        fs::path manifest_file = repo / id / "manifest.json";
        ordered_json manifest = read_json(manifest_file);
        // Picks the records one by one in the wanted order. They are moved unchanged, so sizes and
        // digests still match the stored copies.
        ordered_json records = ordered_json::array();
        for (const std::string &name : order)
            for (const ordered_json &record : manifest["files"])
                if (record["path"] == name)
                    records.push_back(record);
        manifest["files"] = records;
        write_json(manifest_file, manifest);
    }
};

// Two files succeed, the third fails while being written, and the last two must not be reached.
// What was finished stays in place, and the message gives the number.
TEST(RestoreSelected, FailureOnTheThirdOfFiveReportsTwoCompleted) {
    // In the second round only four.txt exists beforehand. It comes after the failing file, so a
    // safety folder in that round shows that old versions are saved up front and not file by file.
    for (bool first_two_exist : {true, false}) {
        FiveFileBackup b;
        fs::create_directories(b.dest);
        if (first_two_exist) {
            write_file(b.dest / "one.txt", "old one");
            write_file(b.dest / "two.txt", "old two");
        }
        write_file(b.dest / "four.txt", "old four");
        std::string message;
        {
            // Set only after the backup exists, since making it writes a file of 2 MiB, and lifted
            // at the end of the block so that the checks run without the limit.
            FileSizeLimit limit(1 << 20);
            message = failure_of([&] { restore_selected(b.repo, b.id, b.dest, b.order); });
        }
        std::vector<fs::path> safety = files_named_like(b.dir.path(), ".Kestrin-Restore-Safety-");
        ASSERT_EQ(safety.size(), 1u) << "four.txt is saved before any file is restored";
        EXPECT_EQ(read_file(safety[0] / "four.txt"), "old four");
        const std::string safety_text = safety[0].string();
        // The temporary file's name ends in characters the test can't know, so the message is
        // checked in two parts, before and after them.
        EXPECT_TRUE(message.starts_with("Restored 2 files before an error: File too large: '" +
                                        fs::canonical(b.dest).string() + "/.kestrin-restore-"))
            << message;
        EXPECT_TRUE(message.ends_with("'. Previous overwritten versions are preserved at " + safety_text +
                                      ". Review the destination before retrying."))
            << message;
        EXPECT_EQ(read_file(b.dest / "one.txt"), "one.txt");
        EXPECT_EQ(read_file(b.dest / "two.txt"), "two.txt");
        // The content that was cut short went to a temporary file, so the real name never appears
        // with half a file behind it.
        EXPECT_FALSE(fs::exists(b.dest / "three.bin"));
        // Saved in the safety folder but not yet replaced: the old text is now in both places.
        EXPECT_EQ(read_file(b.dest / "four.txt"), "old four");
        EXPECT_FALSE(fs::exists(b.dest / "five.txt"));
        EXPECT_TRUE(files_named_like(b.dest, ".kestrin-restore-").empty());
    }
}

// The same failure with an empty destination. No old version exists to save, so no safety folder
// is made and the message says "none" where its path would be.
TEST(RestoreSelected, FailureWithNothingOverwrittenNamesNoSafetyFolder) {
    FiveFileBackup b;
    std::string message;
    {
        FileSizeLimit limit(1 << 20);
        message = failure_of([&] { restore_selected(b.repo, b.id, b.dest, b.order); });
    }
    EXPECT_TRUE(message.starts_with("Restored 2 files before an error: File too large: ")) << message;
    EXPECT_TRUE(message.ends_with(". Previous overwritten versions are preserved at none. "
                                  "Review the destination before retrying."))
        << message;
    EXPECT_TRUE(files_named_like(b.dir.path(), ".Kestrin-Restore-Safety-").empty());
    EXPECT_TRUE(files_named_like(b.dest, ".kestrin-restore-").empty());
    // The two finished files are not taken back, and nothing of the third is left.
    EXPECT_EQ(names_in(b.dest), (std::vector<std::string>{"one.txt", "two.txt"}));
}

// The destination's folder "sub" becomes a link while the restore copies
// a.txt (the second opening of its stored copy; verification made the
// first), after verification found no link: the restore ends there, and
// nothing reaches the link's target.
TEST(RestoreSelected, AFolderThatBecomesALinkAfterVerificationEndsTheRestore) {
    // Both ways of restoring must stop at the link, but they report it differently.
    for (bool whole : {false, true}) {
        SCOPED_TRACE(whole ? "whole restore" : "selective restore");
        BackupFixture f;
        write_file(f.dir / "private/kept.txt", "kept");
        // The error names the resolved path, so the test uses that form from the start.
        const fs::path dest = fs::canonical(f.dest);
        // A whole restore wants an empty destination, so there "sub" is missing until the link
        // takes its place. The selective one starts with a real folder, which the hook has to move
        // away.
        if (!whole)
            fs::create_directories(dest / "sub");
        kestrin::test::OpenGate gate(
            {f.stored("a.txt")},
            [&] {
                // Renamed and not deleted, because the link can only be created once the name is
                // free.
                if (fs::exists(dest / "sub"))
                    fs::rename(dest / "sub", f.dir / "moved");
                fs::create_directory_symlink(f.dir / "private", dest / "sub");
            },
            2);
        // Where the gate can't work the swap would never happen, so the test is skipped instead of
        // failing for the wrong reason.
        KESTRIN_SKIP_UNLESS_AVAILABLE(gate.unavailable_reason());
        const std::string link =
            (dest / "sub").string() + " is a symbolic link; nothing was written through it.";
        if (whole) {
            EXPECT_EQ(failure_of([&] { restore_backup(f.repo, f.id, dest); }), link);
        } else {
            // The selective restore wraps the link error in its own report. a.txt was complete by
            // then, so it counts 1, and as nothing was overwritten the safety location is "none".
            EXPECT_EQ(
                failure_of([&] {
                    restore_selected(f.repo, f.id, dest, {"a.txt", "sub/b.txt"});
                }),
                "Restored 1 files before an error: " + (dest / "sub").string() +
                    " is a symbolic link; nothing was written through it. Previous overwritten versions "
                    "are preserved at none. Review the destination before retrying.");
        }
        EXPECT_TRUE(gate.hook_ran());
        // The link appeared while a.txt was being copied; that file lies outside "sub" and is
        // still completed.
        EXPECT_EQ(read_file(dest / "a.txt"), "alpha");
        EXPECT_EQ(names_in(f.dir / "private"), (std::vector<std::string>{"kept.txt"}));
    }
}

TEST(RestoreBackup, WholeBackupIntoAMissingFolder) {
    BackupFixture f;
    // 0604 is a mode that a newly created file is unlikely to get by default, so finding it on the
    // restored file shows that it was copied from the stored one.
    fs::permissions(f.stored("sub/c.txt"), fs::perms(0604));
    fs::path dest = f.dir / "fresh/restore";
    EXPECT_EQ(restore_backup(f.repo, f.id, dest), 3u);
    EXPECT_EQ(read_file(dest / "a.txt"), "alpha");
    EXPECT_EQ(read_file(dest / "sub/b.txt"), "bravo");
    EXPECT_EQ(read_file(dest / "sub/c.txt"), "charlie");
    EXPECT_EQ(fs::status(dest / "sub/c.txt").permissions(), fs::perms(0604));
    // Compared with the stored copy and not with the source tree, since the stored copy is what
    // the restore reads.
    EXPECT_EQ(fs::last_write_time(dest / "sub/c.txt"), fs::last_write_time(f.stored("sub/c.txt")));
    // The destination has to be empty, so there is no old version to save.
    EXPECT_TRUE(files_named_like(f.dir.path(), ".Kestrin-Restore-Safety-").empty());
}

// The whole restore accepts three things that _validated_backup refuses: another version number, a
// backslash in a path and a repeated path. A change that makes both share one check would break
// the first three cases.
TEST(RestoreBackup, ItsOwnRulesDifferFromVerification) {
    struct Case {
        const char *name;
        std::function<void(BackupFixture &)> setup;
        std::string expected;  // empty: the restore succeeds
    };
    const std::vector<Case> cases = {
        {"version 2 is accepted", [](BackupFixture &f) { f.rewrite([](ordered_json &m) { m["version"] = 2; }); }, ""},
        {"backslash is accepted", [](BackupFixture &f) {
             // The stored copy gets the new name too; with the record alone changed, the restore
             // would fail on a missing file.
             fs::rename(f.stored("a.txt"), f.stored("odd\\name.txt"));
             f.set_path(0, "odd\\name.txt");
         }, ""},
        {"repeated path is accepted", [](BackupFixture &f) {
             // Copies the complete record, digest and size included, so the second entry is valid
             // in itself and only repeats the path.
             f.rewrite([](ordered_json &m) { m["files"][2] = m["files"][1]; });
         }, ""},
        {"empty path", [](BackupFixture &f) { f.set_path(1, ""); }, "Unsafe backup file path"},
        {"parent component", [](BackupFixture &f) { f.set_path(1, "../x"); }, "Unsafe backup file path"},
        {"absolute path", [](BackupFixture &f) { f.set_path(1, "/etc/hostname"); }, "Unsafe backup file path"},
        {"drive-relative", [](BackupFixture &f) { f.set_path(1, "C:x"); }, "Unsafe backup file path"},
        {"changed byte", [](BackupFixture &f) { write_file(f.stored("sub/c.txt"), "charliE"); },
         "Backup verification failed: sub/c.txt"},
        {"other id", [](BackupFixture &f) { f.rewrite([](ordered_json &m) { m["id"] = "x"; }); },
         "Backup manifest mismatch"},
        {"destination not empty", [](BackupFixture &f) { write_file(f.dir / "fresh/mine.txt", "x"); },
         "Choose an empty restore folder to prevent overwriting files"},
    };
    for (const Case &c : cases) {
        BackupFixture f;
        c.setup(f);
        // Read after the setup, because the case of a non-empty destination creates the folder
        // itself.
        bool had_fresh = fs::exists(f.dir / "fresh");
        std::string message = failure_of([&] { restore_backup(f.repo, f.id, f.dir / "fresh"); });
        if (c.expected.empty()) {
            EXPECT_EQ(message, "(no failure)") << c.name;
            continue;
        }
        EXPECT_EQ(message, c.expected) << c.name;
        // A refused restore neither creates the folder nor removes it.
        EXPECT_EQ(fs::exists(f.dir / "fresh"), had_fresh) << c.name;
        if (had_fresh) {
            EXPECT_EQ(names_in(f.dir / "fresh"), std::vector<std::string>{"mine.txt"});
        }
    }
    BackupFixture f;
    EXPECT_EQ(failure_of([&] { restore_backup(f.repo, "", f.dir / "fresh"); }), "Invalid backup identifier");
    // ".." would lead out of the repository to its parent folder.
    EXPECT_EQ(failure_of([&] { restore_backup(f.repo, "..", f.dir / "fresh"); }), "Invalid backup identifier");
    // A missing backup is not tested by name; reading its manifest fails.
    std::string missing = failure_of([&] { restore_backup(f.repo, "20000101T000000Z_00000000", f.dir / "fresh"); });
    // Only the start is compared, as the rest of the message depends on the temporary folder.
    EXPECT_TRUE(missing.starts_with("No such file or directory: ")) << missing;
}

// Names of the temporary files an interrupted restore leaves behind, and
// user's names that only look like them.
const std::vector<std::string> LEFTOVERS = {".kestrin-restore-abcd1234", ".kestrin-restore-_9z_0a1b"};
// A leftover's name is the prefix followed by exactly eight lower-case letters, digits or
// underscores, as in "_9z_0a1b". Each name here breaks that form in one place, and so belongs to
// the user.
const std::vector<std::string> LOOKALIKES = {
    ".kestrin-restore-ABCD1234",      // capitals
    ".kestrin-restore-abcd123",       // one character short
    ".kestrin-restore-abcd12345",     // one too many
    ".kestrin-restore-abcd-123",      // a character no restore uses
    "kestrin-restore-abcd1234",       // not hidden
    ".Kestrin-restore-abcd1234",      // another case
    ".kestrin-restore-abcd1234.txt",  // a suffix
};

void write_leftovers_and_lookalikes(const fs::path &folder) {
    for (const std::string &name : LEFTOVERS)
        write_file(folder / name, "left by an interrupted restore");
    for (const std::string &name : LOOKALIKES)
        write_file(folder / name, "mine");
}

TEST(RestoreSelected, LeftoversOfAnInterruptedRestoreGoFromTheFoldersItWritesAndOnlyThem) {
    BackupFixture f;
    // The selection below writes into the destination itself and into "sub" but not into "other",
    // which serves as the control.
    for (const fs::path &folder : {f.dest, f.dest / "sub", f.dest / "other"})
        write_leftovers_and_lookalikes(folder);

    restore_selected(f.repo, f.id, f.dest, {"a.txt", "sub/b.txt"});

    EXPECT_EQ(read_file(f.dest / "a.txt"), "alpha");
    EXPECT_EQ(read_file(f.dest / "sub/b.txt"), "bravo");
    for (const fs::path &folder : {f.dest, f.dest / "sub"}) {
        for (const std::string &name : LEFTOVERS)
            EXPECT_FALSE(fs::exists(folder / name)) << folder / name;
        // These sit in folders that are being cleaned, so only their names protect them; the
        // content shows that they weren't rewritten either.
        for (const std::string &name : LOOKALIKES)
            EXPECT_EQ(read_file(folder / name), "mine") << folder / name;
    }
    // No restored file goes into "other": nothing there is touched.
    for (const std::string &name : LEFTOVERS)
        EXPECT_TRUE(fs::exists(f.dest / "other" / name)) << name;
}

// A matching name isn't enough for removal: the entry must also be a regular file that no running
// restore has locked. All three names have eight valid characters after the prefix, so only those
// other tests can spare them.
TEST(RestoreSelected, KeepsALinkAFolderAndARunningRestoresFileUnderALeftoverName) {
    BackupFixture f;
    write_file(f.dir / "outside/target.txt", "outside");
    fs::create_symlink(f.dir / "outside/target.txt", f.dest / ".kestrin-restore-lnk12345");
    fs::create_directories(f.dest / ".kestrin-restore-dir12345");
    // A restore under way holds its temporary file locked.
    write_file(f.dest / ".kestrin-restore-use12345", "being restored");
    const int held = ::open((f.dest / ".kestrin-restore-use12345").c_str(), O_RDONLY | O_CLOEXEC);
    ASSERT_GE(held, 0);
    // flock belongs to the open file description, so a lock taken here also blocks another opening
    // of the file in the same process. It must be held until the restore returns.
    ASSERT_EQ(::flock(held, LOCK_EX), 0);

    restore_selected(f.repo, f.id, f.dest, {"a.txt"});
    ::close(held);

    EXPECT_EQ(read_file(f.dest / "a.txt"), "alpha");
    EXPECT_TRUE(fs::is_symlink(f.dest / ".kestrin-restore-lnk12345"));
    EXPECT_EQ(read_file(f.dir / "outside/target.txt"), "outside");
    // symlink_status doesn't follow links, so this passes only for a real folder.
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(f.dest / ".kestrin-restore-dir12345")));
    EXPECT_EQ(read_file(f.dest / ".kestrin-restore-use12345"), "being restored");
}

TEST(RestoreLeftovers, AFolderThatIsALinkIsNotEntered) {
    TempDir dir;
    write_file(dir / "outside/.kestrin-restore-abcd1234", "not in the destination");
    write_file(dir / "outside/deeper/.kestrin-restore-abcd1234", "not in the destination");
    fs::create_directories(dir / "dest");
    fs::create_directory_symlink(dir / "outside", dir / "dest/linked");
    // In "linked" the link is the last component, in "linked/deeper" one on the way; checking only
    // the last would miss the second.
    detail::remove_restore_leftovers(dir / "dest", {"linked", "linked/deeper"});
    EXPECT_TRUE(fs::exists(dir / "outside/.kestrin-restore-abcd1234"));
    EXPECT_TRUE(fs::exists(dir / "outside/deeper/.kestrin-restore-abcd1234"));
    // The destination itself, given as a link, is not entered either.
    fs::create_directory_symlink(dir / "outside", dir / "dest link");
    detail::remove_restore_leftovers(dir / "dest link", {""});
    EXPECT_TRUE(fs::exists(dir / "outside/.kestrin-restore-abcd1234"));
}

TEST(RestoreBackup, AFolderHoldingOnlyLeftoversCountsAsEmptyAndIsCleared) {
    BackupFixture f;
    const fs::path fresh = f.dir / "fresh";
    for (const std::string &name : LEFTOVERS)
        write_file(fresh / name, "left by an interrupted restore");
    EXPECT_EQ(restore_backup(f.repo, f.id, fresh), 3u);
    // The leftovers are gone, although the same folder would be refused if it held any other file.
    EXPECT_EQ(names_in(fresh), (std::vector<std::string>{"a.txt", "sub"}));
    EXPECT_EQ(read_file(fresh / "sub/c.txt"), "charlie");
}

TEST(RestoreBackup, ALookalikeNameIsTheUsersFileAndARefusedRestoreRemovesNothing) {
    for (const std::string &lookalike : LOOKALIKES) {
        BackupFixture f;
        const fs::path fresh = f.dir / "fresh";
        // A real leftover beside the user's file: it must survive, since the refusal comes before
        // the cleaning.
        write_file(fresh / LEFTOVERS[0], "left by an interrupted restore");
        write_file(fresh / lookalike, "mine");
        EXPECT_EQ(failure_of([&] { restore_backup(f.repo, f.id, fresh); }),
                  "Choose an empty restore folder to prevent overwriting files")
            << lookalike;
        std::vector<std::string> kept = {LEFTOVERS[0], lookalike};
        // names_in returns sorted names, and the lookalikes sort on different sides of the
        // leftover, for example capitals before small letters.
        std::sort(kept.begin(), kept.end());
        EXPECT_EQ(names_in(fresh), kept) << lookalike;
    }
    // Refused for a damaged backup: the leftover stays too.
    BackupFixture f;
    // As long as "charlie", so the damage shows only in the digest.
    write_file(f.stored("sub/c.txt"), "charliE");
    write_file(f.dir / "fresh" / LEFTOVERS[0], "left by an interrupted restore");
    EXPECT_EQ(failure_of([&] { restore_backup(f.repo, f.id, f.dir / "fresh"); }),
              "Backup verification failed: sub/c.txt");
    EXPECT_EQ(names_in(f.dir / "fresh"), std::vector<std::string>{LEFTOVERS[0]});
}

}  // namespace
}  // namespace kestrin::backup_center::test
