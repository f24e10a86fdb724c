#pragma once
// The update center: shows the installed version, checks the HTTPS update
// manifest on a worker, offers the download of a newer version and, once the
// installer's SHA-256 digest has been verified, offers to start it and close
// the program. Not modal; several may be open side by side.
#include "update_manager/update_manager.h"

#include <QDialog>
#include <filesystem>
#include <functional>
#include <memory>
#include <string>

class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrin {

class Prompts;
class UiPoster;

// What the update center needs from the main window, and nothing more.
struct UpdateCenterHost {
    // The settings record's `update_manifest_url` ("" when it has none).
    std::function<std::string()> manifest_url;
    // Stores the URL as `update_manifest_url` in the settings record and saves the file.
    std::function<void(const std::string &)> store_manifest_url_and_save;
    // Closes the main window, which ends the program.
    std::function<void()> close_main_window;
};

class UpdateCenterDialog final : public QDialog {
    Q_OBJECT
public:
    // Deletes itself when closed. `prompts` must outlive the dialog.
    UpdateCenterDialog(QWidget *parent, Prompts &prompts, UpdateCenterHost host,
                       update_manager::Options options = {});
    ~UpdateCenterDialog() override;

    // "Check for Updates".
    void check_for_updates();

    QLineEdit *url_entry() const { return url_entry_; }
    QLabel *status_label() const { return status_; }
    QPushButton *check_button() const { return check_button_; }
    QPushButton *close_button() const { return close_button_; }

private:
    void _handle_result(const nlohmann::ordered_json &result);
    void _start_download(const nlohmann::ordered_json &result);
    void _hand_over(const std::filesystem::path &installer);
    void _finish_with(const QString &status);
    void _set_status(const QString &text);

    Prompts &prompts_;
    UpdateCenterHost host_;
    update_manager::Options options_;
    std::shared_ptr<UiPoster> poster_;  // workers post their results through it
    QLineEdit *url_entry_ = nullptr;
    QLabel *status_ = nullptr;
    QPushButton *check_button_ = nullptr;
    QPushButton *close_button_ = nullptr;
};

// Builds and shows a new update center over `parent` and returns at once.
UpdateCenterDialog *show_update_center(QWidget *parent, Prompts &prompts, UpdateCenterHost host,
                                       update_manager::Options options = {});

}  // namespace kestrin
