// Restores through the Backup Center window: from the highlighted backup
// through the comparison dialog to the files on disk, and the failures.
#include "backup_center/ui/backup_center_window.h"

#include "backup_center/ui/restore_compare_dialog.h"
#include "backup_center_window_fixture.h"

namespace fs = std::filesystem;
using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::StartsWith;

namespace kestrin {
namespace {

using test::accessible_text;
using test::q;
using test::read_file;
using test::ScriptedPrompts;
using test::Shown;
using test::spin_for;
using test::TempDir;
using test::wait_until;
using test::write_file;
using BackupCenter = test::BackupCenterFixture;

// Highlight the backup, choose the destination, confirm in the dialog: the
// files land on disk and the safety folder holds what was overwritten.
TEST_F(BackupCenter, RestoreFromTheHighlightedBackupThroughTheDialog) {
    // The backup is made directly through the engine, so the window only has to list and restore
    // it.
    const std::string id = backup_center::make_backup(src, repo)["id"];
    // a.txt is also in the backup and will be overwritten; only.txt is not, and must survive the
    // restore untouched.
    write_file(dest / "a.txt", "old alpha");
    write_file(dest / "only.txt", "mine");
    auto &w = open_on_repository();
    highlight(0);
    // Answers are queued before the click, because the chooser asks for its answer while click()
    // is still running.
    prompts.folder_answers.push_back(q(dest));
    w.restore_button()->click();
    EXPECT_EQ(QApplication::overrideCursor(), nullptr);
    // The comparison has finished by the time click() returns, so the dialog can be examined at
    // once. The QPointer turns null when the dialog is deleted, which is checked further down.
    QPointer<RestoreCompareDialog> dialog = w.restore_dialog();
    ASSERT_TRUE(dialog);
    EXPECT_TRUE(dialog->isVisible());
    EXPECT_EQ(dialog->windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(dialog->parentWidget(), &w);
    EXPECT_EQ(prompts.shown.back().title, "Choose destination folder (existing files allowed)");
    // Without any selection by the user, the whole backup is chosen, as relative paths.
    EXPECT_THAT(dialog->chosen_paths(), ElementsAre("a.txt", "sub/b.txt", "sub/c.txt"));

    prompts.yes_no_answers.push_back(true);
    dialog->restore_button()->click();
    // Right after the click the dialog may be gone or merely hidden; its deletion can wait for the
    // event loop, which wait_until runs.
    EXPECT_TRUE(!dialog || !dialog->isVisible());
    EXPECT_TRUE(w.busy());
    ASSERT_TRUE(wait_until([&] { return !w.busy(); }));
    EXPECT_FALSE(dialog);

    EXPECT_EQ(read_file(dest / "a.txt"), "alpha");
    EXPECT_EQ(read_file(dest / "sub/c.txt"), "charlie");
    EXPECT_EQ(read_file(dest / "only.txt"), "mine");
    std::vector<fs::path> safety;
    // The safety folder is created beside the destination, not inside it, so the search goes
    // through the parent folder.
    for (const auto &entry : fs::directory_iterator(dir.path()))
        if (entry.path().filename().string().starts_with(".Kestrin-Restore-Safety-"))
            safety.push_back(entry.path());
    ASSERT_EQ(safety.size(), 1u);
    EXPECT_EQ(read_file(safety[0] / "a.txt"), "old alpha");
    // Three files were written, but only a.txt existed before, hence 3 restored and 1 preserved.
    const std::string done = "Restored 3 files; preserved 1 existing versions. Safety location: " +
                             safety[0].string();
    EXPECT_EQ(status(), done);
    EXPECT_THAT(log, ElementsAre(done));
    // A restore adds no entry to the history.
    EXPECT_EQ(w.history_ids(), std::vector<std::string>{id});
}

// A destination folder whose name alone is wider than the dialog's line:
// the "Destination: " line breaks inside the name instead of cutting it off,
// and reads the same to a screen reader.
TEST_F(BackupCenter, ALongDestinationIsBrokenInsideItsNameNotCut) {
    backup_center::make_backup(src, repo);
    // 250 characters stay below the usual limit of 255 bytes for a file name, and the run offers
    // no space to break at.
    const std::string name(250, 'W');
    fs::create_directories(dir / name);
    auto &w = open_on_repository();
    highlight(0);
    prompts.folder_answers.push_back(q(dir / name));
    w.restore_button()->click();
    ASSERT_TRUE(w.restore_dialog());
    // Lets pending layout and paint events run, so the label has its final size before it is
    // measured.
    QCoreApplication::processEvents();
    QLabel *line = nullptr;
    for (QLabel *label : w.restore_dialog()->findChildren<QLabel *>())
        if (accessible_text(label, QAccessible::Name) == "Restore destination")
            line = label;
    ASSERT_NE(line, nullptr);
    const QString shown = "Destination: " + q(dir / name);
    EXPECT_EQ(line->text(), shown);
    EXPECT_EQ(accessible_text(line, QAccessible::Description), shown);
    // 790 is the largest width in pixels the label may have; the name must need at least three
    // lines at the label's actual width.
    test::expect_whole_text_shown(line, QString::fromStdString(name), 790);
}

TEST_F(BackupCenter, ARestoreThatOverwritesNothingNeedsNoSafetyLocation) {
    backup_center::make_backup(src, repo);
    auto &w = open_on_repository();
    highlight(0);
    // The fixture does not create dest, so there is nothing to overwrite and nothing to preserve.
    prompts.folder_answers.push_back(q(dest));
    w.restore_button()->click();
    ASSERT_TRUE(w.restore_dialog());
    prompts.yes_no_answers.push_back(true);
    w.restore_dialog()->restore_button()->click();
    ASSERT_TRUE(wait_until([&] { return !w.busy(); }));
    const std::string done = "Restored 3 files; preserved 0 existing versions. Safety location: not needed";
    EXPECT_EQ(status(), done);
    EXPECT_THAT(log, ElementsAre(done));
    EXPECT_EQ(read_file(dest / "sub/b.txt"), "bravo");
}

TEST_F(BackupCenter, RestoreWithoutAHighlightedBackupOrWithACancelledChooserDoesNothing) {
    backup_center::make_backup(src, repo);
    auto &w = open_on_repository();
    // Opening the window highlights no row, so the press ends at the information box and never
    // reaches the folder chooser.
    w.restore_button()->click();
    EXPECT_THAT(prompts.shown, ElementsAre(Shown{"info", "Restore", "Select a backup in history first."}));

    highlight(0);
    prompts.folder_answers.push_back(std::nullopt);
    w.restore_button()->click();
    // The second record is the chooser itself: cancelling it brings up no further box.
    EXPECT_EQ(prompts.shown.size(), 2u);
    EXPECT_FALSE(w.restore_dialog());
    EXPECT_FALSE(w.busy());
}

// The destination chooser starts at the backup's source folder while it
// exists, and with nothing once it is gone.
TEST_F(BackupCenter, TheDestinationChooserStartsAtTheBackupsSourceFolder) {
    backup_center::make_backup(src, repo);
    auto &w = open_on_repository();
    highlight(0);
    // Both choosers are cancelled, since only the starting folder recorded in their text matters
    // here.
    prompts.folder_answers = {std::nullopt, std::nullopt};
    w.restore_button()->click();
    ASSERT_EQ(prompts.shown.size(), 1u);
    EXPECT_EQ(prompts.shown[0].kind, "folder");
    EXPECT_EQ(prompts.shown[0].text, q(src).toStdString());
    fs::remove_all(src);
    // The same row is still highlighted, so this shows that the source folder's existence is
    // checked at each press and not remembered from the first.
    w.restore_button()->click();
    ASSERT_EQ(prompts.shown.size(), 2u);
    EXPECT_EQ(prompts.shown[1].text, "");
}

TEST_F(BackupCenter, AFailedComparisonShowsItsBoxAndOpensNoDialog) {
    const std::string id = backup_center::make_backup(src, repo)["id"];
    // "alphX" is as long as "alpha", so a comparison of sizes alone would not notice the change.
    write_file(repo / id / "files" / "a.txt", "alphX");
    auto &w = open_on_repository();
    highlight(0);
    prompts.folder_answers.push_back(q(dest));
    w.restore_button()->click();
    EXPECT_EQ(prompts.shown.back(),
              (Shown{"error", "Restore Comparison", "Backup verification failed: a.txt"}));
    EXPECT_FALSE(w.restore_dialog());
    // The comparison fails within the click itself, so no worker is left running.
    EXPECT_FALSE(w.busy());
}

// The stored copy changes between the comparison and the restore, which
// verifies everything again: a failure, a box, nothing in the log.
TEST_F(BackupCenter, AFailedRestoreReportsFailedAndLogsNothing) {
    const std::string id = backup_center::make_backup(src, repo)["id"];
    auto &w = open_on_repository();
    highlight(0);
    prompts.folder_answers.push_back(q(dest));
    w.restore_button()->click();
    ASSERT_TRUE(w.restore_dialog());
    // Changed only after the dialog has opened, so the comparison saw an intact copy. The length
    // is again the same as that of "bravo".
    write_file(repo / id / "files" / "sub" / "b.txt", "bravX");
    prompts.yes_no_answers.push_back(true);
    w.restore_dialog()->restore_button()->click();
    ASSERT_TRUE(wait_until([&] { return !w.busy(); }));
    EXPECT_EQ(status(), "Failed: Backup verification failed: sub/b.txt");
    EXPECT_EQ(prompts.shown.back(), (Shown{"error", "Backup Center", "Backup verification failed: sub/b.txt"}));
    EXPECT_THAT(log, IsEmpty());
    // a.txt is undamaged and precedes the bad file in the list, yet it must not be left in the
    // destination: a failed restore leaves no partial result.
    EXPECT_FALSE(fs::exists(dest / "a.txt"));
    EXPECT_TRUE(w.backup_button()->isEnabled());
}

TEST_F(BackupCenter, AFailedBackupReportsFailedAndLogsNothing) {
    auto &w = open_on_repository();
    // The repository inside the source is refused by the engine.
    w.repo_entry()->setText(q(src / "inner-repo"));
    // The question is still asked and answered Yes; the refusal comes afterwards and reaches the
    // user as a failed run, in both the status line and a box.
    back_up_through_window(q(src));
    EXPECT_EQ(status(), "Failed: Source and backup repository must not contain one another");
    EXPECT_EQ(prompts.shown.back(),
              (Shown{"error", "Backup Center", "Source and backup repository must not contain one another"}));
    EXPECT_THAT(log, IsEmpty());
}

}  // namespace
}  // namespace kestrin
