// The walker of a remote tree: the paths it hands its visitor, and how each
// walk goes back from a folder that failed.
#include "fixtures/scripted_ftp_server.h"
#include "remote/ftp_error.h"
#include "remote/remote_listing.h"
#include "remote/remote_walk.h"

#include <gtest/gtest.h>

using namespace kestrin::remote;
using namespace kestrin::test;
using namespace kestrin::test::steps;
using namespace std::chrono_literals;
using Script = std::vector<ScriptStep>;
using Lines = std::vector<std::string>;

namespace {

Script with_login(const Script &rest) {
    Script s = {greeting, {"USER bob", "331 Password required."}, {"PASS secret", "230 Logged in."}};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

std::unique_ptr<FtpConnection> logged_in(const ScriptedFtpServer &server) {
    FtpOptions options;
    options.timeout = 3s;
    auto ftp = std::make_unique<FtpConnection>(options);
    ftp->open("127.0.0.1", static_cast<std::uint16_t>(server.port()), FtpSecurity::plain);
    ftp->login("bob", "secret");
    return ftp;
}

ScriptStep mlsd(const std::string &lines) { return {"MLSD", "150 Facts.", ScriptAction::send_data, lines, "226 Done."}; }
ScriptStep pwd(const std::string &folder) { return {"PWD", "257 \"" + folder + "\""}; }
ScriptStep ok(const std::string &command) { return {command, "250 OK."}; }
ScriptStep refused(const std::string &command) { return {command, "550 Permission denied."}; }

TEST(RemotePath, JoinsFolderAndNameWithoutTheServer) {
    struct Case {
        RemotePath path;
        std::string joined;
    };
    const Case cases[] = {
        {{"/", "site"}, "/site"},           {{"/home/bob", "site"}, "/home/bob/site"},
        {{"/home/bob/", "site"}, "/home/bob/site"}, {{"/home/bob", ""}, "/home/bob"},
        {{"/home/bob", "/abs/x"}, "/abs/x"}, {{"/home/bob", "t/a.bin"}, "/home/bob/t/a.bin"},
    };
    for (const auto &c : cases)
        EXPECT_EQ(c.path.joined(), c.joined) << c.path.folder << " + " << c.path.name;
    EXPECT_EQ((RemotePath{"/", "site"}.child("css")), (RemotePath{"/site", "css"}));
}

struct Recorder : RemoteTreeVisitor {
    Lines seen;
    void entered(const RemotePath &folder) override { seen.push_back("in " + folder.joined()); }
    void file(const RemoteFolder &in, const RemoteEntry &e) override {
        seen.push_back("file " + in.path.child(e.name).joined());
    }
    void left(const RemotePath &folder) override { seen.push_back("out " + folder.joined()); }
};

// The paths come from the first PWD and the names walked. The PWD inside a
// folder is only the way back: here it names where a folder link led, and
// neither changes the paths nor adds a PWD.
TEST(RemoteWalk, PathsAreJoinedFromTheFirstPwdAndTheNamesWalked) {
    ScriptedFtpServer server(with_login({
        pwd("/home/bob"), ok("CWD site"), type_a, pasv, mlsd("type=file;size=3; a.txt\r\ntype=dir; css\r\n"),
        pwd("/srv/shared"), ok("CWD css"), pasv, mlsd("type=file;size=2; b.css\r\n"),
        ok("CWD /srv/shared"), ok("CWD /home/bob"),
    }));
    auto ftp = logged_in(server);
    Recorder recorder;
    RemoteWalk(*ftp, {}).walk("site", recorder);
    EXPECT_EQ(recorder.seen, (Lines{"in /home/bob/site", "file /home/bob/site/a.txt", "in /home/bob/site/css",
                                    "file /home/bob/site/css/b.css", "out /home/bob/site/css", "out /home/bob/site"}));
    EXPECT_EQ(server.transcript(), server.expected());
}

// What each walk sends after a refusal inside the tree, and what it makes
// of it: sizing goes back even from a folder it could not enter and counts
// that folder by SIZE; the delete goes back from where it got to and fails
// with the first refusal.
TEST(RemoteWalk, EachWalkGoesBackItsOwnWayFromARefusal) {
    const Script into_site = {pwd("/"), ok("CWD site"), type_a, pasv};
    struct Case {
        const char *name;
        std::function<std::string(FtpConnection &)> walk;
        Script rest;
        std::string outcome;
    };
    const auto size = [](FtpConnection &ftp) { return std::to_string(_remote_path_size(ftp, "site")); };
    const auto remove = [](FtpConnection &ftp) {
        _delete_remote_directory_recursive(ftp, "site");
        return std::string("deleted");
    };
    const Case cases[] = {
        {"sizing, a folder it cannot enter", size,
         {mlsd("type=dir; locked\r\ntype=file;size=4; a\r\n"), pwd("/site"), refused("CWD locked"), ok("CWD /site"),
          {"SIZE locked", "213 7"}, ok("CWD /")},
         "11"},
        {"delete, a folder it cannot enter", remove,
         {mlsd("type=dir; locked\r\n"), pwd("/site"), refused("CWD locked"), ok("CWD /")},
         "550 Permission denied."},
        {"delete, a folder it cannot remove", remove,
         {mlsd("type=file;size=1; a\r\n"), ok("DELE a"), ok("CWD /"), refused("RMD site"), ok("CWD /")},
         "550 Permission denied."},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        Script script = into_site;
        script.insert(script.end(), c.rest.begin(), c.rest.end());
        ScriptedFtpServer server(with_login(script));
        auto ftp = logged_in(server);
        std::string outcome;
        try {
            outcome = c.walk(*ftp);
        } catch (const FtpError &e) {
            outcome = e.what();
        }
        EXPECT_EQ(outcome, c.outcome);
        EXPECT_EQ(server.transcript(), server.expected());
    }
}

}  // namespace
