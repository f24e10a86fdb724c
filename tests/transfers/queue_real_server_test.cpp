// The transfer queue on four connections against the real servers: vsftpd
// over FTPS (session reuse required), pyftpdlib, pure-ftpd and ProFTPD.
// Trees go both ways and are compared byte for byte; links and link loops in
// them; a failed file among good ones, Retry Failed, Pause and Resume (and
// the frame's detail while several files move), Cancel, and a break-off
// (Disconnect) in the middle of the queue.
#include "core/file_types.h"
#include "fixtures/ftp_servers.h"
#include "transfers/real_servers.h"
#include "transfers/queue_support.h"
#include "transfers/walk_support.h"

#include <gmock/gmock.h>
#include <map>
#include <set>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::remote;
using namespace kestrin::test;
using ::testing::Contains;
using ::testing::IsEmpty;

namespace {

// Runs one transfer queue against the server named by the test parameter and checks the outcome on
// disk, in the rows, in the log and in the status updates. SetUp empties a folder of the test's
// own on that server and starts the rig; a test then writes files straight to disk, presses
// add_upload or add_download, and waits on rig.idle() before it reads results. Some tests steer
// the queue midway from on_update or on_pause_wait. Those callbacks hold references to locals of
// the test body, so the queue must be idle before the body returns.
class Queue : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        const std::string why = reason_unavailable(GetParam().server);
        // GTEST_SKIP returns from SetUp here, so server_, folder_ and the queue are left unset and
        // the test body does not run.
        if (!why.empty())
            GTEST_SKIP() << why;
        trust_test_ca();
        server_ = &server_for(GetParam().server);
        folder_ = folder_for_this_test();
        // Whatever an earlier run left in this folder would show up in the tree comparisons, so it
        // is removed before the folder is made anew.
        fs::remove_all(remote_root());
        fs::create_directories(remote_root());
        server_->hand_over_files();
        // Four is the connection limit that later checks rely on: connections_opened() is at most
        // 4, and the detail counts 2 to 4 moving files. The last value is true for vsftpd_ftps
        // alone.
        rig.start(4, {"127.0.0.1", static_cast<std::uint16_t>(server_->port()), server_->user(),
                      server_->password(), GetParam().server == Server::vsftpd_ftps});
    }
    void TearDown() override {
        // TearDown runs after a skipped SetUp too, and then there is no queue to wait for.
        // Otherwise the queue has to come to rest before the rig and local_ are destroyed under
        // it.
        if (rig.queue) {
            EXPECT_TRUE(rig.idle());
        }
    }
    // The same folder seen from two sides: remote_root() is its path on disk, for preparing and
    // comparing files, and remote_folder() is its path as the queue names it to the server.
    fs::path remote_root() const { return server_->root() / folder_; }
    std::string remote_folder() const { return "/" + folder_; }
    void prepare(const std::string &rel, const std::string &content) {
        write_file(remote_root() / rel, content);
        server_->hand_over_files();
    }
    // A site of a few folders of small files, nested, with an empty folder
    // and a file of several blocks.
    std::map<std::string, std::string> make_site(const fs::path &site) {
        // Sizes run from 100 to 285 bytes within a folder. Files of equal size in different
        // folders get different seeds, as f stays below 10: dir1/f2.txt has seed 12 and
        // dir2/f2.txt has seed 22.
        for (int d = 0; d < 5; ++d)
            for (int f = 0; f < 6; ++f)
                write_file(site / ("dir" + std::to_string(d)) / ("f" + std::to_string(f) + ".txt"),
                           random_bytes(100 + 37 * f, static_cast<unsigned>(d * 10 + f)));
        write_file(site / "dir0/deep/er/leaf.txt", "leaf");
        write_file(site / "index.html", "<html>hi</html>");
        // The odd 5 bytes leave a last block that is only partly filled.
        write_file(site / "media/big.bin", random_bytes(3 * 1024 * 1024 + 5, 3));
        // An empty folder gets no row of its own; only the tree comparison can tell whether it was
        // created on the other side.
        fs::create_directories(site / "empty");
        return tree_of(site);
    }
    // Folders appear in a tree as keys ending in a slash, so the remaining keys are files. For
    // make_site that is 30 small files, leaf.txt, index.html and big.bin: 33.
    std::size_t files_in(const std::map<std::string, std::string> &tree) const {
        return static_cast<std::size_t>(std::count_if(tree.begin(), tree.end(),
                                                      [](const auto &kv) { return kv.first.back() != '/'; }));
    }

    FtpTestServer *server_ = nullptr;
    std::string folder_;
    TempDir local_;
    QueueRig rig;
};

TEST_P(Queue, TreesGoBothWaysOverFourConnectionsByteForByte) {
    const fs::path site = local_ / "site";
    const auto expected = make_site(site);
    // index.html is chosen twice, inside site and by itself. The second copy lands beside site,
    // not in it, so the tree comparison of site is not affected.
    rig.queue->add_upload({site, local_ / "site/index.html"}, UploadKind::upload, remote_folder());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.last_update(), (TransferUiUpdate{"Upload complete", "All selected items uploaded.", 100.0}))
        << testing::PrintToString(rig.row_states());
    server_->hand_over_files();
    EXPECT_EQ(tree_of(remote_root() / "site"), expected);
    // The extra row is the index.html chosen by itself: 33 files of the tree and 1 make 34.
    EXPECT_EQ(rig.count_rows(RowState::done), files_in(expected) + 1);
    // The folders were spread: more than one connection did the work.
    EXPECT_GT(rig.queue->connections_opened(), 1);
    EXPECT_LE(rig.queue->connections_opened(), 4);
    EXPECT_THAT(rig.log_lines(), Contains("Created remote folder: site"));
    EXPECT_THAT(rig.log_lines(), Contains("Uploaded file: big.bin"));
    EXPECT_EQ(rig.state->transfer_done_bytes, rig.state->transfer_total_bytes);

    const fs::path into = local_ / "down";
    rig.queue->add_download({{"site", true}}, remote_folder(), into);
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.last_update(),
              (TransferUiUpdate{"Download complete", "All selected files and folders downloaded.", 100.0}))
        << testing::PrintToString(rig.row_states());
    // The download is compared with the tree as it was before the upload, so a change made in
    // either direction would show.
    EXPECT_EQ(tree_of(into / "site"), expected);
    EXPECT_THAT(rig.log_lines(), Contains("Downloading folder: dir3"));
    EXPECT_THAT(partial_files_in(into), IsEmpty());
    EXPECT_GE(rig.presses_finished, 2);
    EXPECT_FALSE(rig.queue->unfinished());
}

TEST_P(Queue, AFailedFileMarksItsRowTheRestGoesOnAndRetryFailedSendsItAgain) {
    const fs::path site = local_ / "site";
    for (const char *name : {"a.txt", "b.txt", "c.txt", "d.txt"})
        write_file(site / name, std::string("content of ") + name);
    // A folder where b.txt is to go: its STOR is refused.
    fs::create_directories(remote_root() / "site/b.txt");
    server_->hand_over_files();
    rig.queue->add_upload({site}, UploadKind::sync, remote_folder());
    ASSERT_TRUE(rig.idle());
    // A finish with failures carries no percentage, unlike the 100.0 of a complete one.
    EXPECT_EQ(rig.last_update(), (TransferUiUpdate{"Sync finished with failures",
                                                   "1 of 4 files failed; see the transfer queue.", std::nullopt}));
    QueueRow failed;
    for (const QueueRow &row : rig.queue->rows())
        if (row.name == "b.txt")
            failed = row;
    // This has to be an ASSERT: if b.txt had no failed row, the folder pointers dereferenced below
    // might be empty.
    ASSERT_EQ(failed.state, RowState::failed);
    EXPECT_THAT(failed.reason, ::testing::StartsWith("Could not upload b.txt: "));
    EXPECT_EQ(*failed.remote_folder, remote_folder() + "/site");
    EXPECT_EQ(*failed.local_folder, site.string());
    EXPECT_THAT(rig.log_lines(), Contains("Sync stopped: " + failed.reason));
    EXPECT_EQ(rig.count_rows(RowState::done), 3u);
    for (const char *name : {"a.txt", "c.txt", "d.txt"})
        EXPECT_EQ(read_file(remote_root() / "site" / name), std::string("content of ") + name);

    // With the folder out of the way the name is free, so the retry can store the file.
    fs::remove_all(remote_root() / "site/b.txt");
    rig.queue->retry_failed();
    ASSERT_TRUE(rig.idle());
    // The retried file turns its own row to done: the 3 from before and b.txt make 4.
    EXPECT_EQ(rig.count_rows(RowState::done), 4u);
    EXPECT_EQ(read_file(remote_root() / "site/b.txt"), "content of b.txt");
    EXPECT_EQ(rig.last_update(), (TransferUiUpdate{"Sync complete", "Selected local items synced to server.", 100.0}));
}

TEST_P(Queue, PauseHoldsTheWholeQueueAndResumeFinishesIt) {
    const fs::path site = local_ / "site";
    std::map<std::string, std::string> contents;
    for (int i = 0; i < 8; ++i) {
        const std::string name = "part" + std::to_string(i) + ".bin";
        contents[name] = random_bytes(3 * 1024 * 1024, static_cast<unsigned>(i));
        prepare("site/" + name, contents[name]);
    }
    // Only the first progress update pauses. Without the exchange, the updates that follow Resume
    // would pause the queue again, and the atomic lets just one of several threads win.
    std::atomic<bool> paused_once{false};
    rig.on_update = [&](const TransferUiUpdate &u) {
        if (u.status == std::string("Transfer in progress") && !paused_once.exchange(true))
            request_pause(*rig.state);
    };
    std::size_t unfinished_while_paused = 0;
    std::uint64_t done_at_first_wait = 0, done_at_last_wait = 0;
    int waits = 0;
    std::mutex waits_mutex;
    // Waits are counted together, whichever connection reports them, and the mutex guards the
    // plain locals. The byte counter is read at the 1st and the 40th wait, so bytes moving in
    // between make the two values differ. Resume is requested only at the 40th, so the hook must
    // keep being called while the queue is held, or the test never gets that far.
    rig.on_pause_wait = [&] {
        std::lock_guard lock(waits_mutex);
        ++waits;
        if (waits == 1)
            done_at_first_wait = rig.state->transfer_done_bytes;
        if (waits == 40) {
            done_at_last_wait = rig.state->transfer_done_bytes;
            unfinished_while_paused = rig.count_rows(RowState::queued) + rig.count_rows(RowState::transferring);
            request_resume(*rig.state);
        }
    };
    const fs::path into = local_ / "down";
    rig.queue->add_download({{"site", true}}, remote_folder(), into);
    ASSERT_TRUE(rig.idle());
    // Nothing moved while the queue was held, and files were still waiting.
    EXPECT_EQ(done_at_first_wait, done_at_last_wait);
    // Without files still waiting, the unchanged byte counter would prove nothing, since a
    // finished queue does not move either.
    EXPECT_GT(unfinished_while_paused, 0u);
    EXPECT_EQ(rig.count_rows(RowState::done), contents.size());
    for (const auto &[name, content] : contents)
        EXPECT_EQ(read_file(into / "site" / name), content) << name;
    // After Resume the files go on every connection at once: the detail says
    // how many move, over the bytes of the whole queue; one moving alone is
    // named.
    const std::string of_all = " of " + _fmt_size(contents.size() * 3 * 1024 * 1024);
    bool several = false;
    // Each progress update must end in the total of the whole queue, 8 files of 3 MiB or 25165824
    // bytes, and must begin either with a file's name or with a count.
    for (const TransferUiUpdate &u : rig.all_updates()) {
        if (u.status != std::string("Transfer in progress"))
            continue;
        const std::string detail = u.detail.value_or("");
        EXPECT_TRUE(detail.ends_with(of_all)) << detail;
        const bool named = std::any_of(contents.begin(), contents.end(), [&](const auto &kv) {
            return detail.starts_with(kv.first + " \u2014 ");
        });
        // The length is tested first because substr(1) throws on an empty string. One digit is
        // enough to read, as no more than four files can move at once.
        const bool counted = detail.size() > 1 && detail[0] >= '2' && detail[0] <= '4' &&
                             detail.substr(1).starts_with(" files moving \u2014 ");
        EXPECT_TRUE(named || counted) << detail;
        several = several || counted;
    }
    // The loop above would also pass if files were only ever named one at a time, so at least one
    // counted update is required.
    EXPECT_TRUE(several);
    EXPECT_EQ(rig.last_update(),
              (TransferUiUpdate{"Download complete", "All selected files and folders downloaded.", 100.0}));
}

TEST_P(Queue, CancelStopsTheRunningFilesAndCancelsTheQueuedRows) {
    for (int i = 0; i < 12; ++i)
        prepare("site/part" + std::to_string(i) + ".bin", random_bytes(2 * 1024 * 1024, static_cast<unsigned>(i)));
    std::atomic<bool> once{false};
    rig.on_update = [&](const TransferUiUpdate &u) {
        // The cancel comes from inside the update callback, while a transfer is reporting, so
        // cancel() must not wait there for that transfer to end.
        if (u.status == std::string("Transfer in progress") && !once.exchange(true)) {
            request_cancel(*rig.state);
            rig.queue->cancel();
        }
    };
    const fs::path into = local_ / "down";
    // Gives one of the twelve downloads a file to overwrite, so that the check below can tell
    // whether a stopped transfer touched it.
    write_file(into / "site/part0.bin", "earlier");
    rig.queue->add_download({{"site", true}}, remote_folder(), into);
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.count_rows(RowState::queued) + rig.count_rows(RowState::transferring), 0u);
    // Some files may have finished before the cancel took hold, so the number of cancelled rows is
    // not fixed, only that there are some.
    EXPECT_GT(rig.count_rows(RowState::cancelled), 0u);
    EXPECT_EQ(rig.last_update(), (TransferUiUpdate{"Download stopped", "Transfer cancelled.", std::nullopt}));
    EXPECT_THAT(rig.log_lines(), Contains("Download stopped: Transfer cancelled."));
    EXPECT_THAT(partial_files_in(into), IsEmpty());
    // A file stopped midway leaves the earlier one of its name as it was.
    for (const QueueRow &row : rig.queue->rows())
        if (row.name == "part0.bin" && row.state != RowState::done) {
            EXPECT_EQ(read_file(into / "site/part0.bin"), "earlier");
        }
    // The queue takes the next press as if nothing had happened.
    rig.on_update = [](const TransferUiUpdate &) {};
    // The cancel requested above must not stick to the state and stop this press as well.
    rig.queue->add_download({{"part1.bin", false}}, remote_folder() + "/site", local_ / "again");
    ASSERT_TRUE(rig.idle());
    // part1.bin was prepared with seed 1, so the same call yields the expected bytes again.
    EXPECT_EQ(read_file(local_ / "again/part1.bin"), random_bytes(2 * 1024 * 1024, 1));
}

TEST_P(Queue, ABreakOffClosesEveryConnectionAndSendsNothingMore) {
    const fs::path site = local_ / "site";
    make_site(site);
    std::atomic<bool> once{false};
    std::size_t sent_at_break = 0;
    rig.on_update = [&](const TransferUiUpdate &u) {
        if (u.status == std::string("Transfer in progress") && !once.exchange(true)) {
            // Disconnect: the login is cleared, then the queue broken off.
            rig.logins->clear();
            rig.queue->break_off();
            // Taken after break_off() returns, so commands sent up to then do not count as late
            // ones.
            sent_at_break = rig.sent().size();
        }
    };
    rig.queue->add_upload({site}, UploadKind::upload, remote_folder());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.count_rows(RowState::queued) + rig.count_rows(RowState::transferring), 0u);
    EXPECT_GT(rig.count_rows(RowState::cancelled), 0u);
    // A command that had passed its connection's check as the break-off came
    // is traced but refused by the shut socket: at most one a connection;
    // and none says goodbye.
    const auto sent = rig.sent();
    // The trace only grows, so what lies past the earlier size was sent after the break-off. Had
    // the callback never fired, sent_at_break would still be 0 and the whole trace would be
    // counted here.
    std::vector<std::string> after(sent.begin() + static_cast<std::ptrdiff_t>(sent_at_break), sent.end());
    EXPECT_LE(after.size(), static_cast<std::size_t>(rig.queue->connections_opened())) << testing::PrintToString(after);
    EXPECT_THAT(after, ::testing::Not(Contains("> QUIT")));
    EXPECT_FALSE(rig.queue->unfinished());
    // Nothing queued goes anywhere now: a press without a login does nothing.
    rig.queue->add_upload({local_ / "site/index.html"}, UploadKind::upload, remote_folder());
    // The press without a login must also come to rest, not leave a row waiting for a connection.
    ASSERT_TRUE(rig.idle());
}

// Links on four connections as on one: a link inside the chosen local folder
// is passed over, never followed out of it; a remote link back to a folder
// already walked is caught by the walker's loop check, whichever connection
// meets it, and links that lead out of the tree are fetched.
TEST_P(Queue, LinksInTheTreesAreTakenAsOnOneConnection) {
    const fs::path site = local_ / "site";
    write_file(site / "index.html", "index");
    write_file(site / "docs/a.txt", "a text");
    write_file(local_ / "outside/target.txt", "outside");
    write_file(local_ / "outside/dir/inner.txt", "inner");
    // The targets lie beside site, not in it. There is a link to a file, one to a folder, and one
    // a level down, so the rule is tried below the chosen folder's top level too.
    fs::create_symlink(local_ / "outside/target.txt", site / "link.txt");
    fs::create_directory_symlink(local_ / "outside/dir", site / "linkdir");
    fs::create_directory_symlink(local_ / "outside/dir", site / "docs/deeper");
    rig.queue->add_upload({site}, UploadKind::upload, remote_folder());
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.last_update(), (TransferUiUpdate{"Upload complete", "All selected items uploaded.", 100.0}))
        << testing::PrintToString(rig.row_states());
    server_->hand_over_files();
    EXPECT_EQ(tree_of(remote_root() / "site"),
              (std::map<std::string, std::string>{
                  {"index.html", "index"}, {"docs/", ""}, {"docs/a.txt", "a text"}}));
    // A link that is passed over gets no row, not even a skipped one.
    EXPECT_THAT(rig.row_states(), ::testing::UnorderedElementsAre("index.html: Done", "a.txt: Done"));

    // site/loop and site/docs/up lead back to site; site/shared and
    // site/file.lnk lead out of the tree.
    prepare("outside/o.txt", "outside file");
    prepare("outside/inner/i.txt", "inner file");
    // Relative targets resolve from the folder that holds the link: "." in site and ".." in
    // site/docs both give site, while "../outside" in site gives the folder beside it.
    fs::create_directory_symlink(".", remote_root() / "site/loop");
    fs::create_directory_symlink("..", remote_root() / "site/docs/up");
    fs::create_directory_symlink("../outside", remote_root() / "site/shared");
    fs::create_symlink("../outside/o.txt", remote_root() / "site/file.lnk");
    server_->hand_over_files();
    // Drops the two finished upload rows, which would otherwise raise the count of 5 done rows
    // below to 7.
    rig.queue->clear_finished();
    const fs::path into = local_ / "down";
    rig.queue->add_download({{"site", true}}, remote_folder(), into);
    ASSERT_TRUE(rig.idle());
    EXPECT_EQ(rig.last_update(),
              (TransferUiUpdate{"Download complete", "All selected files and folders downloaded.", 100.0}))
        << testing::PrintToString(rig.row_states());
    // Neither loop nor docs/up leaves a folder behind, while shared becomes a real folder and
    // file.lnk a plain file with its target's content.
    EXPECT_EQ(tree_of(into / "site"),
              (std::map<std::string, std::string>{{"index.html", "index"},
                                                  {"docs/", ""},
                                                  {"docs/a.txt", "a text"},
                                                  {"shared/", ""},
                                                  {"shared/o.txt", "outside file"},
                                                  {"shared/inner/", ""},
                                                  {"shared/inner/i.txt", "inner file"},
                                                  {"file.lnk", "outside file"}}));
    const auto log = rig.log_lines();
    // Counted, not just looked for: a link met again through another path or connection would be
    // reported twice.
    EXPECT_EQ(std::count(log.begin(), log.end(), "Skipped loop: it leads back to a folder already walked."),
              1);
    EXPECT_EQ(std::count(log.begin(), log.end(), "Skipped up: it leads back to a folder already walked."), 1);
    EXPECT_THAT(log, Contains("Downloading folder: shared"));
    // The five are index.html, a.txt, o.txt, i.txt and file.lnk.
    EXPECT_EQ(rig.count_rows(RowState::done), 5u) << testing::PrintToString(rig.row_states());
    EXPECT_THAT(partial_files_in(into), IsEmpty());
}

TEST_P(Queue, TheRowsOfOneFolderShareItsFolderStrings) {
    const fs::path site = local_ / "site";
    for (const char *rel : {"a/1.txt", "a/2.txt", "a/3.txt", "b/1.txt", "b/2.txt", "x.txt", "y.txt"})
        write_file(site / rel, rel);
    rig.queue->add_upload({site / "a", site / "b", site / "x.txt", site / "y.txt"}, UploadKind::upload,
                          remote_folder());
    ASSERT_TRUE(rig.idle());
    // Keyed by the folder's text, with the addresses of the strings that hold it. Two equal
    // strings stored apart would put two addresses under one key.
    std::map<std::string, std::set<const std::string *>> local, remote;
    for (const QueueRow &row : rig.queue->rows()) {
        ASSERT_EQ(row.state, RowState::done) << row.name << ": " << row.reason;
        local[*row.local_folder].insert(row.local_folder.get());
        remote[*row.remote_folder].insert(row.remote_folder.get());
    }
    // A queue of many files holds each folder once: one string per folder,
    // the selected files of one folder included.
    const std::set<std::string> locals{site.string(), (site / "a").string(), (site / "b").string()};
    const std::set<std::string> remotes{remote_folder(), remote_folder() + "/a", remote_folder() + "/b"};
    // Equal sizes here and the membership checks below together show that the folders are exactly
    // the expected ones.
    EXPECT_EQ(local.size(), locals.size());
    EXPECT_EQ(remote.size(), remotes.size());
    for (const auto &[folder, strings] : local) {
        EXPECT_TRUE(locals.count(folder)) << folder;
        EXPECT_EQ(strings.size(), 1u) << folder;
    }
    for (const auto &[folder, strings] : remote) {
        EXPECT_TRUE(remotes.count(folder)) << folder;
        EXPECT_EQ(strings.size(), 1u) << folder;
    }
}

// The generator's result becomes part of the test name, so each name must be unique and use only
// letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(Servers, Queue,
                         ::testing::Values(Case{Server::vsftpd_ftps, "vsftpd_ftps"},
                                           Case{Server::pyftpd_plain, "pyftpd_plain"},
                                           Case{Server::pureftpd_plain, "pureftpd_plain"},
                                           Case{Server::proftpd_plain, "proftpd_plain"}),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
