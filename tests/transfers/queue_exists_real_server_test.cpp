// Downloads onto local files that exist, on pyftpdlib over four transfer
// connections: each "When a file exists" policy, "Ask" with "Do the same",
// and a row broken off on the network that Retry Failed resumes.
#include "fixtures/ftp_servers.h"
#include "fixtures/skip_unless.h"
#include "transfers/queue_support.h"
#include "transfers/walk_support.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <sys/stat.h>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::remote;
using namespace kestrin::test;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::Not;
using ::testing::UnorderedElementsAre;

namespace {

void set_modified(const fs::path &file, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(::utimensat(AT_FDCWD, file.c_str(), times, 0), 0);
}

constexpr std::int64_t YEAR_2001 = 978307200;
constexpr std::int64_t YEAR_2035 = 2051222400;

struct ExistingFiles : ::testing::Test {
    std::unique_ptr<PyftpdServer> server;
    TempDir local;
    QueueRig rig;

    void SetUp() override {
        const std::string why = PyftpdServer::unavailable_reason();
        if (!why.empty())
            GTEST_SKIP() << why;
    }
    void start(WhenExists policy, FtpOptions options = {}) {
        if (!server)
            server = std::make_unique<PyftpdServer>(false);
        rig.when_exists = policy;
        rig.start(4,
                  {"127.0.0.1", static_cast<std::uint16_t>(server->port()), server->user(),
                   server->password(), false},
                  options);
    }
    // On the server: four files of site/, three of which the local site/
    // holds already: same.txt of the same size and older, kept.txt of the
    // same size and newer, grown.txt smaller and newer.
    fs::path prepare() {
        for (const char *name : {"same.txt", "kept.txt", "grown.txt", "fresh.txt"})
            write_file(server->root() / "site" / name, std::string(name) == "grown.txt" ? "NEWER" : "NEW");
        const fs::path into = local / "down";
        for (const char *name : {"same.txt", "kept.txt", "grown.txt"})
            write_file(into / "site" / name, "old");
        set_modified(into / "site/same.txt", YEAR_2001);
        set_modified(into / "site/kept.txt", YEAR_2035);
        set_modified(into / "site/grown.txt", YEAR_2035);
        return into;
    }
    std::map<std::string, std::string> download(const fs::path &into) {
        rig.queue->add_download({{"site", true}}, "/", into);
        EXPECT_TRUE(rig.idle());
        return tree_of(into / "site");
    }
};

TEST_F(ExistingFiles, EachPolicyOnADownloadOntoExistingFiles) {
    const std::string skipped = ": Skipped: it already exists.";
    const struct {
        WhenExists policy;
        std::map<std::string, std::string> tree;
        std::vector<std::string> rows;
    } cases[] = {
        {WhenExists::replace,
         {{"same.txt", "NEW"}, {"kept.txt", "NEW"}, {"grown.txt", "NEWER"}, {"fresh.txt", "NEW"}},
         {"same.txt: Done", "kept.txt: Done", "grown.txt: Done", "fresh.txt: Done"}},
        {WhenExists::skip,
         {{"same.txt", "old"}, {"kept.txt", "old"}, {"grown.txt", "old"}, {"fresh.txt", "NEW"}},
         {"same.txt" + skipped, "kept.txt" + skipped, "grown.txt" + skipped, "fresh.txt: Done"}},
        {WhenExists::replace_if_newer_or_different_size,
         {{"same.txt", "NEW"}, {"kept.txt", "old"}, {"grown.txt", "NEWER"}, {"fresh.txt", "NEW"}},
         {"same.txt: Done", "kept.txt" + skipped, "grown.txt: Done", "fresh.txt: Done"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(static_cast<int>(c.policy));
        fs::remove_all(local / "down");
        start(c.policy);
        const fs::path into = prepare();
        EXPECT_EQ(download(into), c.tree);
        EXPECT_THAT(rig.row_states(), UnorderedElementsAre(c.rows[0], c.rows[1], c.rows[2], c.rows[3]));
        EXPECT_TRUE(rig.asked().empty());
        EXPECT_THAT(partial_files_in(into), IsEmpty());
        EXPECT_EQ(rig.last_update().status, "Download complete");
        rig.queue.reset();
    }
}

TEST_F(ExistingFiles, AskAsksOnceAFileAndDoTheSameAnswersTheRestOfThePress) {
    start(WhenExists::ask);
    fs::path into = prepare();
    // Skip, each time on its own: every existing file is asked about.
    EXPECT_EQ(download(into),
              (std::map<std::string, std::string>{
                  {"same.txt", "old"}, {"kept.txt", "old"}, {"grown.txt", "old"}, {"fresh.txt", "NEW"}}));
    auto asked = rig.asked();
    ASSERT_EQ(asked.size(), 3u);
    std::vector<std::string> names;
    for (const ExistsQuestion &q : asked) {
        names.push_back(q.name);
        EXPECT_EQ(q.direction, TransferDirection::download);
        EXPECT_EQ(q.folder, (into / "site").string());
        EXPECT_EQ(q.existing.size, 3u);
        EXPECT_EQ(q.incoming.size, q.name == "grown.txt" ? 5u : 3u);
        EXPECT_TRUE(q.incoming.modified) << "MLSD gives the server's time to the second";
    }
    EXPECT_THAT(names, UnorderedElementsAre("same.txt", "kept.txt", "grown.txt"));

    // Replace, for the rest of the press: one question, every file replaced.
    rig.queue.reset();
    rig.questions.clear();
    rig.answers = {{ExistsAnswer::replace, true}};
    start(WhenExists::ask);
    into = prepare();
    EXPECT_EQ(download(into),
              (std::map<std::string, std::string>{
                  {"same.txt", "NEW"}, {"kept.txt", "NEW"}, {"grown.txt", "NEWER"}, {"fresh.txt", "NEW"}}));
    EXPECT_EQ(rig.asked().size(), 1u);

    // A press of a decision already made never asks.
    rig.questions.clear();
    rig.answers.clear();
    into = prepare();
    rig.queue->add_download({{"site", true}}, "/", into, {.origin = PressOrigin::decided});
    ASSERT_TRUE(rig.idle());
    EXPECT_TRUE(rig.asked().empty());
    EXPECT_EQ(read_file(into / "site/kept.txt"), "NEW");
}

// The first try reads slower than its connection's low-speed rule allows and
// breaks off; after a new login, Retry Failed sends REST from the kept
// partial file's end and the file ends byte for byte.
TEST_F(ExistingFiles, ARowBrokenOffOnTheNetworkResumesOnRetry) {
    ::setenv("KESTRIN_FTP_SEND_LIMIT", "200000", 1);
    server = std::make_unique<PyftpdServer>(false);
    ::unsetenv("KESTRIN_FTP_SEND_LIMIT");
    const std::string content = random_bytes(700000, 5);
    write_file(server->root() / "big.bin", content);
    FtpOptions strict;
    strict.timeout = std::chrono::seconds(1);
    strict.min_transfer_rate = 4000000;
    start(WhenExists::replace, strict);
    rig.queue->add_download({{"big.bin", false}}, "/", local.path());
    ASSERT_TRUE(rig.idle());
    const auto rows = rig.queue->rows();
    ASSERT_EQ(rows.size(), 1u);
    EXPECT_EQ(rows[0].state, RowState::failed);
    EXPECT_THAT(rows[0].reason, ::testing::StartsWith("Could not download big.bin: "));
    EXPECT_THAT(rows[0].reason, HasSubstr(" (can resume from "));
    const auto kept = partial_files_in(local.path());
    ASSERT_EQ(kept.size(), 1u);
    const std::uint64_t offset = fs::file_size(kept.front());
    ASSERT_GT(offset, 0u);
    ASSERT_LT(offset, content.size());

    // Connected again, with the usual rules.
    auto login = rig.logins->current()->login;
    login.options.timeout = std::chrono::seconds(20);
    login.options.min_transfer_rate = FtpOptions{}.min_transfer_rate;
    rig.logins->set(login);
    rig.queue->retry_failed();
    ASSERT_TRUE(rig.idle());
    EXPECT_THAT(rig.row_states(), ::testing::ElementsAre("big.bin: Done"));
    EXPECT_THAT(rig.sent(), Contains("> REST " + std::to_string(offset)));
    EXPECT_THAT(rig.log_lines(), Not(Contains(HasSubstr("Could not resume"))));
    EXPECT_EQ(read_file(local / "big.bin"), content);
    EXPECT_THAT(partial_files_in(local.path()), IsEmpty());
}

}  // namespace
