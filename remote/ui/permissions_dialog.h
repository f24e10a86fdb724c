#pragma once
// The "Permissions…" box of the remote pane: read, write and execute for
// owner, group and others as check boxes, the octal value beside them kept
// in step both ways, and for folders "Apply to everything inside" with a
// mode of its own for the files and for the folders below.
#include "remote/remote_permissions.h"

#include <QDialog>
#include <QString>
#include <array>
#include <cstdint>
#include <optional>

class QCheckBox;
class QDialogButtonBox;
class QLineEdit;

namespace kestrin {

// Whether the selection holds a folder: only then is "Apply to everything inside" offered.
enum class PermissionTargets { files_only, with_folders };

class PermissionsDialog final : public QDialog {
    Q_OBJECT
public:
    // `mode`: the bits shown at opening; `names`: the entries, for the box's text.
    PermissionsDialog(const QString &names, std::uint16_t mode, PermissionTargets targets,
                      QWidget *parent = nullptr);

    // What OK asks for; nothing while a value is not a mode.
    std::optional<remote::PermissionChange> chosen() const;

    // [owner, group, others] x [read, write, execute].
    std::array<std::array<QCheckBox *, 3>, 3> boxes{};
    QLineEdit *octal_entry = nullptr;
    QCheckBox *inside_check = nullptr;  // null for files only
    QLineEdit *files_entry = nullptr;
    QLineEdit *folders_entry = nullptr;
    QDialogButtonBox *buttons = nullptr;

private:
    void boxes_changed();
    void octal_changed();
    void update_ok();
    std::uint16_t mode_of_boxes() const;

    std::uint16_t special_ = 0;  // set-id and sticky bits kept as they were
};

}  // namespace kestrin
