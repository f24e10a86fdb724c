#pragma once
// The Backup Center window: the repository path, a source folder, the
// history of the repository's backups, and the backup and restore that run
// on a worker of their own. Not modal; each window is independent and shares
// nothing with the main window but the activity log.
#include "backup_center/backup_center.h"
#include "backup_center/ui/restore_compare_dialog.h"
#include "core/ui/text_wrap.h"

#include <QPointer>
#include <QString>
#include <QWidget>
#include <filesystem>
#include <functional>
#include <memory>
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <vector>

class QLabel;
class QLineEdit;
class QProgressBar;
class QPushButton;
class QTreeView;

namespace kestrin {

class BackupHistoryModel;
class Prompts;
class UiPoster;

// Where the saved repository setting is read from; the running program's
// folders unless a test gives its own.
struct BackupCenterFolders {
    std::filesystem::path home = backup_center::startup_home_folder();
    std::optional<std::string> local_app_data = backup_center::startup_local_app_data();
};

class BackupCenterWindow final : public QWidget {
    Q_OBJECT
public:
    // Takes one line for the activity log; any thread may hold it.
    using Logger = std::function<void(const std::string &)>;

    // Deletes itself when closed. `prompts` must outlive the window.
    BackupCenterWindow(QWidget *parent, Prompts &prompts, Logger logger = nullptr,
                       BackupCenterFolders folders = {});
    ~BackupCenterWindow() override;

    void choose_repo();
    void choose_source();
    void save_repo();
    // Rebuilds the history; false when the repository could not be listed.
    bool refresh();
    void create_backup();
    void restore();

    bool busy() const { return busy_; }
    QString status_text() const;
    // The backup id of each history row, in order.
    std::vector<std::string> history_ids() const;
    // The restore comparison dialog while it is open.
    RestoreCompareDialog *restore_dialog() const { return restore_dialog_; }

    QLineEdit *repo_entry() const { return repo_entry_; }
    QLineEdit *source_entry() const { return source_entry_; }
    QPushButton *backup_button() const { return backup_button_; }
    QPushButton *restore_button() const { return restore_button_; }
    QPushButton *refresh_button() const { return refresh_button_; }
    QPushButton *save_repo_button() const { return save_repo_button_; }
    QPushButton *browse_repo_button() const { return browse_repo_button_; }
    QPushButton *browse_source_button() const { return browse_source_button_; }
    QProgressBar *progress() const { return progress_; }
    QTreeView *tree() const { return tree_; }
    QLabel *status_label() const { return status_; }

protected:
    void closeEvent(QCloseEvent *event) override;

private:
    using Task = std::function<nlohmann::ordered_json()>;
    using Success = std::function<QString(const nlohmann::ordered_json &)>;

    void do_restore(const std::string &repository, const std::string &backup_id,
                    const std::string &destination, const std::vector<std::string> &paths);
    void _run(Task task, Success success);
    void _finish(const std::optional<QString> &error, const QString &message);
    void _set_status(const QString &text);
    // Rebuilds the history; the listing's failure text when it failed. A
    // failure takes the status line, after `lead` (a completion text) when
    // one is given, until a later listing succeeds and puts back the status
    // it replaced.
    std::optional<QString> relist(const QString &lead = {});

    Prompts &prompts_;
    Logger logger_;
    BackupCenterFolders folders_;
    bool busy_ = false;
    // Workers post their outcome through it; detached once the window has
    // been closed, so a late outcome is dropped.
    std::shared_ptr<UiPoster> poster_;
    BackupHistoryModel *history_ = nullptr;
    QLineEdit *repo_entry_ = nullptr;
    QLineEdit *source_entry_ = nullptr;
    QPushButton *browse_repo_button_ = nullptr;
    QPushButton *save_repo_button_ = nullptr;
    QPushButton *browse_source_button_ = nullptr;
    QPushButton *backup_button_ = nullptr;
    QPushButton *restore_button_ = nullptr;
    QPushButton *refresh_button_ = nullptr;
    QTreeView *tree_ = nullptr;
    QProgressBar *progress_ = nullptr;
    WrappingLabel *status_ = nullptr;
    // The status that a listing failure on show replaced; none once any other
    // status has been shown.
    std::optional<QString> status_before_listing_failure_;
    QPointer<RestoreCompareDialog> restore_dialog_;
};

// Builds and shows one more Backup Center window over `parent`.
BackupCenterWindow *open_backup_center(QWidget *parent, Prompts &prompts, BackupCenterWindow::Logger logger,
                                       BackupCenterFolders folders = {});

}  // namespace kestrin
