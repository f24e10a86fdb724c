// The undo of a publish on a real server: the copies saved before a file is
// replaced or deleted, the record written at each step, and the undo that
// puts the site back as it was.
#include "core/sha256.h"
#include "fixtures/ftp_servers.h"
#include "fixtures/skip_unless.h"
#include "fixtures/temp_dir.h"
#include "publish/compare_run.h"
#include "publish/publish_undo.h"
#include "remote/transfer_login.h"

#include <fstream>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>

using namespace kestrin;
using namespace kestrin::publish;
using namespace kestrin::test;
using ::testing::Contains;
using ::testing::ElementsAre;
namespace fs = std::filesystem;

namespace {

std::string read_whole(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

struct UndoOnServer : ::testing::Test {
    void SetUp() override {
        KESTRIN_SKIP_UNLESS_AVAILABLE(PyftpdServer::unavailable_reason());
        server = std::make_unique<PyftpdServer>(false);
        write_file(server->root() / "site/a.html", "old a");
        write_file(server->root() / "site/css/gone.css", "gone");
        server->hand_over_files();
        remote::TransferLogin login;
        login.request = {"127.0.0.1", static_cast<std::uint16_t>(server->port()), server->user(),
                         server->password(), false};
        login.options.timeout = std::chrono::seconds(20);
        ftp = remote::open_transfer_connection(login);
    }
    void TearDown() override {
        if (ftp)
            ftp->quit();
    }
    void store(const std::string &remote_path, const std::string &content) {
        std::istringstream in(content);
        ftp->stor(remote_path, in);
    }
    // What the publish under test does: a.html replaced, css/gone.css
    // deleted, new.html added, each written down before and after.
    PublishUndo publish() {
        PublishUndo undo = PublishUndo::begin(config.path(), "127.0.0.1", 2121, "/site", std::chrono::system_clock::now());
        undo.save_copy(*ftp, "a.html", "/site/a.html", UndoAction::replaced);
        store("/site/a.html", "new a, longer");
        undo.done("a.html");
        undo.save_copy(*ftp, "css/gone.css", "/site/css/gone.css", UndoAction::deleted);
        ftp->dele("/site/css/gone.css");
        undo.done("css/gone.css");
        undo.will_add("new.html");
        store("/site/new.html", "added");
        undo.done("new.html");
        undo.flush();  // as a publish does at its end
        return undo;
    }
    // The publish index's record of the files as the server listed them right after.
    PublishedFiles published_now() {
        PublishedFiles out;
        for (const auto &[path, facts] : remote_tree(*ftp, "/site"))
            out[path] = {{facts.size, 0}, facts};
        return out;
    }
    static void put_back(remote::FtpConnection &ftp, const fs::path &copy, const std::string &remote_path) {
        std::ifstream in(copy, std::ios::binary);
        ftp.stor(remote_path, in);
    }

    TempDir config;
    std::unique_ptr<PyftpdServer> server;
    std::shared_ptr<remote::FtpConnection> ftp;
    std::vector<std::string> log;
    std::function<void(const std::string &)> logger = [this](const std::string &l) { log.push_back(l); };
};

TEST_F(UndoOnServer, PutsBackWhatWasReplacedAndDeletedAndRemovesWhatWasAdded) {
    PublishUndo undo = publish();
    const PublishedFiles published = published_now();
    // The record on disk says what was done, and the copies are the old files.
    const UndoRecord record = PublishUndo::open(undo.folder()).record();
    EXPECT_EQ(record, undo.record());
    ASSERT_EQ(record.entries.size(), 3u);
    // The saved file's time comes from MDTM where the caller has none to the second.
    ASSERT_TRUE(record.entries[0].modified);
    EXPECT_EQ(record.entries[0], (UndoEntry{"a.html", UndoAction::replaced, 5, sha256_hex("old a"), true,
                                            std::nullopt, record.entries[0].modified}));
    EXPECT_EQ(record.entries[1].action, UndoAction::deleted);
    EXPECT_EQ(record.entries[2],
              (UndoEntry{"new.html", UndoAction::added, std::nullopt, std::nullopt, true, std::nullopt}));
    EXPECT_EQ(read_whole(undo.copy_of("css/gone.css")), "gone");
    EXPECT_EQ(undo.folder().parent_path(), undo_folder_of(config.path(), "127.0.0.1", 2121));

    const auto steps = plan_undo(record, remote_tree(*ftp, "/site"), published);
    ASSERT_EQ(steps.size(), 3u);
    for (const UndoStep &s : steps) {
        EXPECT_FALSE(s.changed_since) << s.entry.path;
        EXPECT_TRUE(s.ticked) << s.entry.path;
    }
    const UndoOutcome outcome = run_undo(undo, steps, *ftp, put_back, logger);
    EXPECT_EQ(outcome.put_back, 2);
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_EQ(outcome.failed, 0);
    EXPECT_THAT(log, ElementsAre("Removed: new.html", "Put back: a.html", "Put back: css/gone.css"));
    server->hand_over_files();
    EXPECT_EQ(read_whole(server->root() / "site/a.html"), "old a");
    EXPECT_EQ(read_whole(server->root() / "site/css/gone.css"), "gone");
    EXPECT_FALSE(fs::exists(server->root() / "site/new.html"));
    EXPECT_TRUE(PublishUndo::open(undo.folder()).record().used);
}

TEST_F(UndoOnServer, AFileTheServerChangedSinceIsLeftAloneUnlessTicked) {
    PublishUndo undo = publish();
    const PublishedFiles published = published_now();
    store("/site/a.html", "edited by another client");
    auto steps = plan_undo(undo.record(), remote_tree(*ftp, "/site"), published);
    ASSERT_EQ(steps.size(), 3u);
    EXPECT_EQ(steps[0].entry.path, "a.html");
    EXPECT_TRUE(steps[0].changed_since);
    EXPECT_FALSE(steps[0].ticked);
    run_undo(undo, steps, *ftp, put_back, logger);
    server->hand_over_files();
    EXPECT_EQ(read_whole(server->root() / "site/a.html"), "edited by another client");
    EXPECT_EQ(read_whole(server->root() / "site/css/gone.css"), "gone");
}

// Broken off after the copy of a.html was saved and before anything was
// replaced, and with new.html written down but never sent: the undo puts
// back the copy (the file as it is) and removes nothing.
TEST_F(UndoOnServer, ABrokenOffPublishIsUndoneAsFarAsItWent) {
    PublishUndo undo = PublishUndo::begin(config.path(), "127.0.0.1", 2121, "/site", std::chrono::system_clock::now());
    undo.save_copy(*ftp, "a.html", "/site/a.html", UndoAction::replaced);
    undo.will_add("new.html");
    const auto steps = plan_undo(PublishUndo::open(undo.folder()).record(), remote_tree(*ftp, "/site"), {});
    ASSERT_EQ(steps.size(), 1u);
    EXPECT_EQ(steps[0].entry.path, "a.html");
    const UndoOutcome outcome = run_undo(undo, steps, *ftp, put_back, logger);
    EXPECT_EQ(outcome.put_back, 1);
    server->hand_over_files();
    EXPECT_EQ(read_whole(server->root() / "site/a.html"), "old a");
}

TEST_F(UndoOnServer, ACopyThatCannotBeSavedIsNotRecorded) {
    PublishUndo undo = PublishUndo::begin(config.path(), "127.0.0.1", 2121, "/site", std::chrono::system_clock::now());
    EXPECT_ANY_THROW(undo.save_copy(*ftp, "missing.html", "/site/missing.html", UndoAction::replaced));
    EXPECT_TRUE(undo.record().entries.empty());
    EXPECT_FALSE(fs::exists(undo.copy_of("missing.html")));
    EXPECT_TRUE(ftp->usable());
}

TEST(PublishUndoFolders, TheNewestTenOfAServerAreKeptAndEachHasItsOwnFolder) {
    TempDir config;
    const auto start = std::chrono::system_clock::from_time_t(1'700'000'000);
    for (int i = 0; i < 12; ++i)
        PublishUndo::begin(config.path(), "::1", 21, "/", start + std::chrono::minutes(i));
    // Two in one second are two undos.
    PublishUndo::begin(config.path(), "::1", 21, "/", start + std::chrono::minutes(11));
    const auto folders = undo_folders(config.path(), "::1", 21);
    ASSERT_EQ(folders.size(), 10u);
    EXPECT_EQ(folders.front().filename(), "2023-11-14T22-24-20Z-2");
    EXPECT_EQ(folders.back().filename(), "2023-11-14T22-16-20Z");
    // The host names one folder, whatever it holds.
    EXPECT_EQ(undo_folder_of(config.path(), "../..", 21).parent_path(), config.path() / "publish-undo");
    EXPECT_EQ(utc_time_text(start), "2023-11-14T22:13:20Z");
    // An unreadable record is refused, never taken for an empty undo.
    write_file(folders.front() / "undo.json", "{");
    EXPECT_THROW(PublishUndo::open(folders.front()), std::runtime_error);
}

}  // namespace
