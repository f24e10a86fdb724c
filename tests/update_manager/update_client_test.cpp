// The update client against a real HTTPS server on 127.0.0.1 with the test CA.
#include "update_manager/update_manager.h"

#include "fixtures/https_test_server.h"
#include "fixtures/process.h"
#include "fixtures/small_stack.h"
#include "fixtures/temp_dir.h"

#include <arpa/inet.h>
#include <cstdlib>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using kestrin::test::HttpsTestServer;
using kestrin::test::TempDir;
using nlohmann::json;
using nlohmann::ordered_json;
using ::testing::HasSubstr;

namespace kestrin::update_manager {
namespace {

const std::string URL_RULE = "Update URLs must use HTTPS without embedded credentials.";
const std::string DIGEST = std::string(64, 'a');

Options test_options() {
    Options options;
    options.ca_bundle = HttpsTestServer::ca_file();
    options.manifest_timeout = std::chrono::seconds(10);
    options.installer_timeout = std::chrono::seconds(10);
    return options;
}

// The message a call fails with, or "" when it does not fail.
template <typename Call>
std::string failure(Call &&call) {
    try {
        call();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

class UpdateClient : public ::testing::Test {
protected:
    HttpsTestServer server;
    Options options = test_options();

    ordered_json manifest(const std::string &version, const std::string &sha = DIGEST) {
        return {{"version", version},
                {"installer_url", server.url("/setup.exe")},
                {"sha256", sha}};
    }
    void serve(const std::string &path, const std::string &body) {
        server.route(path, {{"body", body}});
    }
    std::string check_failure(const std::string &path) {
        return failure([&] { check_for_update(server.url(path), options); });
    }
};

TEST(UrlRule, AcceptsHttpsWithHostAndNoCredentials) {
    for (const std::string url : {"https://updates.example.com/manifest.json",
                                  "HTTPS://updates.example.com/manifest.json",
                                  "https://127.0.0.1:8443/m.json", "https://[::1]/m.json",
                                  "https://@updates.example.com/m.json"})
        EXPECT_EQ(_https(url), url) << url;
}

TEST(UrlRule, RefusesEverythingElse) {
    for (const std::string url :
         {"http://updates.example.com/manifest.json", "ftp://updates.example.com/m.json",
          "file:///etc/passwd", "https://user@updates.example.com/m.json",
          "https://user:secret@updates.example.com/m.json", "https://:secret@updates.example.com/m",
          "https:///m.json", "https:/updates.example.com/m.json", "https:updates.example.com/m",
          "https://", "https://?x", "https://\\evil/", "updates.example.com/manifest.json", "", "https://exa mple.com/"})
        EXPECT_EQ(failure([&] { _https(url); }), URL_RULE) << url;
}

TEST_F(UpdateClient, RefusedUrlsSendNothing) {
    serve("/m.json", manifest("0.3").dump());
    const std::string port_and_path = server.url("/m.json").substr(std::string("https://").size());
    for (const std::string &url : {server.http_url("/m.json"), "https://kestrin@" + port_and_path,
                                  "https://kestrin:pw@" + port_and_path})
        EXPECT_EQ(failure([&] { check_for_update(url, options); }), URL_RULE) << url;
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateClient, SendsOnlyTheUserAgentBesideLibcurlsDefaults) {
    serve("/m.json", manifest("0.2.5").dump());
    check_for_update(server.url("/m.json"), options);
    auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0]["headers"]["User-Agent"], "Kestrin-Updater/0.2.5");
    std::vector<std::string> names;
    for (auto &[name, value] : requests[0]["headers"].items())
        names.push_back(name);
    EXPECT_THAT(names, ::testing::UnorderedElementsAre("Host", "User-Agent", "Accept"));
}

TEST_F(UpdateClient, FollowsARedirectChainThatStaysOnHttps) {
    serve("/final.json", manifest("0.3").dump());
    server.route("/a", {{"redirect", "/b"}, {"status", 301}});
    server.route("/b", {{"redirect", server.url("/c")}, {"status", 307}});
    server.route("/c", {{"redirect", "final.json"}, {"status", 308}});
    auto result = check_for_update(server.url("/a"), options);
    EXPECT_EQ(result["version"], "0.3");
    EXPECT_EQ(result["available"], true);
    EXPECT_EQ(server.requests().size(), 4u);
}

TEST_F(UpdateClient, RedirectToPlainHttpOrCredentialsSendsNothingThere) {
    serve("/m.json", manifest("0.3").dump());
    server.route("/to-http", {{"redirect", server.http_url("/m.json")}});
    server.route("/to-user", {{"redirect", "https://kestrin:pw@127.0.0.1" +
                                               server.url("/m.json").substr(17)}});
    server.route("/hop", {{"redirect", "/to-http"}});
    for (const std::string path : {"/to-http", "/to-user", "/hop"})
        EXPECT_EQ(check_failure(path), URL_RULE) << path;
    EXPECT_EQ(server.requests_on("http"), 0u);
    for (const auto &request : server.requests())
        EXPECT_NE(request["path"], "/m.json");
}

TEST_F(UpdateClient, EndlessRedirectsStop) {
    server.route("/loop", {{"redirect", "/loop"}});
    EXPECT_EQ(check_failure("/loop"), "Maximum (10) redirects followed");
    EXPECT_EQ(server.requests().size(), 11u);
}

TEST_F(UpdateClient, StatusOutsideTheSuccessRangeFails) {
    server.route("/gone", {{"status", 410}, {"body", "gone"}});
    EXPECT_EQ(check_failure("/gone"), "The requested URL returned error: 410");
    EXPECT_EQ(check_failure("/missing"), "The requested URL returned error: 404");
}

TEST_F(UpdateClient, ManifestOfExactlyTheLimitIsReadAndOneByteMoreIsNot) {
    std::string text = manifest("0.2.5").dump();
    text.insert(text.size() - 1, ",\"pad\":\"\"");
    text.insert(text.size() - 2, std::string(MAX_MANIFEST - text.size(), ' '));
    ASSERT_EQ(text.size(), MAX_MANIFEST);
    serve("/fits.json", text);
    serve("/over.json", text + " ");
    EXPECT_EQ(check_for_update(server.url("/fits.json"), options)["available"], false);
    EXPECT_EQ(check_failure("/over.json"), "Update manifest too large.");
}

TEST_F(UpdateClient, ComparesVersionsWithTheInstalledOne) {
    struct Case {
        std::string version;
        bool newer;
    };
    for (const Case &c : std::vector<Case>{{"0.2.5", false},
                                           {"0.2.5.0", true},
                                           {"0.2.6", true},
                                           {"0.3", true},
                                           {"0.2", false},
                                           {"0.02.5", false},
                                           {"0.2.10", true},
                                           {"1.0.0.12", true},
                                           {"0.2.4.99", false}}) {
        serve("/m.json", manifest(c.version).dump());
        EXPECT_EQ(check_for_update(server.url("/m.json"), options)["available"], c.newer)
            << c.version;
    }
}

TEST_F(UpdateClient, RefusesVersionsOutsideTheForm) {
    for (const std::string version : {"1", "1.2.3.4.5", "v1.0", "1.0-beta", "1..2", ".1.2",
                                      "1.2.", " 1.2", "", "99999999999999999999.1",
                                      "\xd9\xa1.\xd9\xa2"})
        EXPECT_EQ(failure([&] { _version_tuple(version); }),
                  "Invalid version in update manifest.")
            << version;
    EXPECT_EQ(_version_tuple("1.02.3.4"), (std::vector<std::uint64_t>{1, 2, 3, 4}));
    serve("/m.json", manifest("v1.0").dump());
    EXPECT_EQ(check_failure("/m.json"), "Invalid version in update manifest.");
}

TEST_F(UpdateClient, ResultIsTheManifestWithAvailableOverwritten) {
    ordered_json sent = manifest("0.2.5");
    sent["notes"] = {{"en", "Fixes"}};
    sent["available"] = true;
    serve("/m.json", sent.dump());
    ordered_json expected = sent;
    expected["available"] = false;
    EXPECT_EQ(check_for_update(server.url("/m.json"), options), expected);
}

TEST_F(UpdateClient, ReportsTheFirstFaultInCheckOrder) {
    const std::string url = server.url("/setup.exe");
    struct Case {
        json manifest;
        std::string message;
    };
    for (const Case &c : std::vector<Case>{
             {json::object(), "Manifest missing version"},
             {{{"version", 1.2}, {"installer_url", url}, {"sha256", DIGEST}},
              "Manifest missing version"},
             {{{"installer_url", url}}, "Manifest missing version"},
             {{{"version", "0.3"}, {"installer_url", nullptr}, {"sha256", DIGEST}},
              "Manifest missing installer_url"},
             {{{"version", "0.3"}, {"installer_url", url}, {"sha256", json::object()}},
              "Manifest missing sha256"},
             {{{"version", "x"}, {"installer_url", "http://127.0.0.1/setup.exe"}, {"sha256", "z"}},
              URL_RULE},
             {{{"version", "x"}, {"installer_url", url}, {"sha256", std::string(63, 'a')}},
              "Invalid installer SHA-256 digest."},
             {{{"version", "0.3"}, {"installer_url", url}, {"sha256", std::string(65, 'a')}},
              "Invalid installer SHA-256 digest."},
             {{{"version", "0.3"}, {"installer_url", url}, {"sha256", std::string(63, 'a') + "g"}},
              "Invalid installer SHA-256 digest."},
             {{{"version", "0.3.x"}, {"installer_url", url}, {"sha256", DIGEST}},
              "Invalid version in update manifest."},
         }) {
        serve("/m.json", c.manifest.dump());
        EXPECT_EQ(check_failure("/m.json"), c.message) << c.manifest.dump();
    }
}

TEST_F(UpdateClient, RefusesBodiesThatAreNotAJsonObject) {
    struct Case {
        std::string body;
        std::string message;
    };
    for (const Case &c : std::vector<Case>{
             {"\xEF\xBB\xBF" + manifest("0.3").dump(),
              "Update manifest starts with a byte-order mark."},
             {"{\"version\": \"0.3\xff\"}", "Update manifest is not valid UTF-8 (byte 16)."},
             {"[1, 2]", "Update manifest is not a JSON object."},
             {"", "Update manifest is not valid JSON: Parse error at line 1, column 1: syntax "
                  "error while parsing value - unexpected end of input; expected '[', '{', or "
                  "a literal"},
             {"{\"version\": ", ""},
             {std::string(MAX_MANIFEST, '['), ""},
         }) {
        server.route("/m.json", {{"body_hex", [&] {
                                      static const char *d = "0123456789abcdef";
                                      std::string hex;
                                      for (unsigned char ch : c.body)
                                          hex += {d[ch >> 4], d[ch & 15]};
                                      return hex;
                                  }()}});
        std::string message = check_failure("/m.json");
        if (c.message.empty())
            EXPECT_THAT(message, HasSubstr("Update manifest is not valid JSON: ")) << c.body.size();
        else
            EXPECT_EQ(message, c.message);
    }
}

// A manifest object whose extra member nests arrays `depth` deep.
std::string deep_manifest(const ordered_json &base, std::size_t depth) {
    std::string text = base.dump();
    text.pop_back();
    return text + ", \"extra\": " + std::string(depth, '[') + std::string(depth, ']') + "}";
}

// Deep nesting is refused while the manifest is read, before anything copies
// or writes out the value: each of those recurses once per level, and 16 KB
// of brackets would exhaust a worker's stack.
TEST_F(UpdateClient, RefusesADeeplyNestedManifestOnASmallStack) {
    const std::string deep = deep_manifest(manifest("0.3"), 8000);
    ASSERT_LT(deep.size(), MAX_MANIFEST);
    serve("/deep.json", deep);
    serve("/deepest.json", deep_manifest(manifest("0.3"), 511));
    std::string deep_failure, deepest_failure;
    ordered_json deepest;
    kestrin::test::run_on_small_stack([&] {
        deep_failure = check_failure("/deep.json");
        deepest_failure = failure([&] { deepest = check_for_update(server.url("/deepest.json"), options); });
    });
    EXPECT_EQ(deep_failure, "Update manifest is not valid JSON: Nesting deeper than 512 levels.");
    EXPECT_EQ(deepest_failure, "") << "512 levels, the object's own included, are accepted";
    // As the update center does with a result: copied and shown elsewhere.
    ordered_json copy = deepest;
    EXPECT_GT(copy.dump().size(), 1000u);
}

TEST_F(UpdateClient, RefusesCertificatesItCannotTrust) {
    for (const std::string cert : {"untrusted", "wronghost", "expired"}) {
        HttpsTestServer other(cert, false);
        other.route("/m.json", {{"body", manifest("0.3").dump()}});
        std::string message = failure([&] { check_for_update(other.url("/m.json"), options); });
        EXPECT_THAT(message, ::testing::AnyOf(HasSubstr("SSL"), HasSubstr("certificate")))
            << cert;
        EXPECT_TRUE(other.requests().empty()) << cert;
    }
}

TEST_F(UpdateClient, TrustsOnlyTheGivenBundle) {
    serve("/m.json", manifest("0.3").dump());
    Options production = options;
    production.ca_bundle = DEFAULT_CA_BUNDLE;
    EXPECT_THAT(failure([&] { check_for_update(server.url("/m.json"), production); }),
                HasSubstr("SSL certificate problem"));
    Options missing = options;
    missing.ca_bundle = "/nonexistent/ca.pem";
    EXPECT_NE(failure([&] { check_for_update(server.url("/m.json"), missing); }), "");
    EXPECT_TRUE(server.requests().empty());
}

TEST_F(UpdateClient, StalledServerFailsAfterTheTimeout) {
    options.manifest_timeout = std::chrono::seconds(1);
    server.route("/silent.json", {{"stall_before", 60}});
    server.route("/half.json", {{"body", manifest("0.3").dump()}, {"stall_after", 10}});
    for (const std::string path : {"/silent.json", "/half.json"}) {
        const std::string why = check_failure(path);
        EXPECT_THAT(why, ::testing::StartsWith("Could not reach the update server. ")) << path;
        EXPECT_THAT(why, HasSubstr("Operation too slow")) << path;
    }
}

// Nobody listens on the port: the network's failure, said first.
TEST_F(UpdateClient, ARefusedConnectionSaysTheServerWasNotReached) {
    const std::string url = "https://127.0.0.1:" + std::to_string(test::free_port()) + "/m.json";
    const std::string why = failure([&] { check_for_update(url, options); });
    EXPECT_THAT(why, ::testing::StartsWith("Could not reach the update server. "));
    EXPECT_THAT(why, HasSubstr("127.0.0.1"));
}

TEST_F(UpdateClient, ServerThatNeverAnswersTheHandshakeFailsAfterTheTimeout) {
    // The kernel completes the TCP connect from the backlog; nobody ever accepts.
    int listener = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(bind(listener, reinterpret_cast<sockaddr *>(&addr), sizeof addr), 0);
    ASSERT_EQ(listen(listener, 4), 0);
    socklen_t len = sizeof addr;
    getsockname(listener, reinterpret_cast<sockaddr *>(&addr), &len);
    options.manifest_timeout = std::chrono::milliseconds(500);
    const std::string url = "https://127.0.0.1:" + std::to_string(ntohs(addr.sin_port)) + "/m";
    const std::string why = failure([&] { check_for_update(url, options); });
    EXPECT_THAT(why, ::testing::StartsWith("Could not reach the update server. "));
    EXPECT_THAT(why, ::testing::AnyOf(HasSubstr("timeout"), HasSubstr("timed out")));
    close(listener);
}

TEST(Defaults, AreTheProductionValues) {
    Options options;
    EXPECT_EQ(options.ca_bundle, fs::path("/etc/ssl/certs/ca-certificates.crt"));
    EXPECT_EQ(options.manifest_timeout, std::chrono::seconds(20));
    EXPECT_EQ(options.installer_timeout, std::chrono::seconds(60));
    EXPECT_EQ(std::string(DEFAULT_MANIFEST_URL), KESTRIN_MANIFEST_URL);
    EXPECT_EQ(_https(DEFAULT_MANIFEST_URL), DEFAULT_MANIFEST_URL);
    EXPECT_TRUE(std::string_view(DEFAULT_MANIFEST_URL).ends_with("/manifest.json"));
}

}  // namespace
}  // namespace kestrin::update_manager
