// Uploads to a temporary name and one rename, on the four real servers
// through the transfer queue: while a slow upload runs, the name serves the
// old file, never a part; the replaced file's mode is kept over the rename;
// Cancel removes the temporary file and keeps the old one; times go both
// ways to the second; and ProFTPD refusing to rename over a file.
#include "fixtures/ftp_servers.h"
#include "remote/transfer_login.h"
#include "transfers/queue_tasks.h"
#include "remote/remote_listing.h"
#include "transfers/queue_support.h"
#include "transfers/real_servers.h"
#include "transfers/temporary_names.h"
#include "transfers/walk_support.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::remote;
using namespace kestrin::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace {

// 2021-03-04 05:06:07 and 2019-07-08 09:10:11 UTC.
constexpr std::int64_t LOCAL_TIME = 1614834367;
// Far from LOCAL_TIME and from the present, so a time that was not carried over cannot match by
// chance.
constexpr std::int64_t REMOTE_TIME = 1562577011;

// Sets access and modification time alike, with zero nanoseconds, on the entry itself and not on
// what a link points to. A failed ASSERT_EQ leaves only this helper: the calling test runs on,
// already marked as failed.
void set_time(const fs::path &file, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Whole seconds only, the precision these tests compare. If lstat fails, the failure is recorded
// and the zeroed struct gives 0 instead of garbage.
std::int64_t time_of(const fs::path &file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st.st_mtim.tv_sec;
}

// Keeps the permission bits with setuid, setgid and sticky, and cuts off the file type: st_mode
// 0100600 gives 0600.
unsigned mode_of(const fs::path &file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st.st_mode & 07777;
}

// Runs the queue against one server and looks at the server through a
// connection of its own, as another visitor of the site would.
class SafeUploadBase {
protected:
    // The order matters: remote_root() needs server_ and folder_, and with folder_ still empty it
    // would be the server's whole root, which remove_all would then wipe. request_ has to be
    // filled before the rig, or later observer(), connects with it.
    void start(FtpTestServer &server, bool ftps) {
        trust_test_ca();
        server_ = &server;
        folder_ = folder_for_this_test();
        // The servers outlive a single test, so leftovers of an earlier run in this folder go
        // first; the tests compare the complete listing.
        fs::remove_all(remote_root());
        fs::create_directories(remote_root());
        server_->hand_over_files();
        request_ = {"127.0.0.1", static_cast<std::uint16_t>(server_->port()), server_->user(),
                    server_->password(), ftps};
        rig.settings = {};  // every default on
        rig.start(4, request_);
    }
    // The same folder in two views: remote_root() is its path on this machine's disk, used to
    // place and inspect files directly, and remote_folder() is its path as an FTP client names it.
    fs::path remote_root() const { return server_->root() / folder_; }
    std::string remote_folder() const { return "/" + folder_; }
    // The name may lie in a subfolder, as "tree/inner.txt" does. The mode is set after writing,
    // because the umask has a say in the mode a file is created with, and the tests need exactly
    // the one they ask for.
    void prepare(const std::string &rel, const std::string &content, unsigned mode = 0644) {
        write_file(remote_root() / rel, content);
        fs::permissions(remote_root() / rel, static_cast<fs::perms>(mode));
        server_->hand_over_files();
    }
    // Connects at first use and keeps the session for the rest of the test, so tests that never
    // look through FTP open no extra connection. start() must have run, as it fills request_.
    FtpSession &observer() {
        if (!observer_) {
            observer_ = FtpSession::create();
            connect(*observer_, request_);
        }
        return *observer_;
    }
    // Sorted, so the tests do not depend on the order a server lists in. A dot sorts before
    // letters, which puts a hidden temporary name ahead of index.html.
    std::vector<std::string> listed_names() {
        auto ftp = observer().lease();
        ftp->change_folder(remote_folder());
        std::vector<std::string> names;
        for (const RemoteEntry &e : _remote_entries(*ftp))
            names.push_back(e.name);
        std::sort(names.begin(), names.end());
        return names;
    }
    // Like the other helpers, changes into the test's folder before its command, so a bare name
    // works whatever folder was current on the leased connection.
    std::string fetched(const std::string &name) {
        auto ftp = observer().lease();
        ftp->change_folder(remote_folder());
        std::string out;
        ftp->retr(name, [&](std::string_view block) { out.append(block); });
        return out;
    }
    // The server's own account of the file's time (MDTM), in seconds.
    std::int64_t reported_time(const std::string &name) {
        auto ftp = observer().lease();
        ftp->change_folder(remote_folder());
        const FtpReply reply = ftp->exchange("MDTM " + name);
        // Skips the reply code and its space: "213 20190708091011" leaves "20190708091011". A time
        // that cannot be read is recorded as a failure and returned as 0.
        const auto time = time_from_facts(reply.text.substr(4));
        EXPECT_TRUE(time) << reply.text;
        return time ? time->seconds : 0;
    }

    // Not owned: points into the map of server_for(), or at the server a derived fixture holds
    // itself.
    FtpTestServer *server_ = nullptr;
    std::string folder_;
    ConnectRequest request_;
    std::shared_ptr<FtpSession> observer_;
    TempDir local_;
    // Declared after local_, so it is destroyed before the folder whose files its transfers read
    // and write.
    QueueRig rig;
};

class SafeUpload : public SafeUploadBase, public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // Asked before server_for(), which would start the server. GTEST_SKIP returns from here,
        // so start() and the test body do not run for a server this machine lacks.
        const std::string why = reason_unavailable(GetParam().server);
        if (!why.empty())
            GTEST_SKIP() << why;
        start(server_for(GetParam().server), GetParam().server == Server::vsftpd_ftps);
    }
    void TearDown() override {
        // TearDown runs after a skip as well, and then the rig was never started.
        if (rig.queue) {
            EXPECT_TRUE(rig.idle());
        }
    }
    // Pauses the queue at its first moved block; true once its file waits.
    std::atomic<bool> waiting{false};
    // Must be called before the upload is queued, or the first block may pass unseen. The flag
    // sits behind a shared_ptr because std::function needs a copyable callable and an atomic is
    // not one. It lets the pause happen once: without it, the next progress update after a test
    // resumes would pause the queue again. Tests wait for "waiting" and not for transfer_paused,
    // since setting the pause does not yet mean that the transfer has stopped.
    void pause_at_first_block() {
        rig.on_update = [this, once = std::make_shared<std::atomic<bool>>(false)](const TransferUiUpdate &u) {
            if (u.status == std::string("Transfer in progress") && !once->exchange(true))
                rig.state->transfer_paused = true;
        };
        rig.on_pause_wait = [this] { waiting = true; };
    }
};


TEST_P(SafeUpload, WhileAnUploadRunsTheNameServesTheOldFileNeverAPart) {
    // The new file is some 6 MB, large enough to be still on its way when the first progress
    // update pauses it. The odd 5 bytes make the last block a partial one for any even block size.
    const std::string old_site = random_bytes(200 * 1024, 1), new_site = random_bytes(6 * 1024 * 1024 + 5, 2);
    prepare("index.html", old_site);
    write_file(local_ / "index.html", new_site);
    pause_at_first_block();
    rig.queue->add_upload({local_ / "index.html"}, UploadKind::upload, remote_folder());
    ASSERT_TRUE(QueueRig::eventually([&] { return waiting.load(); }));

    // Midway: the old file under the name, the part under a hidden one.
    const std::vector<std::string> names = listed_names();
    // Exactly two entries, sorted: first something like .index.kestrin-3f9a01c2.html, then
    // index.html. ASSERT, because the next lines index into the list.
    ASSERT_EQ(names.size(), 2u) << testing::PrintToString(names);
    EXPECT_TRUE(test::is_temporary(names[0], ".index", ".html")) << names[0];
    EXPECT_EQ(names[1], "index.html");
    // Compared with == inside EXPECT_TRUE, as EXPECT_EQ would print hundreds of kilobytes of
    // random bytes on a mismatch.
    EXPECT_TRUE(fetched("index.html") == old_site) << "the old file, whole";

    rig.state->transfer_paused = false;
    ASSERT_TRUE(rig.idle());
    EXPECT_THAT(rig.row_states(), ElementsAre("index.html: Done"));
    EXPECT_THAT(listed_names(), ElementsAre("index.html"));
    EXPECT_TRUE(fetched("index.html") == new_site) << "the new file, whole";
    // One listing of the folder, no SIZE or MDTM per file.
    const auto sent = rig.sent();
    // Counts commands by their start. "MDTM index" is matched and not every MDTM, because vsftpd's
    // files get their time through "MDTM", a time stamp and the temporary name, which is a setting
    // and not a question.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string &c) {
                                return c.rfind("> SIZE", 0) == 0 || c.rfind("> MDTM index", 0) == 0;
                            }),
              0);
}

TEST_P(SafeUpload, TheReplacedFilesModeIsKeptOverTheRenameAndANewFileTakesTheServers) {
    prepare("config.php", "<?php old", 0600);
    prepare("run.cgi", "#!/bin/sh old", 0755);
    write_file(local_ / "site/config.php", "<?php $db = 'secret';");
    write_file(local_ / "site/run.cgi", "#!/bin/sh\necho new");
    write_file(local_ / "site/fresh.txt", "new");
    // prepare() put the old files straight into the test's folder, but the upload of "site" looks
    // for them in a subfolder of that name. A folder cannot be moved into itself, so it steps
    // aside, the parent is made anew and the old one moves in as "site", with the files' modes
    // unchanged.
    fs::rename(remote_root(), remote_root().parent_path() / "moved");
    fs::create_directories(remote_root());
    fs::rename(remote_root().parent_path() / "moved", remote_root() / "site");
    server_->hand_over_files();
    rig.queue->add_upload({local_ / "site"}, UploadKind::upload, remote_folder());
    ASSERT_TRUE(rig.idle());
    // One row for each file of the folder: config.php, run.cgi and fresh.txt.
    EXPECT_EQ(rig.count_rows(RowState::done), 3u) << testing::PrintToString(rig.row_states());
    const fs::path site = remote_root() / "site";
    EXPECT_EQ(read_file(site / "config.php"), "<?php $db = 'secret';");
    EXPECT_EQ(mode_of(site / "config.php"), 0600u);
    EXPECT_EQ(mode_of(site / "run.cgi"), 0755u);
    // The mode of a new file depends on the server's umask, so only the owner's read and write
    // bits are checked: 0644 and 0600 both pass.
    EXPECT_EQ(mode_of(site / "fresh.txt") & 0600u, 0600u);
    const auto sent = rig.sent();
    // One for config.php and one for run.cgi, the two that replace a file.
    EXPECT_EQ(std::count_if(sent.begin(), sent.end(),
                            [](const std::string &c) { return c.rfind("> SITE CHMOD", 0) == 0; }),
              2)
        << "none for the new file: " << testing::PrintToString(sent);
}

TEST_P(SafeUpload, CancelMidUploadRemovesTheTemporaryFileAndKeepsTheOldOne) {
    const std::string old_site = random_bytes(100 * 1024, 3);
    prepare("index.html", old_site);
    write_file(local_ / "index.html", random_bytes(6 * 1024 * 1024, 4));
    pause_at_first_block();
    rig.queue->add_upload({local_ / "index.html"}, UploadKind::upload, remote_folder());
    ASSERT_TRUE(QueueRig::eventually([&] { return waiting.load(); }));
    // The transfer is still held in its pause and the test never clears transfer_paused, so the
    // cancel has to get through to a waiting upload.
    request_cancel(*rig.state);
    rig.queue->cancel();
    ASSERT_TRUE(rig.idle());
    EXPECT_THAT(rig.row_states(), ElementsAre("index.html: Cancelled"));
    EXPECT_THAT(listed_names(), ElementsAre("index.html"));
    EXPECT_TRUE(fetched("index.html") == old_site);
    const auto sent = rig.sent();
    // The listing alone would also fit a server that drops unfinished files by itself; the DELE
    // shows that the queue removed its temporary file. The whole command is matched, from "> DELE
    // .index" over the random part to ".html".
    EXPECT_TRUE(std::any_of(sent.begin(), sent.end(), [](const std::string &c) {
        return test::is_temporary(c, "> DELE .index", ".html");
    }));
}

TEST_P(SafeUpload, TimesGoBothWaysToTheSecond) {
    write_file(local_ / "up.txt", "dated");
    set_time(local_ / "up.txt", LOCAL_TIME);
    prepare("down.txt", "dated on the server");
    // Set after prepare(), since writing the file gives it the present time.
    set_time(remote_root() / "down.txt", REMOTE_TIME);
    rig.queue->add_upload({local_ / "up.txt"}, UploadKind::upload, remote_folder());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(reported_time("up.txt"), LOCAL_TIME);

    // The local file takes what this server reports of its file.
    const std::int64_t remote = reported_time("down.txt");
    rig.queue->add_download({{"down.txt", false}}, remote_folder(), local_ / "down");
    ASSERT_TRUE(rig.idle());
    EXPECT_THAT(rig.row_states(), ElementsAre("up.txt: Done", "down.txt: Done"));
    EXPECT_EQ(time_of(local_ / "down/down.txt"), remote);
    // Kept apart from the check before it: if a server reported local time, this line alone would
    // fail, and the download could still be seen to follow the report.
    EXPECT_EQ(remote, REMOTE_TIME) << "this server reports its times in UTC";
    // A folder's files: the time its listing gave, to the second, else MDTM.
    prepare("tree/inner.txt", "inside");
    // One second later than down.txt, so a time taken over from the wrong file or rounded to two
    // seconds shows up.
    set_time(remote_root() / "tree/inner.txt", REMOTE_TIME + 1);
    const std::int64_t inner = reported_time("tree/inner.txt");
    rig.queue->add_download({{"tree", true}}, remote_folder(), local_ / "down");
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(time_of(local_ / "down/tree/inner.txt"), inner);

    // Off, neither is set.
    rig.queue->set_transfer_settings({.temporary_names = true, .keep_times = false});
    write_file(local_ / "up2.txt", "undated");
    // The local file still has a distinct time, so it would be noticed on the server if it were
    // sent in spite of the setting.
    set_time(local_ / "up2.txt", LOCAL_TIME);
    rig.queue->add_upload({local_ / "up2.txt"}, UploadKind::upload, remote_folder());
    // Into a fresh folder, away from the down.txt that was downloaded and dated above.
    rig.queue->add_download({{"down.txt", false}}, remote_folder(), local_ / "down2");
    ASSERT_TRUE(rig.idle());
    EXPECT_NE(reported_time("up2.txt"), LOCAL_TIME);
    EXPECT_NE(time_of(local_ / "down2/down.txt"), remote);
}

TEST_P(SafeUpload, WithOneConnectionThePanesWalksUploadThroughATemporaryNameAndDateDownloads) {
    prepare("site/config.php", "<?php old", 0600);
    write_file(local_ / "site/config.php", "<?php new");
    write_file(local_ / "site/fresh.txt", "fresh");
    set_time(local_ / "site/fresh.txt", LOCAL_TIME);
    std::mutex mutex;
    std::vector<std::string> pane_sent;
    FtpOptions options;
    // Keeps only the commands, which the trace marks with "> ", and not the replies. The lock is
    // there because the queue's work may call this from another thread while the test reads the
    // list.
    options.trace = [&](const std::string &line) {
        std::lock_guard lock(mutex);
        if (line.rfind("> ", 0) == 0)
            pane_sent.push_back(line);
    };
    connect(*rig.pane, request_, options);
    // With a limit of one, the pane's own connection does the work; the check of
    // connections_opened() below expects that the queue opens none.
    rig.queue->set_connection_limit(1);
    rig.queue->add_upload({local_ / "site"}, UploadKind::upload, remote_folder());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.queue->connections_opened(), 0);
    // A folder sent this way is a single row, where the queue's own connections give each file a
    // row.
    EXPECT_THAT(rig.row_states(), ElementsAre("site: Done"));
    EXPECT_EQ(read_file(remote_root() / "site/config.php"), "<?php new");
    EXPECT_EQ(mode_of(remote_root() / "site/config.php"), 0600u);
    // A unique_lock, so it can be released before the download below: the trace takes the same
    // mutex, and a transfer blocked there would never let the queue become idle.
    std::unique_lock lock(mutex);
    EXPECT_THAT(pane_sent, Contains("> RNTO config.php"));
    EXPECT_TRUE(std::any_of(pane_sent.begin(), pane_sent.end(), [](const std::string &c) {
        // The old file's 0600 goes to the temporary name, so it holds before config.php is
        // replaced.
        return test::is_temporary(c, "> SITE CHMOD 600 .config", ".php");
    })) << testing::PrintToString(pane_sent);
    lock.unlock();

    // Its download walk dates each file as the server reports it.
    prepare("back/old.txt", "old");
    set_time(remote_root() / "back/old.txt", REMOTE_TIME);
    const std::int64_t remote = reported_time("back/old.txt");
    rig.queue->add_download({{"back", true}}, remote_folder(), local_ / "down");
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(read_file(local_ / "down/back/old.txt"), "old");
    EXPECT_EQ(time_of(local_ / "down/back/old.txt"), remote);
}

// One file on a transfer connection of its own, as a step of the queue runs it.
std::optional<std::string> run_one(const ConnectRequest &request, const QueueFile &file,
                                   WhenTargetExists when_exists, std::vector<std::string> &log) {
    const auto ftp = open_transfer_connection({request, {}, {}});
    std::string here;
    QueueTaskContext task{
        *ftp, here, [] {}, [](std::uint64_t) {}, [&](const std::string &l) { log.push_back(l); }, nullptr};
    task.when_exists = std::move(when_exists);
    // New for each call, so a refusal noted on one connection does not change how the next file is
    // sent.
    ConnectionNotes notes;
    task.notes = &notes;
    auto skipped = run_queue_file(task, file);
    quit_quietly(ftp);
    return skipped;
}

TEST_P(SafeUpload, RetryAfterADropSendsTheRestOfTheKeptFileAndContinueFromAppends) {
    const std::string content = random_bytes(1024 * 1024 + 3, 6);
    write_file(local_ / "big.bin", content);
    struct stat st {};
    // The kept upload below must carry this file's exact size and time in nanoseconds; with other
    // values the upload would start from the beginning and nothing would be resumed.
    ASSERT_EQ(::stat((local_ / "big.bin").c_str(), &st), 0);
    // What a drop left: the first part under the temporary name.
    const std::string temp = ".big.kestrin-0123abcd.bin";
    // 300000 of 1048579 bytes are already there, which leaves 748579 to send.
    prepare(temp, content.substr(0, 300000));
    QueueFile file{TransferDirection::upload, std::make_shared<const fs::path>(local_.path()), {}, false,
                   "big.bin", std::make_shared<const std::string>(remote_folder())};
    file.targets = std::make_shared<TargetFolders>();
    file.kept = std::make_shared<Guarded<std::optional<KeptUpload>>>(
        KeptUpload{temp, content.size(),
                   static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec});
    std::vector<std::string> log;
    EXPECT_EQ(run_one(request_, file, {}, log), std::nullopt);
    EXPECT_THAT(log, Contains("Resuming upload of big.bin from 300000 bytes."));
    // ProFTPD's default AllowStoreRestart off refuses REST before STOR and APPE.
    const bool whole = GetParam().server == Server::proftpd_plain;
    // The message must come exactly once from ProFTPD, where the file is sent whole, and not at
    // all elsewhere. The resume is logged in both cases, as it is tried first.
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "The server will not continue big.bin; it is sent again from the start."),
              whole ? 1 : 0);
    EXPECT_TRUE(read_file(remote_root() / "big.bin") == content) << "byte for byte";
    EXPECT_THAT(listed_names(), ElementsAre("big.bin"));

    // "Continue from" on the file under its own name.
    prepare("more.bin", content.substr(0, 123457));
    write_file(local_ / "more.bin", content);
    file.name = "more.bin";
    // No kept upload this time, so the file found under its own name leads to the question, which
    // the callback answers with continue_from.
    file.kept = std::make_shared<Guarded<std::optional<KeptUpload>>>();
    // A new set of listings: the earlier one was filled before more.bin was on the server and
    // would not show it.
    file.targets = std::make_shared<TargetFolders>();
    EXPECT_EQ(run_one(
                  request_, file, [](const ExistsQuestion &) { return ExistsAction::continue_from; }, log),
              std::nullopt);
    EXPECT_TRUE(read_file(remote_root() / "more.bin") == content) << "byte for byte";
    EXPECT_EQ(std::count(log.begin(), log.end(),
                         "The server will not continue more.bin; it is sent again from the start."),
              whole ? 1 : 0);
}

// The last argument names each instance after its server, so a test is called, say,
// TimesGoBothWaysToTheSecond/vsftpd_ftps. The names must be unique and hold only letters, digits
// and underscores. They also keep the folders apart, where the slash becomes an underscore.
INSTANTIATE_TEST_SUITE_P(Servers, SafeUpload,
                         ::testing::Values(Case{Server::vsftpd_ftps, "vsftpd_ftps"},
                                           Case{Server::pyftpd_plain, "pyftpd_plain"},
                                           Case{Server::pureftpd_plain, "pureftpd_plain"},
                                           Case{Server::proftpd_plain, "proftpd_plain"}),
                         [](const auto &info) { return std::string(info.param.name); });

// ProFTPD with AllowOverwrite off refuses the rename over a file: the old
// file goes, and the rename is made again.
class NoOverwrite : public SafeUploadBase, public ::testing::Test {
protected:
    void SetUp() override {
        const std::string why = ProftpdServer::unavailable_reason();
        if (!why.empty())
            GTEST_SKIP() << why;
        // A server of this test's own, because the shared ProFTPD runs with other settings. It has
        // to exist before start(), which keeps only a pointer to it.
        server_no_overwrite_ =
            std::make_unique<ProftpdServer>(false, LoginLimit{}, ProftpdServer::Overwrite::refused);
        start(*server_no_overwrite_, false);
    }
    void TearDown() override {
        if (rig.queue) {
            EXPECT_TRUE(rig.idle());
        }
    }
    std::unique_ptr<ProftpdServer> server_no_overwrite_;
};

TEST_F(NoOverwrite, ARefusedRenameOverAFileDeletesItAndRenamesAgain) {
    // 0640 differs from the usual mode of a new file, so it shows that the mode survives even
    // though the old file is deleted before the second rename.
    prepare("index.html", "old", 0640);
    write_file(local_ / "index.html", "new");
    rig.queue->add_upload({local_ / "index.html"}, UploadKind::upload, remote_folder());
    ASSERT_TRUE(rig.idle());
    EXPECT_THAT(rig.row_states(), ElementsAre("index.html: Done"));
    EXPECT_EQ(read_file(remote_root() / "index.html"), "new");
    EXPECT_EQ(mode_of(remote_root() / "index.html"), 0640u);
    EXPECT_THAT(listed_names(), ElementsAre("index.html"));
    const auto sent = rig.sent();
    // Proof that the refusal took place: had the server allowed the first rename, all the checks
    // above would pass as well.
    EXPECT_THAT(sent, Contains("> DELE index.html"));
}

}  // namespace
