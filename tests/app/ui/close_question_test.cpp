// Closing the main window while the transfer queue holds unfinished rows:
// the question, its answers, and the closes that never ask.
#include "app/ui/header_bar.h"
#include "fixtures/https_test_server.h"
#include "fixtures/main_window_fixture.h"
#include "update_manager/ui/update_center_dialog.h"

#include <QApplication>
#include <QLineEdit>
#include <chrono>
#include <cstdlib>
#include <QPushButton>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::WindowEnv;

const std::string QUESTION = "Transfers are still running. Quit and stop them?";

struct ClosingWindow : ::testing::Test {
    // Declared before the window and therefore destroyed after it: members go in reverse order,
    // and the window was made from this environment.
    WindowEnv env;
    std::unique_ptr<FTPClientApp> w = env.make_window();
    bool unfinished = false;
    int asked_queue = 0;

    ClosingWindow() {
        // The flag is read at the moment of the call, so a test can change it between two closes.
        // The count shows whether the queue was consulted at all.
        w->set_unfinished_transfers([this] {
            ++asked_queue;
            return unfinished;
        });
        w->show();
        QApplication::processEvents();
    }
};

TEST_F(ClosingWindow, UnfinishedRowsAskAndNoKeepsTheWindowOpen) {
    struct Case {
        bool unfinished;
        std::optional<bool> answer;  // nothing: no question
        bool closes;
    } cases[] = {
        {false, std::nullopt, true},
        {true, false, false},
        {true, true, true},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(std::to_string(c.unfinished) + (c.answer ? (*c.answer ? " yes" : " no") : " none"));
        // One window serves the whole table, so what an earlier case left is undone: the recorded
        // boxes are cleared, and the window, closed by the first case, is shown again.
        env.prompts.shown.clear();
        w->show();
        unfinished = c.unfinished;
        if (c.answer)
            env.prompts.choice_answers = {*c.answer};
        EXPECT_EQ(w->close(), c.closes);
        EXPECT_EQ(w->isVisible(), !c.closes);
        if (!c.answer) {
            EXPECT_TRUE(env.prompts.shown.empty());
            continue;
        }
        // An EXPECT would go on to front() of an empty list, which is undefined.
        ASSERT_EQ(env.prompts.shown.size(), 1u);
        const test::Shown &box = env.prompts.shown.front();
        EXPECT_EQ(box.kind, "choice");
        EXPECT_EQ(box.title, "Kestrin");
        EXPECT_EQ(box.text, QUESTION);
        // The second button is the default one, the answer to Escape.
        EXPECT_EQ(box.buttons, (std::vector<std::string>{"Yes", "No"}));
    }
}

TEST_F(ClosingWindow, WithoutAQueueTheWindowClosesWithoutAsking) {
    // The fixture's window already has a queue callback, so a second environment makes one without
    // it.
    WindowEnv other;
    auto plain = other.make_window();
    plain->show();
    EXPECT_TRUE(plain->close());
    EXPECT_TRUE(other.prompts.shown.empty());
}

TEST_F(ClosingWindow, TheUpdateCentersHandOverNeverAsks) {
    // The update center of the window, on a real HTTPS server, downloads and
    // starts an installer that ends at once, and closes the window.
    test::HttpsTestServer server;
    test::TempDir downloads;
    // The value is copied because setenv may invalidate the pointer from getenv. TMPDIR points to
    // the test's own folder only while the update runs and is put back before the expectations.
    const std::string old_tmpdir = std::getenv("TMPDIR") ? std::getenv("TMPDIR") : "";
    ::setenv("TMPDIR", downloads.path().c_str(), 1);
    const std::string installer = "#!/bin/sh\nexit 0\n";
    server.route("/setup.exe", {{"body", installer}});
    // The checksum is computed from the very bytes the server hands out, so manifest and installer
    // agree.
    const nlohmann::ordered_json manifest = {{"version", "99.0"},
                                             {"installer_url", server.url("/setup.exe")},
                                             {"sha256", test::sha256_hex(installer)}};
    server.route("/manifest.json", {{"body", manifest.dump()}});
    w->update_options().ca_bundle = test::HttpsTestServer::ca_file();
    w->update_options().installer_timeout = std::chrono::seconds(10);

    // With rows unfinished an ordinary close would ask, which gives the absence of a question
    // below its meaning.
    unfinished = true;
    env.prompts.yes_no_answers = {true, true};  // download it; close Kestrin and launch it
    w->header()->check_updates_button->click();
    const auto dialogs = w->findChildren<UpdateCenterDialog *>();
    ASSERT_EQ(dialogs.size(), 1);
    dialogs.front()->url_entry()->setText(QString::fromStdString(server.url("/manifest.json")));
    dialogs.front()->check_button()->click();
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    // The work advances through the event loop, so the loop is turned in slices of about 20 ms.
    // The deadline ends the wait if the window stays open.
    while (w->isVisible() && std::chrono::steady_clock::now() < deadline)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 20);
    if (old_tmpdir.empty())
        ::unsetenv("TMPDIR");
    else
        ::setenv("TMPDIR", old_tmpdir.c_str(), 1);

    EXPECT_FALSE(w->isVisible()) << "the hand-over closes the window";
    EXPECT_EQ(env.prompts.texts("yes_no").size(), 2u);
    EXPECT_EQ(env.prompts.texts("choice"), std::vector<std::string>{});
    // Stricter than finding no box: the hand-over must not even consult the queue.
    EXPECT_EQ(asked_queue, 0);
}

TEST_F(ClosingWindow, AQuestionAnsweredNoLeavesTheNextCloseToAskAgain) {
    unfinished = true;
    env.prompts.choice_answers = {false, false};
    EXPECT_FALSE(w->close());
    EXPECT_FALSE(w->close());
    EXPECT_EQ(env.prompts.texts("choice"), (std::vector<std::string>{QUESTION, QUESTION}));
    // Both scripted answers belong to the closes above, so this one has to pass without a
    // question.
    unfinished = false;
    EXPECT_TRUE(w->close());
}

}  // namespace
}  // namespace kestrin
