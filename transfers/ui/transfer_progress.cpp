#include "transfers/ui/transfer_progress.h"

#include "core/ui/app_styles.h"
#include "core/ui/tree_keys.h"
#include "transfers/ui/transfer_queue_model.h"

#include <QGridLayout>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QItemSelectionModel>
#include <QLabel>
#include <QProgressBar>
#include <QPushButton>
#include <QTableView>
#include <algorithm>

namespace kestrin {

namespace {

// Rows of the queue's list shown at first, and the fewest the window's
// splitter may leave it.
constexpr int QUEUE_ROWS_SHOWN = 4;
constexpr int QUEUE_ROWS_MIN = 1;

// The queue's list asks for room for a few rows; given less by the window's
// splitter, it scrolls.
class QueueView final : public QTableView {
public:
    using QTableView::QTableView;
    QSize sizeHint() const override { return {QTableView::sizeHint().width(), height_for(QUEUE_ROWS_SHOWN)}; }
    QSize minimumSizeHint() const override {
        return {QTableView::minimumSizeHint().width(), height_for(QUEUE_ROWS_MIN)};
    }

private:
    int height_for(int rows) const {
        return horizontalHeader()->sizeHint().height() + rows * verticalHeader()->defaultSectionSize() +
               2 * frameWidth();
    }
};

}  // namespace

TransferProgressFrame::TransferProgressFrame(QWidget *parent)
    : QGroupBox(QStringLiteral("Transfer Progress"), parent) {
    auto *grid = new QGridLayout(this);
    // Close-set, so the frame needs little height under the panes.
    grid->setContentsMargins(6, 6, 6, 6);
    grid->setVerticalSpacing(3);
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
    rate_label = new QLabel(this);
    rate_label->setAccessibleName(QStringLiteral("Transfer rate"));
    set_line(rate_label, QString());
    // The rate beside the bar it goes with: one row less under the panes.
    auto *bar_row = new QHBoxLayout;
    bar_row->setSpacing(8);
    bar_row->addWidget(transfer_progress, 1);
    bar_row->addWidget(rate_label);
    grid->addLayout(bar_row, 2, 0);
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
    // The queue's two buttons under the three, beside the lines rather than
    // under the list, so the frame is no taller than its lines and the list.
    auto *queue_buttons = new QHBoxLayout;
    queue_buttons->setSpacing(6);
    queue_buttons->setContentsMargins(3, 0, 3, 0);
    retry_failed_button = make_button(QStringLiteral("Retry Failed"), "", this);
    clear_finished_button = make_button(QStringLiteral("Clear Finished"), "", this);
    for (QPushButton *button : {retry_failed_button, clear_finished_button}) {
        button->setAccessibleName(button->text());
        queue_buttons->addWidget(button);
    }
    auto *controls = new QVBoxLayout;
    controls->setSpacing(4);
    controls->addLayout(buttons);
    controls->addLayout(queue_buttons);
    grid->addLayout(controls, 0, 1, 3, 1, Qt::AlignRight | Qt::AlignVCenter);
    grid->setColumnStretch(0, 1);

    // The queue's list under the bar, across the frame, with room for a few
    // rows; the panes above keep the window's extra height unless the user
    // moves the splitter above the frame.
    queue_model = new TransferQueueModel(this);
    queue_view = new QueueView(this);
    queue_view->setAccessibleName(QStringLiteral("Transfer queue"));
    queue_view->setModel(queue_model);
    queue_view->setSelectionMode(QAbstractItemView::ExtendedSelection);
    queue_view->setSelectionBehavior(QAbstractItemView::SelectRows);
    queue_view->setEditTriggers(QAbstractItemView::NoEditTriggers);
    // Tab leaves the list, as it leaves the panes' trees.
    queue_view->setTabKeyNavigation(false);
    queue_view->setShowGrid(false);
    queue_view->setWordWrap(false);
    queue_view->setCornerButtonEnabled(false);
    // Rows of one fixed height: a table finds the rows a change touches by
    // arithmetic, so a batch that spans the whole queue costs no more than
    // a short one.
    const int row_height = queue_view->fontMetrics().height() + 6;
    QHeaderView *rows = queue_view->verticalHeader();
    rows->hide();
    rows->setSectionResizeMode(QHeaderView::Fixed);
    rows->setMinimumSectionSize(1);
    rows->setDefaultSectionSize(row_height);
    QHeaderView *columns = queue_view->horizontalHeader();
    columns->setDefaultAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    columns->setHighlightSections(false);
    // The name and the two folders share the width the frame has, so no
    // column hides behind a scroll bar when the log stands beside the frame;
    // the short columns keep their widths.
    columns->setStretchLastSection(false);
    int column = 0;
    for (int width : {90, 220, 230, 230, 80, 110})
        queue_view->setColumnWidth(column++, width);
    for (int shared : {TransferQueueModel::NameColumn, TransferQueueModel::LocalFolderColumn,
                       TransferQueueModel::RemoteFolderColumn})
        columns->setSectionResizeMode(shared, QHeaderView::Stretch);
    queue_view->setSizePolicy(QSizePolicy::Expanding, QSizePolicy::Preferred);
    // Only Delete has a meaning in the list.
    TreeKeyActions keys;
    keys.remove = [this] {
        const std::vector<std::uint64_t> ids = selected_row_ids();
        if (!ids.empty())
            Q_EMIT remove_or_stop_requested(ids);
    };
    bind_tree_keys(queue_view, std::move(keys));
    grid->addWidget(queue_view, 3, 0, 1, 2);
    grid->setRowStretch(3, 1);
    connect(retry_failed_button, &QPushButton::clicked, this, [this] { Q_EMIT retry_failed_requested(); });
    connect(clear_finished_button, &QPushButton::clicked, this,
            [this] { Q_EMIT clear_finished_requested(); });
}

std::vector<std::uint64_t> TransferProgressFrame::selected_row_ids() const {
    std::vector<std::uint64_t> ids;
    for (const QModelIndex &row : queue_view->selectionModel()->selectedRows())
        ids.push_back(queue_model->row_at(row.row()).id);
    std::sort(ids.begin(), ids.end());
    return ids;
}

void TransferProgressFrame::set_line(QLabel *line, const QString &text) {
    line->setText(text);
    line->setAccessibleDescription(text);
}

}  // namespace kestrin
