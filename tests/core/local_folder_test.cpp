#include "core/local_folder.h"

#include "core/atomic_file.h"
#include "fixtures/temp_dir.h"

#include <fcntl.h>
#include <functional>
#include <gtest/gtest.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin {
namespace {

using test::read_file;
using test::TempDir;
using test::write_file;

// Every way down from a folder, with a link where a folder or file should
// be: each is refused naming the link, and nothing reaches its target.
TEST(LocalFolder, NoWayDownGoesThroughALink) {
    TempDir dir;
    write_file(dir / "outside/kept.txt", "kept");
    write_file(dir / "root/real/f.txt", "f");
    fs::create_directory_symlink(dir / "outside", dir / "root/real/link");
    fs::create_directory_symlink(dir / "outside", dir / "root/link");
    fs::create_symlink(dir / "outside/kept.txt", dir / "root/real/file-link");
    const LocalFolder root = LocalFolder::open(dir / "root");
    const int create = O_WRONLY | O_CREAT | O_EXCL;
    struct Case {
        const char *what;
        const char *link;  // below root
        LinkUse use;
        std::function<void()> step;
    };
    const Case cases[] = {
        {"child", "link", LinkUse::reading, [&] { root.child("link", LinkUse::reading); }},
        {"made child", "link", LinkUse::writing, [&] { root.make_child("link"); }},
        {"folders beneath, the last a link", "real/link", LinkUse::reading,
         [&] { root.beneath("real/link", LinkUse::reading); }},
        {"folders beneath, the first a link", "link", LinkUse::reading,
         [&] { root.beneath("link/x", LinkUse::reading); }},
        {"folders made beneath", "link", LinkUse::writing, [&] { root.make_beneath("link/new/deeper"); }},
        {"file", "real/file-link", LinkUse::reading,
         [&] {
             ::close(
                 root.child("real", LinkUse::reading).open_file("file-link", O_RDONLY, 0, LinkUse::reading));
         }},
        {"file beneath, its folder a link", "link", LinkUse::writing,
         [&] { ::close(root.open_file_beneath("link/new.txt", create, 0600, LinkUse::writing)); }},
        {"file beneath, one component at a time", "link", LinkUse::writing,
         [&] { ::close(detail::open_by_components(root, "link/new.txt", create, 0600, LinkUse::writing)); }},
        {"file beneath, itself a link", "real/file-link", LinkUse::reading,
         [&] { ::close(root.open_file_beneath("real/file-link", O_RDONLY, 0, LinkUse::reading)); }},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        const std::string path = (dir / "root" / c.link).string();
        try {
            c.step();
            ADD_FAILURE() << "no failure";
        } catch (const LinkInTheWay &e) {
            EXPECT_EQ(e.path(), dir / "root" / c.link);
            EXPECT_EQ(std::string(e.what()),
                      c.use == LinkUse::writing
                          ? path + " is a symbolic link; nothing was written through it."
                          : path + " became a symbolic link; nothing was read through it.");
        }
    }
    std::vector<std::string> outside;
    for (const auto &e : fs::recursive_directory_iterator(dir / "outside"))
        outside.push_back(e.path().filename().string());
    EXPECT_EQ(outside, std::vector<std::string>{"kept.txt"});
}

TEST(LocalFolder, WorksOnTheFolderItHoldsWhereverItGoes) {
    TempDir dir;
    write_file(dir / "outside/kept.txt", "kept");
    const LocalFolder root = LocalFolder::make(dir / "made/root");
    const LocalFolder sub = root.make_beneath("a/b");
    EXPECT_EQ(sub.path(), dir / "made/root/a/b");
    // The folder is moved away and a link put where it was: the file still
    // lands in the folder itself.
    fs::rename(dir / "made/root/a/b", dir / "moved");
    fs::create_directory_symlink(dir / "outside", dir / "made/root/a/b");
    {
        AtomicFile file(sub, "new.txt", {});
        file.write("new");
        file.commit();
    }
    EXPECT_EQ(read_file(dir / "moved/new.txt"), "new");
    EXPECT_FALSE(fs::exists(dir / "outside/new.txt"));

    // The listing gives each entry's own kind, links not followed.
    write_file(dir / "moved/f.txt", "f");
    fs::create_directory(dir / "moved/d");
    fs::create_symlink(dir / "outside", dir / "moved/l");
    std::map<std::string, LocalFolder::Kind> kinds;
    for (const auto &e : sub.list())
        kinds[e.name] = e.kind;
    EXPECT_EQ(kinds, (std::map<std::string, LocalFolder::Kind>{{"d", LocalFolder::Kind::folder},
                                                               {"f.txt", LocalFolder::Kind::file},
                                                               {"l", LocalFolder::Kind::link},
                                                               {"new.txt", LocalFolder::Kind::file}}));
    EXPECT_EQ(sub.list().size(), 4u);  // listed again from the start

    // The chosen folder itself may be a link; a file there is no folder.
    EXPECT_EQ(LocalFolder::open(dir / "outside").list().size(), 1u);
    try {
        LocalFolder::make(dir / "outside/kept.txt");
        ADD_FAILURE() << "no failure";
    } catch (const FileError &e) {
        EXPECT_EQ(e.code(), ENOTDIR);
    }
    EXPECT_THROW(root.make_child("a/b"), FileError);  // one name, not a path
    EXPECT_THROW(root.beneath("../made", LinkUse::reading), FileError);
}

// A replaced file keeps its permission bits; a new one has 0666 less the
// umask; a writer that sets the mode itself keeps it.
TEST(AtomicFile, AReplacedFileKeepsItsPermissionBits) {
    struct Case {
        const char *what;
        int existing;  // -1: no file there
        AtomicFile::Mode mode;
        unsigned expected;
    };
    const Case cases[] = {
        {"private file replaced", 0600, AtomicFile::Mode::kept_or_new, 0600},
        {"group file replaced", 0640, AtomicFile::Mode::kept_or_new, 0640},
        {"special bits left behind", 04755, AtomicFile::Mode::kept_or_new, 0755},
        {"new file", -1, AtomicFile::Mode::kept_or_new, new_file_mode()},
        {"as written, replacing", 0644, AtomicFile::Mode::as_written, 0600},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir dir;
        if (c.existing >= 0) {
            write_file(dir / "a.txt", "old");
            fs::permissions(dir / "a.txt", fs::perms(c.existing));
        }
        // By path, then in a folder over the first one's file: the same bits.
        for (bool in_folder : {false, true}) {
            {
                std::optional<LocalFolder> folder;
                std::optional<AtomicFile> file;
                if (in_folder)
                    file.emplace(folder.emplace(LocalFolder::open(dir.path())), "a.txt",
                                 AtomicFile::Options{.mode = c.mode});
                else
                    file.emplace(dir / "a.txt", AtomicFile::Options{.mode = c.mode});
                file->write("new");
                file->commit();
            }
            EXPECT_EQ(static_cast<unsigned>(fs::status(dir / "a.txt").permissions()), c.expected);
            EXPECT_EQ(read_file(dir / "a.txt"), "new");
        }
    }
}

}  // namespace
}  // namespace kestrin
