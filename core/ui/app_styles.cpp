#include "core/ui/app_styles.h"

#include <QApplication>
#include <QPalette>
#include <QPushButton>
#include <QStyle>
#include <QStyleFactory>

namespace kestrin {

const ColorTable &default_colors() {
    static const ColorTable table = {
        {"bg", "#1f2430"},
        {"panel", "#252b38"},
        {"panel_alt", "#2f3747"},
        {"text", "#f4f7fb"},
        {"muted", "#c8d0dc"},
        {"primary", "#2563eb"},
        {"primary_hover", "#1d4ed8"},
        {"upload", "#22c55e"},
        {"upload_hover", "#16a34a"},
        {"download", "#22c55e"},
        {"download_hover", "#16a34a"},
        {"delete", "#ff6347"},
        {"delete_hover", "#e5533d"},
        {"folder", "#f6b51d"},
        {"folder_hover", "#d99c11"},
        {"connect", "#8b5cf6"},
        {"connect_hover", "#7c3aed"},
        {"nav", "#14b8a6"},
        {"nav_hover", "#0f766e"},
        {"account", "#0ea5e9"},
        {"account_hover", "#0284c7"},
        {"edit", "#f97316"},
        {"edit_hover", "#ea580c"},
        {"neutral", "#64748b"},
        {"neutral_hover", "#475569"},
    };
    return table;
}

QString StyleSheetBuilder::color(const char *key) const {
    auto it = colors_.find(key);
    return it == colors_.end() ? QString() : QString::fromStdString(it->second);
}

void StyleSheetBuilder::add_button(const QString &role, const ButtonStyle &s, Box box_rules) {
    QString sel =
        role.isEmpty() ? QStringLiteral("QPushButton") : QStringLiteral("QPushButton[role=\"%1\"]").arg(role);
    // The border has the window's colour until the button has the focus:
    // the ring then takes the place of the window's colour around the fill,
    // so it stands out on every fill. With the padding it keeps the inner
    // spacing of 10 by 6.
    QString box =
        box_rules == Box::own
            ? QStringLiteral(" border: 2px solid %1; outline: none; padding: 4px 8px;").arg(color("bg"))
            : QString();
    sheet_ += QStringLiteral("%1 { background-color: %2; color: %3;%4 }\n").arg(sel, s.bg, s.text, box);
    // Hover is looked up before pressed: with both rules matching, the later
    // one wins, so a press with the pointer on the button shows the hover colour.
    sheet_ += QStringLiteral("%1:pressed { background-color: %2; }\n").arg(sel, s.pressed);
    sheet_ += QStringLiteral("%1:hover { background-color: %2; }\n").arg(sel, s.hover);
    if (!s.disabled_text.isEmpty())
        sheet_ += QStringLiteral("%1:disabled { color: %2; background-color: palette(button); }\n")
                      .arg(sel, s.disabled_text);
}

void StyleSheetBuilder::add_base_styles() {
    sheet_ += QStringLiteral(
                  "QFrame[frameStyle=\"plain\"] { background-color: %1; }\n"
                  "QFrame[frameStyle=\"Panel\"] { background-color: %2; }\n")
                  .arg(color("bg"), color("panel"));
    sheet_ += QStringLiteral(
                  "QLabel { background-color: %1; color: %2; }\n"
                  "QLabel[labelStyle=\"Header\"] { background-color: %1; color: %2; }\n")
                  .arg(color("bg"), color("text"));
    // Entries and combo boxes take their field colours from their class
    // palette (select_flat_theme), which keeps the theme's drop-down arrow;
    // only the password character needs a rule.
    sheet_ += QStringLiteral("QLineEdit { lineedit-password-character: 42; }\n");
    auto plain = [&](const char *bg, const char *hover, const char *text) {
        return ButtonStyle{color(bg), color(hover), color(hover), QString::fromLatin1(text),
                           QStringLiteral("#d1d5db")};
    };
    add_button({}, plain("primary", "primary_hover", "white"), Box::own);
    const struct {
        const char *role, *bg, *hover, *text;
    } named[] = {
        {"Primary", "primary", "primary_hover", "white"},
        {"Upload", "upload", "upload_hover", "white"},
        {"Download", "download", "download_hover", "white"},
        {"Delete", "delete", "delete_hover", "white"},
        {"Folder", "folder", "folder_hover", "#1f2937"},
        {"Connect", "connect", "connect_hover", "white"},
        {"Nav", "nav", "nav_hover", "white"},
        {"Account", "account", "account_hover", "white"},
        {"Edit", "edit", "edit_hover", "white"},
        {"Neutral", "neutral", "neutral_hover", "white"},
    };
    for (const auto &n : named)
        add_button(QString::fromLatin1(n.role), plain(n.bg, n.hover, n.text), Box::own);
}

void StyleSheetBuilder::add_transfer_button_styles() {
    add_button(QStringLiteral("Green"), {UPLOAD_DOWNLOAD_COLOR, "#246b44", "#1f5c3a", "white", "#d9d9d9"},
               Box::base);
    add_button(QStringLiteral("Tomato"), {DELETE_COLOR, "#e5533f", "#cc4837", "white", "#d9d9d9"}, Box::base);
    // The disabled text colour of "Folder" stays the first step's.
    add_button(QStringLiteral("Folder"), {FOLDER_BUTTON_COLOR, "#e8a900", "#d59b00", "black", {}}, Box::base);
}

void StyleSheetBuilder::add_focus_ring() {
    // Last in the sheet, so it wins over every named style. Fields and lists
    // keep a quiet frame of the same width while they have no focus, so
    // nothing moves when the focus comes.
    const QString ring = QString::fromLatin1(FOCUS_RING_COLOR);
    sheet_ += QStringLiteral("QPushButton:focus { border: 2px solid %1; }\n").arg(ring);
    sheet_ += QStringLiteral(
                  "QCheckBox { border: 2px solid transparent; }\n"
                  "QCheckBox:focus { border: 2px solid %1; }\n")
                  .arg(ring);
    sheet_ += QStringLiteral(
                  "QLineEdit { background-color: #ffffff; color: #111827; border: 2px solid %2; "
                  "border-radius: 2px; padding: 1px 2px; }\n"
                  "QLineEdit:focus { border: 2px solid %1; }\n"
                  "QComboBox { background-color: #ffffff; color: #111827; border: 2px solid %2; "
                  "border-radius: 2px; padding: 1px 2px; }\n"
                  "QComboBox:focus { border: 2px solid %1; }\n"
                  "QTreeView, QTableView, QPlainTextEdit { border: 2px solid %3; }\n"
                  "QTreeView:focus, QTableView:focus, QPlainTextEdit:focus { border: 2px solid %1; }\n")
                  .arg(ring, QStringLiteral("#94a3b8"), color("panel_alt"));
}

void select_flat_theme() {
    QStyle *fusion = QStyleFactory::create(QStringLiteral("Fusion"));
    if (!fusion)
        return;
    QApplication::setStyle(fusion);
    // A dark palette for what the style sheet leaves to the theme, so group
    // boxes, trees and the log sit calmly on the dark window.
    QPalette p = fusion->standardPalette();
    p.setColor(QPalette::Window, QColor("#1f2430"));
    p.setColor(QPalette::WindowText, QColor("#f4f7fb"));
    p.setColor(QPalette::Base, QColor("#252b38"));
    p.setColor(QPalette::AlternateBase, QColor("#2f3747"));
    p.setColor(QPalette::Text, QColor("#f4f7fb"));
    p.setColor(QPalette::Button, QColor("#2f3747"));
    p.setColor(QPalette::ButtonText, QColor("#f4f7fb"));
    p.setColor(QPalette::Highlight, QColor("#2563eb"));
    p.setColor(QPalette::HighlightedText, QColor("#ffffff"));
    p.setColor(QPalette::Disabled, QPalette::Text, QColor("#8a93a3"));
    p.setColor(QPalette::Disabled, QPalette::WindowText, QColor("#8a93a3"));
    QApplication::setPalette(p);
    // One-line entries and combo boxes: white fields with dark text.
    QPalette field = p;
    for (auto group : {QPalette::Active, QPalette::Inactive}) {
        field.setColor(group, QPalette::Base, QColor("#ffffff"));
        field.setColor(group, QPalette::Text, QColor("#111827"));
        field.setColor(group, QPalette::Button, QColor("#ffffff"));
        field.setColor(group, QPalette::ButtonText, QColor("#111827"));
        field.setColor(group, QPalette::WindowText, QColor("#111827"));
    }
    QApplication::setPalette(field, "QLineEdit");
    QApplication::setPalette(field, "QComboBox");
}

void set_button_role(QPushButton *button, const char *role) {
    button->setProperty("role", QString::fromLatin1(role));
    // A button already polished must pick the new rule up.
    button->style()->unpolish(button);
    button->style()->polish(button);
}

QPushButton *make_button(const QString &text, const char *role, QWidget *parent) {
    auto *button = new QPushButton(text, parent);
    set_button_role(button, role);
    return button;
}

}  // namespace kestrin
