// Renaming inside a local folder: relative to the folder, never replacing
// what the caller did not agree to replace, never a folder.
#include "local/local_rename.h"
#include "fixtures/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::read_file;
using test::TempDir;
using test::write_file;

// A link counts as a file even when it points to a folder, both when a name is looked up and when
// it is renamed: the link itself moves to "link2" and "sub" stays where it was.
TEST(LocalRename, RenamesAndTellsWhatANameHolds) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    fs::create_directory(dir / "sub");
    fs::create_symlink(dir / "sub", dir / "link");
    EXPECT_EQ(local_name_taken(dir.path(), "a.txt"), NameTaken::by_file);
    EXPECT_EQ(local_name_taken(dir.path(), "sub"), NameTaken::by_folder);
    EXPECT_EQ(local_name_taken(dir.path(), "link"), NameTaken::by_file) << "a link is not followed";
    EXPECT_EQ(local_name_taken(dir.path(), "none"), NameTaken::no);

    rename_local_item(dir.path(), "a.txt", "b.txt", ReplaceFile::no);
    EXPECT_EQ(read_file(dir / "b.txt"), "a");
    EXPECT_FALSE(fs::exists(dir / "a.txt"));
    rename_local_item(dir.path(), "link", "link2", ReplaceFile::no);
    EXPECT_TRUE(fs::is_symlink(dir / "link2"));
    EXPECT_TRUE(fs::is_directory(fs::symlink_status(dir / "sub")));
}

TEST(LocalRename, ATakenNameIsReplacedOnlyWhenAllowedAndAFolderNever) {
    TempDir dir;
    write_file(dir / "a.txt", "a");
    write_file(dir / "b.txt", "b");
    fs::create_directory(dir / "empty");
    // A taken name has its own exception type, so a caller can tell it from other failures and ask
    // before replacing. Nothing may have moved by then, which the two reads below check.
    EXPECT_THROW(rename_local_item(dir.path(), "a.txt", "b.txt", ReplaceFile::no), LocalNameTaken);
    EXPECT_EQ(read_file(dir / "b.txt"), "b");
    EXPECT_EQ(read_file(dir / "a.txt"), "a");

    rename_local_item(dir.path(), "a.txt", "b.txt", ReplaceFile::yes);
    EXPECT_EQ(read_file(dir / "b.txt"), "a");

    // An empty folder is what the system's rename would replace with a folder.
    fs::create_directory(dir / "full");
    // The file inside shows afterwards that the refused rename left the source folder whole.
    write_file(dir / "full" / "x", "x");
    EXPECT_THROW(rename_local_item(dir.path(), "full", "empty", ReplaceFile::yes), std::runtime_error);
    // Agreeing to replace covers files alone: a folder in the way is refused for a file as well as
    // for a folder.
    EXPECT_THROW(rename_local_item(dir.path(), "b.txt", "empty", ReplaceFile::yes), std::runtime_error);
    EXPECT_TRUE(fs::is_directory(dir / "empty"));
    EXPECT_EQ(read_file(dir / "full" / "x"), "x");
    EXPECT_EQ(read_file(dir / "b.txt"), "a");

    // The target name is free here, so the failure can come from the absent source alone.
    EXPECT_THROW(rename_local_item(dir.path(), "missing", "c.txt", ReplaceFile::no), std::runtime_error);
}

}  // namespace
}  // namespace kestrin
