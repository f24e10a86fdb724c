/*
 * Checks that an AtomicFile changes its target in one step at commit(), that leaving the scope
 * without commit() discards the written text, and that a failure to start is thrown with the
 * system's reason in what().
 */
#include "core/atomic_file.h"

#include "fixtures/temp_dir.h"

#include <gtest/gtest.h>

namespace fs = std::filesystem;

namespace kestrin {
namespace {

using test::TempDir;

TEST(AtomicFile, ReplacesTheTargetOnlyOnCommit) {
    TempDir dir;
    test::write_file(dir / "a.txt", "old");
    {
        AtomicFile f(dir / "a.txt");
        f.write("new content");
        EXPECT_EQ(test::read_file(dir / "a.txt"), "old");
        f.commit();
    }
    EXPECT_EQ(test::read_file(dir / "a.txt"), "new content");
    // One entry means a.txt alone, so a temporary file still in the folder after the commit would
    // make this 2.
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, AbandonedWriteLeavesTargetAndNoTemporaryFile) {
    TempDir dir;
    test::write_file(dir / "a.txt", "old");
    {
        AtomicFile f(dir / "a.txt");
        f.write("half");
    }
    EXPECT_EQ(test::read_file(dir / "a.txt"), "old");
    EXPECT_EQ(std::distance(fs::directory_iterator(dir.path()), fs::directory_iterator()), 1);
}

TEST(AtomicFile, MissingFolderFailsWithTheFileError) {
    TempDir dir;
    try {
        write_file_atomically(dir / "no" / "a.txt", "x");
        FAIL();
    } catch (const std::exception &e) {
        EXPECT_NE(std::string(e.what()).find("No such file or directory"), std::string::npos) << e.what();
    }
}

}  // namespace
}  // namespace kestrin
