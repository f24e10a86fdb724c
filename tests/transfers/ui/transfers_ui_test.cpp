// The transfers on a real main window: the buttons, the progress frame as
// assistive technology reads it, uploads and downloads through the panes
// against pyftpdlib (and the window closed mid-queue there), and Disconnect
// or closing the window mid-transfer against the scripted server.
#include "fixtures/ftp_servers.h"
#include "fixtures/scripted_ftp_server.h"
#include "local/ui/local_pane.h"
#include "remote/ui/remote_window.h"
#include "transfers/ui/transfer_progress.h"
#include "transfers/ui/transfer_queue_model.h"
#include "transfers/ui/transfers.h"
#include "transfers/walk_support.h"

#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <gmock/gmock.h>

namespace fs = std::filesystem;

namespace kestrin {
namespace {

using test::RemoteWindow;
using test::write_file;
using test::ScriptAction;
using test::ScriptedFtpServer;
using test::ScriptStep;
using ::testing::Contains;
using ::testing::IsEmpty;
using ::testing::Not;
using Script = std::vector<ScriptStep>;
using namespace test::steps;

struct Frame {
    TransferProgressFrame &f;
    std::string status() const { return read(f.status_label); }
    std::string detail() const { return read(f.detail_label); }
    std::string rate() const { return read(f.rate_label); }
    int percent() const { return f.transfer_progress->value(); }
    // What assistive technology reads: the description equals the text.
    static std::string read(QLabel *line) {
        EXPECT_EQ(line->accessibleDescription(), line->text()) << line->accessibleName().toStdString();
        return line->text().toStdString();
    }
};

struct TransfersWindow : ::testing::Test {
    RemoteWindow rw;
    test::TempDir local;
    Frame frame() { return {*rw.w->transfer_progress()}; }
    LocalPane &local_pane() { return *rw.w->local_pane(); }

    void show_local(const fs::path &folder) {
        local_pane().set_path_text(folder.string());
        local_pane().refresh_local();
    }
    void select_local(const std::vector<std::string> &names) {
        QItemSelectionModel *sel = local_pane().local_tree->selectionModel();
        sel->clearSelection();
        for (const auto &name : names)
            for (int i = 0; i < local_pane().model->row_count(); ++i)
                if (local_pane().model->row_at(i).raw_name == name)
                    sel->select(local_pane().model->index(i, 0),
                                QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    bool local_row(const std::string &name) {
        for (int i = 0; i < local_pane().model->row_count(); ++i)
            if (local_pane().model->row_at(i).raw_name == name)
                return true;
        return false;
    }
};

TEST_F(TransfersWindow, TheFrameStartsReadyAndTheButtonsShowTheirTexts) {
    Frame f = frame();
    EXPECT_EQ(f.status(), "Ready");
    EXPECT_EQ(f.detail(), "");
    EXPECT_EQ(f.rate(), "");
    EXPECT_EQ(f.f.rate_label->accessibleName(), "Transfer rate");
    EXPECT_EQ(f.f.status_label->accessibleName(), "Transfer status");
    EXPECT_EQ(f.f.detail_label->accessibleName(), "Transfer detail");
    f.f.pause_button->click();
    rw.spin_until([&] { return f.status() == "Transfer paused"; }, std::chrono::seconds(5));
    EXPECT_EQ(f.status(), "Transfer paused");
    EXPECT_TRUE(rw.w->transfer_state()->transfer_paused);
    f.f.resume_button->click();
    rw.spin_until([&] { return f.status() == "Transfer resumed"; }, std::chrono::seconds(5));
    EXPECT_FALSE(rw.w->transfer_state()->transfer_paused);
    f.f.pause_button->click();
    f.f.cancel_button->click();
    rw.spin_until([&] { return f.status() == "Cancelling transfer..."; }, std::chrono::seconds(5));
    EXPECT_TRUE(rw.w->transfer_state()->transfer_cancel_requested);
    EXPECT_FALSE(rw.w->transfer_state()->transfer_paused);
    EXPECT_EQ(f.detail(), "");  // a status alone leaves the detail as it was
}

TEST_F(TransfersWindow, TheRateLineFollowsTheCountsAndIsEmptyWhileIdleOrPaused) {
    TransferState &state = *rw.w->transfer_state();
    const auto t0 = std::chrono::steady_clock::now();
    state.transfer_running = true;
    state.transfer_total_bytes = 11 * 1024 * 1024;
    rw.w->transfers()->update_rate_line(t0);
    EXPECT_EQ(frame().rate(), "");  // one sample gives no rate yet
    state.transfer_done_bytes = 1024 * 1024;
    rw.w->transfers()->update_rate_line(t0 + std::chrono::seconds(1));
    EXPECT_EQ(frame().rate(), "1.0 MB/s, about 10 s left");
    state.transfer_paused = true;
    rw.w->transfers()->update_rate_line(t0 + std::chrono::seconds(2));
    EXPECT_EQ(frame().rate(), "");
    state.transfer_paused = false;
    state.transfer_running = false;
    rw.w->transfers()->update_rate_line(t0 + std::chrono::seconds(3));
    EXPECT_EQ(frame().rate(), "");
}

TEST_F(TransfersWindow, AnUpdateChangesOnlyTheLinesItHolds) {
    Transfers &t = *rw.w->transfers();
    Frame f = frame();
    struct Step {
        TransferUiUpdate update;
        std::string status, detail;
        int percent;
    };
    const Step steps[] = {
        {{"Transfer in progress", "a.txt \u2014 4 B of 10 B", 40.0}, "Transfer in progress",
         "a.txt \u2014 4 B of 10 B", 40},
        {{"Transfer paused", std::nullopt, std::nullopt}, "Transfer paused", "a.txt \u2014 4 B of 10 B", 40},
        {{std::nullopt, "", 250.0}, "Transfer paused", "", 100},  // an empty text empties its line
        {{std::nullopt, std::nullopt, -3.0}, "Transfer paused", "", 0},
    };
    for (const Step &s : steps) {
        t._set_transfer_ui(s.update);
        t._set_transfer_ui({std::nullopt, std::nullopt, std::nullopt});  // nothing at all
        rw.spin_until([&] { return f.status() == s.status && f.detail() == s.detail && f.percent() == s.percent; },
                      std::chrono::seconds(5));
        EXPECT_EQ(f.status(), s.status);
        EXPECT_EQ(f.detail(), s.detail);
        EXPECT_EQ(f.percent(), s.percent);
    }
}

TEST_F(TransfersWindow, PauseAndTheEndEmptyTheRateLineAtOnce) {
    TransferState &state = *rw.w->transfer_state();
    Transfers &t = *rw.w->transfers();
    const auto t0 = std::chrono::steady_clock::now();
    auto show_a_rate = [&](int from_second) {
        state.transfer_done_bytes = 0;
        t.update_rate_line(t0 + std::chrono::seconds(from_second));
        state.transfer_done_bytes = 1024 * 1024;
        t.update_rate_line(t0 + std::chrono::seconds(from_second + 1));
        EXPECT_EQ(frame().rate(), "1.0 MB/s, about 10 s left");
    };
    state.transfer_running = true;
    state.transfer_total_bytes = 11 * 1024 * 1024;
    show_a_rate(0);
    // The line empties with "Transfer paused", not a tick later.
    frame().f.pause_button->click();
    ASSERT_TRUE(rw.spin_until([&] { return frame().status() == "Transfer paused"; }, std::chrono::seconds(5)));
    EXPECT_EQ(frame().rate(), "");
    frame().f.resume_button->click();
    ASSERT_TRUE(rw.spin_until([&] { return frame().status() == "Transfer resumed"; }, std::chrono::seconds(5)));
    show_a_rate(10);
    // And with the final texts.
    state.transfer_running = false;
    t._set_transfer_ui({"Upload complete", "All selected items uploaded.", 100.0});
    ASSERT_TRUE(rw.spin_until([&] { return frame().status() == "Upload complete"; }, std::chrono::seconds(5)));
    EXPECT_EQ(frame().rate(), "");
}

TEST_F(TransfersWindow, WhileDisconnectedTheButtonsWarnAndStartNothing) {
    write_file(local / "a.txt", "a");
    show_local(local.path());
    select_local({"a.txt"});
    local_pane().upload_button->click();
    local_pane().sync_button->click();
    rw.pane().download_button->click();
    EXPECT_EQ(rw.env.prompts.texts("warning"),
              std::vector<std::string>(3, "Connect to your host first."));
    EXPECT_EQ(frame().status(), "Ready");
}

struct RealTransfers : TransfersWindow {
    std::unique_ptr<test::FtpTestServer> server;
    void SetUp() override {
        if (!test::PyftpdServer::unavailable_reason().empty())
            GTEST_SKIP() << test::PyftpdServer::unavailable_reason();
        server = std::make_unique<test::PyftpdServer>(false);
    }
    void connect() {
        server->hand_over_files();
        ASSERT_TRUE(rw.connect(std::to_string(server->port()), server->user(), server->password(), false));
    }
};

TEST_F(RealTransfers, UploadAndDownloadThroughThePanes) {
    connect();
    const std::string big = test::random_bytes(3 * 1024 * 1024, 11);
    write_file(local / "site/index.html", "<h1>hi</h1>");
    write_file(local / "site/img/logo.png", big);
    write_file(local / "notes.txt", "notes");
    show_local(local.path());
    // A Cancel pressed with nothing running does not reach the next transfer.
    frame().f.cancel_button->click();
    select_local({"..", "site", "notes.txt"});
    ASSERT_TRUE(rw.act_and_wait([&] { local_pane().upload_button->click(); }, "Remote list refreshed."));
    ASSERT_TRUE(rw.spin_until([&] { return frame().status() == "Upload complete"; }));
    EXPECT_EQ(frame().detail(), "All selected items uploaded.");
    EXPECT_EQ(frame().percent(), 100);
    EXPECT_EQ(test::read_file(server->root() / "site/img/logo.png"), big);
    EXPECT_THAT(rw.log(), Contains("Uploaded file: notes.txt"));
    EXPECT_THAT(rw.names(), Contains("site"));  // the refresh shows what arrived

    // Down into another local folder, chosen while connected.
    const fs::path into = local / "down";
    fs::create_directories(into);
    show_local(into);
    rw.select({"site", "notes.txt"});
    ASSERT_TRUE(rw.act_and_wait([&] { rw.pane().download_button->click(); }, "Downloaded file: notes.txt"));
    ASSERT_TRUE(rw.spin_until([&] { return frame().status() == "Download complete" && local_row("site"); }));
    EXPECT_EQ(frame().detail(), "All selected files and folders downloaded.");
    EXPECT_EQ(test::read_file(into / "site/img/logo.png"), big);
    EXPECT_EQ(frame().rate(), "");
    EXPECT_TRUE(rw.env.prompts.shown.empty());
}

TEST_F(RealTransfers, ThePaneBrowsesWhileTheQueueRunsAndTheListShowsItsRows) {
    connect();
    // The transfer connections log in as the pane did.
    rw.w->transfer_logins()->set(
        {{"127.0.0.1", static_cast<std::uint16_t>(server->port()), server->user(), server->password(), false},
         {},
         {}});
    for (int i = 0; i < 12; ++i)
        write_file(local / "site" / ("part" + std::to_string(i) + ".bin"),
                   test::random_bytes(2 * 1024 * 1024, static_cast<unsigned>(i)));
    test::write_file(server->root() / "elsewhere/x.txt", "x");
    server->hand_over_files();
    show_local(local.path());
    select_local({"site"});
    local_pane().upload_button->click();
    // Held once the first file moves: the queue has unfinished rows.
    ASSERT_TRUE(rw.spin_until([&] { return rw.w->transfer_state()->transfer_done_bytes > 0; }));
    frame().f.pause_button->click();
    ASSERT_TRUE(rw.spin_until([&] {
        const TransferQueueModel &list = *frame().f.queue_model;
        return list.row_count() == 12;
    }));
    EXPECT_TRUE(rw.w->transfers()->unfinished());
    // The pane's own connection is free: a refresh and a folder change go
    // through while the queue holds.
    ASSERT_TRUE(rw.refresh());
    EXPECT_THAT(rw.names(), Contains("elsewhere"));
    ASSERT_TRUE(rw.act_and_wait(
        [&] {
            rw.pane().set_path_text("/elsewhere");
            rw.pane().go_button->click();
        },
        "Remote list refreshed."));
    EXPECT_THAT(rw.names(), Contains("x.txt"));
    EXPECT_TRUE(rw.w->transfers()->unfinished());
    frame().f.resume_button->click();
    ASSERT_TRUE(rw.spin_until([&] { return frame().status() == "Upload complete"; }));
    rw.w->transfers()->feed_queue_list();
    const TransferQueueModel &list = *frame().f.queue_model;
    ASSERT_EQ(list.row_count(), 12);
    for (int i = 0; i < list.row_count(); ++i)
        EXPECT_EQ(row_state_text(list.row_at(i)), "Done") << list.row_at(i).name;
    // The destination was fixed at the press, before the pane moved.
    EXPECT_EQ(test::read_file(server->root() / "site/part3.bin"), test::random_bytes(2 * 1024 * 1024, 3));
    EXPECT_FALSE(rw.w->transfers()->unfinished());
    // Clear Finished empties the list.
    frame().f.clear_finished_button->click();
    EXPECT_EQ(list.row_count(), 0);
}

// The window closed while a download runs on several connections: the
// question, No (the default) keeps the window and the queue, Yes closes it
// and stops every transfer, and no temporary file is left behind.
TEST_F(RealTransfers, ClosingTheWindowMidQueueAsksAndYesLeavesNoTemporaryFile) {
    // A server that sends each file slowly, so that files are half there
    // while the queue is held.
    ::setenv("KESTRIN_FTP_SEND_LIMIT", "262144", 1);
    server = std::make_unique<test::PyftpdServer>(false);
    ::unsetenv("KESTRIN_FTP_SEND_LIMIT");
    connect();
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "part" + std::to_string(i) + ".bin";
        contents[name] = test::random_bytes(1024 * 1024, static_cast<unsigned>(i));
        write_file(server->root() / "site" / name, contents[name]);
    }
    server->hand_over_files();
    ASSERT_TRUE(rw.refresh());
    const fs::path into = local / "down";
    fs::create_directories(into);
    show_local(into);
    rw.select({"site"});
    rw.w->show();
    rw.pane().download_button->click();
    // Held while files are half there.
    ASSERT_TRUE(rw.spin_until([&] { return !test::partial_files_in(into).empty(); }));
    frame().f.pause_button->click();
    // The other connections log in meanwhile, and wait.
    EXPECT_TRUE(rw.spin_until([&] { return rw.w->transfers()->queue().connections_opened() > 1; }));
    ASSERT_TRUE(rw.w->transfers()->unfinished());
    ASSERT_FALSE(test::partial_files_in(into).empty());

    rw.env.prompts.choice_answers = {false, true};
    EXPECT_FALSE(rw.w->close());
    EXPECT_TRUE(rw.w->isVisible());
    EXPECT_TRUE(rw.w->transfers()->unfinished());
    EXPECT_TRUE(rw.w->close());
    const std::string question = "Transfers are still running. Quit and stop them?";
    EXPECT_EQ(rw.env.prompts.texts("choice"), (std::vector<std::string>{question, question}));
    ASSERT_FALSE(rw.env.prompts.shown.empty());
    // The second button is the default one, the answer to Escape.
    EXPECT_EQ(rw.env.prompts.shown.back().buttons, (std::vector<std::string>{"Yes", "No"}));
    // The program deletes its window once it has closed.
    rw.w.reset();
    EXPECT_THAT(test::partial_files_in(local.path()), IsEmpty());
    // Whatever arrived is whole; nothing else lies there.
    for (const auto &entry : fs::recursive_directory_iterator(into)) {
        if (entry.is_directory())
            continue;
        const std::string name = entry.path().filename().string();
        ASSERT_EQ(contents.count(name), 1u) << entry.path();
        EXPECT_EQ(entry.path().parent_path(), into / "site");
        EXPECT_TRUE(test::read_file(entry.path()) == contents[name]) << name;
    }
}

// Logged in, the connect's PWD and the first refresh of "/" showing f.bin.
Script connected(const Script &rest) {
    Script s = {greeting,
                {"USER bob", "331 Password required."},
                {"PASS secret", "230 Logged in."},
                {"PWD", "257 \"/\" is the current directory."},
                type_a,
                pasv,
                {"MLSD", "150 Facts.", ScriptAction::send_data, "type=file;size=100000; f.bin\r\n", "226 Done."}};
    s.insert(s.end(), rest.begin(), rest.end());
    return s;
}

// With one transfer connection each press is the walk of the pane's
// connection: these scripts are its exact commands, with uploads straight
// under their names and no times set.
struct ScriptedTransfers : TransfersWindow {
    std::unique_ptr<ScriptedFtpServer> server;
    // "Replace" keeps the exact commands of the walk of one connection.
    void start(const Script &rest, WhenExists when_exists = WhenExists::replace) {
        Preferences one = rw.w->preferences();
        one.transfer_connections = 1;
        one.when_file_exists = when_exists;
        // Straight under the names, no times set: the walk's own commands.
        one.upload_to_temporary_name = false;
        one.keep_modification_times = false;
        rw.w->set_preferences(one);
        server = std::make_unique<ScriptedFtpServer>(connected(rest));
        ASSERT_TRUE(rw.connect(std::to_string(server->port()), "bob", "secret", false));
    }
    // A download of f.bin whose server sends a little and then nothing.
    void start_stalled_download() {
        start({{"SIZE f.bin", "213 100000"},
               {"CWD /", "250 OK."},
               type_i,
               pasv,
               {"RETR f.bin", "150 Sending.", ScriptAction::send_and_stall, std::string(1000, 'x')}});
        show_local(local.path());
        rw.select({"f.bin"});
        rw.pane().download_button->click();
        // The first bytes written: the temporary file is known to the
        // transfers by then, not only made.
        ASSERT_TRUE(rw.spin_until([&] {
            return !test::partial_files_in(local.path()).empty() &&
                   rw.w->transfer_state()->transfer_done_bytes > 0;
        }));
    }
};

TEST_F(ScriptedTransfers, DisconnectBreaksADownloadOffQuietlyAndLeavesNoPartialFile) {
    write_file(local / "f.bin", "earlier");
    start_stalled_download();
    const std::size_t mark = rw.log().size();
    rw.w->disconnect();
    const std::string stop = rw.wait_for_line_starting("Download stopped: ", mark);
    EXPECT_THAT(stop, ::testing::StartsWith("Download stopped: Could not download f.bin: "));
    ASSERT_TRUE(rw.spin_until([&] { return frame().status() == "Download stopped"; }));
    EXPECT_EQ("Download stopped: " + frame().detail(), stop);
    EXPECT_EQ(test::read_file(local / "f.bin"), "earlier");
    EXPECT_THAT(test::partial_files_in(local.path()), IsEmpty());
    rw.spin_until([] { return false; }, std::chrono::milliseconds(300));
    EXPECT_TRUE(rw.env.prompts.shown.empty()) << rw.env.prompts.shown.front().text;
}

// "Replace": a file that exists costs no command more than a new one.
TEST_F(ScriptedTransfers, ReplaceFetchesOverAnExistingFileWithTheUsualCommands) {
    write_file(local / "f.bin", "earlier");
    start({{"SIZE f.bin", "213 3"},
           {"CWD /", "250 OK."},
           type_i,
           pasv,
           {"RETR f.bin", "150 Sending.", ScriptAction::send_data, "new", "226 Done."},
           {"CWD /", "250 OK."}});
    show_local(local.path());
    rw.select({"f.bin"});
    rw.pane().download_button->click();
    ASSERT_TRUE(rw.spin_until([&] { return frame().status() == "Download complete"; }));
    EXPECT_EQ(test::read_file(local / "f.bin"), "new");
    EXPECT_TRUE(server->wait_for_commands(server->expected().size()));
    EXPECT_EQ(server->transcript(), server->expected());
    EXPECT_TRUE(rw.env.prompts.shown.empty());
}

// "Ask": the worker's question is the window's box, and Skip leaves the
// local file and fetches nothing.
TEST_F(ScriptedTransfers, AskShowsTheBoxOnTheWindowAndSkipLeavesTheLocalFile) {
    write_file(local / "f.bin", "earlier");
    rw.env.prompts.buttons_answers.push_back({"Skip", false});
    start({{"SIZE f.bin", "213 100000"},
           {"CWD /", "250 OK."},
           type_i,
           {"SIZE f.bin", "213 100000"},
           {"MDTM f.bin", "213 20261221120000"},
           {"CWD /", "250 OK."}},
          WhenExists::ask);
    show_local(local.path());
    const std::size_t mark = rw.log().size();
    rw.select({"f.bin"});
    rw.pane().download_button->click();
    EXPECT_EQ(rw.wait_for_line_starting("Skipped ", mark), "Skipped f.bin: it already exists.");
    ASSERT_TRUE(rw.spin_until([&] { return frame().status() == "Download complete"; }));
    EXPECT_EQ(test::read_file(local / "f.bin"), "earlier");
    const auto rows = rw.w->transfers()->queue().rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(row_state_text(rows[0]), "Skipped: it already exists.");
    ASSERT_EQ(rw.env.prompts.shown.size(), 1u);
    EXPECT_EQ(rw.env.prompts.shown[0].title, "Kestrin");
    EXPECT_THAT(rw.env.prompts.shown[0].text,
                ::testing::StartsWith("f.bin already exists in " + local.path().string() +
                                      ".\n\nExisting file: 7 B, modified "));
    EXPECT_TRUE(server->wait_for_commands(server->expected().size()));
    EXPECT_EQ(server->transcript(), server->expected());
}

TEST_F(ScriptedTransfers, DisconnectBreaksAnUploadOffWithoutAskingToConnect) {
    start({type_i,
           pasv,
           {"STOR a.txt", "150 Go.", ScriptAction::stall}});
    write_file(local / "a.txt", "a");
    show_local(local.path());
    select_local({"a.txt"});
    local_pane().upload_button->click();
    ASSERT_TRUE(server->wait_for_commands(9));
    const std::size_t mark = rw.log().size();
    rw.w->disconnect();
    const std::string stop = rw.wait_for_line_starting("Upload stopped: ", mark);
    EXPECT_THAT(stop, ::testing::StartsWith("Upload stopped: Could not upload a.txt: "));
    ASSERT_TRUE(rw.spin_until([&] { return frame().status() == "Upload stopped"; }));
    rw.spin_until([] { return false; }, std::chrono::milliseconds(300));
    // The closing refresh finds the program disconnected and stays quiet.
    EXPECT_TRUE(rw.env.prompts.shown.empty()) << rw.env.prompts.shown.front().text;
}

TEST_F(ScriptedTransfers, ANewConnectBreaksADownloadOffLikeAnyFailure) {
    start_stalled_download();
    ScriptedFtpServer second(connected({}));
    const std::size_t mark = rw.log().size();
    ASSERT_TRUE(rw.connect(std::to_string(second.port()), "bob", "secret", false));
    const std::string stop = rw.wait_for_line_starting("Download stopped: ", mark);
    EXPECT_THAT(stop, ::testing::StartsWith("Download stopped: Could not download f.bin: "));
    ASSERT_TRUE(rw.spin_until([&] { return frame().status() == "Download stopped"; }));
    EXPECT_THAT(test::partial_files_in(local.path()), IsEmpty());
    EXPECT_FALSE(fs::exists(local / "f.bin"));
}

// A server that dies mid-transfer: the stop line and the refresh after it
// (the upload's own, or one asked for after a download) name the lost
// connection, never an out-of-step one.
TEST_F(ScriptedTransfers, AServerThatDiesMidTransferIsNamedAsTheCause) {
    struct Case {
        const char *name;
        Script transfer;
        std::string stop;
    };
    const Case cases[] = {
        {"upload",
         {type_i, pasv, {"STOR big.bin", "150 Go on.", ScriptAction::receive_and_reset}},
         "Upload stopped: Could not upload big.bin: The server closed the connection."},
        {"download",
         {{"SIZE f.bin", "213 100000"},
          {"CWD /", "250 OK."},
          type_i,
          pasv,
          {"RETR f.bin", "150 Sending.", ScriptAction::send_and_reset, std::string(300000, 'x')}},
         // What arrived before the reset, if anything, is kept for a retry,
         // which the line goes on to say.
         "Download stopped: Could not download f.bin: The server closed the connection."},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        rw.env.prompts.shown.clear();
        start(c.transfer);
        const std::size_t mark = rw.log().size();
        const bool upload = std::string(c.name) == "upload";
        if (upload) {
            write_file(local / "big.bin", std::string(16u * 1024 * 1024, 'b'));
            show_local(local.path());
            select_local({"big.bin"});
            local_pane().upload_button->click();
        } else {
            show_local(local.path());
            rw.select({"f.bin"});
            rw.pane().download_button->click();
        }
        const std::string stop_prefix = upload ? "Upload stopped: " : "Download stopped: ";
        const std::string stop = rw.wait_for_line_starting(stop_prefix, mark);
        if (upload)
            EXPECT_EQ(stop, c.stop);
        else
            EXPECT_THAT(stop, ::testing::StartsWith(c.stop));
        ASSERT_TRUE(rw.spin_until(
            [&] { return frame().status() == (upload ? "Upload stopped" : "Download stopped"); }));
        EXPECT_EQ(stop_prefix + frame().detail(), stop);
        if (!upload)
            rw.pane().refresh_button->click();
        EXPECT_EQ(rw.wait_for_line_starting("Remote refresh failed: ", mark),
                  "Remote refresh failed: The server closed the connection.");
        ASSERT_TRUE(rw.wait_for_boxes(1));
        EXPECT_EQ(rw.env.prompts.texts("error"),
                  std::vector<std::string>{"The server closed the connection."});
        fs::remove(local / "big.bin");
    }
}

TEST_F(ScriptedTransfers, ClosingTheWindowDuringADownloadRemovesItsTemporaryFile) {
    start_stalled_download();
    rw.w.reset();
    EXPECT_THAT(test::partial_files_in(local.path()), IsEmpty());
}

}  // namespace
}  // namespace kestrin
