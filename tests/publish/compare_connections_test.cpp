// The connections of a comparison on a real server that limits logins from
// one address: they log in at once, those accepted share the work, and a
// comparison that gets none fails with the server's refusal.
#include "fixtures/ftp_servers.h"
#include "fixtures/skip_unless.h"
#include "fixtures/temp_dir.h"
#include "publish/compare_run.h"
#include "remote/ftp_error.h"
#include "remote/transfer_login.h"

#include <condition_variable>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>
#include <thread>

using namespace kestrin;
using namespace kestrin::publish;
using namespace kestrin::test;
using ::testing::ElementsAre;
using ::testing::Key;

namespace {

remote::TransferLogin login_to(const FtpTestServer &server) {
    remote::TransferLogin login;
    login.request = {"127.0.0.1", static_cast<std::uint16_t>(server.port()), server.user(), server.password(),
                     true};
    login.options.timeout = std::chrono::seconds(20);
    return login;
}

// An opener that holds each log-in until `expected` are under way (at most
// a few seconds), and counts how many were under way together.
struct TogetherCount {
    std::mutex mutex;
    std::condition_variable changed;
    int under_way = 0, most = 0;
    int expected = 0;

    CompareConnections::Open open() {
        return [this](const remote::TransferLogin &login) {
            {
                std::unique_lock lock(mutex);
                most = std::max(most, ++under_way);
                changed.notify_all();
                changed.wait_for(lock, std::chrono::seconds(5), [&] { return under_way >= expected; });
            }
            struct Done {
                TogetherCount &c;
                ~Done() {
                    std::lock_guard lock(c.mutex);
                    --c.under_way;
                }
            } done{*this};
            return remote::open_transfer_connection(login);
        };
    }
};

struct LimitCase {
    const char *name;
    int per_host;  // the server's limit
    int held;      // logins the test holds already (the pane's)
    int accepted;  // connections of the comparison; 0: it fails
};

void PrintTo(const LimitCase &c, std::ostream *os) {
    *os << c.name;
}

// vsftpd counts a session against its limit until it has reaped the
// session's process, the start-up's port probe included: under load the
// first logins may still find it counted. Each try is bounded.
template <typename Try>
auto once_the_limit_is_clear(Try attempt) {
    for (int i = 0;; ++i) {
        try {
            return attempt();
        } catch (const remote::NoMoreLogins &) {
            if (i >= 25)
                throw;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(200));
    }
}

class CompareConnectionsLimit : public ::testing::TestWithParam<LimitCase> {};

TEST_P(CompareConnectionsLimit, FourLogInAtOnceAndThoseAcceptedShareTheWork) {
    const LimitCase &c = GetParam();
    KESTRIN_SKIP_UNLESS_AVAILABLE(VsftpdServer::unavailable_reason());
    VsftpdServer server("server", LoginLimit{c.per_host});
    for (const char *file : {"site/index.html", "site/a/one.html", "site/b/two.html", "site/c/three.html"})
        write_file(server.root() / file, "x");
    server.hand_over_files();
    const remote::TransferLogin login = login_to(server);
    std::vector<std::shared_ptr<remote::FtpConnection>> held;
    for (int i = 0; i < c.held; ++i)
        held.push_back(once_the_limit_is_clear([&] { return remote::open_transfer_connection(login); }));

    TogetherCount count;
    count.expected = 4;
    if (c.accepted == 0) {
        EXPECT_THROW(CompareConnections(count.open(), login, 4), remote::NoMoreLogins);
    } else {
        std::optional<CompareConnections> tried;
        for (int i = 0; i < 25; ++i) {
            tried.emplace(count.open(), login, 4);
            if (tried->all().size() == static_cast<std::size_t>(c.accepted))
                break;
            tried.reset();  // a session of before was still counted
            std::this_thread::sleep_for(std::chrono::milliseconds(200));
        }
        ASSERT_TRUE(tried);
        CompareConnections &connections = *tried;
        EXPECT_EQ(connections.all().size(), static_cast<std::size_t>(c.accepted));
        EXPECT_THAT(
            read_remote_tree(connections.all(), "/site", [] {}),
            ElementsAre(Key("a/one.html"), Key("b/two.html"), Key("c/three.html"), Key("index.html")));
    }
    EXPECT_EQ(count.most, 4) << "the log-ins went one after the other";
    for (auto &ftp : held)
        ftp->quit();
}

INSTANTIATE_TEST_SUITE_P(Vsftpd, CompareConnectionsLimit,
                         ::testing::Values(LimitCase{"no_limit", 0, 0, 4}, LimitCase{"two_of_four", 2, 0, 2},
                                           LimitCase{"none_left", 1, 1, 0}),
                         [](const auto &info) { return std::string(info.param.name); });

// A failure other than a login limit fails the comparison, whatever the
// other connections did.
TEST(CompareConnections, AFailedConnectionFailsThemAll) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(VsftpdServer::unavailable_reason());
    VsftpdServer server;
    const remote::TransferLogin login = login_to(server);
    int calls = 0;
    std::mutex mutex;
    const CompareConnections::Open open = [&](const remote::TransferLogin &l) {
        {
            std::lock_guard lock(mutex);
            if (++calls == 3)
                throw remote::FtpError(remote::FtpErrorKind::timeout, "No reply in time.");
        }
        return remote::open_transfer_connection(l);
    };
    EXPECT_THROW(CompareConnections(open, login, 4), remote::FtpError);
    EXPECT_EQ(calls, 4);
}

}  // namespace
