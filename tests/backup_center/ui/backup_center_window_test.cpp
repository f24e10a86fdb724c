// The Backup Center window on real folders: backups through the window, the
// history it lists, and windows closed while their workers run.
#include "backup_center/ui/backup_center_window.h"

#include "app/ui/header_bar.h"
#include "backup_center/ui/backup_history_model.h"
#include "backup_center_window_fixture.h"
#include "core/json_file.h"
#include "fixtures/main_window_fixture.h"

#include <QProcess>
#include <QTextDocument>
#include <clocale>
#include <cstdio>
#include <cstdlib>
#include <map>

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace kestrin {
namespace {

using test::accessible_text;
using test::Key;
using test::q;
using test::read_file;
using test::ScriptedPrompts;
using test::Shown;
using test::spin_for;
using test::TempDir;
using test::wait_until;
using test::write_file;
using BackupCenter = test::BackupCenterFixture;

// The status for a repository that cannot be listed, with the engine's reason.
std::string listing_failure(const fs::path &repository) {
    try {
        // The expected text is taken from the engine at run time, since the system's wording of
        // the reason need not be the same everywhere.
        backup_center::list_backups(repository);
    } catch (const std::exception &e) {
        return std::string("Could not list backups: ") + e.what();
    }
    // Reached only when no exception was thrown. It marks the test as failed, but lets it continue
    // with an empty text.
    ADD_FAILURE() << repository << " can be listed";
    return {};
}

TEST_F(BackupCenter, OpensOnTheDefaultRepositoryAndCreatesNothing) {
    auto &w = open_window();
    // No setting has been saved, so the window falls back to the default below the home folder.
    const fs::path expected = home / "KestrinDev" / "Storage";
    EXPECT_EQ(w.repo_entry()->text(), q(expected));
    // Opening must create neither the storage folder nor the settings folder.
    EXPECT_FALSE(fs::exists(home / "KestrinDev"));
    EXPECT_FALSE(fs::exists(home / "Kestrin"));
    EXPECT_EQ(w.tree()->model()->rowCount(), 0);
    EXPECT_EQ(status(), "Choose a source folder, then click Create Backup.");
    EXPECT_EQ(w.windowTitle(), "Kestrin | Local Backup Center");
    EXPECT_TRUE(w.isWindow());
    EXPECT_FALSE(w.isModal());
    // The fixture relies on this: its QPointer turns null after a close only because the window
    // deletes itself.
    EXPECT_TRUE(w.testAttribute(Qt::WA_DeleteOnClose));
    EXPECT_EQ(w.repo_entry()->accessibleName(), "Repository");
    EXPECT_EQ(w.source_entry()->accessibleName(), "Source folder");
    EXPECT_EQ(w.tree()->accessibleName(), "Backup history");
    EXPECT_EQ(w.status_label()->accessibleName(), "Backup status");
    QStringList headings;
    for (int c = 0; c < 4; ++c)
        headings << w.tree()->model()->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headings, QStringList({"Created (UTC)", "Source", "Files", "Size (MB)"}));
}

TEST_F(BackupCenter, ABackupMadeThroughTheWindowIsListedReportedAndLogged) {
    auto &w = open_on_repository();
    // Blanks and a tab around the source, and a blank after the repository, must be trimmed before
    // the paths are used.
    w.source_entry()->setText(QStringLiteral("  ") + q(src) + QStringLiteral("\t"));
    w.repo_entry()->setText(q(repo) + QStringLiteral(" "));
    prompts.yes_no_answers.push_back(true);
    w.backup_button()->click();

    // Busy: only the two action buttons are disabled, and the bar moves.
    EXPECT_TRUE(w.busy());
    EXPECT_FALSE(w.backup_button()->isEnabled());
    EXPECT_FALSE(w.restore_button()->isEnabled());
    for (QPushButton *b : {w.refresh_button(), w.save_repo_button(), w.browse_repo_button(),
                           w.browse_source_button()})
        EXPECT_TRUE(b->isEnabled());
    EXPECT_TRUE(w.repo_entry()->isEnabled());
    // Qt draws a progress bar whose minimum and maximum are both 0 as a moving busy indicator; a
    // maximum other than 0 afterwards means that it has stopped.
    EXPECT_EQ(w.progress()->maximum(), 0);
    EXPECT_EQ(status(), "Backup or restore in progress. Please keep Kestrin open...");

    ASSERT_TRUE(wait_until([&] { return !w.busy(); }));
    EXPECT_TRUE(w.backup_button()->isEnabled());
    EXPECT_TRUE(w.restore_button()->isEnabled());
    EXPECT_NE(w.progress()->maximum(), 0);
    // The question names the trimmed paths, not the text as typed.
    EXPECT_THAT(prompts.shown,
                ElementsAre(Shown{"yes_no", "Create Backup",
                                  "Back up this folder?\n\nSource: " + src.string() +
                                      "\nRepository: " + repo.string()}));

    // The backup went to the trimmed repository; the history lists the text
    // as typed, so put it back and relist.
    const auto backups = backup_center::list_backups(repo);
    ASSERT_EQ(backups.size(), 1u);
    const std::string id = backups[0]["id"];
    const std::string done = "Backup " + id + " completed: 3 files. SHA-256 checksums recorded.";
    EXPECT_EQ(status(), done);
    EXPECT_THAT(log, ElementsAre(done));

    w.repo_entry()->setText(q(repo));
    w.refresh_button()->click();
    ASSERT_THAT(w.history_ids(), ElementsAre(id));
    const std::string created = backups[0]["created_utc"];
    // The date cell keeps the first 19 characters, up to the seconds. The three files hold 5 + 5 +
    // 7 = 17 bytes, which rounds to 0.00 MB.
    EXPECT_THAT(cells(0), ElementsAre(created.substr(0, 19), fs::canonical(src).string(), "3", "0.00"));
    // The T between date and time is kept in the cell rather than replaced by a blank.
    EXPECT_EQ(created[10], 'T');
}

TEST_F(BackupCenter, CreateBackupRefusesAMissingSourceOrRepositoryAndStartsNothing) {
    // A source that exists but is a file must be refused like a missing one.
    write_file(dir / "plain.txt", "x");
    struct Case {
        QString source, repository;
        Shown shown;
    };
    const Shown no_source{"warning", "Choose a source folder",
                          "Click Browse beside Source folder and choose the folder you want to back up."};
    const Shown no_repo{"warning", "Choose a repository", "Choose a separate folder for backup storage."};
    const Case cases[] = {
        {"", q(repo), no_source},
        {" \t ", q(repo), no_source},
        {q(dir / "missing"), q(repo), no_source},
        {q(dir / "plain.txt"), q(repo), no_source},
        {q(src), "", no_repo},
        {q(src), "  \u00a0", no_repo},
    };
    auto &w = open_on_repository();
    for (const Case &c : cases) {
        SCOPED_TRACE(c.source.toStdString() + " | " + c.repository.toStdString());
        // Records pile up across presses, so they are cleared to leave just this case's box.
        prompts.shown.clear();
        w.source_entry()->setText(c.source);
        w.repo_entry()->setText(c.repository);
        w.backup_button()->click();
        EXPECT_THAT(prompts.shown, ElementsAre(c.shown));
        EXPECT_FALSE(w.busy());
    }
    // None of the refused presses may have created the repository.
    EXPECT_FALSE(fs::exists(repo));
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(BackupCenter, NoToTheQuestionOrACancelledChooserChangesNothing) {
    auto &w = open_on_repository();
    w.source_entry()->setText(q(src));
    prompts.yes_no_answers.push_back(false);
    w.backup_button()->click();
    EXPECT_FALSE(w.busy());
    EXPECT_FALSE(fs::exists(repo));

    // Answers are used in order, so the first belongs to the repository chooser and the second to
    // the source chooser.
    prompts.folder_answers = {std::nullopt, std::nullopt};
    w.browse_repo_button()->click();
    w.browse_source_button()->click();
    EXPECT_EQ(w.repo_entry()->text(), q(repo));
    EXPECT_EQ(w.source_entry()->text(), q(src));

    prompts.folder_answers = {q(dir / "elsewhere"), q(dir / "other")};
    w.browse_repo_button()->click();
    w.browse_source_button()->click();
    EXPECT_EQ(w.repo_entry()->text(), q(dir / "elsewhere"));
    EXPECT_EQ(w.source_entry()->text(), q(dir / "other"));
    // One question, two cancelled choosers and two answered ones make five records.
    ASSERT_EQ(prompts.shown.size(), 5u);
    EXPECT_EQ(prompts.shown[1].title, "Choose backup repository");
    EXPECT_EQ(prompts.shown[2].title, "Choose folder to back up");
    EXPECT_EQ(prompts.shown[3].title, "Choose backup repository");
    EXPECT_EQ(status(), "Choose a source folder, then click Create Backup.");
}

TEST_F(BackupCenter, SaveRepositoryStoresTheTextAndRelists) {
    auto &w = open_window();
    // Made after the window opened, so it can appear in the history only if saving relists.
    backup_center::make_backup(src, repo);
    w.repo_entry()->setText(q(repo));
    w.save_repo_button()->click();
    EXPECT_EQ(status(), "Repository location saved. Existing backups are not moved automatically.");
    EXPECT_EQ(w.history_ids().size(), 1u);
    // Read back through the engine, which shows that the setting reached the disk and not just the
    // window.
    EXPECT_EQ(backup_center::load_repository(home, std::nullopt), repo);
    EXPECT_THAT(prompts.shown, IsEmpty());
}

TEST_F(BackupCenter, AFailedSaveShowsTheStorageBoxAndKeepsTheStatus) {
    write_file(dir / "not-a-folder", "x");
    // The application-data folder given here is a regular file, so the settings folder cannot be
    // created below it. The window is built directly because open_window passes no such folder.
    window = new BackupCenterWindow(nullptr, watched, nullptr, {home, (dir / "not-a-folder").string()});
    window->save_repo_button()->click();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, "error");
    EXPECT_EQ(prompts.shown[0].title, "Storage");
    // The wording comes from the system, so the test only requires that there is some.
    EXPECT_FALSE(prompts.shown[0].text.empty());
    EXPECT_EQ(status(), "Choose a source folder, then click Create Backup.");
}

// The setting is written, but the folder it names cannot be listed: the save
// is reported in the "Storage" box with the listing's text, and the status
// says why instead of announcing the save.
TEST_F(BackupCenter, SavingARepositoryThatCannotBeListedShowsTheStorageBox) {
    write_file(dir / "repo-file", "x");
    auto &w = open_window();
    w.repo_entry()->setText(q(dir / "repo-file"));
    w.save_repo_button()->click();
    // The setting is kept although the listing failed. It is compared with the canonical path
    // because saving resolves what was typed.
    EXPECT_EQ(backup_center::load_repository(home, std::nullopt), fs::canonical(dir / "repo-file"));
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, "error");
    EXPECT_EQ(prompts.shown[0].title, "Storage");
    EXPECT_FALSE(prompts.shown[0].text.empty());
    // Box and status must give the same reason; the status only puts its prefix before it.
    EXPECT_EQ(status(), "Could not list backups: " + prompts.shown[0].text);
    EXPECT_EQ(w.tree()->model()->rowCount(), 0);
}

// A status that carries a path or a failure text is shown as it is, even
// when it looks like markup.
TEST_F(BackupCenter, TheStatusLineNeverReadsItsTextAsMarkup) {
    // The slash in the closing tag separates path parts, so this creates a file named "b>" in a
    // folder named "<b>repo<".
    write_file(dir / "<b>repo</b>", "x");
    auto &w = open_window();
    w.repo_entry()->setText(q(dir / "<b>repo</b>"));
    w.refresh_button()->click();
    ASSERT_THAT(status(), StartsWith("Could not list backups: "));
    // Makes sure the text really would be taken for markup by Qt's automatic detection; without
    // that, the format check below would prove little.
    ASSERT_TRUE(Qt::mightBeRichText(w.status_label()->text()));
    EXPECT_EQ(w.status_label()->textFormat(), Qt::PlainText);
}

// A repository path that names a file cannot be listed: the history stays
// empty and the status says why, on opening, on Refresh History, and after a
// backup (whose success line still reaches the log first).
TEST_F(BackupCenter, AnUnlistableRepositoryLeavesAnEmptyHistoryAndSaysWhy) {
    write_file(dir / "repo-file", "x");
    backup_center::save_repository(dir / "repo-file", home, std::nullopt);
    auto &w = open_window();
    EXPECT_EQ(w.tree()->model()->rowCount(), 0);
    EXPECT_THAT(status(), StartsWith("Could not list backups: "));
    // Longer than the bare prefix, so a reason does follow it.
    EXPECT_GT(status().size(), std::string("Could not list backups: ").size());

    w.repo_entry()->setText(q(repo));
    // The engine writes to the repository behind the window's back, and the refresh then has one
    // backup to show.
    backup_center::make_backup(src, repo);
    w.refresh_button()->click();
    EXPECT_EQ(w.history_ids().size(), 1u);
    w.repo_entry()->setText(q(dir / "repo-file"));
    w.refresh_button()->click();
    EXPECT_EQ(w.tree()->model()->rowCount(), 0);
    EXPECT_THAT(status(), StartsWith("Could not list backups: "));

    // Trimmed, the entry names the repository; as typed, a file beside it.
    // The completion stays in the status line, followed by the reason.
    write_file(dir / "repo\t", "x");
    // The backup uses the trimmed text and lands in repo, while the listing uses the text with its
    // tab and meets the file created above.
    w.repo_entry()->setText(q(repo) + "\t");
    back_up_through_window(q(src));
    ASSERT_EQ(log.size(), 1u);
    EXPECT_THAT(log[0], StartsWith("Backup "));
    // The log holds the completion alone; the status adds the listing's reason after one blank.
    EXPECT_EQ(status(), log[0] + " " + listing_failure(dir / "repo\t"));
    EXPECT_EQ(w.tree()->model()->rowCount(), 0);
    // One backup was made directly above and one through the window, so the failed listing did not
    // harm the second.
    EXPECT_EQ(backup_center::list_backups(repo).size(), 2u);

    // A listing that then succeeds gives the completion back alone.
    w.repo_entry()->setText(q(repo));
    w.refresh_button()->click();
    EXPECT_EQ(status(), log[0]);
    EXPECT_EQ(w.history_ids().size(), 2u);
}

// Each case: the saved repository the window opens on, the status then, and
// steps of an entry text, a press and the status after it. A listing failure
// holds the status line only until a listing succeeds, which puts back the
// status that the first failure in a row replaced.
TEST_F(BackupCenter, ASuccessfulListingPutsBackTheStatusThatTheFailureReplaced) {
    const fs::path file = dir / "repo-file";
    const fs::path other = dir / "other-file";
    // Both files have to exist before the table of cases is built, because listing_failure lists
    // them right there to get their messages.
    write_file(file, "x");
    write_file(other, "x");
    backup_center::make_backup(src, repo);
    const std::string ready = "Choose a source folder, then click Create Backup.";
    const std::string saved = "Repository location saved. Existing backups are not moved automatically.";
    enum class Press { refresh, save };
    struct Step {
        fs::path entry;
        Press press;
        std::string status;
    };
    struct Case {
        const char *name;
        fs::path opened_on;
        std::string opened_status;
        std::vector<Step> steps;
    };
    // In the second case the first failure replaces ready, and the second changes the text but not
    // what is remembered, so listing repo brings back ready. In the last case the save never
    // announces itself because its listing failed, so ready returns there too and not the saved
    // message.
    const Case cases[] = {
        {"opened on a file, then listed", file, listing_failure(file), {{repo, Press::refresh, ready}}},
        {"two failures in a row",
         repo,
         ready,
         {{file, Press::refresh, listing_failure(file)},
          {other, Press::refresh, listing_failure(other)},
          {repo, Press::refresh, ready}}},
        {"a failure after a save",
         repo,
         ready,
         {{repo, Press::save, saved},
          {file, Press::refresh, listing_failure(file)},
          {repo, Press::refresh, saved}}},
        {"a save that cannot be listed",
         repo,
         ready,
         {{file, Press::save, listing_failure(file)}, {repo, Press::refresh, ready}}},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Each case opens its window on its own saved setting, so this must come before
        // open_window.
        backup_center::save_repository(c.opened_on, home, std::nullopt);
        auto &w = open_window();
        EXPECT_EQ(status(), c.opened_status);
        for (const Step &step : c.steps) {
            SCOPED_TRACE(step.entry.string());
            w.repo_entry()->setText(q(step.entry));
            (step.press == Press::save ? w.save_repo_button() : w.refresh_button())->click();
            EXPECT_EQ(status(), step.status);
            // Only repo holds a backup; for the two files the failed listing must also have
            // emptied the table.
            EXPECT_EQ(w.history_ids().size(), step.entry == repo ? 1u : 0u);
        }
        // Deleted before the next case, because open_window would otherwise drop the only pointer
        // to it.
        delete window.data();
    }
}

// A repository path naming a file whose name alone is wider than the status
// line: the line breaks inside the name instead of cutting it off.
TEST_F(BackupCenter, ALongPathInTheStatusIsBrokenInsideItsNameNotCut) {
    // Long enough to need several lines, but still within the usual limit of 255 bytes for a file
    // name.
    const std::string name(250, 'W');
    write_file(dir / name, "x");
    auto &w = open_window();
    // The label must be visible and laid out before its size and its painted text can be checked.
    w.show();
    w.repo_entry()->setText(q(dir / name));
    w.refresh_button()->click();
    QCoreApplication::processEvents();
    ASSERT_THAT(status(), HasSubstr(name));
    // 730 is the largest width in pixels that the label may have here.
    test::expect_whole_text_shown(w.status_label(), QString::fromStdString(name), 730);
}

// Enter, Return and Space press the focused button, as a click does: each
// case's button shows its box, or relists a backup made after the window
// opened.
TEST_F(BackupCenter, EnterReturnAndSpacePressTheFocusedButton) {
    struct Case {
        const char *name;
        // A pointer to the window's accessor, so that one loop can press a different button in
        // each case.
        QPushButton *(BackupCenterWindow::*button)() const;
        Key key;
        std::vector<std::string> box_titles;
        // Rows expected after the press: 1 where the press relists, and 0 where the list from
        // before the backup stays.
        std::size_t history;
        std::string status;
    };
    using W = BackupCenterWindow;
    // Qt has separate codes for the main Return key and the keypad's Enter, so both need a case.
    const Key ret{Qt::Key_Return, {}}, enter{Qt::Key_Enter, Qt::KeypadModifier}, space{Qt::Key_Space, {}};
    const std::string ready = "Choose a source folder, then click Create Backup.";
    const std::string saved = "Repository location saved. Existing backups are not moved automatically.";
    const Case cases[] = {
        {"Return on Refresh History", &W::refresh_button, ret, {}, 1, ready},
        {"Space on Refresh History", &W::refresh_button, space, {}, 1, ready},
        {"keypad Enter on Save Repository", &W::save_repo_button, enter, {}, 1, saved},
        {"Return on Create Backup", &W::backup_button, ret, {"Choose a source folder"}, 0, ready},
        {"keypad Enter on Compare and Restore", &W::restore_button, enter, {"Restore"}, 0, ready},
        {"Return on Browse (repo)", &W::browse_repo_button, ret, {"Choose backup repository"}, 0, ready},
        {"Return on Browse (source)", &W::browse_source_button, ret, {"Choose folder to back up"}, 0, ready},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // Removes the previous case's backup, so the window opens on an empty history again.
        fs::remove_all(repo);
        auto &w = open_on_repository();
        w.show();
        // Made after the window has listed the repository, so a row in the history proves that the
        // key press caused a new listing.
        backup_center::make_backup(src, repo);
        prompts.shown.clear();
        // One cancelled answer for the Browse cases. Assigning instead of appending discards an
        // answer that the case before did not use.
        prompts.folder_answers = {std::nullopt};
        test::press_in_focus((w.*c.button)(), c.key);
        EXPECT_EQ(test::box_titles(prompts.shown), c.box_titles);
        EXPECT_EQ(w.history_ids().size(), c.history);
        EXPECT_EQ(status(), c.status);
        delete window.data();
    }
}

TEST_F(BackupCenter, SizesShowInMegabytesWithTwoDecimals) {
    // 1572864 bytes divided by 1048576 bytes per megabyte give 1.50.
    write_file(dir / "half/file.bin", std::string(1048576 + 524288, 'x'));
    fs::create_directories(dir / "empty");
    write_file(dir / "small/file.bin", std::string(5243, 'x'));  // 0.0050001 MB rounds up
    const std::string half = backup_center::make_backup(dir / "half", repo)["id"];
    const std::string empty = backup_center::make_backup(dir / "empty", repo)["id"];
    const std::string small = backup_center::make_backup(dir / "small", repo)["id"];
    auto &w = open_on_repository();
    // The backups are made in quick succession, so the rows are looked up by id and not by an
    // assumed order.
    std::map<std::string, std::vector<std::string>> by_id;
    const auto ids = w.history_ids();
    for (int row = 0; row < static_cast<int>(ids.size()); ++row)
        by_id[ids[static_cast<std::size_t>(row)]] = cells(row);
    EXPECT_EQ(by_id[half][2], "1");
    EXPECT_EQ(by_id[half][3], "1.50");
    // An empty folder can be backed up, and it shows a real zero rather than a blank cell.
    EXPECT_EQ(by_id[empty][2], "0");
    EXPECT_EQ(by_id[empty][3], "0.00");
    EXPECT_EQ(by_id[small][3], "0.01");
}

// Manifests that the listing accepts (right version and id) but with members
// missing or of other types: each blanks only its own cells.
TEST_F(BackupCenter, AManifestWithMissingMembersIsListedWithBlankCells) {
    struct Case {
        const char *id;
        ordered_json members;  // besides version and id
        std::vector<std::string> cells;
    };
    // Two files of exactly one megabyte each, so a size that can be added up shows as 2.00.
    const ordered_json two_files = ordered_json::array({{{"path", "a"}, {"size", 1048576}},
                                                         {{"path", "b"}, {"size", 1048576}}});
    // The ids run from newest to oldest, the order in which the history must show them. If files
    // is missing or no array, both the count and the size are blank. If a single entry lacks a
    // numeric size, the count stays but the whole size is blank: the case with one missing size
    // and one of 5 shows 2 files and no partial sum. A date shorter than 19 characters is shown as
    // it is.
    const Case cases[] = {
        {"20250101T000009Z_aaaaaaa9", {{"source", "/s"}, {"created_utc", "2025-01-01T00:00:09.5+00:00"},
                                       {"files", two_files}},
         {"2025-01-01T00:00:09", "/s", "2", "2.00"}},
        {"20250101T000008Z_aaaaaaa8", {{"source", "/s"}, {"files", two_files}}, {"", "/s", "2", "2.00"}},
        {"20250101T000007Z_aaaaaaa7", {{"created_utc", 7}, {"source", 3}, {"files", two_files}},
         {"", "", "2", "2.00"}},
        {"20250101T000006Z_aaaaaaa6", {{"created_utc", "2025-01-01T00:00:06+00:00"}, {"source", "/s"}},
         {"2025-01-01T00:00:06", "/s", "", ""}},
        {"20250101T000005Z_aaaaaaa5", {{"source", "/s"}, {"files", {{"path", "x"}}}}, {"", "/s", "", ""}},
        {"20250101T000004Z_aaaaaaa4",
         {{"source", "/s"}, {"files", ordered_json::array({{{"path", "a"}, {"size", "12"}}})}},
         {"", "/s", "1", ""}},
        {"20250101T000003Z_aaaaaaa3",
         {{"source", "/s"}, {"files", ordered_json::array({{{"path", "a"}}, {{"path", "b"}, {"size", 5}}})}},
         {"", "/s", "2", ""}},
        {"20250101T000002Z_aaaaaaa2", {{"files", ordered_json::array({"a.txt", 4})}}, {"", "", "2", ""}},
        {"20250101T000001Z_aaaaaaa1", {{"created_utc", "2025"}, {"files", ordered_json::array()}},
         {"2025", "", "0", "0.00"}},
    };
    for (const Case &c : cases) {
        ordered_json manifest = {{"version", 1}, {"id", c.id}};
        for (const auto &[key, value] : c.members.items())
            manifest[key] = value;
        // The manifest is the only file written; the listing does not need the stored copies to be
        // there.
        write_file(repo / c.id / "manifest.json", json_file_text(manifest));
    }
    auto &w = open_on_repository();
    // Stops the test on a wrong count, since the loop below indexes the history by case number.
    ASSERT_EQ(w.history_ids().size(), std::size(cases));
    for (std::size_t i = 0; i < std::size(cases); ++i) {
        SCOPED_TRACE(cases[i].id);
        EXPECT_EQ(w.history_ids()[i], cases[i].id);
        EXPECT_EQ(cells(static_cast<int>(i)), cases[i].cells);
    }
    // Incomplete manifests are no listing failure, so the status line stays as it was.
    EXPECT_EQ(status(), "Choose a source folder, then click Create Backup.");
}

TEST_F(BackupCenter, RefreshDuringABackupNeverShowsTheBackupInProgress) {
    const std::string old_id = backup_center::make_backup(src, repo)["id"];
    // 400 files of 64 KiB make 25 MiB, to keep the worker busy while the loop below refreshes.
    for (int i = 0; i < 400; ++i)
        write_file(src / ("bulk/f" + std::to_string(i) + ".bin"), std::string(64 * 1024, char('a' + i % 26)));
    auto &w = open_on_repository();
    w.source_entry()->setText(q(src));
    prompts.yes_no_answers.push_back(true);
    w.backup_button()->click();
    int refreshes_while_busy = 0;
    // A limit of two minutes, so that a worker that never finishes fails the test instead of
    // hanging it.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (w.busy() && std::chrono::steady_clock::now() < deadline) {
        // Pressed before events are processed, so at least one refresh takes place while the
        // window is still busy.
        w.refresh_button()->click();
        ++refreshes_while_busy;
        for (const std::string &id : w.history_ids()) {
            SCOPED_TRACE(id);
            // Only published backups: the old one, or the new one once its
            // folder carries its id.
            EXPECT_TRUE(id == old_id || fs::is_regular_file(repo / id / "manifest.json"));
            // No folder whose name starts with a dot may be listed as a backup.
            EXPECT_NE(id.front(), '.');
        }
        QCoreApplication::processEvents(QEventLoop::AllEvents, 5);
    }
    EXPECT_FALSE(w.busy());
    EXPECT_GE(refreshes_while_busy, 1);
    const auto ids = w.history_ids();
    EXPECT_EQ(ids.size(), 2u);
    // The old backup appears exactly once, so the many refreshes did not add duplicate rows.
    EXPECT_EQ(std::count(ids.begin(), ids.end(), old_id), 1);
}

// A window closed while its worker runs: the worker finishes its backup, and
// its outcome is dropped without a box, a log line or a crash.
TEST_F(BackupCenter, AWindowClosedWhileItsWorkerRunsDropsTheOutcome) {
    // 200 files of 64 KiB make 12.5 MiB, to give the test time to close the window before the
    // worker is done.
    for (int i = 0; i < 200; ++i)
        write_file(src / ("bulk/f" + std::to_string(i) + ".bin"), std::string(64 * 1024, 'z'));
    auto &w = open_on_repository();
    w.source_entry()->setText(q(src));
    prompts.yes_no_answers.push_back(true);
    w.backup_button()->click();
    ASSERT_TRUE(w.busy());
    w.close();
    // Closing only schedules the deletion; wait_until delivers it, and the QPointer then turns
    // null.
    ASSERT_TRUE(wait_until([&] { return window.isNull(); }));
    // The window is gone by now, so a backup that appears in the list shows that the worker
    // outlived it.
    ASSERT_TRUE(wait_until([&] { return backup_center::list_backups(repo).size() == 1; }, std::chrono::seconds(120)));
    // Keeps the event loop running for a while longer, so an outcome that was wrongly delivered
    // would have time to show itself.
    spin_for(std::chrono::milliseconds(300));
    // The one record is the question asked before the backup started.
    EXPECT_EQ(prompts.shown.size(), 1u);
    EXPECT_THAT(log, IsEmpty());
}

// The outcome is already on its way when the window closes: the window is
// hidden, not yet deleted, and must still show and log nothing.
TEST_F(BackupCenter, AnOutcomeArrivingJustAfterTheCloseIsDropped) {
    auto &w = open_on_repository();
    w.source_entry()->setText(q(src));
    prompts.yes_no_answers.push_back(true);
    w.backup_button()->click();
    // Without running the event loop, so the posted outcome waits in the queue.
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    // Asks the engine directly whether the backup is there, since the window cannot learn of it
    // while no events are processed.
    while (backup_center::list_backups(repo).empty() && std::chrono::steady_clock::now() < deadline)
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    // The backup can be listed slightly before the worker has posted its outcome, so this leaves
    // time for the post.
    std::this_thread::sleep_for(std::chrono::milliseconds(200));
    w.close();
    // spin_for processes queued events before it sends deferred deletions, so the outcome meets a
    // window that is closed but still exists.
    spin_for(std::chrono::milliseconds(300));
    EXPECT_TRUE(window.isNull());
    EXPECT_EQ(prompts.shown.size(), 1u);
    EXPECT_THAT(log, IsEmpty());
}

TEST_F(BackupCenter, TwoWindowsRunTheirBackupsSideBySide) {
    auto &first = open_on_repository();
    // Built by hand, because a second open_window call would make the fixture lose track of the
    // first window.
    BackupCenterWindow *second = new BackupCenterWindow(
        nullptr, watched, [this](const std::string &line) { log.push_back(line); }, {home, std::nullopt});
    QPointer<BackupCenterWindow> second_guard(second);
    first.source_entry()->setText(q(src));
    second->source_entry()->setText(q(src));
    // One Yes for each window's question; both are asked within the clicks below.
    prompts.yes_no_answers = {true, true};
    first.backup_button()->click();
    second->backup_button()->click();
    EXPECT_TRUE(first.busy());
    EXPECT_TRUE(second->busy());
    ASSERT_TRUE(wait_until([&] { return !first.busy() && !second->busy(); }));
    EXPECT_EQ(log.size(), 2u);
    // Both runs use the same source and repository, and neither may replace the other's backup.
    EXPECT_EQ(backup_center::list_backups(repo).size(), 2u);
    // The fixture deletes only its own window, so the second has to be deleted here.
    delete second_guard.data();
}

TEST(HistoryRow, CellsOfAWholeManifest) {
    const ordered_json manifest = {
        {"version", 1}, {"id", "x"}, {"source", "/site"}, {"created_utc", "2025-03-14T09:15:02.123456+00:00"},
        {"files", ordered_json::array({{{"path", "a"}, {"size", 1572864}, {"sha256", ""}}})}};
    const HistoryRow row = history_row(manifest);
    EXPECT_EQ(row.id, "x");
    // The fraction of a second and the offset are cut off.
    EXPECT_EQ(row.date, "2025-03-14T09:15:02");
    EXPECT_EQ(row.source, "/site");
    EXPECT_EQ(row.files, "1");
    // 1572864 / 1048576 = 1.5, written with two decimals.
    EXPECT_EQ(row.size, "1.50");
}

// Puts a locale whose decimal separator is a comma in force for numbers,
// compiling one into `scratch` when the machine has none installed; false
// when neither works.
bool use_comma_locale(const fs::path &scratch) {
    // Locale names are spelled differently between systems. setlocale returns null for one that is
    // not installed and leaves the current locale in place, so the next can be tried.
    for (const char *name : {"de_DE.UTF-8", "de_DE.utf8", "fr_FR.UTF-8", "fr_FR.utf8"})
        if (std::setlocale(LC_NUMERIC, name))
            return true;
    QProcess localedef;
    // An output name that contains a slash makes localedef write the locale into that folder
    // instead of the system's own store, so no special rights are needed.
    localedef.start(QStringLiteral("localedef"),
                    {"-i", "de_DE", "-f", "UTF-8", q(scratch / "de_DE.UTF-8")});
    // Waits up to two minutes. A localedef that cannot be started also ends here, as
    // waitForFinished then returns false.
    if (!localedef.waitForFinished(120000) || localedef.exitCode() != 0)
        return false;
    const char *before = std::getenv("LOCPATH");
    // Copied, because changing the variable may invalidate the pointer that getenv returned.
    const std::string saved = before ? before : "";
    ::setenv("LOCPATH", scratch.c_str(), 1);
    // LOCPATH is needed only while setlocale loads the locale, so the old value, or its absence,
    // is restored straight afterwards.
    const bool ok = std::setlocale(LC_NUMERIC, "de_DE.UTF-8") != nullptr;
    if (before)
        ::setenv("LOCPATH", saved.c_str(), 1);
    else
        ::unsetenv("LOCPATH");
    // On success the locale stays in force, and the caller has to put the old one back.
    return ok;
}

// The application object takes the user's locale for the C library; sizes
// are still written with a point.
TEST(HistoryRow, SizesKeepTheirPointUnderALocaleWithADecimalComma) {
    TempDir scratch;
    // A null argument only queries the locale. The name is copied because a later setlocale call
    // may overwrite the returned text.
    const std::string before = std::setlocale(LC_NUMERIC, nullptr);
    if (!use_comma_locale(scratch.path()))
        GTEST_SKIP() << "no locale with a decimal comma on this machine";
    char probe[16];
    // Formatted through the C library to prove that the comma is really in force; otherwise the
    // size check would pass without testing anything.
    std::snprintf(probe, sizeof probe, "%.2f", 1.5);
    const ordered_json manifest = {
        {"version", 1}, {"id", "x"},
        {"files", ordered_json::array({{{"path", "a"}, {"size", 1572864}}, {{"path", "b"}, {"size", 5243}}})}};
    const HistoryRow row = history_row(manifest);
    // Restored before the checks, because a failed ASSERT_STREQ leaves the test at once and later
    // tests would then run under the comma locale.
    std::setlocale(LC_NUMERIC, before.c_str());
    ASSERT_STREQ(probe, "1,50");
    // 1572864 + 5243 = 1578107 bytes, or about 1.5050001 MB, which rounds up to 1.51.
    EXPECT_EQ(row.size, "1.51");
}

// The header's "Backup Center" opens one more independent window each press.
TEST(MainWindowBackupCenter, EachPressOpensOneMoreIndependentWindow) {
    test::WindowEnv env;
    auto main = env.make_window();
    main->header()->backup_center_button->click();
    main->header()->backup_center_button->click();
    auto windows = main->findChildren<BackupCenterWindow *>();
    // Stops here on a wrong count, since the code below uses both entries by index.
    ASSERT_EQ(windows.size(), 2);
    for (BackupCenterWindow *w : windows) {
        EXPECT_TRUE(w->isVisible());
        EXPECT_TRUE(w->isWindow());
        EXPECT_FALSE(w->isModal());
        // The main window owns them as children, yet each remains a top-level window of its own.
        EXPECT_EQ(w->parentWidget(), main.get());
        EXPECT_EQ(w->repo_entry()->text(), q(env.paths.home / "KestrinDev" / "Storage"));
    }
    // Typing in one window must not reach the other, which still shows the default.
    windows[0]->repo_entry()->setText("elsewhere");
    EXPECT_EQ(windows[1]->repo_entry()->text(), q(env.paths.home / "KestrinDev" / "Storage"));
    QPointer<BackupCenterWindow> closed(windows[0]);
    windows[0]->close();
    ASSERT_TRUE(wait_until([&] { return closed.isNull(); }));
    // Closing one window deletes just that one; its sibling stays a child of the main window.
    EXPECT_EQ(main->findChildren<BackupCenterWindow *>().size(), 1);
}

}  // namespace
}  // namespace kestrin
