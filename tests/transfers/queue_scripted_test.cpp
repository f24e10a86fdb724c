// The transfer queue against the scripted server, where the exact commands
// matter: a remote folder is made before any file goes into it; with one
// transfer connection each press is the walk of the pane's connection, and
// later presses wait as rows; a server that accepts no transfer connection
// leaves the queue on the pane's; a connection that drops fails its file and,
// with none left, the rest; an upload dropped midway keeps its temporary
// file, and Retry Failed sends the rest.
#include "core/file_types.h"
#include "fixtures/scripted_ftp_server.h"
#include "fixtures/temp_dir.h"
#include "transfers/queue_support.h"
#include "transfers/temporary_names.h"
#include "transfers/walk_support.h"

#include <gmock/gmock.h>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::remote;
using namespace kestrin::test;
using namespace kestrin::test::steps;
using ::testing::Contains;
using ::testing::ElementsAre;
using Script = std::vector<ScriptStep>;

namespace {

ScriptStep pwd(const std::string &folder) { return {"PWD", "257 \"" + folder + "\" is the current directory."}; }
ScriptStep ok(const std::string &command) { return {command, "250 OK."}; }
ScriptStep stor(const std::string &name) {
    return {"STOR " + name, "150 Go.", ScriptAction::receive_data, "", "226 Stored."};
}
Script logged_in(const Script &rest) {
    Script s{greeting, {"USER bob", "331 Password?"}, {"PASS pw", "230 In."}};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// A transfer connection asks the server's features after its login.
Script transfer_logged_in(const Script &rest) {
    Script s{{"FEAT", "211-Features:\n MDTM\n REST STREAM\n SIZE\n211 End."}};
    s.insert(s.end(), rest.begin(), rest.end());
    return logged_in(s);
}

ConnectRequest request_for(const ScriptedFtpServer &server) {
    return {"127.0.0.1", static_cast<std::uint16_t>(server.port()), "bob", "pw", false};
}

FtpOptions quick() {
    FtpOptions options;
    options.timeout = std::chrono::seconds(5);
    return options;
}

struct ScriptedQueue : ::testing::Test {
    QueueRig rig;
    TempDir local;
};

TEST_F(ScriptedQueue, ARemoteFolderIsMadeBeforeAnyFileGoesIntoIt) {
    write_file(local / "site/a.txt", "A");
    write_file(local / "site/sub/b.txt", "B");
    // One transfer connection accepted, the second refused: every command
    // goes over the one, in the queue's order. The folder's walk makes it;
    // its sub-folder is walked before its files move.
    ScriptedFtpServer server(transfer_logged_in({ok("CWD /"), pwd("/"),
                                        {"CWD site", "550 No such folder."}, {"MKD site", "257 Made."},
                                        ok("CWD /site"), pwd("/site"),
                                        {"CWD sub", "550 No such folder."}, {"MKD sub", "257 Made."},
                                        type_i, pasv, stor("a.txt"),
                                        ok("CWD /site/sub"), pwd("/site/sub"),
                                        pasv, stor("b.txt"),
                                        {"QUIT", "221 Bye."}}));
    rig.accepts = 1;
    rig.start(2, request_for(server), quick());
    rig.queue->add_upload({local / "site"}, UploadKind::upload, "/");
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(server.transcript(), server.expected());
    EXPECT_EQ(server.received(), "AB");
    EXPECT_THAT(rig.row_states(), ElementsAre("a.txt: Done", "b.txt: Done"));
    const auto log = rig.log_lines();
    EXPECT_THAT(log, Contains("The server accepts no more connections from this computer; transfers go on with 1."));
    for (const char *line : {"Created remote folder: site", "Uploading folder: site", "Created remote folder: sub",
                             "Uploading folder: sub", "Uploaded file: a.txt", "Uploaded file: b.txt"})
        EXPECT_THAT(log, Contains(line));
    EXPECT_EQ(rig.last_update(), (TransferUiUpdate{"Upload complete", "All selected items uploaded.", 100.0}));
    EXPECT_FALSE(rig.state->transfer_running);
    EXPECT_FALSE(rig.queue->unfinished());
}

TEST_F(ScriptedQueue, OneConnectionRunsEachPressAsTheWalkOfThePaneConnection) {
    write_file(local / "a.txt", "A");
    write_file(local / "b.txt", "B");
    // The commands of the walk of one connection, press after press, on
    // the pane's own connection: no transfer connection is opened.
    ScriptedFtpServer server(logged_in({pwd("/"),
                                        type_i, pasv, stor("a.txt"), ok("CWD /"), ok("CWD /"),
                                        pwd("/"), pasv, stor("b.txt"), ok("CWD /"), ok("CWD /")}));
    rig.start(1, request_for(server), quick());
    connect(*rig.pane, request_for(server), quick());
    {
        // While the pane's connection is busy, both presses wait as rows.
        auto busy = rig.pane->lease();
        rig.queue->add_upload({local / "a.txt"}, UploadKind::upload, "/");
        rig.queue->add_upload({local / "b.txt"}, UploadKind::sync, "/");
        EXPECT_THAT(rig.row_states(), ElementsAre("a.txt: Queued", "b.txt: Queued"));
        EXPECT_TRUE(rig.queue->unfinished());
    }
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(server.transcript(), server.expected());
    EXPECT_EQ(rig.queue->connections_opened(), 0);
    EXPECT_THAT(rig.row_states(), ElementsAre("a.txt: Done", "b.txt: Done"));
    EXPECT_EQ(rig.last_update(), (TransferUiUpdate{"Sync complete", "Selected local items synced to server.", 100.0}));
    EXPECT_EQ(rig.presses_finished, 2);
}

TEST_F(ScriptedQueue, OneConnectionStopsAPressAtItsFirstFailureAsTheWalkDoes) {
    write_file(local / "a.txt", "A");
    write_file(local / "b.txt", "B");
    ScriptedFtpServer server(logged_in({pwd("/"),
                                        type_i, pasv, {"STOR a.txt", "553 Not allowed."}, ok("CWD /")}));
    rig.start(1, request_for(server), quick());
    connect(*rig.pane, request_for(server), quick());
    rig.queue->add_upload({local / "a.txt", local / "b.txt"}, UploadKind::upload, "/");
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(server.transcript(), server.expected());
    const std::string why = "Could not upload a.txt: 553 Not allowed.";
    EXPECT_THAT(rig.log_lines(), Contains("Upload stopped: " + why));
    EXPECT_EQ(rig.last_update(), (TransferUiUpdate{"Upload stopped", why, std::nullopt}));
    // The item under way failed; the one after it was never tried.
    EXPECT_THAT(rig.row_states(), ElementsAre("a.txt: Failed: " + why, "b.txt: Cancelled"));
}

TEST_F(ScriptedQueue, NoTransferConnectionAcceptedLeavesTheQueueOnThePaneConnection) {
    write_file(local / "a.txt", "A");
    // One file at a time under the pane's lease, and the pane's folder
    // given back after it.
    ScriptedFtpServer server(logged_in({pwd("/"),
                                        ok("CWD /up"), pwd("/up"), type_i, pasv, stor("a.txt"), ok("CWD /")}));
    rig.accepts = 0;
    rig.start(4, request_for(server), quick());
    connect(*rig.pane, request_for(server), quick());
    rig.queue->add_upload({local / "a.txt"}, UploadKind::upload, "/up");
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(server.transcript(), server.expected());
    EXPECT_THAT(rig.log_lines(),
                Contains("The server accepts no more connections from this computer; transfers go on with 1."));
    EXPECT_THAT(rig.row_states(), ElementsAre("a.txt: Done"));
    EXPECT_EQ(rig.last_update(), (TransferUiUpdate{"Upload complete", "All selected items uploaded.", 100.0}));
}

TEST_F(ScriptedQueue, ADroppedConnectionFailsItsFileAndWithNoneLeftTheRest) {
    write_file(local / "a.txt", "A");
    write_file(local / "b.txt", "B");
    ScriptedFtpServer server(transfer_logged_in({ok("CWD /"), pwd("/"), type_i, pasv,
                                        {"STOR a.txt", "150 Go.", ScriptAction::close}}));
    rig.accepts = 1;
    rig.start(2, request_for(server), quick());
    rig.queue->add_upload({local / "a.txt", local / "b.txt"}, UploadKind::upload, "/");
    ASSERT_TRUE(rig.idle());
    const auto rows = rig.queue->rows();
    ASSERT_EQ(rows.size(), 2u);
    EXPECT_EQ(rows[0].state, RowState::failed);
    EXPECT_THAT(rows[0].reason, ::testing::StartsWith("Could not upload a.txt: "));
    // Not opened again: the file still queued fails with the reason.
    EXPECT_EQ(rows[1].state, RowState::failed);
    EXPECT_EQ(rows[1].reason, rows[0].reason);
    EXPECT_EQ(rig.queue->connections_opened(), 1);
    EXPECT_EQ(rig.last_update(), (TransferUiUpdate{"Upload finished with failures",
                                                   "2 of 2 files failed; see the transfer queue.", std::nullopt}));
    EXPECT_THAT(rig.log_lines(), Contains("Upload stopped: " + rows[0].reason));
}

// A data connection refused with 425 (ProFTPD's answer to a PASV whose port
// another of its sessions holds): the file goes once more on the same
// connection; a second refusal fails its row, and the connection goes on.
struct PassiveRefusalCase {
    const char *name;
    TransferDirection direction;
    int refusals;
    const char *row;  // the row's state text afterwards
};

void PrintTo(const PassiveRefusalCase &c, std::ostream *os) {
    *os << c.name;
}

class PassiveRefusal : public ::testing::TestWithParam<PassiveRefusalCase> {
protected:
    QueueRig rig;
    TempDir local;
};

TEST_P(PassiveRefusal, AFileGoesOnceMoreOnTheSameConnection) {
    const PassiveRefusalCase &c = GetParam();
    const bool up = c.direction == TransferDirection::upload;
    const ScriptStep refused{"PASV", "425 PASV: Address already in use"};
    // A file selected for download is sized first, as the sizing of one
    // connection sizes it.
    Script script;
    if (!up)
        script.push_back({"SIZE /a.txt", "213 4"});
    script.insert(script.end(), {ok("CWD /"), pwd("/"), type_i});
    // The time a later resume would compare with, asked by each try.
    const ScriptStep time{"MDTM a.txt", "213 20261221120000"};
    if (!up)
        script.push_back(time);
    script.push_back(refused);
    if (!up)
        script.push_back(time);
    if (c.refusals > 1) {
        script.push_back(refused);
    } else {
        script.push_back(pasv);
        script.push_back(
            up ? stor("a.txt")
               : ScriptStep{"RETR a.txt", "150 Go.", ScriptAction::send_data, "AAAA", "226 Sent."});
    }
    script.push_back({"QUIT", "221 Bye."});
    ScriptedFtpServer server(transfer_logged_in(script));
    write_file(local / "a.txt", "AAAA");
    rig.start(2, request_for(server), quick());
    if (up)
        rig.queue->add_upload({local / "a.txt"}, UploadKind::upload, "/");
    else
        rig.queue->add_download({{"a.txt", false}}, "/", local / "down");
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(server.transcript(), server.expected());
    EXPECT_EQ(rig.queue->connections_opened(), 1);
    EXPECT_THAT(rig.row_states(), ElementsAre(std::string("a.txt: ") + c.row));
    EXPECT_THAT(partial_files_in(local.path()), ::testing::IsEmpty());
    const std::string verb = up ? "Upload" : "Download";
    if (c.refusals > 1) {
        const std::string why = std::string("Could not ") + (up ? "upload" : "download") +
                                " a.txt: 425 PASV: Address already in use";
        EXPECT_EQ(rig.queue->rows()[0].reason, why);
        EXPECT_THAT(rig.log_lines(), Contains(verb + " stopped: " + why));
        EXPECT_EQ(rig.last_update(),
                  (TransferUiUpdate{verb + " finished with failures",
                                    "1 of 1 files failed; see the transfer queue.", std::nullopt}));
    } else {
        // The retry is silent: the file arrived, and no line speaks of the refusal.
        if (up)
            EXPECT_EQ(server.received(), "AAAA");
        else
            EXPECT_EQ(read_file(local / "down/a.txt"), "AAAA");
        for (const std::string &line : rig.log_lines())
            EXPECT_THAT(line, ::testing::Not(::testing::HasSubstr("425"))) << line;
        EXPECT_EQ(rig.state->transfer_done_bytes, 4u);
        EXPECT_EQ(rig.state->transfer_total_bytes, 4u);
        // One file moving: the detail in the form of one transfer.
        EXPECT_THAT(rig.all_updates(), Contains(TransferUiUpdate{
                                           "Transfer in progress",
                                           "a.txt \u2014 " + _fmt_size(4) + " of " + _fmt_size(4), 100.0}));
    }
}

INSTANTIATE_TEST_SUITE_P(
    Refusals, PassiveRefusal,
    ::testing::Values(PassiveRefusalCase{"UploadRefusedOnce", TransferDirection::upload, 1, "Done"},
                      PassiveRefusalCase{"DownloadRefusedOnce", TransferDirection::download, 1, "Done"},
                      PassiveRefusalCase{"UploadRefusedTwice", TransferDirection::upload, 2,
                                         "Failed: Could not upload a.txt: 425 PASV: Address already in use"},
                      PassiveRefusalCase{
                          "DownloadRefusedTwice", TransferDirection::download, 2,
                          "Failed: Could not download a.txt: 425 PASV: Address already in use"}),
    [](const auto &info) { return std::string(info.param.name); });

// Disconnect while a transfer connection is still logging in (here a server
// that never sends its greeting, within a time-out far longer than the
// test): the login is broken off at once, and its row is "Cancelled".
TEST_F(ScriptedQueue, DisconnectBreaksOffALoginInProgress) {
    ScriptedFtpServer server({{"", "", ScriptAction::stall}});
    write_file(local / "a.txt", "A");
    FtpOptions slow;
    slow.timeout = std::chrono::minutes(5);
    rig.start(2, request_for(server), slow);
    rig.queue->add_upload({local / "a.txt"}, UploadKind::upload, "/");
    ASSERT_TRUE(QueueRig::eventually([&] { return rig.openings_seen > 0; }));
    rig.logins->clear();
    rig.queue->break_off();
    ASSERT_TRUE(rig.idle());
    EXPECT_THAT(rig.row_states(), ElementsAre("a.txt: Cancelled"));
    EXPECT_EQ(rig.queue->connections_opened(), 0);
    EXPECT_THAT(rig.sent(), ::testing::IsEmpty());
    EXPECT_FALSE(rig.queue->unfinished());
}

TEST_F(ScriptedQueue, AnUploadDroppedMidwayFailsItsRowAndRetryFailedSendsTheRest) {
    const std::string content = random_bytes(400 * 1024, 9);
    write_file(local / "big.bin", content);
    const auto normalised = [&](std::vector<std::string> lines) {
        for (std::string &line : lines)
            line = test::with_random_part(line, "XXXXXXXX");
        return lines;
    };
    const std::string temp = ".big.kestrin-XXXXXXXX.bin";
    const Script listing{type_a, pasv, {"MLSD", "150 Facts.", ScriptAction::send_data, "", "226 Done."}};
    Script first = transfer_logged_in({ok("CWD /"), pwd("/")});
    first.insert(first.end(), listing.begin(), listing.end());
    first.insert(first.end(), {type_i, pasv, {"STOR " + temp, "150 Go.", ScriptAction::receive_and_reset}});
    ScriptedFtpServer server(first);
    rig.accepts = 1;
    rig.settings = {.temporary_names = true, .keep_times = false};
    rig.start(2, request_for(server), quick());
    rig.queue->add_upload({local / "big.bin"}, UploadKind::upload, "/");
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(normalised(server.transcript()), server.expected()) << "no DELE: the temporary file stays";
    const auto rows = rig.queue->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, RowState::failed);
    EXPECT_THAT(rows[0].reason, ::testing::StartsWith("Could not upload big.bin: "));
    const std::string part = std::to_string(server.received().size());

    // Retry Failed, on a new connection: the rest after the part the server holds.
    Script again = transfer_logged_in({ok("CWD /"), pwd("/")});
    again.insert(again.end(), listing.begin(), listing.end());
    again.insert(again.end(), {type_i,
                               {"SIZE " + temp, "213 " + part},
                               pasv,
                               {"REST " + part, "350 Restarting."},
                               stor(temp),
                               {"SIZE " + temp, "213 " + std::to_string(content.size())},
                               {"RNFR " + temp, "350 Ready."},
                               ok("RNTO big.bin"),
                               {"QUIT", "221 Bye."}});
    ScriptedFtpServer second(again);
    rig.redirect_port = second.port();
    rig.accepts = 2;
    rig.queue->retry_failed();
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(normalised(second.transcript()), second.expected());
    EXPECT_TRUE(server.received() + second.received() == content) << "byte for byte";
    EXPECT_THAT(rig.row_states(), ElementsAre("big.bin: Done"));
    EXPECT_THAT(rig.log_lines(), Contains("Resuming upload of big.bin from " + part + " bytes."));
}

}  // namespace
