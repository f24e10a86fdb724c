#include "backup_center/ui/restore_compare_dialog.h"

#include "backup_center/ui/enter_button.h"
#include "backup_center/ui/restore_choice_model.h"
#include "core/ui/listing_model.h"
#include "core/ui/prompts.h"
#include "core/ui/text_wrap.h"

#include <QCheckBox>
#include <QFont>
#include <QFrame>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QKeyEvent>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>

using nlohmann::ordered_json;

namespace kestrin {
namespace {

using Status = RestoreChoiceModel::Status;

// The plain frame that fills `window` and takes the shared frame style.
QFrame *plain_frame(QWidget *window) {
    auto *outer = new QVBoxLayout(window);
    outer->setContentsMargins(0, 0, 0, 0);
    auto *frame = new QFrame(window);
    frame->setProperty("frameStyle", QStringLiteral("plain"));
    frame->setAttribute(Qt::WA_StyledBackground);
    outer->addWidget(frame);
    return frame;
}

// A line wrapped at `wrap_width`, at the left. Beside a stretch rather than
// aligned, so it wraps at its own width and takes the height of every line.
QLabel *add_wrapped_label(QVBoxLayout *layout, const QString &text, const QString &name, int wrap_width) {
    auto *label = new WrappingLabel(text);
    label->setAccessibleName(name);
    label->setMaximumWidth(wrap_width);
    auto *row = new QHBoxLayout;
    row->addWidget(label, 1);
    row->addStretch(0);
    layout->addLayout(row);
    return label;
}

// Enter must not restore by surprise: no button is the dialog's default,
// and Enter presses only the focused one.
QPushButton *plain_button(const QString &text) {
    return new EnterButton(text);
}

// The rows as the tree shows them: sorted by the column the user clicked
// (the manifest's order until then), and without the identical files while
// "Show differences only" is on. The choice stays the model's, for every
// row, shown or not.
class RestoreRowsView final : public QSortFilterProxyModel {
public:
    explicit RestoreRowsView(RestoreChoiceModel *rows, QObject *parent)
        : QSortFilterProxyModel(parent), rows_(rows) {
        setSourceModel(rows);
        setSortRole(RestoreChoiceModel::SortRole);
        // A row whose choice flips stays where it is until the next sort.
        setDynamicSortFilter(false);
    }
    void set_differences_only(bool on) {
        differences_only_ = on;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int row, const QModelIndex &) const override {
        return !differences_only_ || rows_->status_at(row) != Status::Identical;
    }

private:
    RestoreChoiceModel *rows_;
    bool differences_only_ = false;
};

}  // namespace

RestoreCompareDialog::RestoreCompareDialog(QWidget *parent, Prompts &prompts,
                                           const std::string & /*repository*/,
                                           const std::string & /*backup_id*/, const std::string &destination,
                                           const std::vector<ordered_json> &rows, OnConfirm on_confirm)
    : QDialog(parent), prompts_(prompts), on_confirm_(std::move(on_confirm)), destination_(destination) {
    setAttribute(Qt::WA_DeleteOnClose);
    // Holds the input grab: no other window of the program takes input.
    setWindowModality(Qt::ApplicationModal);
    setWindowTitle(QStringLiteral("Kestrin | Compare and Choose Restore"));
    resize(850, 540);

    auto *layout = new QVBoxLayout(plain_frame(this));
    layout->setContentsMargins(14, 14, 14, 14);
    layout->setSpacing(0);

    auto *heading = new QLabel(QStringLiteral("Compare and Choose"));
    QFont font(QStringLiteral("Segoe UI"), 16);
    font.setBold(true);
    heading->setFont(font);
    layout->addWidget(heading, 0, Qt::AlignLeft);

    layout->addSpacing(6);
    add_wrapped_label(layout, QStringLiteral("Destination: ") + QString::fromStdString(destination),
                      QStringLiteral("Restore destination"), 790);
    layout->addSpacing(5);
    add_wrapped_label(layout,
                      QStringLiteral("Changed and new files are selected by default. Identical files are "
                                     "skipped. Destination-only files are never deleted."),
                      QStringLiteral("Restore rules"), 790);
    layout->addSpacing(8);

    model_ = new RestoreChoiceModel(rows, this);
    auto *shown = new RestoreRowsView(model_, this);
    shown_ = shown;
    tree_ = make_flat_view(nullptr, shown_, QStringLiteral("Restore files"),
                           QAbstractItemView::ExtendedSelection, {75, 100, 490, 110});
    // Sorted by a click on a heading; the manifest's order at opening.
    tree_->header()->setSortIndicator(-1, Qt::AscendingOrder);
    tree_->setSortingEnabled(true);
    tree_->header()->setSortIndicatorShown(true);
    // The space key flips the highlighted rows; the view must not see it,
    // or its own handling would change the highlight first.
    tree_->installEventFilter(this);
    on_row_double_click(tree_, [this] { toggle(); });
    layout->addWidget(tree_, 1);
    layout->addSpacing(6);
    differences_only_ = new QCheckBox(QStringLiteral("Show differences only"));
    differences_only_->setAccessibleName(differences_only_->text());
    layout->addWidget(differences_only_, 0, Qt::AlignLeft);
    connect(differences_only_, &QCheckBox::toggled, this, [this, shown](bool on) {
        tree_->clearSelection();
        shown->set_differences_only(on);
    });

    layout->addSpacing(9);
    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    buttons->setSpacing(0);
    select_changes_button_ = plain_button(QStringLiteral("Select Changed + New"));
    select_all_button_ = plain_button(QStringLiteral("Select All"));
    clear_button_ = plain_button(QStringLiteral("Clear Selection"));
    restore_button_ = plain_button(QStringLiteral("Restore Selected"));
    cancel_button_ = plain_button(QStringLiteral("Cancel"));
    buttons->addWidget(select_changes_button_);
    buttons->addSpacing(5);
    buttons->addWidget(select_all_button_);
    buttons->addSpacing(5);
    buttons->addWidget(clear_button_);
    buttons->addStretch(1);
    buttons->addSpacing(8);
    buttons->addWidget(restore_button_);
    buttons->addSpacing(8);
    buttons->addWidget(cancel_button_);
    layout->addLayout(buttons);

    layout->addSpacing(8);
    summary_ = new QLabel;
    summary_->setTextFormat(Qt::PlainText);
    summary_->setAccessibleName(QStringLiteral("Restore summary"));
    summary_->setAlignment(Qt::AlignLeft | Qt::AlignVCenter);
    layout->addWidget(summary_, 0, Qt::AlignLeft);

    connect(select_changes_button_, &QPushButton::clicked, this, &RestoreCompareDialog::select_changes);
    connect(select_all_button_, &QPushButton::clicked, this, &RestoreCompareDialog::select_all);
    connect(clear_button_, &QPushButton::clicked, this, &RestoreCompareDialog::clear);
    connect(restore_button_, &QPushButton::clicked, this, &RestoreCompareDialog::confirm);
    connect(cancel_button_, &QPushButton::clicked, this, &QDialog::close);

    model_->choose_where([](Status s) { return s != Status::Identical; });
    render();
}

RestoreCompareDialog::~RestoreCompareDialog() = default;

void RestoreCompareDialog::render() {
    model_->choice_changed();
    tree_->clearSelection();
    const QString text = QStringLiteral(
                             "%1 of %2 backup files selected. Existing files will be "
                             "snapshotted before overwrite.")
                             .arg(model_->chosen_count())
                             .arg(model_->row_count());
    summary_->setText(text);
    summary_->setAccessibleDescription(text);
}

void RestoreCompareDialog::toggle() {
    std::vector<char> marks(static_cast<std::size_t>(model_->row_count()), 0);
    // Ranges may overlap after extended selections; the marks count each row
    // once. The tree's rows are the sorted, filtered ones: each is marked as
    // the model's row it shows.
    for (const QItemSelectionRange &range : tree_->selectionModel()->selection())
        for (int row = range.top(); row <= range.bottom(); ++row)
            marks[static_cast<std::size_t>(shown_->mapToSource(shown_->index(row, 0)).row())] = 1;
    model_->flip(marks);
    render();
}

void RestoreCompareDialog::select_changes() {
    model_->choose_where([](Status s) { return s != Status::Identical; });
    render();
}

void RestoreCompareDialog::select_all() {
    model_->choose_where([](Status) { return true; });
    render();
}

void RestoreCompareDialog::clear() {
    model_->choose_where([](Status) { return false; });
    render();
}

void RestoreCompareDialog::confirm() {
    const int selected = model_->chosen_count();
    if (selected == 0) {
        prompts_.show_info(this, QStringLiteral("Restore"),
                           QStringLiteral("Select at least one file to restore."));
        return;
    }
    const int changed = model_->chosen_changed_count();
    QPointer<RestoreCompareDialog> alive(this);
    const bool yes = prompts_.ask_yes_no(
        this, QStringLiteral("Confirm Restoration"),
        QStringLiteral("Restore %1 selected files?\n\n%2 existing changed files may be overwritten.\n"
                       "Safety copies will be created first.\nDestination-only files will remain "
                       "untouched.")
            .arg(selected)
            .arg(changed));
    if (!alive || !yes)
        return;
    std::vector<std::string> paths = chosen_paths();
    OnConfirm on_confirm = std::move(on_confirm_);
    // The dialog and its grab go first, so the caller can start at once.
    close();
    if (on_confirm)
        on_confirm(paths);
}

std::vector<std::string> RestoreCompareDialog::chosen_paths() const {
    std::vector<std::string> paths;
    paths.reserve(static_cast<std::size_t>(model_->chosen_count()));
    for (int row = 0; row < model_->row_count(); ++row)
        if (model_->chosen(row))
            paths.push_back(model_->path_at(row));
    return paths;
}

int RestoreCompareDialog::chosen_count() const {
    return model_->chosen_count();
}

bool RestoreCompareDialog::eventFilter(QObject *watched, QEvent *event) {
    if (watched == tree_ && event->type() == QEvent::KeyPress &&
        static_cast<QKeyEvent *>(event)->key() == Qt::Key_Space) {
        toggle();
        return true;
    }
    return QDialog::eventFilter(watched, event);
}

}  // namespace kestrin
