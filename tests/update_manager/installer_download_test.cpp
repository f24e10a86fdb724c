// Installer downloads against a real HTTPS server: streamed, hashed while
// written, limited to 1 GiB, renamed into place only when verified.
#include "update_manager/update_manager.h"

#include "fixtures/https_test_server.h"
#include "fixtures/temp_dir.h"

#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

namespace fs = std::filesystem;
using kestrin::test::HttpsTestServer;
using kestrin::test::TempDir;
using kestrin::test::generated_body;
using kestrin::test::generated_body_sha256;
using kestrin::test::read_file;
using kestrin::test::sha256_hex;
using kestrin::test::write_file;
using nlohmann::ordered_json;
using ::testing::HasSubstr;

namespace kestrin::update_manager {
namespace {

template <typename Call>
std::string failure(Call &&call) {
    try {
        call();
    } catch (const std::exception &e) {
        return e.what();
    }
    return "";
}

std::vector<std::string> names_in(const fs::path &folder) {
    std::vector<std::string> names;
    for (const auto &entry : fs::directory_iterator(folder))
        names.push_back(entry.path().filename().string());
    std::sort(names.begin(), names.end());
    return names;
}

// Points the system's temporary location at a test folder for one test.
class ScopedTmpdir {
public:
    explicit ScopedTmpdir(const fs::path &dir) {
        if (const char *old = std::getenv("TMPDIR"))
            old_ = old;
        setenv("TMPDIR", dir.c_str(), 1);
    }
    ~ScopedTmpdir() {
        if (old_)
            setenv("TMPDIR", old_->c_str(), 1);
        else
            unsetenv("TMPDIR");
    }

private:
    std::optional<std::string> old_;
};

class InstallerDownload : public ::testing::Test {
protected:
    HttpsTestServer server;
    TempDir temp;
    Options options = [] {
        Options o;
        o.ca_bundle = HttpsTestServer::ca_file();
        o.installer_timeout = std::chrono::seconds(10);
        return o;
    }();

    ordered_json offer(const std::string &path, const std::string &sha) {
        return {{"version", "0.3"}, {"installer_url", server.url(path)}, {"sha256", sha},
                {"available", true}};
    }
    ordered_json serve_installer(const std::string &content) {
        server.route("/setup.exe", {{"body", content}});
        return offer("/setup.exe", sha256_hex(content));
    }
};

TEST_F(InstallerDownload, WritesTheVerifiedInstallerIntoTheGivenFolder) {
    const std::string content = "#!/bin/sh\necho installing\n";
    const fs::path folder = temp / "a" / "b";
    fs::path installer = download_verified_installer(serve_installer(content), folder, options);
    EXPECT_EQ(installer, folder / "Kestrin_Update_Setup.exe");
    EXPECT_EQ(read_file(installer), content);
    EXPECT_EQ(names_in(folder), std::vector<std::string>{"Kestrin_Update_Setup.exe"});
}

TEST_F(InstallerDownload, ReplacesAnOlderInstallerAndALeftoverPartialFile) {
    write_file(temp / "Kestrin_Update_Setup.exe", "old installer");
    write_file(temp / "Kestrin_Update_Setup.exe.part", std::string(5000, 'x'));
    const std::string content = "new";
    download_verified_installer(serve_installer(content), temp.path(), options);
    EXPECT_EQ(read_file(temp / "Kestrin_Update_Setup.exe"), content);
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"Kestrin_Update_Setup.exe"});
}

TEST_F(InstallerDownload, UpperCaseDigestMatchesAndMultiBlockBodiesHashWhole) {
    const std::size_t size = 3 * INSTALLER_BLOCK + 12345;
    server.route("/big.exe", {{"generate", size}});
    std::string sha = generated_body_sha256(size);
    std::transform(sha.begin(), sha.end(), sha.begin(), ::toupper);
    fs::path installer = download_verified_installer(offer("/big.exe", sha), temp.path(), options);
    EXPECT_EQ(read_file(installer), generated_body(size));
}

TEST_F(InstallerDownload, DigestMismatchLeavesNeitherFileInANewTemporaryFolder) {
    ScopedTmpdir tmpdir(temp.path());
    ordered_json manifest = serve_installer("installer");
    manifest["sha256"] = std::string(64, '0');
    EXPECT_EQ(failure([&] { download_verified_installer(manifest, std::nullopt, options); }),
              "Installer hash does not match the update manifest.");
    std::vector<std::string> folders = names_in(temp.path());
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_THAT(folders[0], ::testing::StartsWith("kestrin-update-"));
    EXPECT_TRUE(fs::is_empty(temp / folders[0]));
}

TEST_F(InstallerDownload, FailureKeepsAnOlderInstallerButNoPartialFile) {
    write_file(temp / "Kestrin_Update_Setup.exe", "old installer");
    ordered_json manifest = serve_installer("installer");
    manifest["sha256"] = std::string(64, '0');
    EXPECT_NE(failure([&] { download_verified_installer(manifest, temp.path(), options); }), "");
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"Kestrin_Update_Setup.exe"});
    EXPECT_EQ(read_file(temp / "Kestrin_Update_Setup.exe"), "old installer");
}

TEST_F(InstallerDownload, EachDownloadWithoutAFolderGetsItsOwn) {
    ScopedTmpdir tmpdir(temp.path());
    ordered_json manifest = serve_installer("installer");
    fs::path first = download_verified_installer(manifest, std::nullopt, options);
    fs::path second = download_verified_installer(manifest, std::nullopt, options);
    EXPECT_NE(first.parent_path(), second.parent_path());
    EXPECT_EQ(first.parent_path().parent_path(), temp.path());
    EXPECT_THAT(first.parent_path().filename().string(), ::testing::StartsWith("kestrin-update-"));
}

TEST_F(InstallerDownload, InstallerOfExactlyTheLimitIsAccepted) {
    server.route("/limit.exe", {{"generate", MAX_INSTALLER}});
    fs::path installer = download_verified_installer(
        offer("/limit.exe", generated_body_sha256(MAX_INSTALLER)), temp.path(), options);
    EXPECT_EQ(fs::file_size(installer), MAX_INSTALLER);
    EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"Kestrin_Update_Setup.exe"});
}

TEST_F(InstallerDownload, OneByteOverTheLimitIsRefusedWithNoPartialFile) {
    server.route("/over.exe", {{"generate", MAX_INSTALLER + 1}});
    EXPECT_EQ(failure([&] {
                  download_verified_installer(
                      offer("/over.exe", generated_body_sha256(MAX_INSTALLER + 1)), temp.path(),
                      options);
              }),
              "Installer exceeds 1 GiB safety limit.");
    EXPECT_TRUE(fs::is_empty(temp.path()));
}

TEST_F(InstallerDownload, StalledOrFailingTransfersLeaveNoPartialFile) {
    options.installer_timeout = std::chrono::seconds(1);
    server.route("/stall.exe", {{"generate", 4 * INSTALLER_BLOCK}, {"stall_after", 1500000}});
    server.route("/gone.exe", {{"status", 404}});
    server.route("/to-http.exe", {{"redirect", server.http_url("/stall.exe")}});
    struct Case {
        std::string path;
        std::string message;
    };
    for (const Case &c : std::vector<Case>{
             {"/stall.exe", "Operation too slow"},
             {"/gone.exe", "The requested URL returned error: 404"},
             {"/to-http.exe", "Update URLs must use HTTPS without embedded credentials."}}) {
        EXPECT_THAT(failure([&] {
                        download_verified_installer(offer(c.path, std::string(64, 'a')),
                                                    temp.path(), options);
                    }),
                    HasSubstr(c.message))
            << c.path;
        EXPECT_TRUE(fs::is_empty(temp.path())) << c.path;
    }
    EXPECT_EQ(server.requests_on("http"), 0u);
}

TEST_F(InstallerDownload, AFailedRequestRemovesAPartialFileLeftFromBefore) {
    server.route("/gone.exe", {{"status", 404}});
    server.route("/to-http.exe", {{"redirect", server.http_url("/gone.exe")}});
    write_file(temp / "Kestrin_Update_Setup.exe", "old installer");
    for (const char *path : {"/gone.exe", "/to-http.exe"}) {
        write_file(temp / "Kestrin_Update_Setup.exe.part", std::string(5000, 'x'));
        EXPECT_NE(failure([&] {
                      download_verified_installer(offer(path, std::string(64, 'a')), temp.path(),
                                                  options);
                  }),
                  "")
            << path;
        EXPECT_EQ(names_in(temp.path()), std::vector<std::string>{"Kestrin_Update_Setup.exe"}) << path;
    }
    EXPECT_EQ(read_file(temp / "Kestrin_Update_Setup.exe"), "old installer");
}

TEST_F(InstallerDownload, RefusesAManifestThatIsNotACheckResult) {
    struct Case {
        ordered_json manifest;
        std::string message;
    };
    for (const Case &c : std::vector<Case>{
             {ordered_json::array(), "Update manifest is not a JSON object."},
             {{{"sha256", std::string(64, 'a')}}, "Manifest missing installer_url"},
             {{{"installer_url", server.url("/x")}}, "Manifest missing sha256"},
             {{{"installer_url", server.url("/x")}, {"sha256", "abc"}},
              "Invalid installer SHA-256 digest."},
             {{{"installer_url", "http://127.0.0.1/x"}, {"sha256", std::string(64, 'a')}},
              "Update URLs must use HTTPS without embedded credentials."}})
        EXPECT_EQ(failure([&] { download_verified_installer(c.manifest, temp.path(), options); }),
                  c.message);
    EXPECT_TRUE(server.requests().empty());
}

}  // namespace
}  // namespace kestrin::update_manager
