// "Compare with Server…" on a shown main window against pyftpdlib: the
// window's rows, what is checked at opening, the filter, the sort and the
// summary as assistive technology reads it.
#include "fixtures/ftp_servers.h"
#include "fixtures/skip_unless.h"
#include "core/ui/tree_menu.h"
#include "local/ui/local_pane.h"
#include "publish/ui/compare_window.h"
#include "publish/ui/publishing.h"
#include "remote/ui/remote_window.h"

#include <QCheckBox>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <fcntl.h>
#include <gmock/gmock.h>
#include <fstream>
#include <map>
#include <sys/stat.h>

namespace fs = std::filesystem;

namespace kestrin {
namespace {

using test::PyftpdServer;
using test::RemoteWindow;
using test::write_file;
using ::testing::ElementsAre;
using ::testing::Pair;

// ASSERT_EQ returns from this function alone, so after a failure here the calling test goes on
// with the file's old time.
void set_time(const fs::path &file, std::int64_t seconds) {
    // Access and modification time both get a whole second with zero nanoseconds, so two files
    // stamped alike can be compared at the file system's full resolution.
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

// Path to state, as the window shows its rows, and which are checked.
std::map<std::string, std::string> shown_states(publish::CompareWindow &window) {
    // The map orders rows by path, whatever order the window shows, so callers can list the
    // expected pairs alphabetically. Two rows with one path would collapse into one.
    std::map<std::string, std::string> out;
    // Rows the filter hides are missing from this model, and so from the result.
    QAbstractItemModel *m = window.shown();
    for (int r = 0; r < m->rowCount(); ++r)
        out[m->index(r, 0).data().toString().toStdString()] = m->index(r, 5).data().toString().toStdString();
    return out;
}

TEST(CompareWithServer, ShowsEachFilesStateAndChecksWhatPublishingIsFor) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(PyftpdServer::unavailable_reason());
    PyftpdServer server(false);
    const std::int64_t when = 1'700'000'000;
    RemoteWindow rw;
    const fs::path local = rw.env.paths.home / "work";
    for (const fs::path &root : {local / "site", server.root() / "site"}) {
        write_file(root / "same.html", "same");
        // Sizes 8 and 3 at the same time: the size alone must mark this file as changed.
        write_file(root / "changed.html", root.string().starts_with(local.string()) ? "new text" : "old");
        // Files never published are judged by size and time, so both copies need the same second
        // to come out identical.
        set_time(root / "same.html", when);
        set_time(root / "changed.html", when);
    }
    write_file(local / "site/added.html", "added");
    write_file(server.root() / "site/gone.html", "gone");
    server.hand_over_files();

    ASSERT_TRUE(rw.connect(std::to_string(server.port()), server.user(), server.password(), false));
    LocalPane &pane = *rw.w->local_pane();
    pane.set_path_text(local.string());
    pane.refresh_local();
    QItemSelectionModel *sel = pane.local_tree->selectionModel();
    // Paths in the window are relative to the folder selected here, hence added.html and not
    // site/added.html.
    for (int i = 0; i < pane.model->row_count(); ++i)
        if (pane.model->row_at(i).raw_name == "site")
            sel->select(pane.model->index(i, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);

    ASSERT_EQ(pane.compare_button->text().toStdString(), "Compare with Server\u2026");
    // The tree's menu runs what the button runs.
    bool ran = false;
    for (const MenuEntry &entry : pane.local_menu_entries())
        if (entry.text == pane.compare_button->text()) {
            entry.run();
            ran = true;
        }
    ASSERT_TRUE(ran);
    publish::Publishing &publishing = *rw.w->publishing();
    // The pointer stays null until the comparison has its window; the assertion keeps the
    // dereference below from running on null.
    ASSERT_TRUE(rw.spin_until([&] { return publishing.compare_window() != nullptr; })) << RemoteWindow::joined(rw.log());
    publish::CompareWindow &window = *publishing.compare_window();
    EXPECT_EQ(window.windowTitle().toStdString(), "Compare with server");

    // Differences only at opening: the identical file is hidden.
    EXPECT_TRUE(window.differences_only()->isChecked());
    EXPECT_THAT(shown_states(window), ElementsAre(Pair("added.html", "New here"), Pair("changed.html", "Changed here"),
                                                  Pair("gone.html", "Only on server")));
    // gone.html is left unchecked, because publishing that row would mean deleting the file from
    // the server.
    EXPECT_THAT(window.checked_paths(), ElementsAre("added.html", "changed.html"));
    const std::string summary = window.summary()->text().toStdString();
    EXPECT_EQ(window.summary()->accessibleDescription().toStdString(), summary);
    // A changed file counts with its local size: 8 B for "new text", not the 3 B of "old". The
    // hidden identical file is counted too, which makes 4 files over 3 shown rows.
    EXPECT_EQ(summary, "4 files: 1 changed here (8 B); 1 new here (5 B); 1 only on server (4 B); 1 identical (4 B).");

    window.differences_only()->setChecked(false);
    EXPECT_EQ(shown_states(window).size(), 4u);
    EXPECT_EQ(shown_states(window).at("same.html"), "Identical");
    // Sorted by state: "Changed here" first, "Only on server" last.
    window.tree()->sortByColumn(5, Qt::AscendingOrder);
    EXPECT_EQ(window.shown()->index(0, 5).data().toString().toStdString(), "Changed here");
    EXPECT_EQ(window.shown()->index(3, 5).data().toString().toStdString(), "Only on server");
    // Unchecking a row takes it out of the publish.
    window.shown()->setData(window.shown()->index(0, 0), Qt::Unchecked, Qt::CheckStateRole);
    // Row 0 after the sort is changed.html, so added.html is what remains checked.
    EXPECT_THAT(window.checked_paths(), ElementsAre("added.html"));
    // The text looked for is the one read at opening, before the filter, the sort and the
    // unchecking.
    EXPECT_THAT(rw.log(), ::testing::Contains(std::string("Compared: ") + summary));
}

// A missing file reads as an empty string, so checks for absence use fs::exists instead.
std::string read_file(const fs::path &file) {
    std::ifstream in(file, std::ios::binary);
    return {std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>()};
}

// Publish Selected and Undo Last Publish as a user presses them: the
// delete question, the rows after the publish, the undo's question and the
// server as it was before, byte for byte.
TEST(CompareWithServer, PublishesTheCheckedFilesAndUndoesThePublish) {
    KESTRIN_SKIP_UNLESS_AVAILABLE(PyftpdServer::unavailable_reason());
    PyftpdServer server(false);
    const std::int64_t when = 1'700'000'000;
    RemoteWindow rw;
    const fs::path local = rw.env.paths.home / "work";
    for (const fs::path &root : {local, server.root()}) {
        write_file(root / "same.html", "same");
        write_file(root / "css/site.css", root == local ? "body { color: red }" : "body {}");
        set_time(root / "same.html", when);
        set_time(root / "css/site.css", when);
    }
    // The server has no img folder, so publishing this file also has to create one.
    write_file(local / "img/new.txt", "new file in a new folder");
    write_file(server.root() / "old.html", "only on the server");
    server.hand_over_files();

    ASSERT_TRUE(rw.connect(std::to_string(server.port()), server.user(), server.password(), false));
    LocalPane &pane = *rw.w->local_pane();
    pane.set_path_text(local.string());
    pane.refresh_local();
    publish::Publishing &publishing = *rw.w->publishing();
    pane.compare_button->click();
    ASSERT_TRUE(rw.spin_until([&] { return publishing.compare_window() != nullptr; }))
        << RemoteWindow::joined(rw.log());
    publish::CompareWindow *window = publishing.compare_window();
    EXPECT_EQ(window->publish_button()->accessibleName().toStdString(), "Publish Selected");
    EXPECT_EQ(window->undo_button()->accessibleName().toStdString(), "Undo Last Publish");
    EXPECT_THAT(window->checked_paths(), ElementsAre("css/site.css", "img/new.txt"));
    // A row that is only on the server starts unchecked; checking it asks for its deletion.
    window->set_checked("old.html", true);

    // The answer is queued before the click, so that it is there when the publish asks its
    // question.
    rw.env.prompts.yes_no_answers.push_back(true);  // delete the file only on the server
    window->publish_button()->click();
    // A finished publish is compared again in a new window, so the old pointer serves here just to
    // tell the two apart and is not dereferenced again. Waiting for busy() to end as well keeps
    // the checks below from looking at a publish still under way.
    ASSERT_TRUE(rw.spin_until([&] {
        return publishing.compare_window() && publishing.compare_window() != window && !publishing.busy();
    }, std::chrono::seconds(30))) << RemoteWindow::joined(rw.log());
    const auto questions = rw.env.prompts.texts("yes_no");
    // Replacing css/site.css raises no question; the one question covers the deletion.
    ASSERT_EQ(questions.size(), 1u);
    EXPECT_EQ(questions[0], "Delete 1 file(s) from the server that are not in the local folder?\nold.html");
    EXPECT_TRUE(rw.env.prompts.shown.back().destroying);
    EXPECT_EQ(read_file(server.root() / "css/site.css"), "body { color: red }");
    EXPECT_EQ(read_file(server.root() / "img/new.txt"), "new file in a new folder");
    EXPECT_FALSE(fs::exists(server.root() / "old.html"));

    // The window compared again: everything is identical, and its status says what was done.
    window = publishing.compare_window();
    // All files are identical by now, so with the filter on the window would show no rows.
    window->show_differences_only(false);
    EXPECT_THAT(shown_states(*window),
                ElementsAre(Pair("css/site.css", "Identical"), Pair("img/new.txt", "Identical"),
                            Pair("same.html", "Identical")));
    EXPECT_EQ(window->status()->text().toStdString(), "Published 2 files and deleted 1 file.");
    EXPECT_EQ(window->status()->accessibleDescription(), window->status()->text());

    // An empty list of answers keeps the ticks the question opens with.
    rw.env.prompts.ticks_answers.push_back(std::vector<bool>{});  // as the question ticks them
    window->undo_button()->click();
    // The variable window now points to the window made after the publish, so this waits for a
    // third one.
    ASSERT_TRUE(rw.spin_until([&] {
        return publishing.compare_window() && publishing.compare_window() != window && !publishing.busy();
    }, std::chrono::seconds(30))) << RemoteWindow::joined(rw.log());
    ASSERT_EQ(rw.env.prompts.ticks_items.size(), 1u);
    // Each step reverses its publish action: a replaced or deleted file is put back, an added one
    // is removed.
    EXPECT_THAT(rw.env.prompts.ticks_items[0],
                ElementsAre("Put back css/site.css", "Remove img/new.txt", "Put back old.html"));
    // Nothing changed the published files on the server since the publish, so all three steps
    // start ticked.
    EXPECT_THAT(rw.env.prompts.ticks_at_first[0], ElementsAre(true, true, true));
    EXPECT_EQ(read_file(server.root() / "css/site.css"), "body {}");
    EXPECT_EQ(read_file(server.root() / "old.html"), "only on the server");
    EXPECT_FALSE(fs::exists(server.root() / "img/new.txt"));
    EXPECT_EQ(publishing.compare_window()->status()->text().toStdString(),
              "Undo finished: 2 files put back, 1 file removed.");
    // The files put back have their old times again: the window compared
    // anew shows the site as before the publish, ready to publish again.
    EXPECT_EQ(fs::last_write_time(server.root() / "css/site.css"),
              fs::last_write_time(local / "same.html"));
    // same.html is absent again: the new window opens with differences only, although the filter
    // was switched off in the one before.
    EXPECT_THAT(shown_states(*publishing.compare_window()),
                ElementsAre(Pair("css/site.css", "Changed here"), Pair("img/new.txt", "New here"),
                            Pair("old.html", "Only on server")));
    // The check set by hand on old.html before the publish is not carried over.
    EXPECT_THAT(publishing.compare_window()->checked_paths(), ElementsAre("css/site.css", "img/new.txt"));

    // That undo is used: there is nothing more to undo.
    publishing.compare_window()->undo_button()->click();
    // Calling back() on an empty list would be undefined, so the wait is asserted before the text
    // is read.
    ASSERT_TRUE(rw.spin_until([&] { return !rw.env.prompts.texts("info").empty(); }, std::chrono::seconds(20)));
    EXPECT_EQ(rw.env.prompts.texts("info").back(), "There is no publish to undo on this server.");
}

}  // namespace
}  // namespace kestrin
