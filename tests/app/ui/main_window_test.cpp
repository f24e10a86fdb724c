/*
 * Builds the main window through the fixture and checks it from outside: widget texts, the log,
 * rendered pixels and the settings file on disk. Settings and assets are read while the window is
 * constructed, so a test plants them before make_window, and what it then finds in the settings
 * file was written during that start. Worker threads reach the window through log and post, and
 * their results appear only while the test pumps the Qt event loop. The styling tests show the
 * window first and sample pixels from grabbed buttons.
 */
#include "app/ui/header_bar.h"
#include "remote/ui/connection_bar.h"
#include "fixtures/main_window_fixture.h"
#include "local/ui/local_pane.h"
#include "transfers/ui/transfer_progress.h"
#include "update_manager/ui/update_center_dialog.h"
#include "update_manager/update_manager.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QElapsedTimer>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QThread>
#include <QTreeView>
#include <gmock/gmock.h>
#include <set>

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using test::log_lines;
using test::WindowEnv;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

std::string field(QLineEdit *e) {
    return e->text().toStdString();
}

TEST(MainWindow, RememberedAccountIsLoadedSilentlyAndLoggedFirst) {
    WindowEnv env;
    // The account differs from the top-level values on purpose: site.example, 990 and FTPS off can
    // only come from the "Site" entry, while top.example, 21 and a checked FTPS box would mean it
    // was not applied.
    env.write_settings(R"({"host": "top.example", "port": 21, "last_account": "Site",
        "accounts": {"Site": {"host": "site.example", "port": "990", "username": "me",
                              "use_ftps": false}}})");
    auto w = env.make_window();
    EXPECT_TRUE(env.prompts.shown.empty());
    auto lines = log_lines(*w);
    ASSERT_FALSE(lines.empty());
    // Being first matters, not merely being present: nothing else may be logged before the account
    // line during the start.
    EXPECT_EQ(lines.front(), "Loaded account: Site");
    for (const auto &l : lines)
        EXPECT_THAT(l, Not(HasSubstr("Settings were not saved")));
    EXPECT_EQ(field(w->connection_bar()->host_entry), "site.example");
    EXPECT_EQ(field(w->connection_bar()->port_entry), "990");
    EXPECT_FALSE(w->connection_bar()->secure_check->isChecked());
    EXPECT_EQ(w->local_pane()->current_local(), env.paths.home.string());
    EXPECT_THAT(env.settings_file_text(), HasSubstr("\"last_account\": \"Site\""));
    // The planted file has no last_local_folder key, so finding it here proves that the window
    // saved its settings on the way up.
    EXPECT_THAT(env.settings_file_text(),
                HasSubstr("\"last_local_folder\": \"" + env.paths.home.string() + "\""));
}

TEST(MainWindow, ThePasswordStartsEmptyAndShowsOnlyStars) {
    WindowEnv env;
    auto w = env.make_window();
    QLineEdit *pass = w->connection_bar()->pass_entry;
    EXPECT_EQ(field(pass), "");
    pass->setText("abc");
    // displayText() is what the field draws, while text() would still return "abc". Comparing with
    // "***" checks the mask character as well as the masking.
    EXPECT_EQ(pass->displayText().toStdString(), "***");
}

TEST(MainWindow, AnUnknownRememberedAccountStaysInTheFieldAndLoadsNothing) {
    WindowEnv env;
    env.write_settings(R"({"host": "top.example", "last_account": "Gone", "accounts": {}})");
    auto w = env.make_window();
    // The name is kept although no such account exists, and the connection fields fall back to the
    // top-level values, hence top.example below.
    EXPECT_EQ(w->connection_bar()->account_text(), "Gone");
    EXPECT_EQ(field(w->connection_bar()->host_entry), "top.example");
    EXPECT_THAT(log_lines(*w), Not(Contains(HasSubstr("Loaded account"))));
    EXPECT_TRUE(env.prompts.shown.empty());
}

TEST(MainWindow, DamagedOrHostileSettingsStartWithDefaultsAndAreRewritten) {
    const std::string defaults_tail = "  \"accounts\": {},\n  \"update_manifest_url\": \"\",\n";
    // In order: a byte order mark before otherwise valid JSON, an array where an object is needed,
    // an invalid UTF-8 sequence, known keys with the wrong types beside an unknown key, and
    // hundreds of brackets that are opened but not closed. The first case shows how strict the
    // reading is: its host "h" is dropped with the rest, and the rewritten file holds an empty
    // host.
    const char *cases[] = {
        "\xEF\xBB\xBF{\"host\": \"h\"}",
        "[1, 2, 3]",
        "{\"host\": \"\xC3\x28\"}",
        "{\"host\": null, \"port\": [], \"use_ftps\": null, \"accounts\": \"x\", \"extra\": 1,"
        " \"last_local_folder\": 7}",
        "{\"a\": [[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[["
        "[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[[",
    };
    for (const char *text : cases) {
        // Each case needs an environment of its own, because the start rewrites the settings file
        // and the next window would otherwise find that repaired file in the same folders.
        WindowEnv env;
        env.write_settings(text);
        auto w = env.make_window();
        EXPECT_TRUE(env.prompts.shown.empty()) << text;
        EXPECT_EQ(field(w->connection_bar()->port_entry), "21");
        EXPECT_TRUE(w->connection_bar()->secure_check->isChecked());
        // The whole text is compared, so key order, two-space indentation, the missing final
        // newline and the removal of the unknown "extra" key all count. A new setting has to be
        // added here too.
        EXPECT_EQ(env.settings_file_text(),
                  "{\n  \"host\": \"\",\n  \"port\": \"21\",\n  \"username\": \"\",\n"
                  "  \"use_ftps\": true,\n  \"last_account\": \"\",\n" +
                      defaults_tail + "  \"last_local_folder\": \"" + env.paths.home.string() +
                      "\"\n}")
            << text;
    }
}

TEST(MainWindow, ANumericPortIsShownAsTextAndSavedAsAString) {
    WindowEnv env;
    // The port is a JSON number here, whereas the window saves it as a string. The manifest URL
    // has no field in the connection bar, so it checks that a value not shown there survives the
    // rewrite.
    env.write_settings(R"({"port": 990, "update_manifest_url": "https://u.example/m.json"})");
    auto w = env.make_window();
    EXPECT_EQ(field(w->connection_bar()->port_entry), "990");
    EXPECT_THAT(env.settings_file_text(), HasSubstr("\"port\": \"990\""));
    EXPECT_THAT(env.settings_file_text(),
                HasSubstr("\"update_manifest_url\": \"https://u.example/m.json\""));
}

TEST(MainWindow, AFailedSaveIsLoggedAndTheWindowCarriesOn) {
    WindowEnv env;
    // A folder where the file should be: the rename over it fails.
    fs::create_directories(env.paths.SETTINGS_FILE / "x");
    auto w = env.make_window();
    EXPECT_THAT(log_lines(*w), Contains(HasSubstr("Settings were not saved: ")));
    // A filled file list shows that construction went on past the failed save instead of stopping
    // there.
    EXPECT_EQ(w->local_pane()->model->row_count(), 1) << "the empty home is listed: only \"..\"";
}

TEST(MainWindow, WithoutAssetsTheHeaderShowsTheNameInBold) {
    WindowEnv env;
    auto w = env.make_window();
    // The label falls back to text when there is no logo file; with one, the same label carries a
    // pixmap instead.
    EXPECT_EQ(w->header()->brand->text(), "Kestrin");
    EXPECT_TRUE(w->header()->brand->font().bold());
    EXPECT_TRUE(w->_app_icon().isNull());
    EXPECT_EQ(w->windowTitle(), "Kestrin");
    EXPECT_EQ(w->header()->credit->text(), KESTRIN_CREDIT);
}

TEST(MainWindow, CheckUpdatesOpensOneMoreUpdateCenterWithTheStoredUrl) {
    WindowEnv env;
    auto w = env.make_window();
    w->header()->check_updates_button->click();
    auto dialogs = w->findChildren<UpdateCenterDialog *>();
    ASSERT_EQ(dialogs.size(), 1);
    // No URL has been stored in this environment, so the dialog falls back to the built-in
    // default.
    EXPECT_EQ(dialogs[0]->url_entry()->text().toStdString(), update_manager::DEFAULT_MANIFEST_URL);
    EXPECT_TRUE(dialogs[0]->isVisible());
    EXPECT_FALSE(dialogs[0]->isModal());

    // Only the settings in memory change, not the file. The second dialog must therefore take the
    // URL from them when it opens, not from a copy made when the window started.
    w->settings()["update_manifest_url"] = "https://updates.example.org/manifest.json";
    w->header()->check_updates_button->click();
    dialogs = w->findChildren<UpdateCenterDialog *>();
    // The first dialog is still open and still a child of the window, so a second click adds a
    // dialog instead of raising the old one.
    ASSERT_EQ(dialogs.size(), 2);
    // A set is used so that the check does not depend on the order in which findChildren returns
    // the two dialogs.
    std::set<std::string> urls;
    for (auto *d : dialogs)
        urls.insert(d->url_entry()->text().toStdString());
    EXPECT_TRUE(urls.count("https://updates.example.org/manifest.json"));
}

TEST(MainWindow, TheLogoIsReducedByAnIntegerFactor) {
    // The pairs fit a factor of height / 28 rounded down, but at least 1, with the reduced size
    // rounded up. For 200 the factor is 7 and 200 / 7 = 28.6 gives 29; for 84 it is 3 and gives
    // 28; 40 and 27 have factor 1 and stay as they are.
    const std::pair<int, int> heights[] = {{200, 29}, {56, 28}, {40, 40}, {27, 27}, {84, 28}};
    for (auto [height, shown] : heights) {
        QImage logo(height + 3, height, QImage::Format_ARGB32);
        logo.fill(Qt::red);
        // One blue pixel in a red image tells picking pixels from blending them: a smoothing
        // scaler would mix red into the corner.
        logo.setPixel(0, 0, qRgb(0, 0, 255));
        QImage reduced = reduce_logo(logo);
        EXPECT_EQ(reduced.height(), shown) << height;
        EXPECT_EQ(reduced.pixel(0, 0), qRgb(0, 0, 255)) << "the first pixel is kept";
    }
    WindowEnv env;
    fs::create_directories(env.paths.ASSETS_DIR);
    QImage logo(300, 200, QImage::Format_ARGB32);
    logo.fill(Qt::green);
    ASSERT_TRUE(logo.save(QString::fromStdString(env.paths.LOGO_FILE.string())));
    auto w = env.make_window();
    // The 300 by 200 logo is reduced by 7 in both directions: 200 / 7 rounds up to 29 and 300 / 7
    // = 42.9 rounds up to 43.
    EXPECT_EQ(w->header()->brand->pixmap().height(), 29);
    EXPECT_EQ(w->header()->brand->pixmap().width(), 43);
    EXPECT_FALSE(w->_app_icon().isNull());
    EXPECT_FALSE(w->windowIcon().isNull());
}

TEST(MainWindow, LogFromManyWorkersLosesAndMergesNothing) {
    WindowEnv env;
    auto w = env.make_window();
    log_lines(*w);
    const int workers = 8, per_worker = 500;
    // The worker takes a reference to the window itself, not to the unique_ptr, and its own copy
    // of t, since the loop variable changes while the threads run. per_worker needs no capture
    // because it is a constant.
    for (int t = 0; t < workers; ++t)
        w->run_thread([&w = *w, t] {
            for (int i = 0; i < per_worker; ++i)
                w.log("worker " + std::to_string(t) + " line " + std::to_string(i));
        });
    std::vector<std::string> lines;
    QElapsedTimer waited;
    waited.start();
    // Bounded: the workers finish in far less than this.
    while (waited.elapsed() < 30000) {
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
        // The result replaces the earlier one on each pass, so this relies on log_lines returning
        // the whole log so far, not just the new lines.
        lines = log_lines(*w);
        if (lines.size() >= std::size_t(workers * per_worker))
            break;
    }
    ASSERT_EQ(lines.size(), std::size_t(workers * per_worker));
    std::set<std::string> unique(lines.begin(), lines.end());
    EXPECT_EQ(unique.size(), lines.size());
    // Lines of different workers may interleave freely, but each worker's own numbers must arrive
    // as 0, 1, 2 and so on; next[t] holds the number expected from worker t.
    std::vector<int> next(workers, 0);
    for (const auto &l : lines) {
        int t = -1, i = -1;
        ASSERT_EQ(std::sscanf(l.c_str(), "worker %d line %d", &t, &i), 2) << l;
        ASSERT_TRUE(t >= 0 && t < workers) << l;
        EXPECT_EQ(i, next[t]++) << l;
        EXPECT_EQ(l, "worker " + std::to_string(t) + " line " + std::to_string(i)) << "merged";
    }
}

TEST(MainWindow, PostedWorkRunsOnTheUiThreadInOrder) {
    WindowEnv env;
    auto w = env.make_window();
    // A plain vector without a lock is enough because the posted functions run one after another
    // on the UI thread, which is also the thread that reads it afterwards.
    std::vector<int> order;
    std::atomic<bool> on_ui{true};
    std::atomic<int> ran{0};
    w->run_thread([&] {
        for (int i = 0; i < 50; ++i)
            w->post([&, i] {
                // The check runs inside the posted function, not in the worker that posts it. i is
                // copied because the worker's loop has moved on by the time this runs.
                if (QThread::currentThread() != qApp->thread())
                    on_ui = false;
                order.push_back(i);
                ++ran;
            });
    });
    // An exception that escaped a thread would terminate the whole test program, so run_thread has
    // to stop it without disturbing the other worker's posts.
    w->run_thread([] { throw std::runtime_error("ends this worker alone"); });
    QElapsedTimer waited;
    waited.start();
    while (ran < 50 && waited.elapsed() < 30000)
        QCoreApplication::processEvents(QEventLoop::AllEvents, 50);
    ASSERT_EQ(ran.load(), 50);
    EXPECT_TRUE(on_ui);
    for (int i = 0; i < 50; ++i)
        EXPECT_EQ(order[i], i);
}

// What a screen reader (or a test driving the window) calls each control.
std::string control_name(QWidget *w) {
    // An explicit accessible name wins over the caption. A widget with neither yields an empty
    // string, which the tab order test takes as a cue to ask the parent.
    if (!w->accessibleName().isEmpty())
        return w->accessibleName().toStdString();
    if (auto *b = qobject_cast<QPushButton *>(w))
        return b->text().toStdString();
    return {};
}

TEST(MainWindow, EveryControlIsNamedAndTheTabOrderFollowsTheLayout) {
    WindowEnv env;
    auto w = env.make_window();
    std::vector<std::string> order;
    QWidget *start = w->header()->backup_center_button;
    QWidget *current = start;
    do {
        // isVisibleTo asks whether the widget would be visible if the window were shown, so the
        // walk works although this test never calls show(). Disabled widgets and those that pass
        // their focus on are left out, as Tab would not stop there.
        if ((current->focusPolicy() & Qt::TabFocus) && current->isVisibleTo(w.get()) &&
            !current->focusProxy() && current->isEnabled()) {
            std::string name = control_name(current);
            if (name.empty() && current->parentWidget())
                name = control_name(current->parentWidget());  // the combo box's own entry
            // Only neighbours with the same name are merged, such as a combo box and its inner
            // entry. "Back", "Refresh" and "New Folder" still appear twice below, once for each
            // pane.
            if (order.empty() || order.back() != name)
                order.push_back(name);
        }
        // The focus chain is a ring, so the walk normally ends back at the start; the cap of 100
        // names bounds it if the start is not met again.
        current = current->nextInFocusChain();
    } while (current != start && order.size() < 100);
    const std::vector<std::string> expected = {
        "Backup Center", "Check Updates", "Settings", "Account", "Add Account", "Load", "Save Account",
        "Delete Account", "Host", "Port", "Username", "Password", "Use FTPS", "Connect",
        "Disconnect", "Local folder", "Back", "Browse", "Refresh", "Compare with Server\u2026", "Delete Local",
        "Upload Selected \u2192", "Sync Local \u2192 Remote", "New Folder", "Local files",
        "Remote folder", "Back", "Go", "Refresh", "\u2190 Download Selected", "Server Size",
        "New Folder", "Delete", "Remote files", "Pause", "Resume", "Cancel", "Retry Failed",
        "Clear Finished", "Transfer queue", "Activity log"};
    EXPECT_EQ(order, expected);
}

QColor background_of(QPushButton *b) {
    // grab() paints the widget directly into a pixmap, so it shows the current state without
    // waiting for a repaint. The point (3, 3) is near the corner, away from the centred caption.
    QImage shot = b->grab().toImage();
    return shot.pixelColor(3, 3);
}

TEST(MainWindow, ButtonsShowTheColoursOfTheirNamedStyles) {
    WindowEnv env;
    auto w = env.make_window();
    w->show();
    QCoreApplication::processEvents();
    const std::pair<QPushButton *, const char *> cases[] = {
        {w->connection_bar()->load_button, "#2563eb"},
        {w->connection_bar()->add_account_button, "#0ea5e9"},
        {w->connection_bar()->delete_account_button, "#ff6347"},
        {w->connection_bar()->connect_button, "#8b5cf6"},
        {w->connection_bar()->disconnect_button, "#64748b"},
        {w->local_pane()->back_button, "#14b8a6"},
        {w->local_pane()->upload_button, "#2e8b57"},
        {w->local_pane()->delete_button, "#ff6347"},
        {w->local_pane()->new_folder_button, "#f6b51d"},
    };
    // QColor::name() gives lower-case "#rrggbb", so the expected colours must be written that way.
    for (auto [button, colour] : cases)
        EXPECT_EQ(background_of(button).name().toStdString(), colour)
            << button->text().toStdString();
    EXPECT_EQ(w->local_pane()->new_folder_button->palette().buttonText().color().name(), "#000000");
}

// Held down by the keyboard (no pointer over it), a button shows its pressed
// colour. (The offscreen platform never reports the pointer over a widget,
// so the hover colours are not checked here.)
TEST(MainWindow, APressedButtonShowsItsPressedColour) {
    WindowEnv env;
    auto w = env.make_window();
    w->show();
    QCoreApplication::processEvents();
    const std::pair<QPushButton *, const char *> cases[] = {
        {w->transfer_progress()->resume_button, "#1f5c3a"},
        {w->local_pane()->delete_button, "#cc4837"},
        {w->local_pane()->new_folder_button, "#d59b00"},
        {w->connection_bar()->connect_button, "#7c3aed"},
        {w->header()->backup_center_button, "#0284c7"},
    };
    for (auto [button, pressed] : cases) {
        // setDown changes only the look: it emits neither pressed() nor clicked(), so the delete
        // and connect buttons start nothing here.
        button->setDown(true);
        EXPECT_EQ(background_of(button).name().toStdString(), pressed)
            << button->text().toStdString();
        button->setDown(false);
    }
}

}  // namespace
}  // namespace kestrin
