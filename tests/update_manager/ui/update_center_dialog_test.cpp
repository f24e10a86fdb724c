// The update center's flows with scripted prompts and a real HTTPS server.
#include "update_manager/ui/update_center_dialog.h"

#include "fixtures/https_test_server.h"
#include "fixtures/process.h"
#include "fixtures/scripted_prompts.h"
#include "fixtures/temp_dir.h"

#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <chrono>
#include <cstdlib>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <thread>

namespace fs = std::filesystem;
using kestrin::test::HttpsTestServer;
using kestrin::test::ScriptedPrompts;
using kestrin::test::Shown;
using kestrin::test::TempDir;
using kestrin::test::sha256_hex;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::StartsWith;

namespace kestrin::test {
bool operator==(const Shown &a, const Shown &b) {
    return a.kind == b.kind && a.title == b.title && a.text == b.text;
}
void PrintTo(const Shown &s, std::ostream *os) {
    *os << s.kind << " \"" << s.title << "\": \"" << s.text << "\"";
}
}  // namespace kestrin::test

namespace kestrin {
namespace {

const std::string LATEST = "You have the latest version available from this update server.";
const std::string OFFER = "Version 0.3 is available. Download and verify the installer?";
const std::string DOWNLOAD_QUESTION =
    "Download version 0.3?\n\nKestrin will verify its SHA-256 checksum before offering to run it.";
const std::string READY_QUESTION =
    "The installer passed SHA-256 verification.\n\nClose Kestrin and launch the installer now?";

// Spins the event loop until `done` holds or a generous deadline passes.
template <typename Predicate>
bool wait_until(Predicate done, std::chrono::seconds limit = std::chrono::seconds(30)) {
    const auto deadline = std::chrono::steady_clock::now() + limit;
    while (!done()) {
        if (std::chrono::steady_clock::now() > deadline)
            return false;
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    return true;
}

class UpdateCenter : public ::testing::Test {
protected:
    void SetUp() override {
        if (const char *old = std::getenv("TMPDIR"))
            old_tmpdir = old;
        // Downloads without a target folder land in this test's own folder.
        setenv("TMPDIR", downloads.path().c_str(), 1);
    }
    void TearDown() override {
        if (old_tmpdir)
            setenv("TMPDIR", old_tmpdir->c_str(), 1);
        else
            unsetenv("TMPDIR");
        delete dialog.data();
    }

    HttpsTestServer server;
    TempDir downloads;
    TempDir scratch;
    std::optional<std::string> old_tmpdir;
    ScriptedPrompts prompts;
    std::string settings_url;
    std::vector<std::string> saved_urls;
    int main_window_closed = 0;
    QPointer<UpdateCenterDialog> dialog;

    void open(const std::string &stored_url = "") {
        settings_url = stored_url;
        UpdateCenterHost host;
        host.manifest_url = [this] { return settings_url; };
        host.store_manifest_url_and_save = [this](const std::string &url) {
            settings_url = url;
            saved_urls.push_back(url);
        };
        host.close_main_window = [this] { ++main_window_closed; };
        update_manager::Options options;
        options.ca_bundle = HttpsTestServer::ca_file();
        options.manifest_timeout = std::chrono::seconds(5);
        options.installer_timeout = std::chrono::seconds(5);
        dialog = show_update_center(nullptr, prompts, host, options);
    }

    std::string status() const { return dialog->status_label()->text().toStdString(); }

    // Presses "Check for Updates" with `url` and waits until the dialog is idle again.
    void check(const std::string &url) {
        dialog->url_entry()->setText(QString::fromStdString(url));
        dialog->check_button()->click();
        ASSERT_TRUE(wait_until([&] { return dialog->check_button()->isEnabled(); }));
    }

    void serve_manifest(const std::string &version, const std::string &installer,
                        const std::string &sha) {
        server.route("/setup.exe", {{"body", installer}});
        ordered_json manifest = {{"version", version},
                                 {"installer_url", server.url("/setup.exe")},
                                 {"sha256", sha}};
        server.route("/manifest.json", {{"body", manifest.dump()}});
    }
    void serve_installer(const std::string &installer) {
        serve_manifest("0.3", installer, sha256_hex(installer));
    }
};

TEST_F(UpdateCenter, ShowsItsWindowAndTheDefaultUrl) {
    open();
    EXPECT_EQ(dialog->windowTitle(), "Kestrin Updates");
    EXPECT_EQ(dialog->size(), QSize(580, 245));
    EXPECT_EQ(dialog->minimumSize(), dialog->maximumSize());
    EXPECT_FALSE(dialog->isModal());
    EXPECT_EQ(dialog->url_entry()->text().toStdString(), update_manager::DEFAULT_MANIFEST_URL);
    EXPECT_EQ(status(), "Ready to check the official Kestrin update server.");
    EXPECT_EQ(dialog->check_button()->text(), "Check for Updates");
    EXPECT_EQ(dialog->close_button()->text(), "Close");
    QStringList labels;
    for (QLabel *label : dialog->findChildren<QLabel *>())
        labels << label->text();
    EXPECT_TRUE(labels.contains("Installed version: 0.2.5"));
    EXPECT_TRUE(labels.contains("HTTPS update manifest URL:"));
}

TEST_F(UpdateCenter, ShowsTheStoredUrl) {
    open("https://updates.example.org/manifest.json");
    EXPECT_EQ(dialog->url_entry()->text(), "https://updates.example.org/manifest.json");
}

TEST_F(UpdateCenter, BlankUrlAsksForOneAndStoresNothing) {
    open();
    dialog->url_entry()->setText("   ");
    dialog->check_button()->click();
    EXPECT_THAT(prompts.shown,
                ElementsAre(Shown{"info", "Update server needed",
                                  "Enter your HTTPS update manifest URL to check for releases."}));
    EXPECT_TRUE(saved_urls.empty());
    EXPECT_TRUE(dialog->check_button()->isEnabled());
    EXPECT_EQ(status(), "Ready to check the official Kestrin update server.");
}

TEST_F(UpdateCenter, PlainHttpUrlIsStoredThenRefusedInTheStatus) {
    open();
    check("  http://127.0.0.1:9/manifest.json ");
    EXPECT_THAT(saved_urls, ElementsAre("http://127.0.0.1:9/manifest.json"));
    EXPECT_EQ(status(),
              "Update check failed: Update URLs must use HTTPS without embedded credentials.");
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(UpdateCenter, LatestVersionAsksNothing) {
    serve_manifest("0.2.5", "x", std::string(64, 'a'));
    open();
    dialog->url_entry()->setText(QString::fromStdString(server.url("/manifest.json")));
    dialog->check_button()->click();
    EXPECT_EQ(status(), "Checking for updates...");
    EXPECT_FALSE(dialog->check_button()->isEnabled());
    ASSERT_TRUE(wait_until([&] { return dialog->check_button()->isEnabled(); }));
    EXPECT_EQ(status(), LATEST);
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_THAT(saved_urls, ElementsAre(server.url("/manifest.json")));
}

TEST_F(UpdateCenter, DecliningTheDownloadKeepsTheOffer) {
    serve_installer("installer");
    prompts.yes_no_answers = {false};
    open();
    check(server.url("/manifest.json"));
    EXPECT_THAT(prompts.shown, ElementsAre(Shown{"yes_no", "Update available", DOWNLOAD_QUESTION}));
    EXPECT_EQ(status(), OFFER);
    EXPECT_TRUE(dialog->check_button()->isEnabled());
    for (const auto &request : server.requests())
        EXPECT_NE(request["path"], "/setup.exe");
}

TEST_F(UpdateCenter, FailuresShowOnlyInTheStatus) {
    struct Case {
        std::function<void()> serve;
        std::string status;
    };
    const std::vector<Case> cases = {
        {[&] { server.route("/manifest.json", {{"body", "[]"}}); },
         "Update check failed: Update manifest is not a JSON object."},
        {[&] { server.route("/manifest.json", {{"status", 500}}); },
         "Update check failed: The requested URL returned error: 500"},
        {[&] { serve_manifest("0.3", "installer", std::string(64, '0')); },
         "Download failed: Installer hash does not match the update manifest."},
    };
    open();
    for (const Case &c : cases) {
        c.serve();
        prompts.shown.clear();
        prompts.yes_no_answers = {true};
        check(server.url("/manifest.json"));
        EXPECT_EQ(status(), c.status);
        for (const Shown &box : prompts.shown)
            EXPECT_EQ(box.kind, "yes_no") << box.text;
        prompts.yes_no_answers.clear();
    }
    EXPECT_EQ(main_window_closed, 0);
}

// A server nobody can reach: the status says so first, the reason after.
TEST_F(UpdateCenter, AServerNotReachedIsSaidFirstInTheStatus) {
    open();
    check("https://127.0.0.1:" + std::to_string(test::free_port()) + "/manifest.json");
    EXPECT_THAT(status(), StartsWith("Update check failed: Could not reach the update server. "));
    EXPECT_GT(status().size(),
              std::string("Update check failed: Could not reach the update server. ").size());
    EXPECT_TRUE(prompts.shown.empty());
}

TEST_F(UpdateCenter, DownloadsVerifiesAndHandsOverToTheInstaller) {
    const fs::path marker = scratch / "installer-ran";
    serve_installer("#!/bin/sh\necho started > '" + marker.string() + "'\n");
    prompts.yes_no_answers = {true, true};
    open();
    dialog->url_entry()->setText(QString::fromStdString(server.url("/manifest.json")));
    dialog->check_button()->click();
    ASSERT_TRUE(wait_until([&] { return main_window_closed > 0; }));
    EXPECT_THAT(prompts.shown,
                ElementsAre(Shown{"yes_no", "Update available", DOWNLOAD_QUESTION},
                            Shown{"yes_no", "Installer ready", READY_QUESTION}));
    std::vector<fs::path> folders(fs::directory_iterator(downloads.path()), {});
    ASSERT_EQ(folders.size(), 1u);
    EXPECT_THAT(folders[0].filename().string(), StartsWith("kestrin-update-"));
    const fs::path installer = folders[0] / "Kestrin_Update_Setup.exe";
    EXPECT_EQ(status(), "Installer verified and downloaded: " + installer.string());
    EXPECT_NE(fs::status(installer).permissions() & fs::perms::owner_exec, fs::perms::none);
    EXPECT_TRUE(wait_until([&] { return fs::exists(marker); }));
    EXPECT_EQ(main_window_closed, 1);
}

TEST_F(UpdateCenter, DecliningTheHandOverKeepsTheInstallerAndTheProgram) {
    serve_installer("#!/bin/sh\nexit 0\n");
    prompts.yes_no_answers = {true, false};
    open();
    check(server.url("/manifest.json"));
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_THAT(status(), StartsWith("Installer verified and downloaded: "));
    const fs::path installer = status().substr(std::string("Installer verified and downloaded: ").size());
    EXPECT_TRUE(fs::exists(installer));
    EXPECT_EQ(main_window_closed, 0);
}

TEST_F(UpdateCenter, InstallerThatCannotStartKeepsTheProgramOpen) {
    serve_installer("this is not a program");
    prompts.yes_no_answers = {true, true};
    open();
    check(server.url("/manifest.json"));
    ASSERT_TRUE(wait_until([&] { return prompts.shown.size() == 2; }));
    EXPECT_EQ(status(), "The installer could not be started: Exec format error");
    EXPECT_EQ(main_window_closed, 0);
    EXPECT_TRUE(dialog->check_button()->isEnabled());
}

TEST_F(UpdateCenter, EscapeClosesTheDialogLikeClose) {
    open();
    dialog->reject();
    EXPECT_TRUE(wait_until([&] { return dialog.isNull(); }));
}

TEST_F(UpdateCenter, ResultAfterCloseIsDropped) {
    serve_installer("installer");
    server.route("/manifest.json", {{"body", ordered_json{{"version", "0.3"},
                                                          {"installer_url", server.url("/setup.exe")},
                                                          {"sha256", sha256_hex("installer")}}
                                                 .dump()},
                                    {"stall_before", 1}});
    open();
    dialog->url_entry()->setText(QString::fromStdString(server.url("/manifest.json")));
    dialog->check_button()->click();
    ASSERT_TRUE(wait_until([&] { return server.requests().size() == 1; }));
    dialog->close_button()->click();
    ASSERT_TRUE(wait_until([&] { return dialog.isNull(); }));
    // A check of its own, started after the dialog's, ends after the dialog's
    // worker has posted its result; whatever it posted is then delivered.
    update_manager::Options options;
    options.ca_bundle = HttpsTestServer::ca_file();
    EXPECT_TRUE(update_manager::check_for_update(server.url("/manifest.json"), options)["available"]);
    for (int i = 0; i < 20; ++i)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 10);
    EXPECT_TRUE(prompts.shown.empty());
    EXPECT_EQ(main_window_closed, 0);
}

}  // namespace
}  // namespace kestrin
