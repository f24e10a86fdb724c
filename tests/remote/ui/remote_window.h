/*
 * Drives a whole main window the way a user would and reads back what it shows. Results reach the
 * window through the event loop, so every wait pumps events until a condition holds or time runs
 * out. The log serves as the signal: act_and_wait counts a line, runs an action and waits for one
 * more, and connect and refresh are built on that. Rows are looked up by name in the current model
 * on each call, so they stay right after a refresh or a sort.
 */
#pragma once
// A main window for the remote side's widget tests: fills the connection bar,
// connects to a test server and waits for posted results by running the
// event loop, each wait bounded by a deadline.
#include "remote/ui/connection_bar.h"
#include "app/ui/kestrin.h"
#include "fixtures/main_window_fixture.h"
#include "remote/ui/remote_pane.h"

#include <QCheckBox>
#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <functional>
#include <gtest/gtest.h>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::test {

struct RemoteWindow {
    // Declared before the window, so it outlives it: the window is made by it and its prompts are
    // recorded here.
    WindowEnv env;
    std::unique_ptr<FTPClientApp> w;

    // The default of 10 seconds is shorter than the 30 of spin_until, so an operation that times
    // out can still be logged before the wait gives up.
    explicit RemoteWindow(std::chrono::milliseconds timeout = std::chrono::seconds(10)) {
        w = env.make_window();
        w->ftp_options().timeout = timeout;
    }

    RemotePane &pane() { return *w->remote_pane(); }

    // Only fills the fields; nothing is sent until a connect is started.
    void fill(const std::string &host, const std::string &port, const std::string &user,
              const std::string &password, bool ftps) {
        ConnectionBar &bar = *w->connection_bar();
        bar.host_entry->setText(QString::fromStdString(host));
        bar.port_entry->setText(QString::fromStdString(port));
        bar.user_entry->setText(QString::fromStdString(user));
        bar.pass_entry->setText(QString::fromStdString(password));
        bar.secure_check->setChecked(ftps);
    }

    std::vector<std::string> log() { return log_lines(*w); }
    // Counts whole lines that match exactly, not parts of lines.
    std::size_t count(const std::string &line) {
        auto lines = log();
        return static_cast<std::size_t>(std::count(lines.begin(), lines.end(), line));
    }
    // Lines from the n-th on.
    std::vector<std::string> log_since(std::size_t n) {
        // The start is capped at the end of the log: with 3 lines and n = 5 the result is empty.
        auto lines = log();
        return {lines.begin() + static_cast<std::ptrdiff_t>(std::min(n, lines.size())), lines.end()};
    }

    // Runs the event loop until `done` holds (false after the deadline).
    bool spin_until(const std::function<bool()> &done,
                    std::chrono::milliseconds deadline = std::chrono::seconds(30)) {
        // A steady clock, so setting the system time cannot stretch or cut the wait.
        const auto end = std::chrono::steady_clock::now() + deadline;
        while (std::chrono::steady_clock::now() < end) {
            QCoreApplication::processEvents();
            if (done()) {
                // Work posted before the awaited line was logged.
                QCoreApplication::processEvents();
                return true;
            }
            // A short pause leaves the processor to the worker and the server instead of spinning.
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }
    // Runs `action`, then waits until the log holds `line` once more than before.
    ::testing::AssertionResult act_and_wait(const std::function<void()> &action, const std::string &line) {
        // Counted before the action, which may log at once. With two such lines already there,
        // only a third ends the wait.
        const std::size_t before = count(line);
        action();
        if (spin_until([&] { return count(line) > before; }))
            return ::testing::AssertionSuccess();
        return ::testing::AssertionFailure() << "the log never showed \"" << line << "\"; it holds:\n"
                                             << joined(log());
    }
    // Waits for a log line starting with `prefix` after the n-th line; returns it.
    std::string wait_for_line_starting(const std::string &prefix, std::size_t after = 0) {
        // Stays empty if the deadline passes, so callers check the text. With `after` left at 0, a
        // line logged before the call also matches.
        std::string found;
        spin_until([&] {
            for (const auto &l : log_since(after))
                if (l.rfind(prefix, 0) == 0) {
                    found = l;
                    return true;
                }
            return false;
        });
        return found;
    }
    // Counts all boxes shown since the window was made, not just new ones.
    bool wait_for_boxes(std::size_t n) {
        return spin_until([&] { return env.prompts.shown.size() >= n; });
    }

    // Connects and waits for the first listing.
    ::testing::AssertionResult connect(const std::string &port, const std::string &user,
                                       const std::string &password, bool ftps) {
        fill("127.0.0.1", port, user, password, ftps);
        return act_and_wait([&] { w->connect(); }, "Remote list refreshed.");
    }
    ::testing::AssertionResult refresh() {
        return act_and_wait([&] { pane().refresh_remote(); }, "Remote list refreshed.");
    }

    std::vector<std::string> names() {
        std::vector<std::string> out;
        for (int i = 0; i < pane().model->row_count(); ++i)
            out.push_back(pane().model->row_at(i).name.toStdString());
        return out;
    }
    // Matches the raw name, while names() returns the display name. A miss records a failure and
    // returns -1, and the test goes on.
    int row_of(const std::string &name) {
        for (int i = 0; i < pane().model->row_count(); ++i)
            if (pane().model->row_at(i).raw_name == name)
                return i;
        ADD_FAILURE() << "no row " << name;
        return -1;
    }
    // Replaces the selection: the old one is cleared, then each row is added across all its
    // columns. An empty list leaves nothing selected.
    void select(const std::vector<std::string> &rows) {
        QItemSelectionModel *sel = pane().remote_tree->selectionModel();
        sel->clearSelection();
        for (const auto &name : rows)
            sel->select(pane().model->index(row_of(name), 0),
                        QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void focus(const std::string &name) {
        pane().remote_tree->setCurrentIndex(pane().model->index(row_of(name), 0));
    }
    std::string path_entry() { return pane().path_entry->text().toStdString(); }

    static std::string joined(const std::vector<std::string> &lines) {
        std::string out;
        for (const auto &l : lines)
            out += "  " + l + "\n";
        return out;
    }
};

}  // namespace kestrin::test
