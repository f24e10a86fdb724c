/*
 * Shows the result of a comparison as a sortable table with a check box per file, a filter for the
 * differences, a summary line and buttons to publish or undo. The rows and their check marks live
 * in CompareModel; ShownRows sits between it and the tree view and only filters and sorts. The
 * window's own methods work on CompareModel directly, so row numbers there are source rows, and
 * rows hidden by the filter still count. The rows are fixed once the window is built; only the
 * check marks, the filter, the status text and the enabled buttons change.
 */
#include "publish/ui/compare_window.h"

#include "core/file_types.h"

#include <QAbstractTableModel>
#include <QCheckBox>
#include <QDateTime>
#include <QHBoxLayout>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSortFilterProxyModel>
#include <QTreeView>
#include <QVBoxLayout>
#include <array>

namespace kestrin::publish {
namespace {

QString q(const std::string &s) {
    return QString::fromStdString(s);
}

// The values are the model's column numbers and also index HEADERS, so both must keep the same
// order and length.
enum Column {
    path_column,
    local_size_column,
    local_time_column,
    remote_size_column,
    remote_time_column,
    state_column
};
constexpr std::array<const char *, 6> HEADERS = {"Path",        "Local size",      "Local modified",
                                                 "Remote size", "Remote modified", "State"};

// The order in which the summary names the states. A state left out here would be missing from the
// summary's parts, though its files would still be in the total.
constexpr std::array<CompareState, 6> STATES = {
    CompareState::changed_here,      CompareState::new_here,       CompareState::changed_on_both,
    CompareState::changed_on_server, CompareState::only_on_server, CompareState::identical};

QString local_time_text(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString(QStringLiteral("yyyy-MM-dd HH:mm:ss"));
}

// A remote time to the second is UTC, shown in local time; a listing's
// coarser time is shown as the server gave it.
QString remote_time_text(const remote::RemoteTime &t) {
    // An unknown time gives an empty cell rather than the date of second 0.
    if (!t.known())
        return {};
    if (t.precision == remote::RemoteTime::Precision::second)
        return local_time_text(t.seconds);
    return t.text.empty() ? q(remote::to_text(t)) : q(t.text);
}

}  // namespace

// The rows, each with its check box in the path column.
class CompareModel final : public QAbstractTableModel {
public:
    // `checked_` is sized from `rows_`, not from the moved-from parameter; this works because
    // `rows_` is declared first and so initialised first. The two vectors stay parallel: entry i
    // of each belongs to the same file.
    CompareModel(std::vector<CompareRow> rows, QObject *parent)
        : QAbstractTableModel(parent), rows_(std::move(rows)), checked_(rows_.size()) {
        for (std::size_t i = 0; i < rows_.size(); ++i)
            checked_[i] = checked_at_opening(rows_[i].state);
    }

    // The table is flat: a valid parent is a cell, and cells have no children. Without the 0 the
    // tree view would find the same rows again beneath each row.
    int rowCount(const QModelIndex &parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(rows_.size());
    }
    int columnCount(const QModelIndex &parent) const override {
        return parent.isValid() ? 0 : static_cast<int>(HEADERS.size());
    }
    QVariant headerData(int section, Qt::Orientation orientation, int role) const override {
        if (orientation == Qt::Horizontal && role == Qt::DisplayRole && section >= 0 &&
            section < static_cast<int>(HEADERS.size()))
            return QString::fromLatin1(HEADERS[static_cast<std::size_t>(section)]);
        return {};
    }
    // The base flags carry no check box. Adding the flag is what lets the view pass a click on to
    // `setData`.
    Qt::ItemFlags flags(const QModelIndex &index) const override {
        Qt::ItemFlags f = QAbstractTableModel::flags(index);
        if (index.column() == path_column)
            f |= Qt::ItemIsUserCheckable;
        return f;
    }
    QVariant data(const QModelIndex &index, int role) const override {
        if (!index.isValid())
            return {};
        const CompareRow &row = rows_[static_cast<std::size_t>(index.row())];
        const auto &local = row.file.local;
        const auto &remote = row.file.remote;
        if (role == Qt::CheckStateRole && index.column() == path_column)
            return checked_[static_cast<std::size_t>(index.row())] ? Qt::Checked : Qt::Unchecked;
        // Sizes and times sort as numbers, not as shown: as text, 1000 would come before 200. The
        // path and state columns have no key of their own and sort by their displayed text, so
        // states sort alphabetically by label.
        if (role == Qt::UserRole) {  // the sort key
            switch (index.column()) {
                case local_size_column:
                    return local ? QVariant::fromValue<qulonglong>(local->size) : QVariant(-1);
                case local_time_column:
                    return local ? QVariant::fromValue<qlonglong>(local->modified) : QVariant(-1);
                case remote_size_column:
                    return remote ? QVariant::fromValue<qulonglong>(remote->size) : QVariant(-1);
                case remote_time_column:
                    return remote ? QVariant::fromValue<qlonglong>(remote->modified.seconds) : QVariant(-1);
                default:
                    return data(index, Qt::DisplayRole);
            }
        }
        if (role != Qt::DisplayRole)
            return {};
        switch (index.column()) {
            case path_column:
                return q(row.file.path);
            case local_size_column:
                return local ? q(_fmt_size(local->size)) : QString();
            case local_time_column:
                return local ? local_time_text(local->modified) : QString();
            case remote_size_column:
                return remote ? q(_fmt_size(remote->size)) : QString();
            case remote_time_column:
                return remote ? remote_time_text(remote->modified) : QString();
            case state_column:
                return q(state_text(row.state));
        }
        return {};
    }
    // Only the check box of the path column can be edited; anything else is refused with false.
    // The signal is needed for the proxy and the view to repaint the box, also when the change
    // comes from `set_checked` and not from a click.
    bool setData(const QModelIndex &index, const QVariant &value, int role) override {
        if (!index.isValid() || role != Qt::CheckStateRole || index.column() != path_column)
            return false;
        checked_[static_cast<std::size_t>(index.row())] = value.toInt() == Qt::Checked;
        Q_EMIT dataChanged(index, index, {Qt::CheckStateRole});
        return true;
    }

    const std::vector<CompareRow> &rows() const { return rows_; }
    // `i` is a row of this model, not a row as sorted and filtered on screen. It is not
    // range-checked.
    bool checked(std::size_t i) const { return checked_[i]; }

private:
    std::vector<CompareRow> rows_;
    std::vector<bool> checked_;
};

namespace {

// Hides the identical rows while "Show differences only" is on; sorts by
// each column's key.
class ShownRows final : public QSortFilterProxyModel {
public:
    using QSortFilterProxyModel::QSortFilterProxyModel;
    // The proxy keeps its mapping of accepted rows, so without `invalidateFilter` the view would
    // go on showing the old selection.
    void set_differences_only(bool on) {
        differences_only_ = on;
        invalidateFilter();
    }

protected:
    bool filterAcceptsRow(int source_row, const QModelIndex &) const override {
        if (!differences_only_)
            return true;
        // The cast is unchecked: the source model must be a CompareModel.
        const auto *m = static_cast<const CompareModel *>(sourceModel());
        return m->rows()[static_cast<std::size_t>(source_row)].state != CompareState::identical;
    }

private:
    // Starts on, to agree with the check box that the window's constructor sets before connecting
    // it.
    bool differences_only_ = true;
};

}  // namespace

// Builds a text of the form "3 files: 2 changed here (size); 1 identical (size)." by going over
// the rows once per state. States without files are skipped, so an empty comparison gives just "0
// files."
std::string compare_summary(const std::vector<CompareRow> &rows) {
    std::string text = std::to_string(rows.size()) + (rows.size() == 1 ? " file" : " files");
    std::string parts;
    for (CompareState state : STATES) {
        std::size_t count = 0;
        std::uint64_t bytes = 0;
        for (const CompareRow &r : rows) {
            if (r.state != state)
                continue;
            ++count;
            // The local size counts where there is a local file; the server's is used only for
            // files that exist there alone.
            bytes += r.file.local ? r.file.local->size : r.file.remote ? r.file.remote->size : 0;
        }
        if (count == 0)
            continue;
        std::string name = state_text(state);
        // Lowers the first letter for use inside the sentence: 'C' is 2 after 'A', giving 'c'. It
        // holds only for a name that starts with an ASCII capital.
        name[0] = static_cast<char>(name[0] - 'A' + 'a');
        parts += (parts.empty() ? ": " : "; ") + std::to_string(count) + " " + name + " (" +
                 _fmt_size(bytes) + ")";
    }
    return text + parts + ".";
}

CompareWindow::CompareWindow(QWidget *parent, std::string local_folder, std::string remote_folder,
                             std::vector<CompareRow> rows)
    : QWidget(parent, Qt::Window) {
    // The window deletes itself when closed, so it must be created with new, and a plain pointer
    // to it dangles after that.
    setAttribute(Qt::WA_DeleteOnClose);
    setWindowTitle(QStringLiteral("Compare with server"));
    setAccessibleName(QStringLiteral("Compare with server"));
    resize(900, 560);
    auto *column = new QVBoxLayout(this);
    auto *folders = new QLabel(q(local_folder + "  \u2194  " + remote_folder), this);
    folders->setAccessibleName(QStringLiteral("Compared folders"));
    folders->setAccessibleDescription(folders->text());
    column->addWidget(folders);

    // The model, the proxy and the widgets are children of the window and are deleted with it.
    model_ = new CompareModel(std::move(rows), this);
    auto *shown = new ShownRows(this);
    shown->setSourceModel(model_);
    // Makes the proxy compare the numeric keys that `data` returns for this role; the default is
    // the displayed text.
    shown->setSortRole(Qt::UserRole);
    shown_ = shown;
    tree_ = new QTreeView(this);
    tree_->setAccessibleName(QStringLiteral("Compared files"));
    tree_->setRootIsDecorated(false);
    tree_->setUniformRowHeights(true);
    tree_->setModel(shown_);
    tree_->setSortingEnabled(true);
    // Enabling sorting alone would leave the order to the header's current indicator; this sets
    // the first order to path, ascending.
    tree_->sortByColumn(path_column, Qt::AscendingOrder);
    tree_->header()->setSectionResizeMode(QHeaderView::ResizeToContents);
    // Must follow the line above, which sets the mode of all columns and would undo the stretch.
    tree_->header()->setSectionResizeMode(path_column, QHeaderView::Stretch);
    column->addWidget(tree_, 1);

    auto *row = new QHBoxLayout;
    differences_only_ = new QCheckBox(QStringLiteral("Show differences only"), this);
    differences_only_->setAccessibleName(differences_only_->text());
    differences_only_->setChecked(true);
    connect(differences_only_, &QCheckBox::toggled, this, [this](bool on) { show_differences_only(on); });
    row->addWidget(differences_only_);
    row->addStretch(1);
    undo_button_ = new QPushButton(QStringLiteral("Undo Last Publish"), this);
    undo_button_->setAccessibleName(undo_button_->text());
    connect(undo_button_, &QPushButton::clicked, this, &CompareWindow::undo_pressed);
    row->addWidget(undo_button_);
    publish_button_ = new QPushButton(QStringLiteral("Publish Selected"), this);
    publish_button_->setAccessibleName(publish_button_->text());
    connect(publish_button_, &QPushButton::clicked, this, &CompareWindow::publish_pressed);
    row->addWidget(publish_button_);
    column->addLayout(row);

    summary_ = new QLabel(this);
    summary_->setAccessibleName(QStringLiteral("Comparison summary"));
    summary_->setWordWrap(true);
    column->addWidget(summary_);
    status_ = new QLabel(this);
    status_->setAccessibleName(QStringLiteral("Publish status"));
    status_->setWordWrap(true);
    column->addWidget(status_);
    // Comes last because it needs both the model and the summary label.
    update_summary();
}

const std::vector<CompareRow> &CompareWindow::rows() const {
    return model_->rows();
}

// Goes through `setData` so that the view is told. The index belongs to the source model, so a row
// hidden by the filter is reached too. A path that is not in the table changes nothing.
void CompareWindow::set_checked(const std::string &path, bool on) {
    const auto &all = model_->rows();
    for (std::size_t i = 0; i < all.size(); ++i)
        if (all[i].file.path == path)
            model_->setData(model_->index(static_cast<int>(i), path_column), on ? Qt::Checked : Qt::Unchecked,
                            Qt::CheckStateRole);
}

// Blocks both buttons together, so neither a publish nor an undo can be started from here
// meanwhile. The check boxes and the filter stay usable.
void CompareWindow::set_busy(bool on) {
    publish_button_->setEnabled(!on);
    undo_button_->setEnabled(!on);
}

void CompareWindow::set_status(const std::string &text) {
    status_->setText(q(text));
    status_->setAccessibleDescription(status_->text());
}

// Called by the check box and also callable from code, so it brings the box into line with the
// filter. `setChecked` then emits `toggled` and enters here once more, but by then the box agrees
// and it ends.
void CompareWindow::show_differences_only(bool on) {
    static_cast<ShownRows *>(shown_)->set_differences_only(on);
    if (differences_only_->isChecked() != on)
        differences_only_->setChecked(on);
}

// Returns paths in the model's order, not the sorted one on screen, and includes ticked rows that
// the filter hides. A path says nothing of its state, which has to be looked up in `rows`.
std::vector<std::string> CompareWindow::checked_paths() const {
    std::vector<std::string> out;
    for (std::size_t i = 0; i < model_->rows().size(); ++i)
        if (model_->checked(i))
            out.push_back(model_->rows()[i].file.path);
    return out;
}

// Counts all rows whatever is ticked or filtered, so changes to either need no new call.
void CompareWindow::update_summary() {
    const QString text = q(compare_summary(model_->rows()));
    summary_->setText(text);
    summary_->setAccessibleDescription(text);
}

}  // namespace kestrin::publish
