#pragma once
// The "Settings" dialog: one row per preference, each a label and its
// control. OK hands back the values shown; Cancel changes nothing.
#include "app/preferences.h"

#include <QDialog>
#include <vector>

class QCheckBox;
class QComboBox;
class QDialogButtonBox;
class QFormLayout;
class QSpinBox;

namespace kestrin {

class SettingsDialog final : public QDialog {
    Q_OBJECT
public:
    SettingsDialog(const Preferences &current, QWidget *parent = nullptr);

    // The preferences as the dialog's controls show them now.
    Preferences chosen() const;

    // The control of the row labelled `label`, or null.
    QSpinBox *spin_box(const QString &label) const;
    QComboBox *combo_box(const QString &label) const;
    // The check box of the on-or-off preference `label`, or null.
    QCheckBox *check_box(const QString &label) const;
    QDialogButtonBox *buttons() const { return buttons_; }

private:
    // A row of the form: the label, its control, named after the label.
    void add_row(const QString &label, QWidget *control);

    QFormLayout *form_ = nullptr;
    QDialogButtonBox *buttons_ = nullptr;
    Preferences base_;
    // One spin box per whole-number preference, in the table's order.
    std::vector<QSpinBox *> whole_numbers_;
    // One combo box per choice preference, its items in the choices' order.
    std::vector<QComboBox *> choices_;
    // One check box per on-or-off preference, in the table's order.
    std::vector<QCheckBox *> on_offs_;
};

}  // namespace kestrin
