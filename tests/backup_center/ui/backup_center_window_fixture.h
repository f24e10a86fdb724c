/*
 * Lets a widget test drive a real Backup Center window without a person at the screen. A test
 * queues its answers in the scripted prompts, opens the window and clicks its buttons; each box
 * passes through CursorWatch, which counts those shown under a wait cursor, and on to the prompts,
 * which answer and record it. TearDown checks that count and waits for a running worker before it
 * deletes the window.
 */
#pragma once
// The Backup Center window on real folders, for its widget tests: scripted
// boxes that also note a wait cursor left up, and a fixture with a source
// tree, a repository and a log that collects the success lines.
#include "backup_center/ui/backup_center_window.h"

#include "backup_center/backup_center.h"
#include "backup_center/ui/restore_compare_dialog.h"
#include "backup_center_ui_support.h"
#include "core/json_file.h"
#include "fixtures/temp_dir.h"

#include <QAbstractItemModel>
#include <QApplication>
#include <QLabel>
#include <QLineEdit>
#include <QProgressBar>
#include <QPushButton>
#include <QTreeView>
#include <gmock/gmock.h>
#include <set>

namespace kestrin::test {

namespace fs = std::filesystem;

// Passes every box to the scripted prompts and notes whether a wait cursor
// was still up when it was shown.
class CursorWatch final : public Prompts {
public:
    explicit CursorWatch(ScriptedPrompts &inner) : inner_(inner) {}
    // Must still be zero at the end of each test; TearDown checks it.
    int boxes_under_wait_cursor = 0;

    void show_info(QWidget *p, const QString &t, const QString &x) override { note(); inner_.show_info(p, t, x); }
    void show_warning(QWidget *p, const QString &t, const QString &x) override { note(); inner_.show_warning(p, t, x); }
    void show_error(QWidget *p, const QString &t, const QString &x) override { note(); inner_.show_error(p, t, x); }
    bool ask_yes_no(QWidget *p, const QString &t, const QString &x) override { note(); return inner_.ask_yes_no(p, t, x); }
    bool ask_choice(QWidget *p, const QString &t, const QString &x, const QString &accept,
                    const QString &cancel) override {
        note();
        return inner_.ask_choice(p, t, x, accept, cancel);
    }
    ButtonsAnswer ask_buttons(QWidget *p, const ButtonsQuestion &q) override {
        note();
        return inner_.ask_buttons(p, q);
    }
    std::optional<QString> ask_text(QWidget *p, const QString &t, const QString &x) override {
        note();
        return inner_.ask_text(p, t, x);
    }
    std::optional<QString> choose_folder(QWidget *p, const QString &t, const QString &s) override {
        note();
        return inner_.choose_folder(p, t, s);
    }

private:
    // Adds 1 when an override cursor is set and 0 otherwise. It has to run before the call is
    // passed on, while the cursor is still as the window left it.
    void note() { boxes_under_wait_cursor += QApplication::overrideCursor() != nullptr; }
    // Not owned: the scripted prompts must outlive this object.
    ScriptedPrompts &inner_;
};

inline QString q(const fs::path &p) {
    return QString::fromStdString(p.string());
}

class BackupCenterFixture : public ::testing::Test {
protected:
    // Declaration order matters: the paths below are built from dir, and watched refers to
    // prompts. Members are destroyed in reverse, so the temporary folder goes last.
    TempDir dir;
    fs::path home = dir / "home";
    fs::path repo = dir / "repo";
    fs::path src = dir / "src";
    fs::path dest = dir / "dest";
    ScriptedPrompts prompts;
    CursorWatch watched{prompts};
    std::vector<std::string> log;
    // Turns null when a closed window deletes itself. It follows only the window opened last.
    QPointer<BackupCenterWindow> window;

    // Neither repo nor dest is created here, so tests can check whether an operation created them.
    void SetUp() override {
        fs::create_directories(home);
        write_file(src / "a.txt", "alpha");
        write_file(src / "sub/b.txt", "bravo");
        write_file(src / "sub/c.txt", "charlie");
    }
    void TearDown() override {
        EXPECT_EQ(watched.boxes_under_wait_cursor, 0);
        EXPECT_EQ(QApplication::overrideCursor(), nullptr);
        if (window) {
            // The worker may still be using the folders, so it has to finish before the window and
            // the temporary folder go away.
            EXPECT_TRUE(wait_until([&] { return !window->busy(); }));
        }
        // After a test has closed the window this is a null pointer, and deleting that does
        // nothing.
        delete window.data();
    }

    BackupCenterWindow &open_window() {
        // Replacing the pointer does not delete an earlier window, so a test that opens several in
        // turn has to delete each one first.
        window = new BackupCenterWindow(nullptr, watched,
                                        [this](const std::string &line) { log.push_back(line); },
                                        {home, std::nullopt});
        return *window;
    }
    BackupCenterWindow &open_on_repository() {
        // Saved before the window is built, because the window takes its repository from the
        // setting as it opens.
        backup_center::save_repository(repo, home, std::nullopt);
        return open_window();
    }

    // "Create Backup" of `source_text`, answered Yes, run to its end.
    void back_up_through_window(const QString &source_text) {
        window->source_entry()->setText(source_text);
        prompts.yes_no_answers.push_back(true);
        window->backup_button()->click();
        // A failed assertion here leaves only this helper; the calling test carries on.
        ASSERT_TRUE(wait_until([&] { return !window->busy(); }));
    }

    std::vector<std::string> cells(int row) const {
        std::vector<std::string> out;
        QAbstractItemModel *model = window->tree()->model();
        for (int column = 0; column < model->columnCount(); ++column)
            out.push_back(model->index(row, column).data().toString().toStdString());
        return out;
    }
    void highlight(int row) const {
        QTreeView *tree = window->tree();
        // Goes through the selection model rather than a mouse click, so it also works on a window
        // that was never shown.
        tree->selectionModel()->select(tree->model()->index(row, 0),
                                       QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    }
    // The status line as a screen reader reads it, checked against the shown text.
    std::string status() const {
        QLabel *line = window->status_label();
        EXPECT_EQ(accessible_text(line, QAccessible::Name), "Backup status");
        EXPECT_EQ(accessible_text(line, QAccessible::Description), line->text());
        return window->status_text().toStdString();
    }
};

}  // namespace kestrin::test
