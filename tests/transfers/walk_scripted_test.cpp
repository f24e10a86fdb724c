// The walks against the scripted server, for what no real server sends:
// hostile names in MLSD and LIST listings, names the connection refuses,
// a connection dropped or stalled in the middle of a file.
#include "fixtures/scripted_ftp_server.h"
#include "remote/ftp_error.h"
#include "transfers/file_download.h"
#include "transfers/walk_support.h"

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::remote;
using namespace kestrin::test;
using namespace kestrin::test::steps;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Script = std::vector<ScriptStep>;

namespace {

ScriptStep pwd(const std::string &folder) { return {"PWD", "257 \"" + folder + "\" is the current directory."}; }
ScriptStep ok(const std::string &command) { return {command, "250 OK."}; }
Script retr(const std::string &name, const std::string &content, bool first = false) {
    Script s;
    if (first)
        s.push_back(type_i);
    s.push_back(pasv);
    s.push_back({"RETR " + name, "150 Sending.", ScriptAction::send_data, content, "226 Done."});
    return s;
}
Script operator+(Script a, const Script &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

struct Scripted : ::testing::Test {
    std::unique_ptr<ScriptedFtpServer> server;
    // Sees each command as it goes out, to press a button at that moment.
    std::function<void(const std::string &)> on_trace = [](const std::string &) {};
    FtpConnection ftp{[this] {
        FtpOptions options;
        options.timeout = std::chrono::seconds(1);
        options.trace = [this](const std::string &line) { on_trace(line); };
        return options;
    }()};
    TempDir local;
    WalkRecorder rec;
    void start(const Script &rest) {
        server = std::make_unique<ScriptedFtpServer>(
            Script{greeting, {"USER bob", "331 Password?"}, {"PASS pw", "230 In."}} + rest);
        ftp.open("127.0.0.1", static_cast<std::uint16_t>(server->port()), FtpSecurity::plain);
        ftp.login("bob", "pw");
    }
    std::vector<std::string> sent() {
        auto t = server->transcript();
        return {t.begin() + 2, t.end()};
    }
    std::vector<std::string> expected() {
        auto t = server->expected();
        return {t.begin() + 2, t.end()};
    }
};

// Hostile names, and where each must land (nowhere, or directly inside).
const char *const hostile_names[] = {"../x1", "a/../../x2", "..\\x3", "/etc/x4", "C:\\x5"};

void expect_only_inside(const fs::path &root) {
    // Nothing was written anywhere but directly inside recv/d (and its "up").
    std::vector<std::string> all;
    for (const auto &e : fs::recursive_directory_iterator(root))
        all.push_back(e.path().lexically_relative(root).string());
    std::sort(all.begin(), all.end());
    EXPECT_THAT(all, ElementsAre("recv", "recv/d", "recv/d/up", "recv/d/x1", "recv/d/x2", "recv/d/x3", "recv/d/x4",
                                 "recv/d/x5"));
}

// `later_listing`: the command of the listing inside "up"; a server that
// refused MLSD as unknown is not asked for it again on the same connection.
Script hostile_download(const Script &listing, const char *later_listing = "MLSD") {
    Script s = {pwd("/"), ok("CWD d")};
    s = s + listing;
    bool first = true;
    for (const char *name : hostile_names) {
        s = s + retr(name, std::string("data of ") + name, first);
        first = false;
    }
    // The folder "../up" lands as "up", entered by its listed name.
    s = s + Script{pwd("/d"), ok("CWD ../up"), type_a, pasv,
                   {later_listing, "150 Facts.", ScriptAction::send_data, "", "226 Done."}, ok("CWD /d"), ok("CWD /")};
    return s;
}

TEST_F(Scripted, HostileMlsdNamesNeverWriteOutsideTheReceivingFolder) {
    std::string lines;
    for (const char *name : hostile_names)
        lines += std::string("type=file;size=9; ") + name + "\r\n";
    lines += "type=dir; ../up\r\n";
    lines += "type=file;size=1; .\r\ntype=file;size=1; ..\r\ntype=file;size=1; \r\n";
    lines += "type=file;size=1; a/..\r\ntype=dir; sub/.\r\ntype=file;size=1; x\\..\r\n";
    lines += std::string("type=file;size=1; evil\0/../../x6\r\n", 34);
    start(hostile_download({type_a, pasv, {"MLSD", "150 Facts.", ScriptAction::send_data, lines, "226 Done."}}));
    DownloadContext walk = rec.walk(ftp);
    const fs::path recv = local / "recv";
    fs::create_directories(recv);
    _download_remote_directory_recursive(walk, "d", recv);
    EXPECT_EQ(sent(), expected());
    expect_only_inside(local.path());
    EXPECT_EQ(read_file(recv / "d/x1"), "data of ../x1");
    EXPECT_EQ(read_file(recv / "d/x5"), "data of C:\\x5");
    // The log names each file as listed.
    EXPECT_TRUE(rec.logged("Downloaded file: a/../../x2"));
    EXPECT_EQ(rec.updates.back().detail.value().rfind("C:\\x5 \u2014 ", 0), 0u);
}

TEST_F(Scripted, HostileListNamesNeverWriteOutsideTheReceivingFolder) {
    std::string lines;
    for (const char *name : hostile_names)
        lines += std::string("-rw-r--r--   1 u  g  9 Jan 01 00:00 ") + name + "\r\n";
    lines += "drwxr-xr-x   2 u  g  4096 Jan 01 00:00 ../up\r\n";
    lines += "-rw-r--r--   1 u  g  1 Jan 01 00:00 a/..\r\n";
    lines += "drwxr-xr-x   2 u  g  4096 Jan 01 00:00 .\r\n";
    lines += "lrwxrwxrwx   1 u  g  1 Jan 01 00:00 .. -> /etc\r\n";
    start(hostile_download({type_a, pasv, {"MLSD", "500 Unknown command."}, pasv,
                            {"LIST -a", "150 Listing.", ScriptAction::send_data, lines, "226 Done."}},
                           "LIST -a"));
    DownloadContext walk = rec.walk(ftp);
    const fs::path recv = local / "recv";
    fs::create_directories(recv);
    _download_remote_directory_recursive(walk, "d", recv);
    EXPECT_EQ(sent(), expected());
    expect_only_inside(local.path());
}

TEST_F(Scripted, NamesWithLineBreaksStopTheUploadWithTheConnectionsError) {
    const std::string refused = "A name or command holding a line break (CR or LF) cannot be sent to the server.";
    write_file(local / "bad\nname.txt", "x");
    write_file(local / "folder\r\nDELE index.html/a.txt", "x");
    // Nothing of either name goes out: the file's STOR, and the folder's
    // enter test, MKD and second test, are all refused before sending.
    start({pwd("/"), ok("CWD /"), pwd("/"), ok("CWD /")});
    DownloadContext walk = rec.walk(ftp);
    EXPECT_FALSE(run_upload(walk, {local / "bad\nname.txt"}, 1, UploadKind::upload, "/"));
    EXPECT_EQ(rec.last(), (TransferUiUpdate{"Upload stopped", refused, std::nullopt}));
    EXPECT_EQ(rec.log.back(), "Upload stopped: " + refused);
    EXPECT_FALSE(run_upload(walk, {local / "folder\r\nDELE index.html"}, 1, UploadKind::sync, "/"));
    EXPECT_EQ(rec.last(), (TransferUiUpdate{"Sync stopped", refused, std::nullopt}));
    EXPECT_TRUE(server->wait_for_commands(4));
    EXPECT_EQ(sent(), expected());
}

TEST_F(Scripted, AMakeFolderThatFailsIsTestedOnceMore) {
    // MKD refused because another client made it meanwhile: the second
    // enter test finds it, and the upload goes on into it.
    write_file(local / "site/a.txt", "a");
    start({pwd("/"), {"CWD site", "550 No such directory."}, {"MKD site", "550 Exists."},
           ok("CWD site"), ok("CWD /"), ok("CWD site"), type_i, pasv,
           {"STOR a.txt", "150 Go.", ScriptAction::receive_data, "", "226 Stored."}, ok("CWD /"), ok("CWD /"),
           ok("CWD /")});
    DownloadContext walk = rec.walk(ftp);
    EXPECT_TRUE(run_upload(walk, {local / "site"}, 1, UploadKind::upload, "/"));
    EXPECT_FALSE(rec.logged("Created remote folder: site"));
    EXPECT_EQ(server->received(), "a");
    EXPECT_EQ(sent(), expected());
}

// A Cancel pressed while the download sizes ends it between two commands,
// back where it started; one pressed before it began is cleared by its
// start, and a Pause during the sizing has no effect.
TEST_F(Scripted, CancelWhileSizingStopsTheDownloadAndPauseHasNoEffect) {
    const Script fetched = {
        pwd("/"), {"SIZE f.txt", "213 3"}, ok("CWD /"), type_i, pasv,
        {"RETR f.txt", "150 Sending.", ScriptAction::send_data, "abc", "226 Done."}, ok("CWD /"),
    };
    struct Case {
        const char *name;
        std::vector<RemoteItem> entries;
        std::function<void(TransferState &)> before;  // pressed before the download starts
        std::string at;                               // pressed as this command goes out
        std::function<void(TransferState &)> press;
        Script script;
        bool completes;
    };
    const auto none = [](TransferState &) {};
    const Case cases[] = {
        {"Cancel before the start",
         {{"f.txt", false}},
         [](TransferState &s) { request_cancel(s); },
         "",
         none,
         fetched,
         true},
        {"Pause while sizing",
         {{"f.txt", false}},
         none,
         "> SIZE f.txt",
         [](TransferState &s) { request_pause(s); },
         fetched,
         true},
        {"Cancel while sizing a file",
         {{"f.txt", false}, {"d", true}},
         none,
         "> SIZE f.txt",
         [](TransferState &s) { request_cancel(s); },
         {pwd("/"), {"SIZE f.txt", "213 3"}, ok("CWD /")},
         false},
        {"Cancel while sizing a folder, then Pause",
         {{"d", true}, {"f.txt", false}},
         none,
         "> CWD d",
         [](TransferState &s) {
             request_cancel(s);
             request_pause(s);
         },
         // Back from the folder before its listing, then to the start.
         {pwd("/"), ok("CWD d"), ok("CWD /"), ok("CWD /")},
         false},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        WalkRecorder r;
        start(c.script);
        on_trace = [&](const std::string &line) {
            if (line == c.at)
                c.press(*r.state);
        };
        c.before(*r.state);
        DownloadContext walk = r.walk(ftp);
        const fs::path into = local / c.name;
        const auto destination = [&] { return into.string(); };
        EXPECT_EQ(run_download(walk, c.entries, destination, "/"), c.completes);
        EXPECT_EQ(r.pause_waits, 0);
        if (c.completes) {
            // The frame kept its earlier texts until the sizing was done.
            EXPECT_EQ(r.updates.front(), (TransferUiUpdate{"Preparing download...", "", 0.0}));
            EXPECT_EQ(r.updates[1],
                      (TransferUiUpdate{"Transfer in progress", "f.txt \u2014 3 B of 3 B", 100.0}));
            EXPECT_EQ(read_file(into / "f.txt"), "abc");
        } else {
            EXPECT_EQ(
                r.updates,
                (std::vector<TransferUiUpdate>{{"Download stopped", "Transfer cancelled.", std::nullopt}}));
            EXPECT_EQ(r.log, (std::vector<std::string>{"Download stopped: Transfer cancelled."}));
            EXPECT_FALSE(fs::exists(into));
        }
        EXPECT_EQ(sent(), expected());
        on_trace = [](const std::string &) {};
        ftp.close();
    }
}

TEST_F(Scripted, AFolderSizedBeforeItsReturnFailedStillCounts) {
    // The size was had; only the CWD back to the start was refused, which is
    // tried once more and otherwise ignored.
    start({pwd("/"), ok("CWD d"), type_a, pasv,
           {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file;size=5; f.txt\r\n", "226 Done."},
           ok("CWD /"), {"CWD /", "550 Not now."}, ok("CWD /"),
           // The download itself.
           ok("CWD /"), pwd("/"), ok("CWD d"), pasv,  // still ASCII from the sizing
           {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file;size=5; f.txt\r\n", "226 Done."}, type_i,
           pasv, {"RETR f.txt", "150 Sending.", ScriptAction::send_data, "12345", "226 Done."}, ok("CWD /"),
           ok("CWD /")});
    DownloadContext walk = rec.walk(ftp);
    const fs::path into = local / "down";
    EXPECT_TRUE(run_download(walk, {{"d", true}}, [&] { return into.string(); }, "/"))
        << rec.last().detail.value_or("");
    EXPECT_EQ(rec.state->transfer_total_bytes, 5u);
    EXPECT_EQ(rec.updates[1], (TransferUiUpdate{"Transfer in progress", "f.txt \u2014 5 B of 5 B", 100.0}));
    EXPECT_EQ(read_file(into / "d/f.txt"), "12345");
    EXPECT_EQ(sent(), expected());
}

TEST_F(Scripted, ADownloadTooDeepNamesTheFolderAndGoesBack) {
    start({pwd("/"),
           ok("CWD d"),
           type_a,
           pasv,
           {"MLSD", "150 Facts.", ScriptAction::send_data, "type=dir; e\r\n", "226 Done."},
           pwd("/d"),
           ok("CWD e"),
           ok("CWD /d"),
           ok("CWD /")});
    DownloadContext walk = rec.walk(ftp);
    walk.depth_limit = 1;
    try {
        _download_remote_directory_recursive(walk, "d", local / "recv");
        FAIL() << "no failure";
    } catch (const std::exception &e) {
        EXPECT_EQ(std::string(e.what()),
                  "The remote folder e lies more than 1 folders deep; a folder link probably "
                  "leads back to a parent, so the download was stopped.");
    }
    EXPECT_THAT(rec.log, ElementsAre("Downloading folder: d", "Downloading folder: e"));
    EXPECT_EQ(sent(), expected());
}

Script one_file_folder(const ScriptStep &retr_step) {
    return {pwd("/"), ok("CWD d"), type_a, pasv,
            {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file;size=100000; f.bin\r\n", "226 Done."},
            type_i, pasv, retr_step};
}

// A download broken off on the network keeps its partial file for a retry,
// beside the earlier file of its name, which keeps its content.
TEST_F(Scripted, AConnectionLostMidFileKeepsTheResumablePartialFile) {
    start(one_file_folder({"RETR f.bin", "150 Sending.", ScriptAction::send_and_drop, std::string(70000, 'x')}));
    const fs::path recv = local / "recv";
    write_file(recv / "d/f.bin", "earlier");
    DownloadContext walk = rec.walk(ftp);
    try {
        _download_remote_directory_recursive(walk, "d", recv);
        FAIL() << "no failure";
    } catch (const std::exception &e) {
        // The loss is the failure, not the return it made impossible.
        EXPECT_EQ(std::string(e.what()), "Could not download f.bin: The server closed the connection.");
        EXPECT_EQ(failure_text(e),
                  "Could not download f.bin: The server closed the connection. (can resume from 70 %)");
    }
    EXPECT_EQ(read_file(recv / "d/f.bin"), "earlier");
    const auto kept = partial_files_in(recv);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept.front()), std::string(70000, 'x'));
    // Closing the window still removes it.
    rec.partial_files->remove_all();
    EXPECT_THAT(partial_files_in(recv), IsEmpty());
}

// The pane's connection asks no FEAT, so it knows of no REST STREAM: a
// retry there fetches the file again from the start and says so.
TEST_F(Scripted, AKeptPartialFileStartsAgainFromZeroWhereTheConnectionKnowsNoResume) {
    start(one_file_folder(
        {"RETR f.bin", "150 Sending.", ScriptAction::send_and_drop, std::string(70000, 'x')}));
    const fs::path recv = local / "recv";
    DownloadContext walk = rec.walk(ftp);
    EXPECT_THROW(_download_remote_directory_recursive(walk, "d", recv), std::exception);
    ASSERT_EQ(partial_files_in(recv).size(), 1u);

    ScriptedFtpServer again(Script{greeting, {"USER bob", "331 Password?"}, {"PASS pw", "230 In."}} +
                            one_file_folder({"RETR f.bin", "150 Sending.", ScriptAction::send_data,
                                             std::string(100000, 'y'), "226 Done."}) +
                            Script{ok("CWD /")});
    FtpConnection second;
    second.open("127.0.0.1", static_cast<std::uint16_t>(again.port()), FtpSecurity::plain);
    second.login("bob", "pw");
    DownloadContext retry{{second, rec.control, walk.log}, rec.partial_files};
    _download_remote_directory_recursive(retry, "d", recv);
    EXPECT_EQ(again.transcript(), again.expected());
    EXPECT_TRUE(
        rec.logged("Could not resume f.bin: the server's features on this connection do not list REST "
                   "STREAM; it is downloaded again from the start."));
    EXPECT_EQ(read_file(recv / "d/f.bin"), std::string(100000, 'y'));
    EXPECT_THAT(partial_files_in(recv), IsEmpty());
}

TEST_F(Scripted, AStallingServerTimesOutAndKeepsTheResumablePartialFile) {
    start(one_file_folder({"RETR f.bin", "150 Sending.", ScriptAction::send_and_stall, std::string(1000, 'x')}));
    const fs::path recv = local / "recv";
    DownloadContext walk = rec.walk(ftp);
    try {
        _download_remote_directory_recursive(walk, "d", recv);
        FAIL() << "no failure";
    } catch (const std::exception &e) {
        EXPECT_EQ(failure_text(e),
                  "Could not download f.bin: No data arrived for 1 second, so the transfer "
                  "was stopped and the connection closed; connect again. (can resume from 1 %)");
    }
    EXPECT_FALSE(fs::exists(recv / "d/f.bin"));
    const auto kept = partial_files_in(recv);
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept.front()), std::string(1000, 'x'));
}

TEST_F(Scripted, ClosingTheWindowRemovesTheTemporaryFileOfADownloadUnderWay) {
    start(one_file_folder({"RETR f.bin", "150 Sending.", ScriptAction::send_and_stall, std::string(1000, 'x')}));
    const fs::path recv = local / "recv";
    DownloadContext walk = rec.walk(ftp);
    // The window goes while the first piece is being counted.
    std::vector<std::string> seen;
    rec.at_first_block([&] {
        seen = partial_files_in(recv);
        rec.partial_files->remove_all();
    });
    EXPECT_THROW(_download_remote_directory_recursive(walk, "d", recv), std::exception);
    EXPECT_EQ(seen.size(), 1u);
    EXPECT_THAT(partial_files_in(recv), IsEmpty());
    EXPECT_FALSE(fs::exists(recv / "d/f.bin"));
}

TEST_F(Scripted, AReplacedLocalFileKeepsItsPermissionBits) {
    start(Script{pwd("/"),
                 ok("CWD d"),
                 type_a,
                 pasv,
                 {"MLSD", "150 Facts.", ScriptAction::send_data,
                  "type=file;size=3; old.txt\r\ntype=file;size=3; new.txt\r\n", "226 Done."}} +
          retr("old.txt", "new", true) + retr("new.txt", "new") + Script{ok("CWD /")});
    const fs::path recv = local / "recv";
    write_file(recv / "d/old.txt", "old");
    fs::permissions(recv / "d/old.txt", fs::perms(0600));
    DownloadContext walk = rec.walk(ftp);
    _download_remote_directory_recursive(walk, "d", recv);
    EXPECT_EQ(sent(), expected());
    EXPECT_EQ(read_file(recv / "d/old.txt"), "new");
    EXPECT_EQ(fs::status(recv / "d/old.txt").permissions(), fs::perms(0600));
    EXPECT_EQ(static_cast<unsigned>(fs::status(recv / "d/new.txt").permissions()), new_file_mode());
}

// d/sub/f.txt on the server, walked into `recv` until the local side stops it.
Script nested_folder(bool stops_at_sub) {
    Script s = {pwd("/"),
                ok("CWD d"),
                type_a,
                pasv,
                {"MLSD", "150 Facts.", ScriptAction::send_data, "type=dir; sub\r\n", "226 Done."}};
    // The way back is read before the sub-folder's local folder is made.
    if (stops_at_sub)
        return s + Script{pwd("/d"), ok("CWD /")};
    return s +
           Script{
               pwd("/d"),
               ok("CWD sub"),
               pasv,
               {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file;size=1; f.txt\r\n", "226 Done."}} +
           retr("f.txt", "f", true) + Script{ok("CWD /d"), ok("CWD /")};
}

TEST_F(Scripted, ALocalFolderThatIsOrBecomesALinkIsNeverWrittenThrough) {
    // `swap_at`: the command on whose sending recv/{swapped} is moved aside
    // to recv/moved and a link to "outside" put in its place; empty, the
    // link is there before the download starts.
    struct Case {
        const char *what;
        const char *swapped;
        const char *swap_at;
        bool stops_at_sub;
        const char *stop;  // the folder the stop names, empty when it ends well
    };
    const Case cases[] = {
        {"the folder itself is a link", "d", "", false, "d"},
        {"a folder below is a link", "d/sub", "", true, "d/sub"},
        {"a folder below becomes one as its parent is entered", "d/sub", "CWD d", true, "d/sub"},
        {"a folder becomes one after it was opened", "d/sub", "CWD sub", false, ""},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.what);
        TempDir here;
        const fs::path recv = here / "recv", outside = here / "outside";
        write_file(outside / "kept.txt", "kept");
        fs::create_directories(recv / c.swapped);
        auto swap = [&] {
            fs::rename(recv / c.swapped, recv / "moved");
            fs::create_directory_symlink(outside, recv / c.swapped);
        };
        if (std::string(c.swap_at).empty())
            swap();
        on_trace = [&](const std::string &line) {
            if (line == std::string("> ") + c.swap_at)
                swap();
        };
        const bool stops_at_once = std::string(c.stop) == "d";
        // The starting folder is read before the local folder is made.
        start(stops_at_once ? Script{pwd("/")} : nested_folder(c.stops_at_sub));
        DownloadContext walk = rec.walk(ftp);
        std::string stop;
        try {
            _download_remote_directory_recursive(walk, "d", recv);
        } catch (const std::exception &e) {
            stop = e.what();
        }
        on_trace = [](const std::string &) {};
        if (*c.stop)
            EXPECT_EQ(stop,
                      (recv / c.stop).string() + " is a symbolic link; nothing was written through it.");
        else
            EXPECT_EQ(stop, "");
        EXPECT_EQ(sent(), expected());
        EXPECT_EQ(tree_of(outside), (std::map<std::string, std::string>{{"kept.txt", "kept"}}));
        if (!*c.stop) {
            // The descriptor held the folder itself, wherever it went.
            EXPECT_EQ(read_file(recv / "moved/f.txt"), "f");
        }
        ftp.close();
    }
}

}  // namespace
