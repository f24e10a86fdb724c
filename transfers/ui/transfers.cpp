#include "transfers/ui/transfers.h"

#include "core/ui/ui_poster.h"
#include "local/ui/local_pane.h"
#include "remote/ui/remote_pane.h"
#include "transfers/ui/exists_box.h"
#include "transfers/ui/remote_edits.h"
#include "transfers/ui/transfer_progress.h"
#include "transfers/ui/transfer_queue_model.h"

#include <QLabel>
#include <QPointer>
#include <QProgressBar>
#include <QPushButton>
#include <QTimer>
#include <algorithm>
#include <cmath>

namespace kestrin {

Transfers::Transfers(Context context, QObject *parent)
    : QObject(parent),
      ctx_(std::move(context)),
      poster_(std::make_shared<UiPoster>(this)),
      partial_files_(std::make_shared<PartialFiles>()) {
    connect(ctx_.frame.pause_button, &QPushButton::clicked, this, [this] { pause_transfers(); });
    connect(ctx_.frame.resume_button, &QPushButton::clicked, this, [this] { resume_transfers(); });
    connect(ctx_.frame.cancel_button, &QPushButton::clicked, this, [this] { cancel_transfers(); });
    rate_timer_ = new QTimer(this);
    rate_timer_->setInterval(1000);
    connect(rate_timer_, &QTimer::timeout, this, [this] { update_rate_line(RateWindow::Clock::now()); });
    rate_timer_->start();

    QueueSetup setup{
        .logins = ctx_.transfer_logins,
        .open_connection = ctx_.open_connection
                               ? ctx_.open_connection
                               : OpenTransferConnection(remote::open_interruptible_transfer_connection),
        .pane = ctx_.shared.ftp,
        .current_remote = [folder = ctx_.shared.current_remote] { return folder->get(); },
        .state = ctx_.state,
        .sink =
            [poster = poster_, self = this](TransferUiUpdate update) {
                poster->post([self, update = std::move(update)] {
                    try {
                        self->apply(update);
                    } catch (...) {
                        // The window is going: the rest of this update is dropped.
                    }
                });
            },
        .log = ctx_.shared.log,
        .partial_files = partial_files_,
        // The pane of the destination shows what arrived; quiet after a
        // Disconnect that broke the transfer off.
        .press_finished =
            [poster = poster_, self = this](TransferDirection direction) {
                poster->post([self, direction] {
                    if (direction == TransferDirection::upload)
                        self->ctx_.remote_pane.refresh_remote_if_connected();
                    else
                        self->ctx_.local_pane.refresh_local();
                });
            },
        .pause_wait = {},
        // The box waits its turn on the UI thread; the asking worker waits
        // for the answer, and the other connections go on meanwhile.
        .ask_exists =
            [poster = poster_, self = this](const ExistsQuestion &question,
                                            std::function<void(ExistsDecision)> answer) {
                poster->post([self, question, answer = std::move(answer)] {
                    answer(ask_when_exists(self->ctx_.shared.prompts, self->ctx_.shared.window, question));
                });
            },
    };
    queue_ = std::make_unique<TransferQueue>(std::move(setup));
    queue_->set_connection_limit(ctx_.transfer_connections);
    queue_->set_when_exists(ctx_.when_exists);
    queue_->set_transfer_settings(ctx_.transfer_settings);
    edits_ = new RemoteEdits(ctx_.shared, *queue_, this);
    // The main window takes its panes down before the transfers: the hook
    // holds no pointer that could outlive what it points to.
    ctx_.remote_pane.open_remote_file = [edits = QPointer<RemoteEdits>(edits_)](
                                            const std::string &folder, const remote::RemoteItem &file) {
        if (edits)
            edits->open(folder, file);
    };
    connect(&ctx_.frame, &TransferProgressFrame::retry_failed_requested, this,
            [this] { queue_->retry_failed(); });
    connect(&ctx_.frame, &TransferProgressFrame::clear_finished_requested, this, [this] {
        queue_->clear_finished();
        feed_queue_list();
    });
    connect(&ctx_.frame, &TransferProgressFrame::remove_or_stop_requested, this,
            [this](const std::vector<std::uint64_t> &ids) {
                queue_->remove_or_stop(ids);
                feed_queue_list();
            });
    // The list's view in batches, at most ten a second.
    queue_timer_ = new QTimer(this);
    queue_timer_->setInterval(100);
    connect(queue_timer_, &QTimer::timeout, this, [this] { feed_queue_list(); });
    queue_timer_->start();
}

Transfers::~Transfers() {
    poster_->detach();
    queue_.reset();
    // The window closes while a download may be writing: its temporary file
    // must not stay behind, and the worker has nothing left to report to.
    request_cancel(*ctx_.state);
    partial_files_->remove_all();
}

void Transfers::_set_transfer_ui(TransferUiUpdate update) {
    post_update(std::move(update));
}

void Transfers::post_update(TransferUiUpdate update) {
    poster_->post([this, update = std::move(update)] {
        try {
            apply(update);
        } catch (...) {
            // The window is going: the rest of this update is dropped.
        }
    });
}

void Transfers::set_transfer_connections(int count) {
    queue_->set_connection_limit(count);
}

void Transfers::set_when_exists(WhenExists policy) {
    queue_->set_when_exists(policy);
}

void Transfers::set_transfer_settings(TransferSettings settings) {
    queue_->set_transfer_settings(settings);
}

void Transfers::break_off() {
    queue_->break_off();
}

bool Transfers::unfinished() const {
    return queue_->unfinished();
}

void Transfers::feed_queue_list() {
    QueueChanges changes = queue_->take_changes();
    if (!changes.removed.empty())
        ctx_.frame.queue_model->remove_rows(std::move(changes.removed));
    if (!changes.changed.empty())
        ctx_.frame.queue_model->apply_changes(std::move(changes.changed));
}

void Transfers::apply(const TransferUiUpdate &update) {
    if (update.status)
        TransferProgressFrame::set_line(ctx_.frame.status_label, QString::fromStdString(*update.status));
    if (update.detail)
        TransferProgressFrame::set_line(ctx_.frame.detail_label, QString::fromStdString(*update.detail));
    if (update.percent) {
        const double p = std::clamp(*update.percent, 0.0, 100.0);
        ctx_.frame.transfer_progress->setValue(static_cast<int>(std::floor(p)));
    }
    // Paused or ended, the rate line empties with the texts that say so,
    // not up to a second later at the next tick.
    const TransferState &state = *ctx_.state;
    if (!state.transfer_running || state.transfer_paused) {
        rate_window_.reset();
        show_rate(QString());
    }
}

void Transfers::show_rate(const QString &text) {
    // Idle, the line stays as it is instead of being set afresh each second.
    if (text != ctx_.frame.rate_label->text())
        TransferProgressFrame::set_line(ctx_.frame.rate_label, text);
}

void Transfers::pause_transfers() {
    _set_transfer_ui({request_pause(*ctx_.state), std::nullopt, std::nullopt});
}

void Transfers::resume_transfers() {
    _set_transfer_ui({request_resume(*ctx_.state), std::nullopt, std::nullopt});
}

void Transfers::cancel_transfers() {
    _set_transfer_ui({request_cancel(*ctx_.state), std::nullopt, std::nullopt});
    // The queued rows turn "Cancelled"; the running files stop at their next block.
    queue_->cancel();
}

void Transfers::update_rate_line(RateWindow::Clock::time_point now) {
    const TransferState &state = *ctx_.state;
    // While paused nothing moves, and the window of samples would carry the
    // pause into the rate after Resume: start afresh instead.
    QString text;
    if (!state.transfer_running || state.transfer_paused) {
        rate_window_.reset();
    } else {
        const std::uint64_t done = state.transfer_done_bytes;
        const std::uint64_t total = state.transfer_total_bytes;
        rate_window_.add(now, done);
        if (const auto rate = rate_window_.rate())
            text = QString::fromStdString(rate_text(*rate, done, total));
    }
    show_rate(text);
}

}  // namespace kestrin
