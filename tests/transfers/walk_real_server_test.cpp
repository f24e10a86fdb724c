// Upload and download walks against real servers: vsftpd over FTPS (session
// reuse required, no MLSD) and pyftpdlib (plain, with MLSD); remote links
// on those and on pure-ftpd and ProFTPD. Trees are compared byte for byte on
// both sides.
#include "fixtures/ftp_servers.h"
#include "remote/ftp_connect.h"
#include "remote/ftp_error.h"
#include "transfers/real_servers.h"
#include "transfers/walk_support.h"

#include <csignal>
#include <gmock/gmock.h>
#include <sys/resource.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::remote;
using namespace kestrin::test;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;

namespace {

// Runs the real walks over one FTP connection per test and judges them from both ends: the
// server's tree is read straight from disk through remote_root(), the local one under local_, and
// rec keeps the updates, log lines and byte counts. The lease is held from SetUp to TearDown, so
// the walk and the test's own commands share that connection and a reply left unread by one would
// reach the other.
class Walks : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        // An empty reason means the server can be run here; anything else skips the test and
        // becomes the skip message. GTEST_SKIP returns from SetUp, so server_ and session_ stay
        // null, yet GoogleTest still calls TearDown.
        const std::string why = reason_unavailable(GetParam().server);
        if (!why.empty())
            GTEST_SKIP() << why;
        trust_test_ca();
        server_ = &server_for(GetParam().server);
        folder_ = folder_for_this_test();
        // Whole trees are compared later, so leftovers would show up as extra files. This has to
        // happen before cwd, which needs the folder to exist.
        fs::remove_all(remote_root());  // a repeated run starts empty too
        fs::create_directories(remote_root());
        server_->hand_over_files();
        session_ = FtpSession::create();
        // The last field is true for vsftpd_ftps alone; the other servers are reached without TLS.
        ConnectRequest request{"127.0.0.1", static_cast<std::uint16_t>(server_->port()), server_->user(),
                               server_->password(), GetParam().server == Server::vsftpd_ftps};
        connect(*session_, request, {});
        lease_.emplace(session_->lease());
        ftp().cwd(folder_);
        // Kept as the server words it, not as folder_, because expect_in_step compares it with
        // later pwd replies and tests return to it with cwd.
        start_ = ftp().pwd();
    }
    void TearDown() override {
        // The lease is given up before its session is disconnected. Both steps cope with a skipped
        // SetUp: resetting an empty optional does nothing, and a null session_ is passed over.
        lease_.reset();
        if (session_)
            disconnect(*session_);
    }
    FtpConnection &ftp() { return **lease_; }
    // The folder as a path on this machine's disk, so that a check made through it does not depend
    // on the FTP code under test.
    fs::path remote_root() const { return server_->root() / folder_; }
    // Puts a file into the server's tree behind FTP's back. The hand-over comes after the write so
    // that it takes in the new file as well.
    void prepare(const std::string &rel, const std::string &content) {
        write_file(remote_root() / rel, content);
        server_->hand_over_files();
    }
    // Sums the local sizes before the walk starts, since the total is an argument of run_upload.
    // Returns what the walk returns: true when it ran to its end, false when it stopped on a
    // failure or a cancel.
    bool upload(const std::vector<fs::path> &items, UploadKind kind = UploadKind::upload) {
        DownloadContext walk = rec.walk(ftp());
        std::uint64_t total = 0;
        for (const auto &i : items)
            total += _local_total_size(i);
        return run_upload(walk, items, total, kind, "/");
    }
    // run_download takes the local folder as a callable, not as a path. This helper always answers
    // with the same folder; a test that moves the destination calls run_download itself.
    bool download(const std::vector<RemoteItem> &entries, const fs::path &into) {
        DownloadContext walk = rec.walk(ftp());
        return run_download(walk, entries, [into] { return into.string(); }, "/");
    }
    // The connection answers the next commands with their own replies.
    void expect_in_step() {
        // A reply left over from a stopped transfer would be taken as the answer to this pwd and
        // differ from start_. The listing then tries a whole data transfer, and the second pwd
        // shows that its final reply was consumed too. It also proves that the walk came back to
        // the folder it started in.
        EXPECT_EQ(ftp().pwd(), start_);
        EXPECT_NO_THROW(_remote_entries(ftp()));
        EXPECT_EQ(ftp().pwd(), start_);
    }

    FtpTestServer *server_ = nullptr;
    std::string folder_, start_;
    std::shared_ptr<FtpSession> session_;
    std::optional<FtpSession::Lease> lease_;
    TempDir local_;
    WalkRecorder rec;
};


// Sends a tree up, compares it on the server's disk, then fetches it into an empty folder and
// compares again. The same expected map serves both directions, so a name or byte changed on the
// way up cannot be hidden by the way down.
TEST_P(Walks, UploadsAndDownloadsATreeByteForByte) {
    const fs::path site = local_ / "site";
    // 5,242,897 bytes: the extra 17 keep the size from being a multiple of 1024, so a copy loop
    // working in whole KiB blocks has to end on a short one.
    const std::string big = random_bytes(5 * 1024 * 1024 + 17, 7);
    write_file(site / "index.html", "<html>hi</html>");
    write_file(site / ".htaccess", "Deny from all\n");
    write_file(site / ".well-known/acme-challenge/token", "tok");
    write_file(site / "sp ace/caf\u00e9 \u00fcber.txt", "non-ascii");
    write_file(site / "nested/a/b/deep.txt", "deep");
    fs::create_directories(site / "empty");
    write_file(site / "media/big.bin", big);
    write_file(local_ / "outside/target.txt", "outside");
    write_file(local_ / "outside/dir/inner.txt", "inner");
    fs::create_symlink(local_ / "outside/target.txt", site / "link.txt");   // inside: skipped
    fs::create_directory_symlink(local_ / "outside/dir", site / "linkdir");  // inside: skipped
    fs::create_symlink(local_ / "outside/target.txt", local_ / "top-link.txt");  // top level: followed
    fs::create_directory_symlink(local_ / "outside/dir", local_ / "top-dir");    // top level: followed

    ASSERT_TRUE(upload({site, local_ / "top-link.txt", local_ / "top-dir"})) << rec.last().detail.value_or("");
    EXPECT_EQ(rec.last(), (TransferUiUpdate{"Upload complete", "All selected items uploaded.", 100.0}));
    EXPECT_EQ(rec.updates.front(), (TransferUiUpdate{"Preparing upload...", "", 0.0}));
    server_->hand_over_files();
    // The map goes from path relative to the root to content. The two links inside the tree are
    // taken out because the upload passes them over; the top-level links are checked separately
    // below, as they arrive as a plain file and folder.
    std::map<std::string, std::string> expected = tree_of(site);
    expected.erase("link.txt");
    expected.erase("linkdir");
    EXPECT_EQ(tree_of(remote_root() / "site"), expected);
    EXPECT_EQ(read_file(remote_root() / "top-link.txt"), "outside");
    EXPECT_EQ(read_file(remote_root() / "top-dir/inner.txt"), "inner");
    EXPECT_TRUE(rec.logged("Created remote folder: site"));
    EXPECT_TRUE(rec.logged("Uploaded file: big.bin"));
    // Sub-folders before the folder's own files, at every level.
    auto at = [&](const std::string &line) { return std::find(rec.log.begin(), rec.log.end(), line) - rec.log.begin(); };
    // Each pair compares positions of first occurrence in the log. The last one reaches three
    // levels down: nested/a/b/deep.txt must be done before index.html in the root of the tree.
    EXPECT_LT(at("Uploading folder: .well-known"), at("Uploaded file: .htaccess"));
    EXPECT_LT(at("Uploading folder: sp ace"), at("Uploaded file: index.html"));
    EXPECT_LT(at("Uploaded file: deep.txt"), at("Uploaded file: index.html"));
    // The link to a file inside was counted at its target's size, not sent.
    EXPECT_EQ(rec.state->transfer_done_bytes, rec.state->transfer_total_bytes - 7);
    expect_in_step();

    // And back down into an empty folder.
    const fs::path into = local_ / "down";
    fs::create_directories(into);
    // The download's log lines are looked for in a log that holds none from the upload.
    rec.log.clear();
    ASSERT_TRUE(download({{"site", true}, {"top-link.txt", false}, {"top-dir", true}}, into))
        << rec.last().detail.value_or("");
    EXPECT_EQ(rec.last(),
              (TransferUiUpdate{"Download complete", "All selected files and folders downloaded.", 100.0}));
    // vsftpd's LIST leaves out names that start with "." unless the listing
    // asks for them; they are compared wherever the server lists them.
    ftp().cwd("site");
    // Listed from inside site, then back to start_: the walk works from the current folder, and
    // expect_in_step at the end compares against start_.
    const auto listed = _remote_entries(ftp());
    ftp().cwd(start_);
    if (std::none_of(listed.begin(), listed.end(), [](const RemoteEntry &e) { return e.name == ".htaccess"; })) {
        RecordProperty("listing_hides_dot_entries", "yes");
        // rfind with position 0 matches only at the start of the key, so this drops .htaccess and
        // everything under .well-known/ but would keep a name such as a.b. Looking at the first
        // character of the whole path is enough here because the tree has dot names at its top
        // level only.
        std::erase_if(expected, [](const auto &kv) { return kv.first.rfind(".", 0) == 0; });
    }
    EXPECT_EQ(tree_of(into / "site"), expected);
    EXPECT_EQ(read_file(into / "top-link.txt"), "outside");
    EXPECT_EQ(read_file(into / "top-dir/inner.txt"), "inner");
    // Equal this time, without the 7 bytes missing after the upload: the skipped link never
    // reached the server, so the download's total does not include it.
    EXPECT_EQ(rec.state->transfer_done_bytes, rec.state->transfer_total_bytes);
    EXPECT_TRUE(rec.logged("Downloading folder: site"));
    EXPECT_TRUE(rec.logged("Downloaded file: big.bin"));
    // A finished file has the usual mode, not the temporary file's 0600.
    struct stat st;
    ASSERT_EQ(::stat((into / "site/index.html").c_str(), &st), 0);
    // The mask drops the file type bits that st_mode carries beside the permissions.
    EXPECT_EQ(st.st_mode & 0777, new_file_mode());
    EXPECT_THAT(partial_files_in(into), IsEmpty());
    expect_in_step();
}

// A sync merges into the folder that is there: index.html is overwritten, while old.txt, which has
// no local counterpart, stays. That the folder was entered and not made shows in the missing
// "Created remote folder" line.
TEST_P(Walks, AnExistingRemoteFolderIsEnteredAndItsFilesReplaced) {
    prepare("site/old.txt", "old");
    prepare("site/index.html", "stale");
    write_file(local_ / "site/index.html", "fresh");
    ASSERT_TRUE(upload({local_ / "site"}, UploadKind::sync));
    EXPECT_EQ(rec.last(), (TransferUiUpdate{"Sync complete", "Selected local items synced to server.", 100.0}));
    EXPECT_FALSE(rec.logged("Created remote folder: site"));
    EXPECT_TRUE(rec.logged("Uploading folder: site"));
    EXPECT_EQ(read_file(remote_root() / "site/index.html"), "fresh");
    EXPECT_EQ(read_file(remote_root() / "site/old.txt"), "old");
}

TEST_P(Walks, ARemoteFileWhereAFolderMustBeMadeStopsWithTheEnterTestsFailure) {
    prepare("site", "a file");
    write_file(local_ / "site/a.txt", "a");
    write_file(local_ / "later.txt", "later");
    std::string enter_failure;
    try {
        // The refusal is provoked by hand first, because its wording is the server's own and the
        // upload is expected to report exactly that text. The failed cwd leaves the connection in
        // start_, where the upload has to begin.
        ftp().cwd("site");
    } catch (const FtpError &e) {
        enter_failure = e.what();
    }
    // An empty text would mean that the server entered a file as if it were a folder, and the
    // comparisons below would prove nothing.
    ASSERT_FALSE(enter_failure.empty());
    EXPECT_FALSE(upload({local_ / "site", local_ / "later.txt"}));
    EXPECT_EQ(rec.last(), (TransferUiUpdate{"Upload stopped", enter_failure, std::nullopt}));
    EXPECT_EQ(rec.log.back(), "Upload stopped: " + enter_failure);
    EXPECT_FALSE(fs::exists(remote_root() / "later.txt"));  // stop on the first failure
    expect_in_step();
}

TEST_P(Walks, CancelMidFileStopsBothWaysAndLeavesNoPartialLocalFile) {
    const std::string big = random_bytes(4 * 1024 * 1024, 3);
    write_file(local_ / "big.bin", big);
    // The cancel comes from within the transfer, once data is flowing, so the data connection has
    // to be broken off and its closing reply read. expect_in_step after each direction checks the
    // latter.
    rec.at_first_block([&] { request_cancel(*rec.state); });
    EXPECT_FALSE(upload({local_ / "big.bin"}));
    EXPECT_EQ(rec.last(), (TransferUiUpdate{"Upload stopped", "Transfer cancelled.", std::nullopt}));
    EXPECT_EQ(rec.log.back(), "Upload stopped: Transfer cancelled.");
    expect_in_step();

    // Replaces whatever the cancelled upload left under this name with the full file, so that the
    // download has a complete source to be cancelled in.
    prepare("big.bin", big);
    const fs::path into = local_ / "down";
    // The old content must survive, which holds only if the incoming data goes to a temporary file
    // that takes the final name after the last byte.
    write_file(into / "big.bin", "earlier content");
    rec.at_first_block([&] { request_cancel(*rec.state); });
    EXPECT_FALSE(download({{"big.bin", false}}, into));
    EXPECT_EQ(rec.last(), (TransferUiUpdate{"Download stopped", "Transfer cancelled.", std::nullopt}));
    EXPECT_EQ(rec.log.back(), "Download stopped: Transfer cancelled.");
    EXPECT_EQ(read_file(into / "big.bin"), "earlier content");
    EXPECT_THAT(partial_files_in(into), IsEmpty());
    expect_in_step();
}

// Holds a worker twice: a download that is resumed and must still be byte-exact, then an upload
// that is cancelled while paused and must not stay stuck in its wait.
TEST_P(Walks, PauseResumeEndsNormallyAndPauseThenCancelEndsTheHeldWorker) {
    const std::string big = random_bytes(3 * 1024 * 1024, 5);
    prepare("big.bin", big);
    const fs::path into = local_ / "down";
    rec.at_first_block([&] { request_pause(*rec.state); });
    // Called on every round of the paused worker's wait, after pause_waits was raised. Rounds 1
    // and 2 see counts 1 and 2; the second resumes, so the count ends at 2. A pause that did not
    // hold the worker would leave it at 0.
    rec.on_pause_wait = [&] {
        if (rec.pause_waits == 2)
            request_resume(*rec.state);
    };
    ASSERT_TRUE(download({{"big.bin", false}}, into));
    EXPECT_EQ(rec.pause_waits, 2);
    EXPECT_EQ(read_file(into / "big.bin"), big);

    // The counter runs on across transfers, so it starts again here for the upload, whose first
    // wait already cancels and leaves it at 1.
    rec.pause_waits = 0;
    write_file(local_ / "up.bin", big);
    rec.at_first_block([&] { request_pause(*rec.state); });
    rec.on_pause_wait = [&] { request_cancel(*rec.state); };
    EXPECT_FALSE(upload({local_ / "up.bin"}));
    EXPECT_EQ(rec.pause_waits, 1);
    EXPECT_EQ(rec.last(), (TransferUiUpdate{"Upload stopped", "Transfer cancelled.", std::nullopt}));
    expect_in_step();
}

TEST_P(Walks, ARemoteFileThatCannotBeReadStopsNamingItAndTheServersReason) {
    prepare("a.txt", "a");
    const fs::path into = local_ / "down";
    // The same good file stands before and after the missing one. One "Downloaded file: a.txt"
    // line in the log therefore means that the first was fetched and the walk stopped before the
    // third item.
    EXPECT_FALSE(download({{"a.txt", false}, {"missing.txt", false}, {"a.txt", false}}, into));
    const std::string detail = *rec.last().detail;
    EXPECT_THAT(detail, ::testing::StartsWith("Could not download missing.txt: 550 "));
    EXPECT_EQ(rec.log.back(), "Download stopped: " + detail);
    EXPECT_EQ(std::count(rec.log.begin(), rec.log.end(), "Downloaded file: a.txt"), 1);
    EXPECT_THAT(partial_files_in(into), IsEmpty());
    expect_in_step();
}

TEST_P(Walks, AWriteFailureStopsTheDownloadWithTheTempGoneAndTheOldFileIntact) {
    // The 3 MiB source is written before the limit below is lowered; afterwards this process could
    // not create it.
    prepare("big.bin", random_bytes(3 * 1024 * 1024, 9));
    const fs::path into = local_ / "down";
    write_file(into / "big.bin", "old content");
    {
        // The kernel refuses to grow any file of this process past 1 MiB.
        rlimit saved{};
        getrlimit(RLIMIT_FSIZE, &saved);
        // Writing past the limit raises SIGXFSZ, which ends the process by default. With the
        // signal ignored, the write fails with EFBIG instead, and the download can report it.
        auto previous = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved;
        // Only the soft limit is lowered. The hard limit keeps its saved value, so an unprivileged
        // process may raise the soft one again afterwards.
        limit.rlim_cur = 1024 * 1024;
        setrlimit(RLIMIT_FSIZE, &limit);
        EXPECT_FALSE(download({{"big.bin", false}}, into));
        // The limit goes back before the signal handling does, so there is no moment at which an
        // oversized write could kill the test run.
        setrlimit(RLIMIT_FSIZE, &saved);
        std::signal(SIGXFSZ, previous);
    }
    // The message names the file the user asked for, not the temporary one that the write failed
    // on.
    const std::string why = "File too large: '" + (into / "big.bin").string() + "'";
    EXPECT_EQ(rec.last(), (TransferUiUpdate{"Download stopped", why, std::nullopt}));
    EXPECT_EQ(rec.log.back(), "Download stopped: " + why);
    EXPECT_EQ(read_file(into / "big.bin"), "old content");
    EXPECT_THAT(partial_files_in(into), IsEmpty());
    expect_in_step();
}

TEST_P(Walks, ChangingTheLocalFolderMidDownloadSendsTheRestToTheNewOne) {
    prepare("a.txt", "a");
    prepare("b.txt", "b");
    prepare("sub/c.txt", "c");
    const fs::path first = local_ / "first", second = local_ / "second";
    std::string destination = first.string();
    // Runs while the walk is logging, between two items. a.txt is already in first when the
    // destination changes, so b.txt is the first to ask for the folder and get second, and sub is
    // created there as well.
    rec.on_log = [&](const std::string &line) {
        if (line == "Downloaded file: a.txt")
            destination = second.string();
    };
    DownloadContext walk = rec.walk(ftp());
    // Calls run_download directly because the destination has to be read afresh through the
    // reference; the download() helper would fix it at the start.
    ASSERT_TRUE(run_download(walk, {{"a.txt", false}, {"b.txt", false}, {"sub", true}},
                             [&] { return destination; }, "/"));
    EXPECT_TRUE(fs::exists(first / "a.txt"));
    EXPECT_FALSE(fs::exists(first / "b.txt"));
    EXPECT_EQ(read_file(second / "b.txt"), "b");
    EXPECT_EQ(read_file(second / "sub/c.txt"), "c");
}

// Opening a pipe for reading blocks until someone writes to it, so a walk that tried to send one
// would hang here. Both pipes must be recognised by type and left out, while ok.txt beside them
// still arrives.
TEST_P(Walks, PipesAndBadLocalNamesAndUnreadableFiles) {
    // A pipe selected at the top level, and one inside a folder: passed over.
    ASSERT_EQ(::mkfifo((local_ / "fifo").c_str(), 0600), 0);
    write_file(local_ / "site/ok.txt", "ok");
    ASSERT_EQ(::mkfifo((local_ / "site/inner-fifo").c_str(), 0600), 0);
    ASSERT_TRUE(upload({local_ / "fifo", local_ / "site"}));
    EXPECT_TRUE(rec.logged("Skipped fifo: it is neither a folder nor a regular file."));
    EXPECT_FALSE(fs::exists(remote_root() / "fifo"));
    EXPECT_FALSE(fs::exists(remote_root() / "site/inner-fifo"));
    EXPECT_EQ(read_file(remote_root() / "site/ok.txt"), "ok");

    // A name that is not UTF-8: the upload stops before that name is sent.
    write_file(local_ / "bad/caf\xe9.txt", "x");
    write_file(local_ / "after.txt", "after");
    // Byte 0xE9 opens a three-byte UTF-8 sequence, but a dot follows it, so the name cannot be
    // decoded. The message shows the byte in escaped form, and after.txt must not be sent since
    // the walk ends at the first failure.
    EXPECT_FALSE(upload({local_ / "bad", local_ / "after.txt"}));
    EXPECT_THAT(*rec.last().detail, HasSubstr("caf\\xE9.txt"));
    EXPECT_THAT(*rec.last().detail, HasSubstr("not valid UTF-8"));
    server_->hand_over_files();
    EXPECT_EQ(tree_of(remote_root() / "bad"), (std::map<std::string, std::string>{}));
    EXPECT_FALSE(fs::exists(remote_root() / "after.txt"));

    // A local file whose read fails: named with the system's reason.
    EXPECT_FALSE(upload({"/proc/self/mem"}));
    // This file opens without trouble, but reading at offset 0 touches an unmapped address and
    // gives EIO. That makes it a failure in the read itself, after the open succeeded.
    EXPECT_EQ(rec.last().detail, "Input/output error: '/proc/self/mem'");
    expect_in_step();
}

TEST_P(Walks, ALocalFileWhereAFolderMustBeMadeStopsTheDownload) {
    prepare("site/a.txt", "a");
    const fs::path into = local_ / "down";
    write_file(into / "site", "a local file");
    EXPECT_FALSE(download({{"site", true}}, into));
    EXPECT_THAT(*rec.last().detail, HasSubstr((into / "site").string()));
    EXPECT_EQ(read_file(into / "site"), "a local file");
    expect_in_step();
}

// Each case builds its own tree, puts a link in place of one entry and checks that "secret" is
// nowhere on the server. When the entry was already listed as a real folder or file, the upload
// must stop; when the link was there from the start, it is skipped like any other and the upload
// completes.
TEST_P(Walks, AnUploadNeverReadsThroughALinkSwappedIntoItsTree) {
    // `swap_when`: the log line at which {tree}/{swapped} is moved aside and
    // a link to the private folder (or a file in it) put in its place;
    // empty, the link is there before the upload starts.
    struct Swap {
        // what labels the case in failure output. stops tells whether the upload must fail; if so,
        // its message has to name the swapped path.
        const char *what;
        const char *swapped;
        const char *swap_when;
        bool stops;
    };
    // Both swaps happen as sub is being entered, when the tree's own listing is already taken. For
    // a.txt this works because sub-folders go before files: it is still waiting to be sent at that
    // moment.
    const Swap cases[] = {
        {"a folder swapped after its parent was listed", "sub", "Uploading folder: sub", true},
        {"a file swapped after its folder was listed", "a.txt", "Uploading folder: sub", true},
        {"a link there before is passed over", "sub", "", false},
    };
    write_file(local_ / "private/secret.txt", "secret");
    int n = 0;
    for (const Swap &c : cases) {
        SCOPED_TRACE(c.what);
        const fs::path tree = local_ / ("tree" + std::to_string(n++));
        write_file(tree / "sub/s.txt", "s");
        write_file(tree / "a.txt", "a");
        auto swap = [&, tree] {
            // The original moves beside the tree, for example to tree0-moved, so the upload does
            // not meet it under another name.
            fs::rename(tree / c.swapped, tree.parent_path() / (tree.filename().string() + "-moved"));
            if (std::string(c.swapped) == "sub")
                fs::create_directory_symlink(local_ / "private", tree / c.swapped);
            else
                fs::create_symlink(local_ / "private/secret.txt", tree / c.swapped);
        };
        if (!*c.swap_when)
            swap();
        rec.on_log = [&](const std::string &line) {
            if (line == c.swap_when)
                swap();
        };
        const bool done = upload({tree});
        // The hook refers to swap and c, which end with this round of the loop, so it must not
        // stay installed.
        rec.on_log = [](const std::string &) {};
        EXPECT_EQ(done, !c.stops);
        if (c.stops) {
            EXPECT_EQ(rec.last().detail,
                      (tree / c.swapped).string() + " became a symbolic link; nothing was read through it.");
        }
        server_->hand_over_files();
        // Looks at the whole remote folder, including what the earlier cases uploaded, and names
        // the file that holds the private text.
        for (const auto &[name, content] : tree_of(remote_root()))
            EXPECT_NE(content, "secret") << name;
        expect_in_step();
    }
}

const Case cases[] = {{Server::vsftpd_ftps, "vsftpd_ftps"}, {Server::pyftpd_plain, "pyftpdlib_plain"}};
// The lambda turns the case's name into the suffix of the test name. GoogleTest accepts only
// letters, digits and underscores there, and the names must be unique within the suite.
INSTANTIATE_TEST_SUITE_P(Servers, Walks, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// Remote links as each server lists them: vsftpd as LIST "l" lines, pure-ftpd
// and ProFTPD as MLSD "OS.unix=slink" and "OS.unix=symlink" types, pyftpdlib
// as the folder or file it leads to, with its target's "unique" fact.
class RemoteLinks : public Walks {
protected:
    // site/loop and site/docs/up lead back to site; site/shared and
    // site/file.lnk lead to a folder and a file outside the tree.
    void prepare_linked_site() {
        prepare("site/index.html", "index");
        prepare("site/docs/a.txt", "a text");
        prepare("outside/o.txt", "outside file");
        prepare("outside/inner/i.txt", "inner file");
        // The targets are relative to the folder holding the link: "." in site and ".." in
        // site/docs both mean site. Being relative, they also hold when the server presents
        // another folder as its root.
        fs::create_directory_symlink(".", remote_root() / "site/loop");
        fs::create_directory_symlink("..", remote_root() / "site/docs/up");
        fs::create_directory_symlink("../outside", remote_root() / "site/shared");
        fs::create_symlink("../outside/o.txt", remote_root() / "site/file.lnk");
        server_->hand_over_files();
    }
    // 5 + 6 + 2 * 12 + 10 = 45 bytes. "outside file" counts twice because it is reached through
    // shared/o.txt and again through file.lnk; the once-only rule is for folders, not for files.
    static std::uint64_t linked_site_size() {
        return std::string("index").size() + std::string("a text").size() +
               2 * std::string("outside file").size() + std::string("inner file").size();
    }
    int logged_count(const std::string &line) const {
        return static_cast<int>(std::count(rec.log.begin(), rec.log.end(), line));
    }
};

// Ending at all is part of the test: without a memory of the folders walked, loop and up would
// lead down into site again and again. Neither may appear in the local tree, not even as an empty
// folder.
TEST_P(RemoteLinks, ADownloadFetchesWhatLinksLeadToAndEachFolderOnce) {
    prepare_linked_site();
    const fs::path into = local_ / "down";
    ASSERT_TRUE(download({{"site", true}}, into)) << rec.last().detail.value_or("");
    EXPECT_EQ(tree_of(into / "site"),
              (std::map<std::string, std::string>{{"index.html", "index"},
                                                  {"docs/", ""},
                                                  {"docs/a.txt", "a text"},
                                                  {"shared/", ""},
                                                  {"shared/o.txt", "outside file"},
                                                  {"shared/inner/", ""},
                                                  {"shared/inner/i.txt", "inner file"},
                                                  {"file.lnk", "outside file"}}));
    // Logged by the download once each; the sizing before it logs nothing.
    EXPECT_EQ(logged_count("Skipped loop: it leads back to a folder already walked."), 1);
    EXPECT_EQ(logged_count("Skipped up: it leads back to a folder already walked."), 1);
    EXPECT_TRUE(rec.logged("Downloading folder: shared"));
    EXPECT_TRUE(rec.logged("Downloaded file: file.lnk"));
    EXPECT_EQ(rec.state->transfer_total_bytes, linked_site_size());
    EXPECT_EQ(rec.state->transfer_done_bytes, linked_site_size());
    expect_in_step();

    // Server Size walks the same tree, each folder once.
    EXPECT_EQ(remote_items_size(ftp(), {{"site", true}, {"site/file.lnk", false}}),
              linked_site_size() + std::string("outside file").size());
    expect_in_step();
}

// On a server that lists its links as links, the delete removes the links
// themselves (DELE) and never what they lead to. (pyftpdlib lists a link as
// what it leads to, so nothing tells its delete that it is one.)
class ListedLinks : public RemoteLinks {};

TEST_P(ListedLinks, TheDeleteRemovesLinksAndNothingTheyLeadTo) {
    prepare_linked_site();
    // Taken before the delete, so the comparison afterwards would reveal a missing file in outside
    // or in its inner folder.
    const auto outside = tree_of(remote_root() / "outside");
    std::vector<std::string> outcomes;
    // The callback gets a null exception pointer when an item was deleted. It reports once per
    // requested item, so the many entries below site yield a single "Deleted: site".
    delete_remote_items(ftp(), {{"site", true}}, "/", [&](const RemoteItem &item, const std::exception *e) {
        outcomes.push_back(e ? "Delete failed for " + item.name + ": " + e->what() : "Deleted: " + item.name);
    });
    EXPECT_EQ(outcomes, (std::vector<std::string>{"Deleted: site"}));
    // symlink_status does not follow links, so a link left under this name would count as existing
    // even if its target were gone.
    EXPECT_FALSE(fs::exists(fs::symlink_status(remote_root() / "site")));
    EXPECT_EQ(tree_of(remote_root() / "outside"), outside);
    expect_in_step();
}

const Case link_cases[] = {{Server::vsftpd_ftps, "vsftpd_ftps"},
                           {Server::pyftpd_plain, "pyftpdlib_plain"},
                           {Server::pureftpd_plain, "pureftpd_plain"},
                           {Server::proftpd_plain, "proftpd_plain"}};
INSTANTIATE_TEST_SUITE_P(Servers, RemoteLinks, ::testing::ValuesIn(link_cases),
                         [](const auto &info) { return std::string(info.param.name); });
const Case listed_link_cases[] = {{Server::vsftpd_ftps, "vsftpd_ftps"},
                                  {Server::pureftpd_plain, "pureftpd_plain"},
                                  {Server::proftpd_plain, "proftpd_plain"}};
INSTANTIATE_TEST_SUITE_P(Servers, ListedLinks, ::testing::ValuesIn(listed_link_cases),
                         [](const auto &info) { return std::string(info.param.name); });

}  // namespace
