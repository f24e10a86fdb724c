/*
 * Lays out the permissions box and keeps two views of one mode, the nine check boxes and the octal
 * entry, in step. A toggled box rewrites the entry, and an edited entry sets the boxes with their
 * signals blocked, so neither change echoes back. Both paths end in update_ok(), which enables OK
 * only while chosen() yields a result. The octal text is what chosen() reads; the boxes serve to
 * show and change it.
 */
#include "remote/ui/permissions_dialog.h"

#include "remote/listing_lines.h"

#include <QCheckBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QRegularExpressionValidator>
#include <QSignalBlocker>
#include <QVBoxLayout>

namespace kestrin {

namespace {

const char *const WHO[] = {"Owner", "Group", "Others"};
const char *const WHAT[] = {"Read", "Write", "Execute"};

QString octal_text(std::uint16_t mode) {
    return QString::fromStdString(remote::octal_mode(mode));
}

// Three octal digits, or four with the set-id and sticky bits.
std::optional<std::uint16_t> mode_of(const QString &text) {
    // Shorter text is an entry still being typed: "64" gives no mode, so OK stays off until a
    // third digit.
    if (text.size() < 3)
        return std::nullopt;
    return remote::mode_from_octal(text.toStdString());
}

QLineEdit *mode_entry(QWidget *parent, const QString &name, std::uint16_t mode) {
    auto *entry = new QLineEdit(octal_text(mode), parent);
    entry->setAccessibleName(name);
    // The pattern lets the entry be empty or half typed, as it must be while the user edits;
    // mode_of() decides whether the text is complete.
    entry->setValidator(
        new QRegularExpressionValidator(QRegularExpression(QStringLiteral("[0-7]{0,4}")), entry));
    entry->setMaxLength(4);
    return entry;
}

}  // namespace

PermissionsDialog::PermissionsDialog(const QString &names, std::uint16_t mode, PermissionTargets targets,
                                     QWidget *parent)
    : QDialog(parent), special_(static_cast<std::uint16_t>(mode & 07000u)) {
    setWindowTitle(QStringLiteral("Permissions"));
    setAccessibleName(QStringLiteral("Permissions"));
    auto *column = new QVBoxLayout(this);
    auto *what = new QLabel(names, this);
    what->setTextFormat(Qt::PlainText);
    what->setAccessibleName(QStringLiteral("Entries"));
    what->setAccessibleDescription(names);
    column->addWidget(what);

    auto *grid = new QGridLayout;
    for (int c = 0; c < 3; ++c)
        grid->addWidget(new QLabel(QString::fromLatin1(WHAT[c]), this), 0, c + 1);
    for (int r = 0; r < 3; ++r) {
        grid->addWidget(new QLabel(QString::fromLatin1(WHO[r]), this), r + 1, 0);
        for (int c = 0; c < 3; ++c) {
            auto *box = new QCheckBox(this);
            box->setAccessibleName(QStringLiteral("%1 %2").arg(QString::fromLatin1(WHO[r]),
                                                               QString::fromLatin1(WHAT[c]).toLower()));
            // Bit 8 is the owner's read and bit 0 the others' execute: r = 1, c = 1 gives 8 - 4 =
            // 4, the mask 020, group write. The box is set before toggled is connected, because
            // boxes_changed() needs octal_entry, which does not exist yet.
            box->setChecked(mode & (1u << (8 - (r * 3 + c))));
            boxes[static_cast<std::size_t>(r)][static_cast<std::size_t>(c)] = box;
            grid->addWidget(box, r + 1, c + 1);
            connect(box, &QCheckBox::toggled, this, [this] { boxes_changed(); });
        }
    }
    column->addLayout(grid);

    auto *form = new QFormLayout;
    octal_entry = mode_entry(this, QStringLiteral("Octal value"), mode);
    form->addRow(QStringLiteral("Octal value:"), octal_entry);
    // textEdited comes from the user's edits only, so the setText() in boxes_changed() does not
    // lead back into octal_changed().
    connect(octal_entry, &QLineEdit::textEdited, this, [this] { octal_changed(); });
    column->addLayout(form);

    // For files only these three widgets stay null, which chosen() tests through inside_check.
    if (targets == PermissionTargets::with_folders) {
        const remote::ModesInside usual;
        inside_check = new QCheckBox(QStringLiteral("Apply to everything inside"), this);
        inside_check->setAccessibleName(QStringLiteral("Apply to everything inside"));
        column->addWidget(inside_check);
        auto *inside = new QFormLayout;
        files_entry = mode_entry(this, QStringLiteral("Mode for files inside"), usual.files);
        folders_entry = mode_entry(this, QStringLiteral("Mode for folders inside"), usual.folders);
        inside->addRow(QStringLiteral("Files:"), files_entry);
        inside->addRow(QStringLiteral("Folders:"), folders_entry);
        column->addLayout(inside);
        files_entry->setEnabled(false);
        folders_entry->setEnabled(false);
        connect(inside_check, &QCheckBox::toggled, this, [this](bool on) {
            files_entry->setEnabled(on);
            folders_entry->setEnabled(on);
            update_ok();
        });
        connect(files_entry, &QLineEdit::textChanged, this, [this] { update_ok(); });
        connect(folders_entry, &QLineEdit::textChanged, this, [this] { update_ok(); });
    }

    buttons = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    buttons->button(QDialogButtonBox::Ok)->setAccessibleName(QStringLiteral("OK"));
    buttons->button(QDialogButtonBox::Cancel)->setAccessibleName(QStringLiteral("Cancel"));
    connect(buttons, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons, &QDialogButtonBox::rejected, this, &QDialog::reject);
    column->addWidget(buttons);
}

std::uint16_t PermissionsDialog::mode_of_boxes() const {
    // The boxes cover nine bits only; starting from special_ keeps the rest: 04000 with rwxr-xr-x
    // ticked gives 04755.
    unsigned mode = special_;
    for (std::size_t r = 0; r < 3; ++r)
        for (std::size_t c = 0; c < 3; ++c)
            if (boxes[r][c]->isChecked())
                mode |= 1u << (8 - (r * 3 + c));
    return static_cast<std::uint16_t>(mode);
}

void PermissionsDialog::boxes_changed() {
    octal_entry->setText(octal_text(mode_of_boxes()));
    update_ok();
}

void PermissionsDialog::octal_changed() {
    // While the text is no mode, the boxes and special_ keep the last valid value.
    if (const auto mode = mode_of(octal_entry->text())) {
        // Typing replaces these bits as well: "0755" after "4755" clears them, and a later tick
        // does not bring them back.
        special_ = static_cast<std::uint16_t>(*mode & 07000u);
        for (std::size_t r = 0; r < 3; ++r)
            for (std::size_t c = 0; c < 3; ++c) {
                // Unblocked, the first changed box would run boxes_changed() and overwrite the
                // typed text with a mode half old, half new.
                const QSignalBlocker quiet(boxes[r][c]);
                boxes[r][c]->setChecked(*mode & (1u << (8 - (r * 3 + c))));
            }
    }
    update_ok();
}

void PermissionsDialog::update_ok() {
    buttons->button(QDialogButtonBox::Ok)->setEnabled(chosen().has_value());
}

std::optional<remote::PermissionChange> PermissionsDialog::chosen() const {
    const auto mode = mode_of(octal_entry->text());
    if (!mode)
        return std::nullopt;
    remote::PermissionChange change{*mode};
    // The inner modes count only while the box is ticked, so unfinished text in the disabled
    // entries does not hold OK back.
    if (inside_check && inside_check->isChecked()) {
        const auto files = mode_of(files_entry->text()), folders = mode_of(folders_entry->text());
        if (!files || !folders)
            return std::nullopt;
        change.inside = remote::ModesInside{*files, *folders};
    }
    return change;
}

}  // namespace kestrin
