// The engine against real servers on loopback: vsftpd (FTPS with session
// reuse required, no MLSD), pyftpdlib, pure-ftpd and ProFTPD (FTPS with
// session reuse required), plain and FTPS, FTPS with TLS 1.3 and capped at 1.2.
#include "fixtures/ftp_servers.h"
#include "fixtures/temp_dir.h"
#include "fixtures/skip_unless.h"
#include "fixtures/test_ca.h"
#include "remote/ftp_connect.h"
#include "remote/ftp_error.h"
#include "remote/remote_listing.h"
#include "remote/remote_rows.h"
#include "transfers/local_files.h"

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <gtest/gtest.h>
#include <iostream>
#include <map>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <random>
#include <sstream>
#include <future>
#include <thread>

namespace fs = std::filesystem;
using namespace kestrin::remote;
using namespace kestrin::test;

namespace {

enum class Server {
    vsftpd,
    pyftpd_plain,
    pyftpd_ftps,
    pureftpd,
    proftpd_plain,
    proftpd_ftps,
};

struct Case {
    Server server;
    const char *name;
    bool ftps;
    bool has_mlsd;
    bool tls12 = false;  // the client caps TLS at 1.2
};

void PrintTo(const Case &c, std::ostream *os) { *os << c.name; }

std::string reason_unavailable(Server s) {
    switch (s) {
    case Server::vsftpd:
        return VsftpdServer::unavailable_reason();
    case Server::pyftpd_plain:
    case Server::pyftpd_ftps:
        return PyftpdServer::unavailable_reason();
    case Server::pureftpd:
        return PureFtpdServer::unavailable_reason();
    case Server::proftpd_plain:
    case Server::proftpd_ftps:
        return ProftpdServer::unavailable_reason();
    }
    return {};
}

// One server of each kind for the whole run.
FtpTestServer &server_for(Server s) {
    static std::map<Server, std::unique_ptr<FtpTestServer>> servers;
    auto &slot = servers[s];
    if (!slot) {
        switch (s) {
        case Server::vsftpd:
            slot = std::make_unique<VsftpdServer>();
            break;
        case Server::pyftpd_plain:
        case Server::pyftpd_ftps:
            slot = std::make_unique<PyftpdServer>(s == Server::pyftpd_ftps);
            break;
        case Server::pureftpd:
            slot = std::make_unique<PureFtpdServer>();
            break;
        case Server::proftpd_plain:
        case Server::proftpd_ftps:
            slot = std::make_unique<ProftpdServer>(s == Server::proftpd_ftps);
            break;
        }
    }
    return *slot;
}

std::string sha256(const std::string &data) {
    unsigned char md[EVP_MAX_MD_SIZE];
    unsigned int len = 0;
    EVP_Digest(data.data(), data.size(), md, &len, EVP_sha256(), nullptr);
    return std::string(reinterpret_cast<char *>(md), len);
}

std::string random_bytes(std::size_t n, unsigned seed) {
    std::mt19937 gen(seed);
    std::string s(n, '\0');
    for (auto &c : s)
        c = static_cast<char>(gen());
    return s;
}

class RealServerTest : public ::testing::TestWithParam<Case> {
protected:
    void SetUp() override {
        KESTRIN_SKIP_UNLESS_AVAILABLE(reason_unavailable(GetParam().server));
        server_ = &server_for(GetParam().server);
        // Each test works in a folder of its own under the server's root.
        folder_ = ::testing::UnitTest::GetInstance()->current_test_info()->name();
        for (auto &c : folder_)
            if (c == '/')
                c = '_';
        fs::create_directories(server_->root() / folder_);
        server_->hand_over_files();
        session_ = FtpSession::create();
        ConnectRequest request{"127.0.0.1", static_cast<std::uint16_t>(server_->port()), server_->user(),
                               server_->password(), GetParam().ftps};
        FtpOptions options;
        options.trace = [this](const std::string &line) {
            if (line.find("logging in again") != std::string::npos)
                ++fresh_logins_;
            if (const auto at = line.find("data connection: "); at != std::string::npos) {
                ++tls_data_connections_;
                tls_data_version_ = line.substr(at + 17, line.find(',', at) - at - 17);
            }
            if (std::getenv("KESTRIN_FTP_TRACE"))
                std::fprintf(stderr, "ftp %s\n", line.c_str());
        };
        if (GetParam().tls12)
            options.tls_max_version = TLS1_2_VERSION;
        auto result = connect(*session_, request, options);
        login_folder_ = result.remote_folder;
        lease_.emplace(session_->lease());
        (*lease_)->cwd(folder_);
    }
    void TearDown() override {
        lease_.reset();
        if (session_)
            disconnect(*session_);
    }
    FtpConnection &ftp() { return **lease_; }
    fs::path local(const std::string &rel) const { return server_->root() / folder_ / rel; }
    void prepare(const std::string &rel, const std::string &content) {
        write_file(local(rel), content);
        server_->hand_over_files();
    }
    void prepare_folder(const std::string &rel) {
        fs::create_directories(local(rel));
        server_->hand_over_files();
    }
    std::string download(const std::string &name) {
        std::string got;
        ftp().retr(name, [&](std::string_view b) { got.append(b); });
        return got;
    }

    FtpTestServer *server_ = nullptr;
    std::string folder_, login_folder_;
    std::shared_ptr<FtpSession> session_;
    std::optional<FtpSession::Lease> lease_;
    // Counted from the engine's trace.
    int fresh_logins_ = 0, tls_data_connections_ = 0;
    std::string tls_data_version_;  // of the last TLS data connection
};

TEST_P(RealServerTest, ConnectsIntoTheLoginFolderAndNavigates) {
    EXPECT_EQ(login_folder_, "/");
    prepare_folder("a/b");
    EXPECT_EQ(ftp().pwd(), "/" + folder_);
    ftp().cwd("a/b");
    EXPECT_EQ(ftp().pwd(), "/" + folder_ + "/a/b");
    ftp().cwd("..");
    EXPECT_EQ(ftp().pwd(), "/" + folder_ + "/a");
    ftp().cwd("");
    EXPECT_EQ(ftp().pwd(), "/" + folder_ + "/a");
    EXPECT_THROW(ftp().cwd("missing"), FtpError);
    RemoteFolderChange change = change_remote_folder(ftp(), "/" + folder_ + "/a/b");
    EXPECT_EQ(change.before, "/" + folder_ + "/a");
    EXPECT_EQ(change.after, "/" + folder_ + "/a/b");
    // CWD and PWD go out together; a refused CWD leaves both replies read.
    EXPECT_THROW(change_remote_folder(ftp(), "missing"), FtpError);
    EXPECT_EQ(ftp().pwd(), "/" + folder_ + "/a/b");
    EXPECT_EQ(change_remote_folder(ftp(), "..").after, "/" + folder_ + "/a");
    EXPECT_EQ(change_remote_folder(ftp(), "b").after, "/" + folder_ + "/a/b");
    EXPECT_EQ(_remote_entries(ftp()).size(), 0u);
    ftp().cwd("..");
    // A quote inside a folder name: doubled in the 257 reply by most
    // servers, sent as it is by pure-ftpd.
    prepare_folder("a/q\"uote");
    ftp().cwd("q\"uote");
    EXPECT_EQ(ftp().pwd(), "/" + folder_ + "/a/q\"uote");
    ftp().cwd("..");
    ftp().mkd("made");
    EXPECT_TRUE(fs::is_directory(local("a/made")));
    ftp().rmd("made");
    EXPECT_FALSE(fs::exists(local("a/made")));
}

// Each server still agrees on a suite with the TLS 1.2 list offered (only
// forward-secret AEAD suites), and on TLS 1.3 where the client allows it.
TEST_P(RealServerTest, SpeaksTheTlsVersionTheClientAllows) {
    prepare("a.txt", "a");
    EXPECT_EQ(download("a.txt"), "a");
    if (!GetParam().ftps) {
        EXPECT_EQ(tls_data_connections_, 0);
        return;
    }
    EXPECT_EQ(tls_data_version_, GetParam().tls12 ? "TLSv1.2" : "TLSv1.3");
}

TEST_P(RealServerTest, ListsEntriesWithFoldersAndSizes) {
    prepare("file one.txt", std::string(1234, 'x'));
    prepare("B.txt", "b");
    prepare("sub/inner.bin", std::string(10, 'y'));
    auto entries = _remote_entries(ftp());
    std::map<std::string, RemoteEntry> by_name;
    const auto now = std::chrono::duration_cast<std::chrono::seconds>(
                         std::chrono::system_clock::now().time_since_epoch())
                         .count();
    const bool gives_modes = GetParam().server != Server::pyftpd_plain && GetParam().server != Server::pyftpd_ftps;
    for (auto &e : entries) {
        // The servers with MLSD name each entry by a "unique" fact.
        EXPECT_EQ(e.unique.empty(), !GetParam().has_mlsd) << e.name;
        e.unique.clear();
        // Every server dates its entries (LIST on its own clock, within a
        // day of this one); all but pyftpdlib, which lists "UNIX.mode" only
        // when asked, give the permission bits.
        EXPECT_EQ(e.modified.precision, GetParam().has_mlsd ? RemoteTime::Precision::second
                                                             : RemoteTime::Precision::minute)
            << e.name;
        EXPECT_LT(std::abs(e.modified.seconds - now), 86400) << e.name;
        EXPECT_EQ(e.mode.has_value(), gives_modes) << e.name;
        if (!e.is_dir && gives_modes) {
            EXPECT_EQ(*e.mode & 0600, 0600) << e.name;
        }
        e.mode = std::nullopt;
        e.modified = {};
        by_name[e.name] = e;
    }
    ASSERT_EQ(by_name.size(), 3u);
    EXPECT_EQ(by_name["file one.txt"], (RemoteEntry{"file one.txt", false, 1234}));
    EXPECT_EQ(by_name["B.txt"], (RemoteEntry{"B.txt", false, 1}));
    EXPECT_TRUE(by_name["sub"].is_dir);
    EXPECT_EQ(ftp().pwd(), "/" + folder_);

    RemoteRows rows = read_remote_rows(ftp());
    EXPECT_EQ(rows.source, GetParam().has_mlsd ? RemoteListingSource::facts : RemoteListingSource::long_list);
    ASSERT_EQ(rows.rows.size(), 3u);
    // Modes and times are the columns' tests' own.
    for (RemoteRow &r : rows.rows)
        r.mode.reset(), r.modified = {};
    EXPECT_EQ(rows.rows[0], (RemoteRow{"sub", true, std::nullopt}));
    EXPECT_EQ(rows.rows[1], (RemoteRow{"B.txt", false, 1}));
    EXPECT_EQ(rows.rows[2], (RemoteRow{"file one.txt", false, 1234}));

    // pure-ftpd names "." and ".." too.
    auto names = ftp().nlst();
    std::erase_if(names, [](const std::string &n) { return n == "." || n == ".."; });
    EXPECT_EQ(names.size(), 3u);
}

TEST_P(RealServerTest, MeasuresFilesAndTrees) {
    prepare("t/a.bin", std::string(1000, 'a'));
    prepare("t/deeper/b.bin", std::string(24, 'b'));
    prepare("t/deeper/empty/.keep", "");
    EXPECT_EQ(_remote_file_size(ftp(), "t/a.bin"), 1000u);
    EXPECT_EQ(_remote_file_size(ftp(), "missing"), 0u);
    EXPECT_EQ(_remote_path_size(ftp(), "t"), 1024u);
    EXPECT_EQ(_remote_path_size(ftp(), "t/a.bin"), 1000u);
    EXPECT_EQ(ftp().pwd(), "/" + folder_);
    EXPECT_EQ(remote_items_size(ftp(), {{"t", true}, {"t/a.bin", false}}), 2024u);
    EXPECT_THROW(_remote_path_size(ftp(), "t", 1), FtpError);
    EXPECT_EQ(ftp().pwd(), "/" + folder_);
}

TEST_P(RealServerTest, DeletesTreesRecursively) {
    prepare("tree/x.txt", "x");
    prepare("tree/sub/y.txt", "y");
    prepare("tree/sub/deep/z.txt", "z");
    prepare("single.txt", "s");
    std::vector<std::string> outcomes;
    delete_remote_items(ftp(), {{"tree", true}, {"nothing.txt", false}, {"single.txt", false}}, "",
                        [&](const RemoteItem &item, const std::exception *e) {
                            outcomes.push_back(item.name + (e ? ": failed" : ": deleted"));
                        });
    EXPECT_EQ(outcomes, (std::vector<std::string>{"tree: deleted", "nothing.txt: failed", "single.txt: deleted"}));
    EXPECT_FALSE(fs::exists(local("tree")));
    EXPECT_FALSE(fs::exists(local("single.txt")));
    EXPECT_EQ(ftp().pwd(), "/" + folder_);

    // A tree deeper than the bound is not walked to its end.
    prepare("deep/a/b/c.txt", "c");
    try {
        _delete_remote_directory_recursive(ftp(), "deep", 2);
        FAIL() << "the depth bound did not stop the walk";
    } catch (const FtpError &e) {
        EXPECT_EQ(e.kind(), FtpErrorKind::depth_limit);
        EXPECT_STREQ(e.what(), "The remote folder b lies more than 2 folders deep; a folder link probably "
                               "leads back to a parent, so the walk was stopped.");
    }
    EXPECT_TRUE(fs::exists(local("deep/a/b/c.txt")));
    EXPECT_EQ(ftp().pwd(), "/" + folder_);
}

TEST_P(RealServerTest, StoresAndRetrievesMebibytesIntact) {
    const std::string data = random_bytes(3 * 1024 * 1024 + 517, 7);
    std::istringstream source(data);
    std::size_t blocks = 0, bytes = 0;
    ftp().stor("up.bin", source, [&](std::size_t sent) {
        ++blocks;
        bytes += sent;
        EXPECT_LE(sent, FtpConnection::block_size);
    });
    EXPECT_EQ(bytes, data.size());
    EXPECT_EQ(blocks, 49u);
    EXPECT_EQ(sha256(read_file(local("up.bin"))), sha256(data));
    EXPECT_EQ(sha256(download("up.bin")), sha256(data));
    // The empty file: no block, still a whole transfer.
    std::istringstream empty("");
    ftp().stor("empty.bin", empty);
    EXPECT_EQ(download("empty.bin"), "");
    // Several transfers in a row: each data connection resumes a fresh session.
    for (int i = 0; i < 5; ++i) {
        std::istringstream small("file " + std::to_string(i));
        ftp().stor("s" + std::to_string(i), small);
        EXPECT_EQ(download("s" + std::to_string(i)), "file " + std::to_string(i));
    }
}

// A local file as the walk uploads it: over a plain connection the system
// sends it from the file (sendfile), over FTPS it is read in blocks. Either
// way every byte arrives, the progress adds up to the file's size, and a
// callback that throws breaks the upload off with the connection in step.
TEST_P(RealServerTest, StoresALocalFileWholeAndBreaksItOffInStep) {
    const std::string data = random_bytes(3 * 1024 * 1024 + 517, 11);
    TempDir here;
    write_file(here / "up.bin", data);
    {
        kestrin::LocalSourceFile file(here / "up.bin", kestrin::LocalSourceFile::Links::refuse);
        std::istream in(&file);
        std::size_t bytes = 0, pieces = 0;
        ftp().stor("up.bin", in, [&](std::size_t sent) {
            ++pieces;
            bytes += sent;
            EXPECT_LE(sent, FtpConnection::file_piece_size);
        });
        EXPECT_EQ(bytes, data.size());
        EXPECT_GE(pieces, 4u);
        EXPECT_EQ(sha256(read_file(local("up.bin"))), sha256(data));
    }
    {
        kestrin::LocalSourceFile file(here / "up.bin", kestrin::LocalSourceFile::Links::refuse);
        std::istream in(&file);
        int calls = 0;
        EXPECT_THROW(ftp().stor("cut.bin", in,
                                [&](std::size_t) {
                                    if (++calls == 2)
                                        throw std::runtime_error("Transfer cancelled.");
                                }),
                     std::runtime_error);
        EXPECT_EQ(calls, 2);
    }
    EXPECT_EQ(ftp().pwd(), "/" + folder_);
    EXPECT_EQ(sha256(download("up.bin")), sha256(data));
}

// ProFTPD sends no TLS 1.3 session ticket on an upload's data connection
// and refuses data connections that resume none; the engine logs in again
// before such a data connection, so long runs keep working.
TEST_P(RealServerTest, LongRunsOfUploadsAndListingsKeepTheirDataConnections) {
    for (int round = 0; round < 8; ++round) {
        for (int i = 0; i < 3; ++i) {
            std::istringstream body("round " + std::to_string(round) + " file " + std::to_string(i));
            ftp().stor("r" + std::to_string(round) + "_" + std::to_string(i) + ".txt", body);
        }
        RemoteRows rows = read_remote_rows(ftp());
        EXPECT_EQ(rows.rows.size(), 3u * (round + 1)) << "round " << round;
        EXPECT_EQ(ftp().pwd(), "/" + folder_);
        if (round % 2 == 1) {
            EXPECT_EQ(download("r" + std::to_string(round) + "_2.txt"),
                      "round " + std::to_string(round) + " file 2");
        }
    }
    EXPECT_EQ(read_file(local("r7_1.txt")), "round 7 file 1");
    // A fresh login only ever precedes a data connection, at most one each.
    EXPECT_LE(fresh_logins_, GetParam().ftps ? tls_data_connections_ : 0);
    std::cout << "[          ] " << GetParam().name << ": " << fresh_logins_ << " fresh logins for "
              << tls_data_connections_ << " TLS data connections\n";
}

TEST_P(RealServerTest, BrokenOffTransfersLeaveTheControlConnectionInStep) {
    const std::string data = random_bytes(8 * 1024 * 1024, 3);
    prepare("big.bin", data);
    int calls = 0;
    auto stop_at_third = [&](auto) {
        if (++calls == 3)
            throw std::runtime_error("Transfer cancelled.");
    };
    std::istringstream source(data);
    EXPECT_THROW(ftp().stor("partial.bin", source, stop_at_third), std::runtime_error);
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(ftp().pwd(), "/" + folder_);
    // The connection still transfers afterwards (with FTPS: resuming a session).
    EXPECT_EQ(sha256(download("big.bin")), sha256(data));

    calls = 0;
    try {
        ftp().retr("big.bin", stop_at_third);
        FAIL() << "the download was not broken off";
    } catch (const std::runtime_error &e) {
        EXPECT_STREQ(e.what(), "Transfer cancelled.");
    }
    EXPECT_EQ(calls, 3);
    EXPECT_EQ(ftp().pwd(), "/" + folder_);
    ftp().cwd("..");
    EXPECT_EQ(ftp().pwd(), "/");
    ftp().cwd(folder_);
    // vsftpd forgets the TLS session of a reset data connection; the engine
    // has logged in again, so transfers go on.
    EXPECT_EQ(_remote_entries(ftp()).size(), 2u);
    calls = 0;
    EXPECT_THROW(ftp().retr("big.bin", stop_at_third), std::runtime_error);
    EXPECT_EQ(sha256(download("big.bin")), sha256(data));
}

// ProFTPD over FTPS resets the data connection begun with the command as it
// refuses a RETR, now and then before the engine has seen it made: the
// refusal is still the failure, and the connection stays usable.
TEST_P(RealServerTest, RefusedDownloadsLeaveTheConnectionUsable) {
    for (int round = 0; round < 20; ++round) {
        SCOPED_TRACE("round " + std::to_string(round));
        try {
            download("missing.bin");
            FAIL() << "the download of a missing file succeeded";
        } catch (const FtpError &e) {
            EXPECT_EQ(e.code(), 550) << e.what();
        }
        ASSERT_TRUE(ftp().usable());
    }
    EXPECT_EQ(ftp().change_folder("."), "/" + folder_);
}

// vsftpd leaves dot names out of a plain LIST; the listings must show them.
TEST_P(RealServerTest, ListsDotNames) {
    prepare(".htaccess", "deny");
    prepare_folder(".well-known");
    prepare("index.html", "<p>");
    std::map<std::string, bool> is_dir;
    for (const auto &e : _remote_entries(ftp()))
        is_dir[e.name] = e.is_dir;
    EXPECT_EQ(is_dir, (std::map<std::string, bool>{{".htaccess", false}, {".well-known", true}, {"index.html", false}}));
    RemoteRows rows = read_remote_rows(ftp());
    ASSERT_EQ(rows.rows.size(), 3u);
    for (RemoteRow &r : rows.rows)
        r.mode.reset(), r.modified = {};
    EXPECT_EQ(rows.rows[0], (RemoteRow{".well-known", true, std::nullopt}));
    EXPECT_EQ(rows.rows[1], (RemoteRow{".htaccess", false, 4}));
}

// Disconnect while a Delete of many files runs: every "Deleted" is gone from
// the server, every entry that was not started is still there, and at most
// the one command that was running when the connection went may have done
// its work or not.
TEST_P(RealServerTest, DisconnectDuringADeleteKeepsTheLogTrue) {
    const int count = 300;
    std::vector<RemoteItem> items;
    for (int i = 0; i < count; ++i) {
        items.push_back({"f" + std::to_string(i) + ".txt", false});
        write_file(local(items.back().name), "x");
    }
    server_->hand_over_files();
    for (bool wait_for_disconnect : {true, false}) {
        SCOPED_TRACE(wait_for_disconnect ? "disconnect between two entries" : "disconnect while one runs");
        if (!wait_for_disconnect) {
            // A fresh connection, and the files the first round left.
            session_ = FtpSession::create();
            connect(*session_, {"127.0.0.1", static_cast<std::uint16_t>(server_->port()), server_->user(),
                                server_->password(), GetParam().ftps});
            session_->lease()->cwd(folder_);
        }
        lease_.reset();
        std::vector<RemoteItem> present;
        for (const auto &item : items)
            if (fs::exists(local(item.name)))
                present.push_back(item);
        std::map<std::string, std::string> outcome;
        std::thread disconnecting;
        int done = 0;
        {
            auto lease = session_->lease();
            delete_remote_items(*lease, present, "/", [&](const RemoteItem &item, const std::exception *e) {
                outcome[item.name] = e ? e->what() : "deleted";
                if (++done != 20)
                    return;
                disconnecting = std::thread([&] { disconnect(*session_); });
                if (wait_for_disconnect)
                    disconnecting.join();
            });
        }
        if (disconnecting.joinable())
            disconnecting.join();
        ASSERT_EQ(outcome.size(), present.size());
        int running = 0, not_started = 0;
        for (const auto &item : present) {
            const std::string &what = outcome[item.name];
            const bool exists = fs::exists(local(item.name));
            if (what == "deleted") {
                EXPECT_FALSE(exists) << item.name;
            } else if (what == "The connection was closed before this command could start.") {
                EXPECT_TRUE(exists) << item.name;
                ++not_started;
            } else {
                EXPECT_EQ(what, "The connection was closed while the command was running.") << item.name;
                ++running;
            }
        }
        EXPECT_LE(running, 1);
        if (wait_for_disconnect) {
            EXPECT_EQ(not_started, static_cast<int>(present.size()) - 20);
        }
    }
}

// Disconnect during a Server Size walk: it fails, or it had finished with
// the whole total; never a smaller total as if it were whole.
TEST_P(RealServerTest, DisconnectDuringAServerSizeWalkGivesNoPartialTotal) {
    for (int i = 0; i < 30; ++i)
        write_file(local("walk/d" + std::to_string(i) + "/f.bin"), std::string(100, 'f'));
    server_->hand_over_files();
    lease_.reset();
    auto result = std::async(std::launch::async, [&]() -> std::string {
        try {
            return std::to_string(remote_items_size(*session_->lease(), {{"walk", true}}));
        } catch (const std::exception &e) {
            return e.what();
        }
    });
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
    disconnect(*session_);
    const std::string got = result.get();
    // On a loaded machine the worker may not have taken the connection yet.
    EXPECT_TRUE(got == "3000" || got == "The connection was closed while the command was running." ||
                got == "The connection was closed before this command could start." ||
                got == "Connect to your host first.")
        << got;
}

const Case cases[] = {
    {Server::vsftpd, "vsftpd_ftps", true, false},
    {Server::vsftpd, "vsftpd_ftps_tls12", true, false, true},
    {Server::vsftpd, "vsftpd_plain", false, false},
    {Server::pyftpd_plain, "pyftpdlib_plain", false, true},
    {Server::pyftpd_ftps, "pyftpdlib_ftps", true, true},
    {Server::pureftpd, "pureftpd_ftps", true, true},
    {Server::pureftpd, "pureftpd_ftps_tls12", true, true, true},
    {Server::pureftpd, "pureftpd_plain", false, true},
    {Server::proftpd_ftps, "proftpd_ftps", true, true},
    {Server::proftpd_ftps, "proftpd_ftps_tls12", true, true, true},
    {Server::proftpd_plain, "proftpd_plain", false, true},
};

INSTANTIATE_TEST_SUITE_P(Servers, RealServerTest, ::testing::ValuesIn(cases),
                         [](const auto &info) { return std::string(info.param.name); });

// A server whose TLS 1.2 suites all lack forward secrecy or an AEAD cipher is
// refused at the handshake, in words the user can take to the host; one
// with such a suite connects and transfers.
TEST(Tls12CipherSuites, OnlyForwardSecretAeadSuitesAreAgreedOn) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(PyftpdServer::unavailable_reason());
    const std::string refused =
        "The server offers no TLS 1.2 cipher with forward secrecy; ask the host to enable ECDHE ciphers.";
    const struct {
        const char *server_suites;
        std::string error;  // empty: connects
    } cases[] = {
        {"AES128-SHA", refused},            // RSA key exchange, CBC
        {"AES256-GCM-SHA384", refused},     // RSA key exchange, AEAD
        {"ECDHE-RSA-AES128-SHA", refused},  // forward secret, CBC
        {"AES128-SHA:ECDHE-RSA-AES128-GCM-SHA256", ""},
        {"ECDHE-RSA-CHACHA20-POLY1305", ""},
        {"DHE-RSA-AES256-GCM-SHA384", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.server_suites);
        PyftpdServer server(true, c.server_suites);
        write_file(server.root() / "a.txt", "abc");
        auto session = FtpSession::create();
        std::string error;
        try {
            connect(*session,
                    {"127.0.0.1", static_cast<std::uint16_t>(server.port()), server.user(), server.password(),
                     true},
                    FtpOptions{});
            auto lease = session->lease();
            std::string got;
            lease->retr("a.txt", [&](std::string_view b) { got.append(b); });
            EXPECT_EQ(got, "abc");
        } catch (const std::exception &e) {
            error = e.what();
        }
        EXPECT_EQ(error, c.error);
        EXPECT_EQ(session->connected(), c.error.empty());
        disconnect(*session);
    }
}

}  // namespace
