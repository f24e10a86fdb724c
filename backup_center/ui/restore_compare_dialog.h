#pragma once
// The restore comparison dialog: the backup's files beside the destination,
// file by file, with the files chosen for restore marked "Yes". Modal over
// the Backup Center window; hands the chosen paths back and does no file
// work of its own.
#include <QDialog>
#include <QPointer>
#include <functional>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

class QAbstractProxyModel;
class QCheckBox;
class QLabel;
class QPushButton;
class QTreeView;

namespace kestrin {

class Prompts;
class RestoreChoiceModel;

class RestoreCompareDialog final : public QDialog {
    Q_OBJECT
public:
    using OnConfirm = std::function<void(const std::vector<std::string> &paths)>;

    // `rows` are the comparison rows {path, status, backup_size, ...} in
    // manifest order. The repository and the backup id are accepted and not
    // used. Deletes itself when closed. `prompts` must outlive the dialog.
    RestoreCompareDialog(QWidget *parent, Prompts &prompts, const std::string &repository,
                         const std::string &backup_id, const std::string &destination,
                         const std::vector<nlohmann::ordered_json> &rows, OnConfirm on_confirm);
    ~RestoreCompareDialog() override;

    void render();
    // Flips the chosen state of every highlighted row.
    void toggle();
    void select_changes();
    void select_all();
    void clear();
    void confirm();

    // The chosen paths, in table order.
    std::vector<std::string> chosen_paths() const;
    int chosen_count() const;

    // The rows as shown: sortable by each column, filtered by "Show
    // differences only".
    QTreeView *tree() const { return tree_; }
    QCheckBox *differences_only() const { return differences_only_; }
    QLabel *summary() const { return summary_; }
    QPushButton *select_changes_button() const { return select_changes_button_; }
    QPushButton *select_all_button() const { return select_all_button_; }
    QPushButton *clear_button() const { return clear_button_; }
    QPushButton *cancel_button() const { return cancel_button_; }
    QPushButton *restore_button() const { return restore_button_; }

protected:
    bool eventFilter(QObject *watched, QEvent *event) override;

private:
    Prompts &prompts_;
    OnConfirm on_confirm_;
    std::string destination_;
    RestoreChoiceModel *model_ = nullptr;
    QAbstractProxyModel *shown_ = nullptr;
    QTreeView *tree_ = nullptr;
    QCheckBox *differences_only_ = nullptr;
    QLabel *summary_ = nullptr;
    QPushButton *select_changes_button_ = nullptr;
    QPushButton *select_all_button_ = nullptr;
    QPushButton *clear_button_ = nullptr;
    QPushButton *cancel_button_ = nullptr;
    QPushButton *restore_button_ = nullptr;
};

}  // namespace kestrin
