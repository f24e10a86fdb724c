#pragma once
// The one shape of a remote command's worker: take the connection lease (a
// command started while another runs waits its turn there), act, report a
// failure, post the refresh. The remote pane's commands and the transfers
// run on it; it is run_then_post with the lease and the report added.
#include "remote/ftp_connection.h"
#include "remote/ftp_session.h"

#include <exception>
#include <functional>
#include <memory>
#include <string>

namespace kestrin {

class UiPoster;

// What a remote command's worker reaches of its window. All of it stays
// safe to use after the window is gone: the poster then drops posted work.
struct LeaseWorker {
    std::shared_ptr<remote::FtpSession> ftp;
    std::function<void(const std::string &)> log;
    std::shared_ptr<UiPoster> poster;
    // Run on the UI thread: a failure's text in an error box, and the
    // refresh that follows a command.
    std::function<void(const std::string &)> show_error;
    std::function<void()> refresh;
    // Run on the UI thread when a command failed because the connection
    // itself was lost (closed by the server, a time-out), not stopped by
    // Disconnect: the reason. May be empty.
    std::function<void(const std::string &)> lost;
};

enum class ErrorBox { shown, none };

// When the refresh is posted: after a success only, after every run, or never.
enum class Refresh { after_success, always, none };

// How a failure is reported, on the worker once the lease is released:
// "{log_prefix}{e}" in the activity log and, with ErrorBox::shown, {e} in an
// error box. A `handler`, when set, reports it instead.
struct FailureReport {
    FailureReport(std::string log_prefix, ErrorBox box) : log_prefix(std::move(log_prefix)), box(box) {}
    explicit FailureReport(std::function<void(const std::exception &)> handler)
        : handler(std::move(handler)) {}

    std::string log_prefix;
    ErrorBox box = ErrorBox::none;
    std::function<void(const std::exception &)> handler;
};

// Starts a worker that leases the connection for the whole of `act`, reports
// a failure of either as `on_failure` says, then posts the refresh as
// `refresh` says. Returns at once.
void run_on_lease(const LeaseWorker &worker, std::function<void(remote::FtpConnection &)> act,
                  FailureReport on_failure, Refresh refresh);

}  // namespace kestrin
