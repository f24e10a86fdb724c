/*
 * Runs make_backup on small real folder trees and checks what lands on disk: the returned
 * manifest, the copies beside it and the names left in the repository. Each test builds its source
 * and repository under temporary folders of its own, so no test depends on another's files. In the
 * round trip the expected paths come from a second walk written here, not from the code under
 * test. Failing backups are judged both by the text of the exception and by what the repository
 * holds afterwards. The last tests take the parts alone: id and time texts, file digests and the
 * folder containment check.
 */
#include "backup_center/backup_center.h"
#include "backup_center/backup_ids.h"

#include "backup_test_support.h"
#include "fixtures/open_gate.h"
#include "fixtures/skip_unless.h"
#include "fixtures/unprivileged.h"

#include <gtest/gtest.h>

#include <fcntl.h>
#include <atomic>
#include <grp.h>
#include <pwd.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

namespace kestrin::backup_center::test {
namespace {

using kestrin::test::Unprivileged;

// The access time goes first in the array and the modification time second, as utimensat expects,
// both in whole seconds. With AT_SYMLINK_NOFOLLOW a link would get the times itself, not its
// target.
void set_times(const fs::path &file, time_t atime, time_t mtime) {
    const timespec times[2] = {{atime, 0}, {mtime, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0);
}

// Follows links. A failed stat is recorded as a test failure, but the caller still gets a zeroed
// struct, because the fatal ASSERT macros cannot be used in a function that returns a value.
struct stat stat_of(const fs::path &file) {
    struct stat st {};
    EXPECT_EQ(::stat(file.c_str(), &st), 0) << file;
    return st;
}

// The walk's rule, written out independently: a folder's files in listing
// order, then each sub-folder's whole tree in listing order; links and
// non-files are left out.
void expected_walk(const fs::path &root, const fs::path &relative, std::vector<std::string> &out) {
    // Sub-folders wait here until the listing ends, so that a folder's own files come out ahead of
    // anything deeper, however the listing mixes the two.
    std::vector<fs::path> folders;
    for (const auto &entry : fs::directory_iterator(root / relative)) {
        // This test has to come first: is_regular_file and is_directory follow links, so a link to
        // a file or folder would otherwise be taken for the real thing.
        if (entry.is_symlink())
            continue;
        if (entry.is_regular_file())
            out.push_back((relative / entry.path().filename()).generic_string());
        else if (entry.is_directory())
            folders.push_back(relative / entry.path().filename());
    }
    for (const fs::path &folder : folders)
        expected_walk(root, folder, out);
}

// Keeps the manifest's order, so a comparison with the expected walk checks the sequence as well
// as the set of paths.
std::vector<std::string> recorded_paths(const nlohmann::ordered_json &manifest) {
    std::vector<std::string> paths;
    for (const auto &record : manifest["files"])
        paths.push_back(record["path"]);
    return paths;
}

TEST(MakeBackup, RoundTripOfARealTree) {
    TempDir dir;
    fs::path src = dir / "src";
    write_file(src / "top.txt", "top");
    write_file(src / "Café 😀.txt", "non-ASCII name");
    // The length is given because the text starts with a zero byte, which would end a plain C
    // string at once: 3 escaped bytes plus the 15 of "zero and binary" make 18.
    write_file(src / "nested/a/deep.bin", std::string("\0\x01\xFFzero and binary", 18));
    write_file(src / "nested/b.txt", "b");
    write_file(src / "nested/a/c/d/e.txt", "e");
    fs::create_directories(src / "empty/also_empty");
    fs::create_symlink(src / "top.txt", src / "link_to_file");
    fs::create_symlink(src / "nested", src / "link_to_folder");
    fs::create_symlink(src / "missing", src / "broken_link");
    // Nothing ever writes to this pipe, so a backup that opened it for reading in the ordinary
    // blocking way would hang here.
    ASSERT_EQ(mkfifo((src / "pipe").c_str(), 0644), 0);
    fs::permissions(src / "nested/a/deep.bin", fs::perms(0640));
    // Set after the content is written, since writing would move the modification time again. The
    // two values differ so that swapped times in the copy would show.
    set_times(src / "nested/a/deep.bin", 1000000000, 1200000000);
    // Given through a link, the source is backed up from its real folder.
    fs::create_symlink(src, dir / "source_link");
    // Neither "new" nor "repo" exists yet, so the backup has to create the parent folder too.
    fs::path repo = dir / "new/repo";

    nlohmann::ordered_json manifest = make_backup(dir / "source_link", repo);

    std::string id = manifest["id"];
    EXPECT_TRUE(fits(id, "99999999T999999Z_ffffffff")) << id;
    std::string created = manifest["created_utc"];
    // Two forms are allowed because the fraction is left out when the microseconds happen to be
    // zero.
    EXPECT_TRUE(fits(created, "9999-99-99T99:99:99.999999+00:00") || fits(created, "9999-99-99T99:99:99+00:00"))
        << created;
    std::vector<std::string> keys;
    for (const auto &item : manifest.items())
        keys.push_back(item.key());
    // The ordered JSON type keeps members as they were inserted, so this fixes their order in the
    // manifest and not just their presence.
    EXPECT_EQ(keys, (std::vector<std::string>{"version", "id", "source", "created_utc", "files"}));
    EXPECT_EQ(manifest["version"], 1);
    EXPECT_EQ(manifest["source"], fs::canonical(src).string());

    std::vector<std::string> expected;
    expected_walk(src, "", expected);
    EXPECT_EQ(recorded_paths(manifest), expected);
    // Guards the comparison above: two empty lists would also be equal. The five are top.txt, the
    // non-ASCII name, nested/b.txt, deep.bin and e.txt.
    EXPECT_EQ(expected.size(), 5u);

    EXPECT_EQ(names_in(repo), std::vector<std::string>{id}) << "no staging folder remains";
    fs::path backup = repo / id;
    EXPECT_EQ(read_json(backup / "manifest.json"), manifest);
    EXPECT_EQ(read_file(backup / "manifest.json"), kestrin::json_file_text(manifest));
    std::string text = read_file(backup / "manifest.json");
    // The file is written in pure ASCII. The emoji, U+1F600, lies beyond 16 bits and so takes the
    // surrogate pair d83d de00, while é fits in the single escape 00e9.
    EXPECT_NE(text.find("Caf\\u00e9 \\ud83d\\ude00.txt"), std::string::npos) << text;
    EXPECT_TRUE(std::all_of(text.begin(), text.end(), [](char c) { return (c & 0x80) == 0; }));

    // Before any read below moves the access time.
    struct stat copied = stat_of(backup / "files/nested/a/deep.bin");
    // The mask drops the file type bits of st_mode and leaves the permissions with the set-id and
    // sticky bits.
    EXPECT_EQ(copied.st_mode & 07777, 0640u);
    EXPECT_EQ(copied.st_mtim.tv_sec, 1200000000);
    EXPECT_EQ(copied.st_atim.tv_sec, 1000000000);
    for (const auto &record : manifest["files"]) {
        fs::path copy = backup / "files" / std::string(record["path"]);
        fs::path original = src / std::string(record["path"]);
        EXPECT_EQ(read_file(copy), read_file(original));
        EXPECT_EQ(record["size"], fs::file_size(copy));
        EXPECT_EQ(record["sha256"], sha256(copy));
        std::vector<std::string> record_keys;
        for (const auto &item : record.items())
            record_keys.push_back(item.key());
        EXPECT_EQ(record_keys, (std::vector<std::string>{"path", "size", "sha256"}));
    }
    // Links, the pipe and empty folders leave no trace.
    EXPECT_EQ(names_in(backup / "files"),
              (std::vector<std::string>{"Café 😀.txt", "nested", "top.txt"}));
}

// Folders without files add nothing to the manifest, yet the backup is still published and listed.
// The text check also fixes the layout: an empty array stays on one line and "files" is the last
// member.
TEST(MakeBackup, EmptySourceGivesAPublishedBackupWithNoFiles) {
    TempDir dir;
    fs::create_directories(dir / "src/only/folders");
    nlohmann::ordered_json manifest = make_backup(dir / "src", dir / "repo");
    EXPECT_EQ(manifest["files"], nlohmann::ordered_json::array());
    std::string text = read_file(dir / "repo" / std::string(manifest["id"]) / "manifest.json");
    EXPECT_NE(text.find("\"files\": []\n}"), std::string::npos) << text;
    EXPECT_EQ(list_backups(dir / "repo").size(), 1u);
}

TEST(MakeBackup, RefusesNestedOrEqualFoldersBeforeCreatingAnything) {
    struct Case {
        const char *name;
        const char *source;
        const char *repository;
    };
    const Case cases[] = {
        {"repository inside source", "src", "src/inner/repo"},
        {"source inside repository", "repo/src", "repo"},
        {"same folder", "src", "src"},
        {"same folder through a link", "src", "src_link"},
    };
    // Every case gets a fresh tree holding all the folders the table names, so a folder wrongly
    // created by one case cannot hide in the next.
    for (const Case &c : cases) {
        TempDir dir;
        write_file(dir / "src/file.txt", "x");
        write_file(dir / "repo/src/file.txt", "x");
        fs::create_symlink(dir / "src", dir / "src_link");
        try {
            make_backup(dir / c.source, dir / c.repository);
            ADD_FAILURE() << c.name << ": expected a refusal";
        } catch (const std::exception &e) {
            EXPECT_STREQ(e.what(), "Source and backup repository must not contain one another") << c.name;
        }
        // In the first case the repository would be src/inner/repo. Finding no src/inner shows
        // that the refusal came before any folder was made.
        EXPECT_FALSE(fs::exists(dir / "src/inner")) << c.name;
        EXPECT_EQ(names_in(dir / "src"), std::vector<std::string>{"file.txt"}) << c.name;
        EXPECT_EQ(names_in(dir / "repo"), std::vector<std::string>{"src"}) << c.name;
    }
}

// The two refusals differ: a path that does not exist gives the system's wording with the path,
// while a plain file gives the message about choosing a folder. Neither leaves a repository
// behind.
TEST(MakeBackup, SourceMustBeAnExistingFolder) {
    TempDir dir;
    write_file(dir / "file.txt", "x");
    try {
        make_backup(dir / "missing", dir / "repo");
        ADD_FAILURE();
    } catch (const std::exception &e) {
        EXPECT_EQ(std::string(e.what()), "No such file or directory: '" + (dir / "missing").string() + "'");
    }
    try {
        make_backup(dir / "file.txt", dir / "repo");
        ADD_FAILURE();
    } catch (const std::exception &e) {
        EXPECT_STREQ(e.what(), "Choose a source folder");
    }
    EXPECT_FALSE(fs::exists(dir / "repo"));
}

TEST(MakeBackup, FailureWhileCopyingLeavesNoStagingFolderAndNoBackup) {
    TempDir dir;
    // Nine files come first in the walk; the tenth, below a sub-folder, is
    // larger than the process may write.
    for (int i = 1; i <= 9; ++i)
        write_file(dir / "src" / ("small" + std::to_string(i) + ".txt"), "small");
    // This 2 MiB file must be written before the 1 MiB limit below is set, or the test's own setup
    // would run into the limit.
    write_file(dir / "src/sub/tenth.bin", std::string(2 << 20, 'x'));
    fs::path repo = dir / "repo";
    try {
        // Declared inside the try block so that it is destroyed before the handler runs and the
        // checks after it are made.
        FileSizeLimit limit(1 << 20);
        make_backup(dir / "src", repo);
        ADD_FAILURE() << "expected a failure";
    } catch (const std::exception &e) {
        // Both the system's reason and the name of the file must be in the message, so the user
        // can tell which file stopped the backup.
        EXPECT_NE(std::string(e.what()).find("File too large"), std::string::npos) << e.what();
        EXPECT_NE(std::string(e.what()).find("tenth.bin"), std::string::npos) << e.what();
    }
    ASSERT_TRUE(fs::is_directory(repo)) << "the repository itself stays";
    EXPECT_TRUE(names_in(repo).empty());
    EXPECT_TRUE(list_backups(repo).empty());
}

// A folder of the source swapped for a link while the backup runs: while an
// earlier file's opening is held, after the walk listed the folder's parent
// (before the folder itself is listed) or after it listed the folder itself
// (before its files are copied). Neither reads the link's target.
TEST(MakeBackup, AFolderSwappedForALinkIsNeverReadThrough) {
    struct Case {
        const char *what;
        std::vector<std::string> held;  // files whose first opening runs the swap
        const char *swapped;
    };
    std::vector<std::string> batch, enough;
    // A whole batch of files at the top is copied before the walk goes on.
    for (int i = 0; i < 4096; ++i)
        batch.push_back("f" + std::to_string(i) + ".txt");
    // More files than copying threads, all held: no thread reaches a/b's file
    // before the swap.
    for (int i = 0; i < 16; ++i)
        enough.push_back("a/" + std::to_string(i) + ".txt");
    // In the first case the 4096 files at the top hold back the walk while "sub" is known only by
    // name. In the second the 16 files in "a" keep the copying threads busy while a/b has been
    // listed but its file not yet opened.
    const Case cases[] = {
        {"swapped before the walk lists it", batch, "sub"},
        {"swapped after the walk listed it", enough, "a/b"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        // The backup works from the real path of its source, so the held paths and the expected
        // message are built from the real path too, in case the temporary folder is itself reached
        // through a link.
        const fs::path src = fs::canonical(dir.path()) / "src";
        write_file(dir / "private/x.txt", "private");
        for (const std::string &name : c.held)
            write_file(src / name, "held");
        write_file(src / c.swapped / "x.txt", "own");
        std::vector<fs::path> held;
        for (const std::string &name : c.held)
            held.push_back(src / name);
        kestrin::test::OpenGate gate(held, [&] {
            // The real folder has to move away first, since a link cannot be created under a name
            // still in use. The link then leads to a folder that also holds an x.txt, so reading
            // through it would find a file of the expected name.
            fs::rename(src / c.swapped, dir / "moved");
            fs::create_directory_symlink(dir / "private", src / c.swapped);
        });
        KESTRIN_SKIP_UNLESS_AVAILABLE(gate.unavailable_reason());
        EXPECT_EQ(failure_of([&] { make_backup(src, dir / "repo"); }),
                  (src / c.swapped).string() + " became a symbolic link; nothing was read through it.");
        // Without this the case would prove little: it shows that the swap really took place
        // during the backup.
        EXPECT_TRUE(gate.hook_ran());
        EXPECT_TRUE(names_in(dir / "repo").empty()) << "no backup, no staging folder";
    }
}

// Every name a backup records must pass the verification that comparing and
// restoring start with; otherwise the backup could never be read back.
TEST(MakeBackup, RefusesANameThatNoRestoreWouldAcceptBeforePublishingAnything) {
    struct Case {
        const char *name;
        std::string file;  // relative to the source
    };
    const Case cases[] = {
        {"backslash", "sub/odd\\name.txt"},
        {"drive letter and colon", "C:notes.txt"},
    };
    for (const Case &c : cases) {
        TempDir dir;
        // An acceptable file stands beside the odd one, so the test also shows that one bad name
        // stops the whole backup and is not merely left out.
        write_file(dir / "src/a.txt", "a");
        write_file(dir / "src" / c.file, "odd");
        EXPECT_EQ(failure_of([&] { make_backup(dir / "src", dir / "repo"); }),
                  "This name holds a backslash or starts with a drive letter and a colon, which "
                  "no restore accepts: '" + c.file + "'")
            << c.name;
        EXPECT_TRUE(names_in(dir / "repo").empty()) << c.name << ": no backup and no staging folder";
    }
    // A colon further in is accepted both ways round.
    TempDir dir;
    // The recorded path is "sub/C:notes.txt", which does not start with a drive letter and colon,
    // so the rule lets it through.
    write_file(dir / "src/sub/C:notes.txt", "fine");
    std::string id = make_backup(dir / "src", dir / "repo")["id"];
    EXPECT_EQ(_validated_backup(dir / "repo", id, dir / "dest").size(), 1u);
}

TEST(MakeBackup, FolderThatCannotBeListedIsPassedOver) {
    // Root can list a folder whatever its mode, so the backup has to run as an ordinary user for
    // the closed folder to refuse it.
    const Unprivileged user;
    KESTRIN_SKIP_UNLESS_AVAILABLE(user.reason_unavailable);
    TempDir dir;
    write_file(dir / "src/kept.txt", "kept");
    write_file(dir / "src/closed/hidden.txt", "hidden");
    write_file(dir / "src/closed/below/deeper.txt", "deeper");
    fs::create_directories(dir / "repo");
    // The tree is handed over before the folder is closed, so the user owns what it reads and the
    // repository it writes to, and only the mode stands in its way.
    user.hand_over(dir.path());
    fs::permissions(dir / "src/closed", fs::perms::none);
    const std::string recorded = user.run([&] {
        std::string paths;
        for (const std::string &path : recorded_paths(make_backup(dir / "src", dir / "repo")))
            paths += path + "\n";
        return paths;
    });
    // Access is given back before the checks, so that the folder can be entered again once the
    // test is over.
    fs::permissions(dir / "src/closed", fs::perms::owner_all);
    // The closed folder is skipped without an error, and with it the tree below: neither
    // hidden.txt nor below/deeper.txt is recorded.
    EXPECT_EQ(recorded, "kept.txt\n");
    EXPECT_EQ(list_backups(dir / "repo").size(), 1u);
}

TEST(MakeBackup, TwoBackupsInTheSameSecondGetDifferentIdsAndAreBothListed) {
    TempDir dir;
    write_file(dir / "src/a.txt", "a");
    // Tiny backups take milliseconds; a few tries always land in one second.
    for (int attempt = 0; attempt < 20; ++attempt) {
        // A new repository for each attempt keeps the count of two below exact, whatever earlier
        // attempts left.
        TempDir repo;
        std::string first = make_backup(dir / "src", repo.path())["id"];
        std::string second = make_backup(dir / "src", repo.path())["id"];
        // The first 16 characters are the time stamp, such as 20250314T091502Z. If the second
        // changed between the two backups, the pair proves nothing and is tried again.
        if (first.substr(0, 16) != second.substr(0, 16))
            continue;
        EXPECT_NE(first, second);
        std::vector<nlohmann::ordered_json> listed = list_backups(repo.path());
        ASSERT_EQ(listed.size(), 2u);
        // Within one second only the random part of the ids differs, so the listing puts the
        // greater id first, which need not be the backup made last.
        EXPECT_EQ(listed[0]["id"], std::max(first, second));
        EXPECT_EQ(listed[1]["id"], std::min(first, second));
        return;
    }
    FAIL() << "never made two backups within one second";
}

// One thread makes a backup while this one keeps listing. A listing may hold no backup or the
// finished one with all 300 files, but nothing in between.
TEST(MakeBackup, ListingDuringABackupNeverShowsItHalfWritten) {
    TempDir dir;
    constexpr std::size_t files = 300;
    for (std::size_t i = 0; i < files; ++i)
        write_file(dir / "src" / ("f" + std::to_string(i % 10)) / ("file" + std::to_string(i)),
                   std::string(i * 97, 'x'));
    fs::create_directories(dir / "repo");
    std::atomic<bool> done{false};
    std::string failure;
    std::thread worker([&] {
        // An exception leaving a thread's function would end the whole test program, so the
        // failure is turned into text here and checked after the join.
        failure = failure_of([&] { make_backup(dir / "src", dir / "repo"); });
        done = true;
    });
    // The upper bound ends the loop even if the flag is never set.
    for (int i = 0; i < 1000000 && !done; ++i) {
        std::vector<nlohmann::ordered_json> listed = list_backups(dir / "repo");
        EXPECT_LE(listed.size(), 1u);
        if (!listed.empty()) {
            EXPECT_EQ(listed[0]["files"].size(), files);
        }
    }
    // Joining comes before the text is read, since the worker writes that plain string without a
    // lock.
    worker.join();
    EXPECT_EQ(failure, "(no failure)");
    ASSERT_EQ(list_backups(dir / "repo").size(), 1u);
    EXPECT_EQ(list_backups(dir / "repo")[0]["files"].size(), files);
}

TEST(BackupIds, ClockAndRandomForms) {
    using namespace std::chrono;
    detail::Clock::time_point whole = sys_days(year(2025) / 3 / 14) + hours(9) + minutes(15) + seconds(2);
    EXPECT_EQ(detail::utc_stamp(whole), "20250314T091502Z");
    EXPECT_EQ(detail::iso_utc_text(whole), "2025-03-14T09:15:02+00:00");
    // The fraction is padded to six digits: 42 microseconds become .000042.
    EXPECT_EQ(detail::iso_utc_text(whole + microseconds(42)), "2025-03-14T09:15:02.000042+00:00");
    std::string uuid = detail::uuid4_hex();
    ASSERT_EQ(uuid.size(), 32u);
    // In a version 4 UUID the 13th hex digit is the version. The 17th starts with the variant bits
    // 10, which leaves only 8, 9, a or b.
    EXPECT_EQ(uuid[12], '4');
    EXPECT_NE(std::string("89ab").find(uuid[16]), std::string::npos);
    std::string name = detail::random_name_characters(200);
    EXPECT_TRUE(fits(name, std::string(200, 'w'))) << name;
}

TEST(Digest, Sha256OfFilesAcrossTheBlockSize) {
    TempDir dir;
    write_file(dir / "empty", "");
    write_file(dir / "abc", "abc");
    // One byte more than 1 MiB, so a reader that takes 1 MiB at a time must also digest a last
    // piece of a single byte.
    write_file(dir / "large", std::string((1 << 20) + 1, 'a'));
    EXPECT_EQ(sha256(dir / "empty"), "e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855");
    EXPECT_EQ(sha256(dir / "abc"), "ba7816bf8f01cfea414140de5dae2223b00361a396177a9cb410ff61f20015ad");
    // 1 MiB + 1 bytes of 'a', as computed by Python's hashlib.
    EXPECT_EQ(sha256(dir / "large"), "4a3f0c0c213adea174f9a3d4c13177315b588bdb2e9c1012d3d0bf0453ca0f6a");
    EXPECT_THROW(sha256(dir / "missing"), std::runtime_error);
    // A pipe is refused at once instead of waiting for a writer.
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0644), 0);
    EXPECT_EQ(failure_of([&] { sha256(dir / "pipe"); }), "Not a regular file: '" + (dir / "pipe").string() + "'");
}

// The first path is the one tested and the second the folder that may hold it. A folder counts as
// inside itself, and the tail of the first path need not exist.
TEST(Inside, WholeComponentsWithLinksResolved) {
    TempDir dir;
    fs::create_directories(dir / "Data/sub");
    fs::create_directories(dir / "Data2");
    fs::create_symlink(dir / "Data", dir / "alias");
    EXPECT_TRUE(_inside(dir / "Data", dir / "Data"));
    EXPECT_TRUE(_inside(dir / "Data/sub", dir / "Data"));
    EXPECT_TRUE(_inside(dir / "Data/sub/not/yet", dir / "Data/"));
    EXPECT_TRUE(_inside(dir / "alias/sub", dir / "Data"));
    EXPECT_TRUE(_inside(dir / "Data/../Data/sub", dir / "Data"));
    // "Data2" begins with the text "Data", so a plain comparison of string prefixes would wrongly
    // say yes.
    EXPECT_FALSE(_inside(dir / "Data2", dir / "Data"));
    EXPECT_FALSE(_inside(dir / "Data", dir / "Data/sub"));
    // The ".." has to be resolved before comparing: the path begins with Data but leads to Data2.
    EXPECT_FALSE(_inside(dir / "Data/../Data2", dir / "Data"));
}

}  // namespace
}  // namespace kestrin::backup_center::test
