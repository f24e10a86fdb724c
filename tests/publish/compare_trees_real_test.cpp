// The two trees of a comparison read from real folders and real servers:
// what each side holds, to the precision its listing gives.
#include "core/local_folder.h"
#include "fixtures/ftp_servers.h"
#include "fixtures/skip_unless.h"
#include "fixtures/temp_dir.h"
#include "publish/compare_run.h"
#include "publish/compare_trees.h"
#include "transfers/upload_target.h"
#include "remote/transfer_login.h"

#include <filesystem>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <fcntl.h>
#include <sys/stat.h>

using namespace kestrin;
using namespace kestrin::publish;
using namespace kestrin::test;
using ::testing::ElementsAre;
using ::testing::Key;
using P = remote::RemoteTime::Precision;
namespace fs = std::filesystem;

namespace {

void set_time(const fs::path &file, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// A small site, the same on both sides and dated alike: index.html,
// css/site.css; the server also holds an upload's temporary file and a link
// to a folder of the account outside the site.
void make_site(const fs::path &root, std::int64_t when) {
    write_file(root / "index.html", "<p>hi</p>");
    write_file(root / "css/site.css", "p{}");
    set_time(root / "index.html", when);
    set_time(root / "css/site.css", when);
}

TEST(CompareTrees, TheLocalTreeHoldsItsRegularFilesAndNoLink) {
    TempDir local, outside;
    make_site(local.path(), 1'700'000'000);
    write_file(outside / "secret.txt", "s");
    fs::create_directory_symlink(outside.path(), local / "out");
    fs::create_symlink(outside / "secret.txt", local / "secret.txt");
    const LocalTree tree = local_tree(LocalFolder::open(local.path()));
    EXPECT_THAT(tree, ElementsAre(Key("css/site.css"), Key("index.html")));
    EXPECT_EQ(tree.at("index.html"), (LocalFacts{9, 1'700'000'000}));
}

TEST(CompareTrees, UploadTemporaryNamesAreKnown) {
    for (const char *name : {".index.kestrin-3f9a01c2.html", ".htaccess.kestrin-0123abcd", ".a.kestrin-00000000.tar.gz"})
        EXPECT_TRUE(is_temporary_upload_name(name)) << name;
    // Every name an upload makes is known as one.
    for (const char *name : {"index.html", ".htaccess", ".user.ini", "README", "a.tar.gz"})
        EXPECT_TRUE(is_temporary_upload_name(temporary_upload_name(name))) << name;
    for (const char *name : {"index.kestrin-3f9a01c2.html", ".index.kestrin-3F9A01C2.html", ".index.kestrin-3f9a01.html",
                             ".index.kestrin-3f9a01c2x", "kestrin-3f9a01c2"})
        EXPECT_FALSE(is_temporary_upload_name(name)) << name;
}

struct TreeCase {
    const char *name;
    std::function<std::string()> unavailable;
    std::function<std::unique_ptr<FtpTestServer>()> start;
    bool ftps;
    P precision;  // what the server's listing gives
    // pyftpdlib lists a link to a folder as a folder ("type=dir"), so the
    // walk cannot tell it from one and reads what it leads to.
    bool link_listed_as_folder = false;
};

void PrintTo(const TreeCase &c, std::ostream *os) { *os << c.name; }

class CompareRemoteTree : public ::testing::TestWithParam<TreeCase> {};

TEST_P(CompareRemoteTree, ReadsTheFilesBelowAndJudgesThemIdenticalOrLeavesThemToMdtm) {
    const TreeCase &c = GetParam();
    KESTRIN_SKIP_UNLESS_AVAILABLE(c.unavailable());
    std::unique_ptr<FtpTestServer> server = c.start();
    const std::int64_t when = 1'700'000'000;  // 2023-11-14 22:13:20 UTC
    TempDir local;
    make_site(local.path(), when);
    make_site(server->root() / "site", when);
    write_file(server->root() / "site/.index.kestrin-3f9a01c2.html", "half");
    write_file(server->root() / "other/other.txt", "o");
    fs::create_directory_symlink("../other", server->root() / "site/elsewhere");
    server->hand_over_files();

    remote::TransferLogin login;
    login.request = {"127.0.0.1", static_cast<std::uint16_t>(server->port()), server->user(), server->password(),
                     c.ftps};
    login.options.timeout = std::chrono::seconds(20);
    auto ftp = remote::open_transfer_connection(login);
    const RemoteTree remote = remote_tree(*ftp, "/site");
    ftp->quit();

    // The link is a file of the tree, never entered; the temporary file is left out.
    if (c.link_listed_as_folder) {
        ASSERT_THAT(remote, ElementsAre(Key("css/site.css"), Key("elsewhere/other.txt"), Key("index.html")));
    } else {
        ASSERT_THAT(remote, ElementsAre(Key("css/site.css"), Key("elsewhere"), Key("index.html")));
    }
    EXPECT_EQ(remote.at("index.html").size, 9u);
    EXPECT_EQ(remote.at("index.html").modified.precision, c.precision);
    const LocalTree here = local_tree(LocalFolder::open(local.path()));
    const auto inputs = compare_inputs(here, remote, {});
    ASSERT_EQ(inputs.size(), 3u);
    EXPECT_EQ(inputs[0].path, "css/site.css");
    if (c.precision == P::second) {
        EXPECT_EQ(judge(inputs[0]), CompareState::identical);
    } else {
        // An old file listed to the day: only MDTM can tell.
        EXPECT_EQ(judge(inputs[0]), std::nullopt);
    }
    EXPECT_EQ(judge(inputs[1]), CompareState::only_on_server);
}

// Three connections share the walk of a tree of 12 folders and then the
// MDTM of the files the listings leave open: the same tree as one
// connection reads, each file judged.
TEST_P(CompareRemoteTree, SeveralConnectionsReadTheTreeAndDateWhatTheListingCannot) {
    const TreeCase &c = GetParam();
    KESTRIN_SKIP_UNLESS_AVAILABLE(c.unavailable());
    std::unique_ptr<FtpTestServer> server = c.start();
    const std::int64_t when = 1'700'000'000;
    TempDir local;
    for (int a = 0; a < 3; ++a)
        for (int b = 0; b < 3; ++b)
            for (const fs::path &root : {local.path(), server->root() / "site"}) {
                const fs::path file = root / ("f" + std::to_string(a)) / ("g" + std::to_string(b)) / "page.html";
                write_file(file, std::string(10 + a * 3 + b, 'x'));
                set_time(file, when);
            }
    write_file(local / "f0/g0/new.html", "new");
    set_time(server->root() / "site/f1/g1/page.html", when + 3600);  // changed on the server since
    server->hand_over_files();

    remote::TransferLogin login;
    login.request = {"127.0.0.1", static_cast<std::uint16_t>(server->port()), server->user(), server->password(),
                     c.ftps};
    login.options.timeout = std::chrono::seconds(20);
    std::vector<std::shared_ptr<remote::FtpConnection>> owned;
    std::vector<remote::FtpConnection *> connections;
    for (int i = 0; i < 3; ++i) {
        owned.push_back(remote::open_transfer_connection(login));
        connections.push_back(owned.back().get());
    }
    const RemoteTree spread = read_remote_tree(connections, "/site", [] {});
    EXPECT_EQ(spread, remote_tree(*owned[0], "/site"));
    EXPECT_EQ(spread.size(), 9u);

    const auto rows = judge_files(connections, "/site",
                                  compare_inputs(local_tree(LocalFolder::open(local.path())), spread, {}), [] {});
    ASSERT_EQ(rows.size(), 10u);
    for (const CompareRow &row : rows) {
        SCOPED_TRACE(row.file.path);
        const CompareState expected = row.file.path == "f0/g0/new.html"     ? CompareState::new_here
                                      : row.file.path == "f1/g1/page.html" ? CompareState::changed_on_server
                                                                            : CompareState::identical;
        EXPECT_EQ(row.state, expected);
    }
    for (auto &ftp : owned)
        ftp->quit();
}

TEST(CompareRun, MdtmRepliesGiveSeconds) {
    EXPECT_EQ(time_from_mdtm_reply("213 20231114221320"),
              (remote::RemoteTime{1'700'000'000, P::second}));
    EXPECT_EQ(time_from_mdtm_reply("213 20231114221320.123"), (remote::RemoteTime{1'700'000'000, P::second}));
    EXPECT_EQ(time_from_mdtm_reply("550 No such file."), std::nullopt);
    EXPECT_EQ(time_from_mdtm_reply("213 yesterday"), std::nullopt);
}

INSTANTIATE_TEST_SUITE_P(
    Servers, CompareRemoteTree,
    ::testing::Values(TreeCase{"vsftpd", VsftpdServer::unavailable_reason,
                               [] { return std::make_unique<VsftpdServer>(); }, true, P::day},
                      TreeCase{"pyftpdlib", PyftpdServer::unavailable_reason,
                               [] { return std::make_unique<PyftpdServer>(false); }, false, P::second, true},
                      TreeCase{"pure_ftpd", PureFtpdServer::unavailable_reason,
                               [] { return std::make_unique<PureFtpdServer>(); }, false, P::second},
                      TreeCase{"proftpd", ProftpdServer::unavailable_reason,
                               [] { return std::make_unique<ProftpdServer>(true); }, true, P::second}),
    [](const auto &info) { return std::string(info.param.name); });

}  // namespace
