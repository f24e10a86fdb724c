/*
 * Takes an update from a button press to a started installer. check_for_updates and
 * _start_download each run a blocking update_manager call through run_then_post, which hands back
 * either a result or a failure text; a result leads on to _handle_result and then _hand_over, a
 * failure to _finish_with. The check button is disabled before each worker starts and enabled
 * again when its outcome arrives. The user is asked before the download and again before the
 * launch, and after each question the code makes sure the dialog still exists before it touches a
 * member.
 */
#include "update_manager/ui/update_center_dialog.h"

#include "core/platform.h"
#include "core/white_space.h"
#include "core/ui/prompts.h"
#include "core/ui/run_then_post.h"
#include "core/ui/ui_poster.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPointer>
#include <QPushButton>
#include <QVBoxLayout>
#include <memory>
#include <optional>

namespace fs = std::filesystem;

namespace kestrin {
namespace {

const char *const READY = "Ready to check the official Kestrin update server.";
// The text of a failure that is no std::exception.
const QString UNKNOWN_FAILURE = QStringLiteral("Unknown error.");

// The size is passed along, so a NUL byte inside the string does not cut the text short.
QString text_of(const std::string &utf8) {
    return QString::fromUtf8(utf8.data(), static_cast<qsizetype>(utf8.size()));
}

}  // namespace

UpdateCenterDialog::UpdateCenterDialog(QWidget *parent, Prompts &prompts, UpdateCenterHost host,
                                       update_manager::Options options)
    : QDialog(parent),
      prompts_(prompts),
      host_(std::move(host)),
      options_(std::move(options)),
      poster_(std::make_shared<UiPoster>(this)) {
    // Closing destroys the object, so every pointer to it dangles from then on; code that must
    // survive a close holds a QPointer.
    setAttribute(Qt::WA_DeleteOnClose);
    setModal(false);
    setWindowTitle(QStringLiteral("Kestrin Updates"));
    setFixedSize(580, 245);

    auto *layout = new QVBoxLayout(this);
    layout->setContentsMargins(18, 15, 18, 7);
    layout->setSpacing(0);

    auto *version = new QLabel(QStringLiteral("Installed version: ") + update_manager::VERSION);
    layout->addWidget(version, 0, Qt::AlignLeft);
    layout->addSpacing(8);
    layout->addWidget(new QLabel(QStringLiteral("HTTPS update manifest URL:")), 0, Qt::AlignLeft);

    // A host without this function and a host with an empty stored URL both end up with the
    // default manifest URL in the field.
    const std::string stored = host_.manifest_url ? host_.manifest_url() : std::string();
    url_entry_ = new QLineEdit(text_of(stored.empty() ? update_manager::DEFAULT_MANIFEST_URL : stored));
    layout->addSpacing(7);
    layout->addWidget(url_entry_);
    layout->addSpacing(7 + 8);

    status_ = new QLabel(QString::fromUtf8(READY));
    status_->setWordWrap(true);
    status_->setMaximumWidth(535);
    status_->setAlignment(Qt::AlignLeft | Qt::AlignTop);
    layout->addWidget(status_);
    layout->addSpacing(8 + 7);

    auto *buttons = new QHBoxLayout;
    buttons->setContentsMargins(0, 0, 0, 0);
    check_button_ = new QPushButton(QStringLiteral("Check for Updates"));
    close_button_ = new QPushButton(QStringLiteral("Close"));
    // Push buttons in a QDialog are auto-default, so Enter in the URL field would otherwise press
    // one of them.
    check_button_->setAutoDefault(false);
    close_button_->setAutoDefault(false);
    buttons->addWidget(check_button_);
    buttons->addStretch(1);
    buttons->addWidget(close_button_);
    layout->addLayout(buttons);
    layout->addStretch(1);

    connect(check_button_, &QPushButton::clicked, this, &UpdateCenterDialog::check_for_updates);
    connect(close_button_, &QPushButton::clicked, this, &QDialog::close);
}

void UpdateCenterDialog::check_for_updates() {
    // Trimmed before the test, so a field holding only white space counts as empty and blanks
    // around a pasted URL are not stored.
    const QString url = QString::fromStdString(kestrin::trimmed(url_entry_->text().toStdString()));
    if (url.isEmpty()) {
        prompts_.show_info(this, QStringLiteral("Update server needed"),
                           QStringLiteral("Enter your HTTPS update manifest URL to check for releases."));
        return;
    }
    // Stored before it is tested, so the user's URL is kept even when the check fails.
    if (host_.store_manifest_url_and_save)
        host_.store_manifest_url_and_save(url.toStdString());
    _set_status(QStringLiteral("Checking for updates..."));
    check_button_->setEnabled(false);

    // The worker never touches the dialog; a result that comes after the
    // dialog has been closed is dropped.
    run_then_post(
        poster_,
        [url = url.toStdString(), options = options_] {
            // Works on its own copies of the URL and the options, which stay valid if the dialog
            // is destroyed while the request is still running.
            return update_manager::check_for_update(url, options);
        },
        [self = this](const nlohmann::ordered_json &result) { self->_handle_result(result); },
        [self = this](const std::optional<QString> &failure) {
            self->_finish_with(QStringLiteral("Update check failed: ") + failure.value_or(UNKNOWN_FAILURE));
        });
}

void UpdateCenterDialog::_handle_result(const nlohmann::ordered_json &result) {
    check_button_->setEnabled(true);
    // check_for_update sets `available` in every manifest it returns; the default of false covers
    // an object without that member.
    if (!result.value("available", false)) {
        _set_status(QStringLiteral("You have the latest version available from this update server."));
        return;
    }
    // at() would throw on a missing member, but check_for_update has already refused a manifest
    // without a string `version`.
    const QString version = text_of(result.at("version").get<std::string>());
    _set_status(QStringLiteral("Version %1 is available. Download and verify the installer?").arg(version));
    // The dialog can be closed, and so deleted, while the question is open. The QPointer then
    // turns null, which is why `alive` is tested before any member is used again.
    QPointer<UpdateCenterDialog> alive(this);
    const bool download = prompts_.ask_yes_no(
        this, QStringLiteral("Update available"),
        QStringLiteral("Download version %1?\n\nKestrin will verify its SHA-256 checksum before "
                       "offering to run it.")
            .arg(version));
    if (!alive || !download)
        return;
    _start_download(result);
}

void UpdateCenterDialog::_start_download(const nlohmann::ordered_json &result) {
    _set_status(QStringLiteral("Downloading and verifying installer..."));
    check_button_->setEnabled(false);
    run_then_post(
        poster_,
        [result, options = options_] {
            // `result` is captured by value because the caller's reference need not last as long
            // as the download. std::nullopt asks for a new temporary folder, so two open dialogs
            // never write to the same part file.
            return update_manager::download_verified_installer(result, std::nullopt, options);
        },
        [self = this](const fs::path &installer) { self->_hand_over(installer); },
        [self = this](const std::optional<QString> &failure) {
            self->_finish_with(QStringLiteral("Download failed: ") + failure.value_or(UNKNOWN_FAILURE));
        });
}

void UpdateCenterDialog::_hand_over(const fs::path &installer) {
    check_button_->setEnabled(true);
    _set_status(QStringLiteral("Installer verified and downloaded: ") + text_of(installer.string()));
    QPointer<UpdateCenterDialog> alive(this);
    const bool launch = prompts_.ask_yes_no(
        this, QStringLiteral("Installer ready"),
        QStringLiteral("The installer passed SHA-256 verification.\n\nClose Kestrin and launch the "
                       "installer now?"));
    if (!alive || !launch)
        return;
    try {
        // Adds the owner's execute bit and keeps the other permissions. A failure throws and lands
        // in the handler below, before the main window is closed.
        fs::permissions(installer, fs::perms::owner_exec, fs::perm_options::add);
        start_detached_process(installer);
    } catch (const std::exception &e) {
        // The program stays open, so the user can retry or start the file by hand.
        _set_status(QStringLiteral("The installer could not be started: ") + QString::fromUtf8(e.what()));
        return;
    }
    // Comes last for two reasons: the program must not close unless the start went through, and
    // closing the main window may destroy this dialog too.
    if (host_.close_main_window)
        host_.close_main_window();
}

// The callbacks hold a plain `this`, and a running worker may keep the shared poster alive beyond
// the dialog. Detaching here stops a late result from reaching a destroyed object.
UpdateCenterDialog::~UpdateCenterDialog() {
    poster_->detach();
}

// Shared end of a failed check and a failed download. The status keeps the reason, and the enabled
// button lets the user begin again with a new check.
void UpdateCenterDialog::_finish_with(const QString &status) {
    _set_status(status);
    check_button_->setEnabled(true);
}

void UpdateCenterDialog::_set_status(const QString &text) {
    status_->setText(text);
}

// The caller gets a pointer but no ownership, since the dialog deletes itself when closed.
UpdateCenterDialog *show_update_center(QWidget *parent, Prompts &prompts, UpdateCenterHost host,
                                       update_manager::Options options) {
    auto *dialog = new UpdateCenterDialog(parent, prompts, std::move(host), std::move(options));
    dialog->show();
    return dialog;
}

}  // namespace kestrin
