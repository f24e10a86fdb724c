#include "transfers/ui/transfers.h"

#include "core/ui/ui_poster.h"
#include "transfers/ui/transfer_progress.h"

#include <QLabel>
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
}

Transfers::~Transfers() {
    poster_->detach();
    // The window closes while a download may be writing: its temporary file
    // must not stay behind, and the worker has nothing left to report to.
    request_cancel(*ctx_.state);
    partial_files_->remove_all();
}

void Transfers::_set_transfer_ui(TransferUiUpdate update) {
    poster_->post([this, update = std::move(update)] {
        try {
            apply(update);
        } catch (...) {
            // The window is going: the rest of this update is dropped.
        }
    });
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

LeaseWorker Transfers::lease_worker(std::function<void()> refresh) const {
    // A transfer shows no box: its reports are the log and the progress frame.
    return {.ftp = ctx_.shared.ftp,
            .log = ctx_.shared.log,
            .poster = poster_,
            .show_error = [](const std::string &) {},
            .refresh = std::move(refresh)};
}

std::shared_ptr<TransferControl> Transfers::make_control() {
    // The sink posts through the shared poster: after the window has gone,
    // updates fall into nothing.
    auto poster = poster_;
    Transfers *self = this;
    return std::make_shared<TransferControl>(ctx_.state, [poster, self](TransferUiUpdate update) {
        poster->post([self, update = std::move(update)] {
            try {
                self->apply(update);
            } catch (...) {
            }
        });
    });
}

void Transfers::pause_transfers() {
    _set_transfer_ui({request_pause(*ctx_.state), std::nullopt, std::nullopt});
}

void Transfers::resume_transfers() {
    _set_transfer_ui({request_resume(*ctx_.state), std::nullopt, std::nullopt});
}

void Transfers::cancel_transfers() {
    _set_transfer_ui({request_cancel(*ctx_.state), std::nullopt, std::nullopt});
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
