// Which files a desktop would run rather than show, by name and by content,
// as QMimeDatabase reads them.
#include "core/ui/desktop_open.h"
#include "fixtures/temp_dir.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(DesktopOpen, ProgramsScriptsAndInstallersByName) {
    const struct {
        const char *name;
        bool program;
    } cases[] = {
        {"setup.exe", true},
        {"deploy.sh", true},
        {"app.desktop", true},
        {"tool.msi", true},
        {"package.deb", true},
        {"run.py", true},
        {"Tool.AppImage", true},
        // A web site's own files are shown, JavaScript among them.
        {"index.php", false},
        {"site.css", false},
        {"app.js", false},
        {"index.html", false},
        {".htaccess", false},
        {"notes.txt", false},
        {"logo.png", false},
    };
    for (const auto &c : cases)
        EXPECT_EQ(runs_as_program(QString::fromLatin1(c.name)), c.program) << c.name;
}

TEST(DesktopOpen, ContentCountsBesideTheName) {
    test::TempDir dir;
    // An ELF header of an executable (e_type 2), padded to a header's size.
    std::string elf_executable(64, '\0');
    elf_executable.replace(0, 7,
                           "\x7f"
                           "ELF\x02\x01\x01");
    elf_executable[16] = '\x02';
    const struct {
        const char *name;
        std::string content;
        bool program;
    } cases[] = {
        {"readme.txt", "#!/bin/sh\necho hi\n", true},
        {"page.html", elf_executable, true},
        {"readme2.txt", "just words\n", false},
    };
    for (const auto &c : cases) {
        test::write_file(dir / c.name, c.content);
        EXPECT_EQ(file_runs_as_program(QString::fromStdString((dir / c.name).string())), c.program) << c.name;
    }
}

}  // namespace
}  // namespace kestrin
