/*
 * Runs one FTP action on a worker with the session's connection on lease, reports a failure to the
 * handler or to the log and an optional box, and posts the refresh the caller chose.
 */
#include "remote/ui/lease_worker.h"

#include "core/ui/ui_poster.h"

namespace kestrin {

void run_on_lease(const LeaseWorker &worker, std::function<void(remote::FtpConnection &)> act,
                  FailureReport on_failure, Refresh refresh) {
    worker.run_thread([worker, act = std::move(act), on_failure = std::move(on_failure), refresh] {
        bool failed = false;
        try {
            // The lease ends with the try block, so it is given back before a failure is reported
            // or a refresh posted.
            remote::FtpSession::Lease lease = worker.ftp->lease();
            act(*lease);
        } catch (const std::exception &e) {
            failed = true;
            if (on_failure.handler) {
                on_failure.handler(e);
            } else {
                const std::string what = e.what();
                worker.log(on_failure.log_prefix + what);
                if (on_failure.box == ErrorBox::shown)
                    worker.poster->post([show_error = worker.show_error, what] { show_error(what); });
            }
        }
        if (refresh == Refresh::always || (refresh == Refresh::after_success && !failed))
            worker.poster->post(worker.refresh);
    });
}

}  // namespace kestrin
