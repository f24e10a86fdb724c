#pragma once
// The "Compare with server" window: one row per file of the compared
// folders, its two sides and its state, with a check box for the files to
// publish. Non-modal; deletes itself when closed.
#include "publish/compare_run.h"

#include <QWidget>
#include <string>
#include <vector>

class QCheckBox;
class QLabel;
class QPushButton;
class QSortFilterProxyModel;
class QTreeView;

namespace kestrin::publish {

class CompareModel;

class CompareWindow final : public QWidget {
    Q_OBJECT
public:
    // `local_folder` and `remote_folder` name the compared folders in the title line.
    CompareWindow(QWidget *parent, std::string local_folder, std::string remote_folder,
                  std::vector<CompareRow> rows);

    // The paths checked, in path order, shown or not.
    std::vector<std::string> checked_paths() const;
    const std::vector<CompareRow> &rows() const;
    // Ticks or clears the check box of `path`'s row (tests, the keyboard).
    void set_checked(const std::string &path, bool on);
    // While a publish or an undo is under way its buttons wait.
    void set_busy(bool on);
    // The line below the summary: what the last publish or undo did.
    void set_status(const std::string &text);
    // "Show differences only" changed.
    void show_differences_only(bool on);

    QTreeView *tree() const { return tree_; }
    QLabel *summary() const { return summary_; }
    QCheckBox *differences_only() const { return differences_only_; }
    QPushButton *publish_button() const { return publish_button_; }
    QPushButton *undo_button() const { return undo_button_; }
    QLabel *status() const { return status_; }
    QSortFilterProxyModel *shown() const { return shown_; }
    CompareModel *model() const { return model_; }

Q_SIGNALS:
    void publish_pressed();
    void undo_pressed();

private:
    void update_summary();

    CompareModel *model_ = nullptr;
    QSortFilterProxyModel *shown_ = nullptr;
    QTreeView *tree_ = nullptr;
    QLabel *summary_ = nullptr;
    QCheckBox *differences_only_ = nullptr;
    QPushButton *publish_button_ = nullptr;
    QPushButton *undo_button_ = nullptr;
    QLabel *status_ = nullptr;
};

// "42 files: 37 identical; 3 changed here (12.0 KB); 2 new here (4.0 KB)":
// every state present, in the order of the states, with the bytes of the
// local side (the server's for a file only there).
std::string compare_summary(const std::vector<CompareRow> &rows);

}  // namespace kestrin::publish
