#pragma once
// What the queue's tests share: a queue on a login the test gives, its
// texts, log lines and connections recorded from whichever worker thread,
// and the rows read back by name.
#include "remote/ftp_connect.h"
#include "remote/ftp_session.h"
#include "remote/transfer_login.h"
#include "transfers/transfer_queue.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace kestrin::test {

struct QueueRig {
    std::shared_ptr<remote::TransferLogins> logins = std::make_shared<remote::TransferLogins>();
    std::shared_ptr<remote::FtpSession> pane = remote::FtpSession::create();
    std::shared_ptr<TransferState> state = std::make_shared<TransferState>();
    std::shared_ptr<PartialFiles> partial_files = std::make_shared<PartialFiles>();
    std::string pane_folder = "/";

    mutable std::mutex mutex;
    std::vector<TransferUiUpdate> updates;
    std::vector<std::string> log;
    std::vector<std::string> commands;  // "> ..." of every transfer connection
    int presses_finished = 0;
    // Runs on the worker at each update of the frame, outside the queue's lock.
    std::function<void(const TransferUiUpdate &)> on_update = [](const TransferUiUpdate &) {};
    std::function<void()> on_pause_wait = [] {};
    // How many transfer connections the server takes; beyond it, NoMoreLogins.
    int accepts = 100;
    // "When a file exists": the tests of exact commands run with "Replace".
    WhenExists when_exists = WhenExists::replace;
    // The questions asked, answered on the worker from `answers` ("Skip"
    // when it runs out).
    std::vector<ExistsQuestion> questions;
    std::vector<ExistsDecision> answers;
    std::atomic<int> opens{0};
    // Transfer connections the queue was handed before their logins began.
    std::atomic<int> openings_seen{0};
    // Where the next transfer connections go: another port of a scripted
    // server, when set (read on the workers once the test has set it).
    std::atomic<int> redirect_port{0};
    // The exact-command tests run with uploads straight under their names
    // and no times set; the tests of those set them.
    TransferSettings settings{.temporary_names = false, .keep_times = false};

    std::unique_ptr<TransferQueue> queue;

    // `login`: the pane's fields; the transfer connections' commands are recorded.
    void start(int connections, const remote::ConnectRequest &request, remote::FtpOptions options = {}) {
        auto user_trace = options.trace;
        options.trace = [this, user_trace](const std::string &line) {
            if (line.rfind("> ", 0) == 0) {
                std::lock_guard lock(mutex);
                commands.push_back(line);
            }
            if (user_trace)
                user_trace(line);
        };
        logins->set({request, {}, options});
        QueueSetup setup{
            .logins = logins,
            .open_connection =
                [this](const remote::TransferLogin &login, const remote::ConnectionOpening &opening) {
                    if (opens.fetch_add(1) >= accepts)
                        throw remote::NoMoreLogins("421 Too many connections from your IP.");
                    remote::TransferLogin to = login;
                    if (const int port = redirect_port.load())
                        to.request.port = static_cast<std::uint16_t>(port);
                    return remote::open_interruptible_transfer_connection(
                        to, [this, opening](const std::shared_ptr<remote::FtpConnection> &connection) {
                            opening(connection);
                            ++openings_seen;
                        });
                },
            .pane = pane,
            .current_remote = [this] { return pane_folder; },
            .state = state,
            .sink =
                [this](TransferUiUpdate u) {
                    {
                        std::lock_guard lock(mutex);
                        updates.push_back(u);
                    }
                    on_update(u);
                },
            .log =
                [this](const std::string &line) {
                    std::lock_guard lock(mutex);
                    log.push_back(line);
                },
            .partial_files = partial_files,
            .press_finished =
                [this](TransferDirection) {
                    std::lock_guard lock(mutex);
                    ++presses_finished;
                },
            .pause_wait =
                [this] {
                    on_pause_wait();
                    std::this_thread::sleep_for(std::chrono::milliseconds(5));
                },
        };
        setup.ask_exists = [this](const ExistsQuestion &question,
                                  std::function<void(ExistsDecision)> answer) {
            ExistsDecision decision;
            {
                std::lock_guard lock(mutex);
                const std::size_t n = questions.size();
                questions.push_back(question);
                decision = n < answers.size() ? answers[n] : ExistsDecision{ExistsAnswer::skip, false};
            }
            answer(decision);
        };
        queue = std::make_unique<TransferQueue>(std::move(setup));
        queue->set_connection_limit(connections);
        queue->set_when_exists(when_exists);
        queue->set_transfer_settings(settings);
    }

    bool idle() { return queue->wait_until_idle(std::chrono::seconds(60)); }

    // Waits, bounded, until `done` holds.
    static bool eventually(const std::function<bool()> &done) {
        const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
        while (std::chrono::steady_clock::now() < end) {
            if (done())
                return true;
            std::this_thread::sleep_for(std::chrono::milliseconds(2));
        }
        return false;
    }

    std::vector<ExistsQuestion> asked() const {
        std::lock_guard lock(mutex);
        return questions;
    }
    std::vector<std::string> log_lines() const {
        std::lock_guard lock(mutex);
        return log;
    }
    std::vector<std::string> sent() const {
        std::lock_guard lock(mutex);
        return commands;
    }
    TransferUiUpdate last_update() const {
        std::lock_guard lock(mutex);
        return updates.empty() ? TransferUiUpdate{} : updates.back();
    }
    std::vector<TransferUiUpdate> all_updates() const {
        std::lock_guard lock(mutex);
        return updates;
    }
    // "name: state text" of every row, in order.
    std::vector<std::string> row_states() const {
        std::vector<std::string> out;
        for (const QueueRow &row : queue->rows())
            out.push_back(row.name + ": " + row_state_text(row));
        return out;
    }
    std::size_t count_rows(RowState state) const {
        const auto rows = queue->rows();
        return static_cast<std::size_t>(
            std::count_if(rows.begin(), rows.end(), [&](const QueueRow &r) { return r.state == state; }));
    }
};

}  // namespace kestrin::test
