// Open on a remote file, against pyftpdlib, with a stand-in for the
// desktop's opening: the private copy, its watch, the question when it is
// saved, the upload back through the queue, the closing question, and the
// files a desktop would run, which are never opened from a server.
#include "fixtures/ftp_servers.h"
#include "fixtures/own_data_home.h"
#include "fixtures/skip_unless.h"
#include "remote/ui/remote_window.h"
#include "transfers/ui/remote_edits.h"
#include "transfers/ui/transfers.h"

#include <QPushButton>
#include <gmock/gmock.h>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kestrin {
namespace {

using test::RemoteWindow;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;

const std::string REFUSED =
    "Kestrin does not open programs or scripts from a server. Download it and check it first.";

struct RemoteOpen : ::testing::Test {
    test::OwnDataHome data;
    RemoteWindow rw;
    std::unique_ptr<test::FtpTestServer> server;
    void SetUp() override {
        KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
        server = std::make_unique<test::PyftpdServer>(false);
    }
    void connect_in(const std::string &folder) {
        server->hand_over_files();
        ASSERT_TRUE(rw.connect(std::to_string(server->port()), server->user(), server->password(), false));
        rw.pane().path_entry->setText(QString::fromStdString(folder));
        ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().go_button->click(); }, "Remote list refreshed."));
    }
    RemoteEdits &edits() { return rw.w->transfers()->edits(); }
    std::vector<test::Shown> questions() {
        std::vector<test::Shown> out;
        for (const auto &s : rw.env.prompts.shown)
            if (s.kind == "buttons")
                out.push_back(s);
        return out;
    }
};

TEST_F(RemoteOpen, ASavedCopyIsOfferedForUploadAndAChangeLeftIsNamedAtClose) {
    write_file(server->root() / "site" / "index.php", "<?php echo 1;");
    connect_in("/site");
    rw.select({"index.php"});
    rw.pane().open_selected_file();
    ASSERT_TRUE(rw.spin_until([&] { return !rw.env.opener.opened.empty(); }));
    ASSERT_EQ(rw.env.opener.opened.size(), 1u);
    const fs::path copy = rw.env.opener.opened[0].toLocalFile().toStdString();
    EXPECT_EQ(copy.filename(), "index.php");
    EXPECT_EQ(test::read_file(copy), "<?php echo 1;");
    // The copies are the user's alone.
    const fs::path folder = edits().folder();
    ASSERT_FALSE(folder.empty());
    EXPECT_EQ(copy.string().rfind(folder.string() + "/", 0), 0u) << copy;
    struct stat st {};
    ASSERT_EQ(::stat(folder.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777u, 0700u);
    EXPECT_TRUE(edits().watched().contains(QString::fromStdString(copy.string())));

    // Saved: asked, and Upload sends it back without another question.
    rw.env.prompts.buttons_answers = {{"Upload"}};
    write_file(copy, "<?php echo 2;");
    ASSERT_TRUE(rw.spin_until(
        [&] { return test::read_file(server->root() / "site" / "index.php") == "<?php echo 2;"; }));
    ASSERT_EQ(questions().size(), 1u);
    EXPECT_EQ(questions()[0].text, "index.php was changed. Upload it to /site?");
    EXPECT_THAT(questions()[0].buttons, ElementsAre("Upload", "Not now", "Stop Watching"));
    ASSERT_TRUE(rw.spin_until([&] { return edits().not_uploaded().empty(); }));

    // Saved again as editors do, by a new file renamed over the copy, and
    // left: the server keeps the old text, the close names the change.
    rw.env.prompts.buttons_answers = {{"Not now"}};
    write_file(copy.parent_path() / ".index.php.new", "<?php echo 3; // and more");
    fs::rename(copy.parent_path() / ".index.php.new", copy);
    ASSERT_TRUE(rw.spin_until([&] { return questions().size() == 2; }));
    EXPECT_THAT(edits().not_uploaded(), ElementsAre("index.php in /site"));
    EXPECT_EQ(test::read_file(server->root() / "site" / "index.php"), "<?php echo 2;");
    rw.w->show();
    rw.env.prompts.choice_answers = {false};
    rw.w->close();
    EXPECT_TRUE(rw.w->isVisible());
    ASSERT_EQ(rw.env.prompts.texts("choice").size(), 1u);
    EXPECT_THAT(rw.env.prompts.texts("choice")[0], HasSubstr("index.php in /site"));

    // Still watched after the rename; Stop Watching ends it.
    rw.env.prompts.buttons_answers = {{"Stop Watching"}};
    write_file(copy, "<?php echo 4;");
    ASSERT_TRUE(rw.spin_until([&] { return questions().size() == 3; }));
    EXPECT_THAT(edits().watched(), IsEmpty());
    EXPECT_THAT(edits().not_uploaded(), IsEmpty());

    // The copies go with the program.
    rw.w.reset();
    EXPECT_FALSE(fs::exists(folder));
}

TEST_F(RemoteOpen, ProgramsAndScriptsAreRefusedByNameOrByContent) {
    write_file(server->root() / "setup.exe", "MZ");
    write_file(server->root() / "deploy.sh", "echo hi\n");
    write_file(server->root() / "app.desktop", "[Desktop Entry]\nType=Application\nExec=sh\n");
    // Named like text, but a shell script by its content.
    write_file(server->root() / "readme.txt", "#!/bin/sh\nrm -rf ~\n");
    connect_in("/");
    for (const std::string name : {"setup.exe", "deploy.sh", "app.desktop"}) {
        SCOPED_TRACE(name);
        rw.env.prompts.shown.clear();
        rw.select({name});
        rw.pane().open_selected_file();
        EXPECT_EQ(rw.env.prompts.texts("error"), std::vector<std::string>{REFUSED});
        // Refused before anything was sent for it.
        EXPECT_THAT(rw.w->transfers()->queue().rows(), IsEmpty());
    }
    rw.env.prompts.shown.clear();
    rw.select({"readme.txt"});
    rw.pane().open_selected_file();
    ASSERT_TRUE(rw.wait_for_boxes(1));
    EXPECT_EQ(rw.env.prompts.texts("error"), std::vector<std::string>{REFUSED});
    EXPECT_THAT(rw.env.opener.opened, IsEmpty());
    EXPECT_THAT(edits().watched(), IsEmpty());
    EXPECT_FALSE(fs::exists(edits().folder() / "1" / "readme.txt"));
}

}  // namespace
}  // namespace kestrin
