/*
 * Checks the local file helpers: sorting and parent paths, listing, deletion, the texts shown
 * around a deletion, and folder creation. The tests that touch the disk build a small tree in a
 * TempDir, call one helper and compare the returned rows or what is left on disk. Failures travel
 * two ways: a listing returns its error text next to the rows it read before the failure, while
 * deletion and creation throw.
 */
#include "local/local_delete.h"
#include "local/local_listing.h"
#include "core/text_case.h"
#include "fixtures/temp_dir.h"

#include <gtest/gtest.h>
#include <sys/stat.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::TempDir;
using test::write_file;

std::vector<std::string> names(const std::vector<LocalEntry> &entries) {
    std::vector<std::string> out;
    for (const auto &e : entries)
        out.push_back(e.name);
    return out;
}

// "b.txt" and "B.TXT" are equal once folded to lower case, so a stable sort must leave them in the
// order given; the same holds for the two spellings of été, which land after the ASCII names.
TEST(SortLocalEntries, FoldersFirstThenLowerCaseNamesStable) {
    std::vector<LocalEntry> entries = {
        {"b.txt", false, 0}, {"Zeta", true, 0},  {"B.TXT", false, 0}, {"alpha", true, 0},
        {"\xC3\x89t\xC3\xA9", false, 0},  // Été
        {"\xC3\xA9t\xC3\xA9", false, 0},  // été, equal in lower case: system order kept
        {"a.txt", false, 0},
    };
    sort_local_entries(entries);
    EXPECT_EQ(names(entries), (std::vector<std::string>{"alpha", "Zeta", "a.txt", "b.txt", "B.TXT",
                                                        "\xC3\x89t\xC3\xA9", "\xC3\xA9t\xC3\xA9"}));
    EXPECT_EQ(fold_case("\xD0\x96\xCE\xA9\xC5\x81X"), "\xD0\xB6\xCF\x89\xC5\x82x");  // ЖΩŁX
    // \xFF can't start a character and \xC3 lacks its second byte; both must come back unchanged,
    // since a file name need not be valid UTF-8.
    EXPECT_EQ(fold_case("\xFF\xC3"), "\xFF\xC3") << "invalid UTF-8 passes through";
}

TEST(LocalParent, RootsHaveNoParentRow) {
    const std::pair<const char *, const char *> cases[] = {
        {"/home/u", "/home"}, {"/home/u/", "/home"}, {"/home", "/"}, {"/", "/"}};
    // A trailing slash must not count as a level: std::filesystem would give "/home/u" as the
    // parent of "/home/u/". The root is its own parent, so going up from there stays put.
    for (const auto &[path, parent] : cases)
        EXPECT_EQ(local_parent(path), fs::path(parent)) << path;
    EXPECT_TRUE(has_parent_row("/home"));
    EXPECT_TRUE(has_parent_row("/home/u/"));
    EXPECT_FALSE(has_parent_row("/"));
    EXPECT_FALSE(has_parent_row("relative"));
}

TEST(ListLocalFolder, LinksFollowedSizesAndAFolderThatIsGone) {
    TempDir dir;
    write_file(dir / "data" / "big.bin", std::string(5000, 'x'));
    fs::create_directory(dir / "data" / "sub");
    fs::create_directory_symlink(dir / "data" / "sub", dir / "data" / "link-to-sub");
    fs::create_symlink(dir / "data" / "big.bin", dir / "data" / "link-to-big");
    LocalListing l = list_local_folder(dir / "data");
    ASSERT_EQ(l.error, "");
    // A link to a folder sorts among the folders because its target decides the kind; that puts
    // "link-to-sub" before "sub", ahead of both files.
    ASSERT_EQ(names(l.entries), (std::vector<std::string>{"link-to-sub", "sub", "big.bin", "link-to-big"}));
    EXPECT_TRUE(l.entries[0].is_dir);
    EXPECT_EQ(l.entries[2].size, 5000u);
    EXPECT_EQ(l.entries[3].size, 5000u) << "a link has the size of what it points to";

    // A folder that can't be opened is reported through the error text with no rows, not by an
    // exception.
    LocalListing gone = list_local_folder(dir / "nothing");
    EXPECT_TRUE(gone.entries.empty());
    EXPECT_NE(gone.error.find("No such file or directory"), std::string::npos) << gone.error;
}

// The rows are cut in sorted order, not in the order the system returns them. A broken link counts
// as a file, so "folder" and "a.txt" come before "b-broken" and are kept, while "c.txt" after it
// is lost.
TEST(ListLocalFolder, AnUnreadableEntryStopsTheListingAfterTheRowsBeforeIt) {
    TempDir dir;
    fs::create_directory(dir / "f");
    write_file(dir / "f" / "a.txt", "a");
    write_file(dir / "f" / "c.txt", "c");
    fs::create_directory(dir / "f" / "folder");
    fs::create_symlink(dir / "f" / "missing", dir / "f" / "b-broken");
    fs::create_symlink("b-loop", dir / "f" / "b-loop");  // ELOOP, unreadable even for root
    LocalListing l = list_local_folder(dir / "f");
    EXPECT_EQ(names(l.entries), (std::vector<std::string>{"folder", "a.txt"}));
    EXPECT_NE(l.error.find("No such file or directory: '" + (dir / "f" / "b-broken").string() + "'"),
              std::string::npos)
        << l.error;

    // With the first bad entry gone, the self-pointing link becomes the one that stops the listing
    // at the same place.
    fs::remove(dir / "f" / "b-broken");
    LocalListing loop = list_local_folder(dir / "f");
    EXPECT_EQ(names(loop.entries), (std::vector<std::string>{"folder", "a.txt"}));
    EXPECT_NE(loop.error.find("Too many levels of symbolic links"), std::string::npos) << loop.error;
}

// Asking the standard library for the size of something that is not a regular file may be an
// error; a pipe must still get a row with size 0 and not end the listing.
TEST(ListLocalFolder, PipesHaveASizeToo) {
    TempDir dir;
    ASSERT_EQ(mkfifo((dir / "pipe").c_str(), 0600), 0);
    LocalListing l = list_local_folder(dir.path());
    EXPECT_EQ(l.error, "");
    ASSERT_EQ(l.entries.size(), 1u);
    EXPECT_EQ(l.entries[0].size, 0u);
}

TEST(DeleteLocalItem, TreesGoWholeLinksAreNeverFollowed) {
    TempDir dir;
    write_file(dir / "keep" / "precious.txt", "p");
    write_file(dir / "tree" / "a" / "b" / "c.txt", "c");
    fs::create_directory_symlink(dir / "keep", dir / "tree" / "a" / "link-to-keep");
    fs::create_symlink(dir / "keep" / "precious.txt", dir / "tree" / "file-link");
    delete_local_item(dir / "tree");
    // The link's own status is asked for, because a plain exists() follows links and would call a
    // dangling one gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "tree")));
    EXPECT_TRUE(fs::exists(dir / "keep" / "precious.txt"));

    // A selected link to a folder is refused; a link to a file is removed as a link.
    fs::create_directory_symlink(dir / "keep", dir / "dir-link");
    EXPECT_THROW(delete_local_item(dir / "dir-link"), std::runtime_error);
    EXPECT_TRUE(fs::is_symlink(dir / "dir-link"));
    fs::create_symlink(dir / "keep" / "precious.txt", dir / "file-link");
    delete_local_item(dir / "file-link");
    EXPECT_FALSE(fs::exists(fs::symlink_status(dir / "file-link")));
    EXPECT_TRUE(fs::exists(dir / "keep" / "precious.txt"));

    try {
        delete_local_item(dir / "vanished");
        FAIL() << "a missing item was reported deleted";
    } catch (const std::runtime_error &e) {
        // The text is compared whole: the system's reason, then the quoted path, as in the
        // listing's errors.
        EXPECT_EQ(std::string(e.what()),
                  "No such file or directory: '" + (dir / "vanished").string() + "'");
    }
}

// The two texts are cut differently: 13 names give twelve lines and a count of the one left out,
// while ten failures give eight lines and no hint of the other two.
TEST(LocalDeleteTexts, PreviewShowsTwelveAndSummaryEight) {
    std::vector<std::string> thirteen, ten;
    for (int i = 1; i <= 13; ++i)
        thirteen.push_back("n" + std::to_string(i));
    for (int i = 1; i <= 10; ++i)
        ten.push_back("f" + std::to_string(i) + ": e");
    EXPECT_EQ(local_delete_preview(thirteen),
              "n1\nn2\nn3\nn4\nn5\nn6\nn7\nn8\nn9\nn10\nn11\nn12\n...and 1 more");
    EXPECT_EQ(local_delete_preview({"only"}), "only");
    EXPECT_EQ(local_delete_failure_summary(ten),
              "Some local items could not be deleted:\n\n"
              "f1: e\nf2: e\nf3: e\nf4: e\nf5: e\nf6: e\nf7: e\nf8: e");
}

TEST(CreateLocalFolder, MakesMissingParentsButNotAnExistingFolder) {
    TempDir dir;
    create_local_folder(dir / "a" / "b");
    EXPECT_TRUE(fs::is_directory(dir / "a" / "b"));
    EXPECT_THROW(create_local_folder(dir / "a" / "b"), LocalFolderExists);
    write_file(dir / "file", "x");
    // A regular file stands where a parent folder is needed, so creation must fail.
    EXPECT_THROW(create_local_folder(dir / "file" / "sub"), std::runtime_error);
    EXPECT_FALSE(is_plain_folder_name("a/b"));
    // The backslash is refused too, although Linux allows it in a name.
    EXPECT_FALSE(is_plain_folder_name("a\\b"));
    EXPECT_TRUE(is_plain_folder_name("a b"));
}

}  // namespace
}  // namespace kestrin
