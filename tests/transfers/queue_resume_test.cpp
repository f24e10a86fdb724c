// A download that breaks off on the network keeps its partial file, and
// Retry Failed goes on from its end with REST where FEAT offers REST STREAM
// and the remote file is as it was; a changed file starts again from 0.
// "Continue from" appends to a smaller local file the same way. The exact
// commands on the scripted server, one transfer connection.
#include "fixtures/scripted_ftp_server.h"
#include "fixtures/temp_dir.h"
#include "transfers/queue_support.h"
#include "transfers/walk_support.h"

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::remote;
using namespace kestrin::test;
using namespace kestrin::test::steps;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using Script = std::vector<ScriptStep>;

namespace {

Script operator+(Script a, const Script &b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
}

// A transfer connection's login, its FEAT, the size of the selected file
// (for its row), and the way into "/".
Script transfer_login(const std::string &size = "100000") {
    return {greeting,
            {"USER bob", "331 Password?"},
            {"PASS pw", "230 In."},
            {"FEAT", "211-Features:\n MDTM\n REST STREAM\n SIZE\n211 End."},
            {"SIZE /f.bin", "213 " + size},
            {"CWD /", "250 OK."},
            {"PWD", "257 \"/\" is the current directory."}};
}

// TYPE I, then the time a selected file's first try asks for: what a later
// resume compares with.
Script facts(const std::string &modified) {
    return {type_i, {"MDTM f.bin", "213 " + modified}};
}

// A retry of a kept file asks both afresh.
Script fresh_facts(const std::string &size, const std::string &modified) {
    return {type_i, {"SIZE f.bin", "213 " + size}, {"MDTM f.bin", "213 " + modified}};
}

const std::string CONTENT = random_bytes(100000, 21);
const std::string BROKEN_OFF =
    "f.bin: Failed: Could not download f.bin: The server closed the connection. (can resume from 70 %)";

struct QueueResume : ::testing::Test {
    QueueRig rig;
    TempDir local;
    std::unique_ptr<ScriptedFtpServer> server;

    // One file: one transfer connection in each run.
    void start(const Script &script) {
        server = std::make_unique<ScriptedFtpServer>(script);
        FtpOptions options;
        options.timeout = std::chrono::seconds(5);
        rig.start(2, {"127.0.0.1", static_cast<std::uint16_t>(server->port()), "bob", "pw", false}, options);
    }
    void download() { rig.queue->add_download({{"f.bin", false}}, "/", local.path()); }
    // The first try: 70 % arrives, then the server drops both connections.
    static Script broken_off() {
        return transfer_login() + facts("20261221120000") +
               Script{pasv,
                      {"RETR f.bin", "150 Sending.", ScriptAction::send_and_drop, CONTENT.substr(0, 70000)}};
    }
};

TEST_F(QueueResume, RetryGoesOnFromTheKeptPartialFileByteForByte) {
    start(broken_off() + transfer_login() + fresh_facts("100000", "20261221120000") +
          Script{pasv,
                 {"REST 70000", "350 Restarting at 70000."},
                 {"RETR f.bin", "150 Sending.", ScriptAction::send_data, CONTENT.substr(70000), "226 Done."},
                 {"QUIT", "221 Bye."}});
    download();
    ASSERT_TRUE(rig.idle());
    EXPECT_THAT(rig.row_states(), ElementsAre(BROKEN_OFF));
    EXPECT_THAT(rig.log_lines(), Contains("Download stopped: " + BROKEN_OFF.substr(15)));
    const auto kept = partial_files_in(local.path());
    ASSERT_EQ(kept.size(), 1u);
    EXPECT_EQ(read_file(kept.front()), CONTENT.substr(0, 70000));
    EXPECT_FALSE(fs::exists(local / "f.bin"));

    rig.queue->retry_failed();
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(server->transcript(), server->expected());
    EXPECT_THAT(rig.row_states(), ElementsAre("f.bin: Done"));
    EXPECT_EQ(read_file(local / "f.bin"), CONTENT);
    EXPECT_THAT(partial_files_in(local.path()), IsEmpty());
    // The row counts the whole file: what was kept and what came now.
    EXPECT_EQ(rig.queue->rows().front().done, CONTENT.size());
}

TEST_F(QueueResume, ClearFinishedRemovesAKeptPartialFileWithItsRow) {
    start(broken_off());
    download();
    ASSERT_TRUE(rig.idle());
    ASSERT_EQ(partial_files_in(local.path()).size(), 1u);
    rig.queue->clear_finished();
    EXPECT_TRUE(rig.queue->rows().empty());
    EXPECT_THAT(partial_files_in(local.path()), IsEmpty());
}

// Only a break on the network keeps the file: a Disconnect mid-file
// removes it, as it always has.
TEST_F(QueueResume, ADisconnectMidFileLeavesNoPartialFile) {
    start(
        transfer_login() + facts("20261221120000") +
        Script{pasv, {"RETR f.bin", "150 Sending.", ScriptAction::send_and_stall, CONTENT.substr(0, 1000)}});
    std::atomic<bool> once{false};
    rig.on_update = [&](const TransferUiUpdate &u) {
        if (u.status == std::string("Transfer in progress") && !once.exchange(true)) {
            rig.logins->clear();
            rig.queue->break_off();
        }
    };
    download();
    ASSERT_TRUE(rig.idle());
    EXPECT_THAT(rig.row_states(), ElementsAre("f.bin: Cancelled"));
    EXPECT_THAT(partial_files_in(local.path()), IsEmpty());
    EXPECT_FALSE(fs::exists(local / "f.bin"));
}

TEST_F(QueueResume, AFileChangedOnTheServerStartsAgainFromZero) {
    const std::string changed = random_bytes(100000, 22);
    start(broken_off() + transfer_login() + fresh_facts("100000", "20261221130000") +
          Script{pasv,
                 {"RETR f.bin", "150 Sending.", ScriptAction::send_data, changed, "226 Done."},
                 {"QUIT", "221 Bye."}});
    download();
    ASSERT_TRUE(rig.idle());
    rig.queue->retry_failed();
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(server->transcript(), server->expected());
    EXPECT_THAT(rig.log_lines(),
                Contains("Could not resume f.bin: the file on the server is not known to be the one it began "
                         "with; it is downloaded again from the start."));
    EXPECT_EQ(read_file(local / "f.bin"), changed);
    EXPECT_THAT(partial_files_in(local.path()), IsEmpty());
}

TEST_F(QueueResume, AResumedFileOfAnotherSizeThanTheSourceFailsWithBothSizes) {
    start(broken_off() + transfer_login() + fresh_facts("100000", "20261221120000") +
          Script{pasv,
                 {"REST 70000", "350 Restarting at 70000."},
                 {"RETR f.bin", "150 Sending.", ScriptAction::send_data, CONTENT.substr(70000, 100),
                  "226 Done."},
                 {"QUIT", "221 Bye."}});
    download();
    ASSERT_TRUE(rig.idle());
    rig.queue->retry_failed();
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(server->transcript(), server->expected());
    EXPECT_THAT(
        rig.row_states(),
        ElementsAre("f.bin: Failed: Could not download f.bin: the resumed file holds 70100 bytes, the file "
                    "on the server 100000 bytes."));
    EXPECT_FALSE(fs::exists(local / "f.bin"));
    EXPECT_THAT(partial_files_in(local.path()), IsEmpty());
}

TEST_F(QueueResume, ContinueFromAppendsTheRestToTheSmallerLocalFile) {
    write_file(local / "f.bin", CONTENT.substr(0, 40000));
    fs::permissions(local / "f.bin", fs::perms(0640));
    rig.when_exists = WhenExists::ask;
    rig.answers = {{ExistsAnswer::continue_from, false}};
    start(transfer_login() + facts("20261221120000") +
          Script{pasv,
                 {"REST 40000", "350 Restarting at 40000."},
                 {"RETR f.bin", "150 Sending.", ScriptAction::send_data, CONTENT.substr(40000), "226 Done."},
                 {"QUIT", "221 Bye."}});
    download();
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(server->transcript(), server->expected());
    const auto asked = rig.asked();
    ASSERT_EQ(asked.size(), 1u);
    EXPECT_EQ(asked[0].name, "f.bin");
    EXPECT_EQ(asked[0].folder, local.path().string());
    EXPECT_EQ(asked[0].existing.size, 40000u);
    EXPECT_EQ(asked[0].incoming, (FileFacts{100000, 1797854400}));
    EXPECT_TRUE(asked[0].can_continue());
    EXPECT_THAT(rig.row_states(), ElementsAre("f.bin: Done"));
    EXPECT_EQ(read_file(local / "f.bin"), CONTENT);
    EXPECT_EQ(fs::status(local / "f.bin").permissions(), fs::perms(0640));
}

}  // namespace
