/*
 * Builds a form from three preference tables and turns the state of its controls back into a
 * Preferences value. The constructor walks each table once and stores the controls in a vector of
 * their own, so position i in a vector stands for entry i of its table. chosen() relies on that
 * match when it writes the values back. The accessible names set during construction are also the
 * keys by which the lookup methods find a control.
 */
#include "app/ui/settings_dialog.h"

#include <QCheckBox>
#include <QComboBox>
#include <QDialogButtonBox>
#include <QFormLayout>
#include <QLabel>
#include <QPushButton>
#include <QSpinBox>
#include <QVBoxLayout>

namespace kestrin {

SettingsDialog::SettingsDialog(const Preferences &current, QWidget *parent)
    : QDialog(parent), base_(current) {
    setWindowTitle(QStringLiteral("Settings"));
    auto *column = new QVBoxLayout(this);
    form_ = new QFormLayout;
    column->addLayout(form_);

    for (const WholeNumberPreference &p : WHOLE_NUMBER_PREFERENCES) {
        auto *spin = new QSpinBox(this);
        // The range has to come before the value: a new spin box allows 0 to 99, so a stored 500
        // set first would be cut to 99. A stored value outside min to max is clamped here, and
        // chosen() then returns the clamped one.
        spin->setRange(p.min, p.max);
        spin->setValue(current.*p.member);
        add_row(QString::fromLatin1(p.label), spin);
        whole_numbers_.push_back(spin);
    }
    for (const ChoicePreference &p : CHOICE_PREFERENCES) {
        auto *combo = new QComboBox(this);
        for (int i = 0; i < p.count; ++i)
            combo->addItem(QString::fromLatin1(p.choices[i].label));
        // The index can only be selected once the items exist; on an empty combo box the call
        // would have no effect.
        combo->setCurrentIndex(p.get(current));
        add_row(QString::fromLatin1(p.label), combo);
        choices_.push_back(combo);
    }
    for (const OnOffPreference &p : ON_OFF_PREFERENCES) {
        // The check box carries its own text, as its accessible name.
        auto *check = new QCheckBox(QString::fromLatin1(p.label), this);
        check->setChecked(current.*p.member);
        check->setAccessibleName(check->text());
        form_->addRow(check);
        on_offs_.push_back(check);
    }

    buttons_ = new QDialogButtonBox(QDialogButtonBox::Ok | QDialogButtonBox::Cancel, this);
    // Button texts may carry a "&" that marks the shortcut key; "&Cancel" is announced as
    // "Cancel".
    for (QAbstractButton *button : buttons_->buttons())
        button->setAccessibleName(button->text().remove(QLatin1Char('&')));
    column->addWidget(buttons_);
    connect(buttons_, &QDialogButtonBox::accepted, this, &QDialog::accept);
    connect(buttons_, &QDialogButtonBox::rejected, this, &QDialog::reject);
}

// The buddy link lets a shortcut in the caption move the focus to the control. spin_box() and
// combo_box() search by the accessible name set here, so it must stay equal to the label.
void SettingsDialog::add_row(const QString &label, QWidget *control) {
    auto *caption = new QLabel(label, this);
    caption->setBuddy(control);
    control->setAccessibleName(label);
    form_->addRow(caption, control);
}

// Starts from the copy taken at construction, so a preference that has no control keeps its old
// value. Nothing is stored in the dialog, and it can be called repeatedly.
Preferences SettingsDialog::chosen() const {
    Preferences out = base_;
    for (std::size_t i = 0; i < whole_numbers_.size(); ++i)
        out.*WHOLE_NUMBER_PREFERENCES[i].member = whole_numbers_[i]->value();
    for (std::size_t i = 0; i < choices_.size(); ++i)
        CHOICE_PREFERENCES[i].set(out, choices_[i]->currentIndex());
    for (std::size_t i = 0; i < on_offs_.size(); ++i)
        out.*ON_OFF_PREFERENCES[i].member = on_offs_[i]->isChecked();
    return out;
}

// The match is exact, including case, and the first one wins if two labels are equal.
QCheckBox *SettingsDialog::check_box(const QString &label) const {
    for (QCheckBox *check : on_offs_)
        if (check->accessibleName() == label)
            return check;
    return nullptr;
}

QSpinBox *SettingsDialog::spin_box(const QString &label) const {
    for (QSpinBox *spin : whole_numbers_)
        if (spin->accessibleName() == label)
            return spin;
    return nullptr;
}

}  // namespace kestrin

namespace kestrin {

// Searches the choice rows only, so the label of a spin box or check box gives null here.
QComboBox *SettingsDialog::combo_box(const QString &label) const {
    for (QComboBox *combo : choices_)
        if (combo->accessibleName() == label)
            return combo;
    return nullptr;
}

}  // namespace kestrin
