#include "transfers/ui/transfer_progress.h"

#include "core/ui/app_styles.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>

namespace kestrin {

TransferProgressFrame::TransferProgressFrame(QWidget *parent)
    : QGroupBox(QStringLiteral("Transfer Progress"), parent) {
    auto *grid = new QGridLayout(this);
    status_label = new QLabel(this);
    status_label->setAccessibleName(QStringLiteral("Transfer status"));
    set_line(status_label, QStringLiteral("Ready"));
    grid->addWidget(status_label, 0, 0);
    detail_label = new QLabel(this);
    detail_label->setAccessibleName(QStringLiteral("Transfer detail"));
    set_line(detail_label, QString());
    grid->addWidget(detail_label, 1, 0);
    transfer_progress = new QProgressBar(this);
    transfer_progress->setRange(0, 100);
    transfer_progress->setValue(0);
    transfer_progress->setAccessibleName(QStringLiteral("Transfer progress"));
    grid->addWidget(transfer_progress, 2, 0);
    rate_label = new QLabel(this);
    rate_label->setAccessibleName(QStringLiteral("Transfer rate"));
    set_line(rate_label, QString());
    grid->addWidget(rate_label, 3, 0);
    // File names may hold "<": the lines never read them as markup.
    for (QLabel *line : {status_label, detail_label, rate_label})
        line->setTextFormat(Qt::PlainText);

    auto *buttons = new QHBoxLayout;
    buttons->setSpacing(6);  // 3 pixels on each side of each button
    buttons->setContentsMargins(3, 0, 3, 0);
    pause_button = make_button(QStringLiteral("Pause"), "Neutral", this);
    resume_button = make_button(QStringLiteral("Resume"), "Green", this);
    cancel_button = make_button(QStringLiteral("Cancel"), "Tomato", this);
    buttons->addWidget(pause_button);
    buttons->addWidget(resume_button);
    buttons->addWidget(cancel_button);
    grid->addLayout(buttons, 0, 1, 4, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->setColumnStretch(0, 1);
}

void TransferProgressFrame::set_line(QLabel *line, const QString &text) {
    line->setText(text);
    line->setAccessibleDescription(text);
}

}  // namespace kestrin
