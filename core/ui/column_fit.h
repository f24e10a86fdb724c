#pragma once
// The columns of a pane's tree sized to what they show: each column but the
// name column as wide as its heading and its widest row in view, the name
// column taking the rest of the width. It works on the model's columns by
// index, so a column added to the model fits as the others do. A width the
// user gives a column (by dragging, or restored from the last run) is kept.
#include <QObject>
#include <map>
#include <string>

class QTreeView;

namespace kestrin {

class ColumnFit final : public QObject {
    Q_OBJECT
public:
    // Made as a child of `tree`; `stretch_column` takes the rest of the width.
    explicit ColumnFit(QTreeView *tree, int stretch_column = 0);

    // The one installed on `tree`, or null.
    static ColumnFit *of(const QTreeView *tree);

    // The widths the user gave, keyed by the column's heading.
    std::map<std::string, int> user_widths() const;
    // Gives the columns named in `widths` those widths, as the user's; a
    // name the model no longer has is passed over.
    void restore_user_widths(const std::map<std::string, int> &widths);

    // Sizes every column the user has not sized to its contents now.
    void fit();

private:
    void schedule_fit();
    void apply_modes();
    std::string heading(int column) const;

    QTreeView *tree_;
    int stretch_column_;
    bool fitting_ = false;
    bool scheduled_ = false;
    std::map<std::string, int> user_widths_;
};

}  // namespace kestrin
