#pragma once
// One press through the transfer queue, as the window makes it, on a number
// of transfer connections that log in as the pane did, timed from the press
// to the last row finished. Shared by the loopback and the delayed-link
// benchmarks.
#include "remote/ftp_session.h"
#include "remote/transfer_login.h"
#include "transfers/transfer_queue.h"

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <memory>
#include <string>

namespace kestrin::bench {

struct QueuePressResult {
    double seconds = 0;
    bool complete = false;  // every row done
    std::size_t rows = 0, done = 0;
    int connections = 0;  // transfer connections that logged in
};

// A queue on `connections` transfer connections logging in with `login`,
// as the window sets it up; the stop lines of failed files go to stderr, so
// a run that is not complete says why.
inline std::unique_ptr<TransferQueue> make_bench_queue(const remote::TransferLogin &login, int connections) {
    auto logins = std::make_shared<remote::TransferLogins>();
    logins->set(login);
    QueueSetup setup{
        .logins = logins,
        .open_connection = remote::open_interruptible_transfer_connection,
        .pane = remote::FtpSession::create(),
        .current_remote = [] { return std::string("/"); },
        .state = std::make_shared<TransferState>(),
        .sink = [](const TransferUiUpdate &) {},
        .log =
            [](const std::string &line) {
                if (line.find(" stopped: ") != std::string::npos)
                    std::fprintf(stderr, "  %s\n", line.c_str());
            },
        .partial_files = std::make_shared<PartialFiles>(),
        .press_finished = [](TransferDirection) {},
        .pause_wait = {},
    };
    auto queue = std::make_unique<TransferQueue>(std::move(setup));
    queue->set_connection_limit(connections);
    return queue;
}

// Every row of `queue`, and whether all are done.
inline QueuePressResult count_rows(const TransferQueue &queue) {
    QueuePressResult result;
    const auto rows = queue.rows();
    result.rows = rows.size();
    result.done = static_cast<std::size_t>(
        std::count_if(rows.begin(), rows.end(), [](const QueueRow &r) { return r.state == RowState::done; }));
    result.complete = !rows.empty() && result.done == result.rows;
    result.connections = queue.connections_opened();
    return result;
}

// `press` adds the selection to a new queue; timed from the press to the
// last row finished.
inline QueuePressResult run_queue_press(const remote::TransferLogin &login, int connections,
                                        const std::function<void(TransferQueue &)> &press,
                                        std::chrono::milliseconds limit = std::chrono::minutes(30)) {
    auto queue = make_bench_queue(login, connections);
    const auto start = std::chrono::steady_clock::now();
    press(*queue);
    const bool idle = queue->wait_until_idle(limit);
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
    QueuePressResult result = count_rows(*queue);
    result.seconds = seconds;
    result.complete = result.complete && idle;
    if (!result.complete)
        std::fprintf(stderr, "  (queue: %zu of %zu rows done%s)\n", result.done, result.rows,
                     idle ? "" : ", not idle at the limit");
    return result;
}

}  // namespace kestrin::bench
