/*
 * Runs a remote command in two halves. The first, on the worker, takes the lease, runs the action
 * and turns a std::exception into an outcome; the second gets that outcome on the UI thread and
 * reports a lost connection, shows the error box and refreshes, in that order. Both closures hold
 * their own copies of the LeaseWorker members they use, so the caller's object may go once the
 * call returns.
 */
#include "shared/ui/lease_worker.h"

#include "core/ui/run_then_post.h"
#include "remote/ftp_error.h"

#include <optional>

namespace kestrin {

namespace {

// What the worker hands back to the UI thread.
struct LeaseOutcome {
    bool failed = false;
    std::optional<std::string> error_box;  // the text of the box to show
    std::optional<std::string> lost;       // why the connection is gone
};

// A failure that left the leased connection unusable, unless Disconnect or
// a new Connect stopped it on purpose.
bool connection_lost(const std::shared_ptr<remote::FtpConnection> &connection, const std::exception &e) {
    const auto *ftp_error = dynamic_cast<const remote::FtpError *>(&e);
    if (ftp_error && (ftp_error->kind() == remote::FtpErrorKind::stopped ||
                      ftp_error->kind() == remote::FtpErrorKind::not_connected))
        return false;
    // Null when taking the lease itself threw: no connection was held, so none counts as lost.
    return connection && !connection->usable();
}

}  // namespace

void run_on_lease(const LeaseWorker &worker, std::function<void(remote::FtpConnection &)> act,
                  FailureReport on_failure, Refresh refresh) {
    run_then_post(
        worker.poster,
        [ftp = worker.ftp, log = worker.log, act = std::move(act), on_failure = std::move(on_failure)] {
            LeaseOutcome outcome;
            // Declared outside the try because unwinding destroys the lease before the catch body
            // runs; this pointer keeps the connection there for the check.
            std::shared_ptr<remote::FtpConnection> connection;
            try {
                remote::FtpSession::Lease lease = ftp->lease();
                connection = lease.connection();
                act(*lease);
            } catch (const std::exception &e) {
                outcome.failed = true;
                if (connection_lost(connection, e))
                    outcome.lost = e.what();
                // A handler replaces the log line and the box, but a loss noted above is still
                // passed on.
                if (on_failure.handler) {
                    on_failure.handler(e);
                } else {
                    const std::string what = e.what();
                    log(on_failure.log_prefix + what);
                    if (on_failure.box == ErrorBox::shown)
                        outcome.error_box = what;
                }
            }
            return outcome;
        },
        [show_error = worker.show_error, refresh_view = worker.refresh, lost = worker.lost,
         refresh](const LeaseOutcome &outcome) {
            if (outcome.lost && lost)
                lost(*outcome.lost);
            if (outcome.error_box)
                show_error(*outcome.error_box);
            // A failure reported by a handler also sets `failed`, so it holds back an
            // after_success refresh too.
            if (refresh == Refresh::always || (refresh == Refresh::after_success && !outcome.failed))
                refresh_view();
        });
}

}  // namespace kestrin
