/*
 * Builds the connection form as a two-row grid and moves values between its fields and the account
 * table. The constructor makes the widgets, fills in the first values and connects the signals
 * last. Load, save and delete take the trimmed name from the account field and reach the table,
 * boxes, log and settings through ctx_. What is typed lives in the widgets alone, so each
 * operation reads them afresh. The drop-down list is a copy of the table's names, so code that
 * changes the table has to call _refresh_account_combo() afterwards.
 */
#include "remote/ui/connection_bar.h"

#include "core/ui/app_styles.h"
#include "core/ui/prompts.h"
#include "core/white_space.h"

#include <QCheckBox>
#include <QComboBox>
#include <QGridLayout>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <algorithm>

namespace kestrin {

namespace {

QString q(const std::string &s) {
    return QString::fromStdString(s);
}

int chars_wide(const QWidget *w, int chars) {
    // Text width plus the frame and inner margins of an entry.
    return w->fontMetrics().averageCharWidth() * chars + 10;
}

// An entry of `chars` characters that may give up some width when the
// window is narrow, so no field ever covers its neighbour.
void size_in_chars(QWidget *w, int chars) {
    // With an average character width of 7 pixels, an 18-character entry may shrink to 6 * 7 + 10
    // = 52 pixels and grow to 18 * 7 + 10 = 136. An entry of six characters or fewer gets equal
    // limits and so a fixed width.
    w->setMinimumWidth(chars_wide(w, std::min(chars, 6)));
    w->setMaximumWidth(chars_wide(w, chars));
}

}  // namespace

ConnectionBar::ConnectionBar(Context context, QWidget *parent)
    : QGroupBox(QStringLiteral("Connection"), parent), ctx_(std::move(context)) {
    auto *grid = new QGridLayout(this);
    grid->setHorizontalSpacing(0);
    grid->setVerticalSpacing(0);
    const QMargins field_gap(6, 6, 6, 6);
    // Without an alignment the widget gets stretch 1 and fills its cell, as the entries do. With
    // one it keeps its own size and sits at that place in the cell, as labels and buttons do.
    auto place = [&](QWidget *w, int row, int col, const QMargins &gap, Qt::Alignment align = {}) {
        // Each cell gets its own spacing, as a margin of a one-cell layout.
        auto *l = new QHBoxLayout;
        l->setContentsMargins(gap);
        l->addWidget(w, align ? 0 : 1, align);
        grid->addLayout(l, row, col);
    };
    auto label = [&](const char *text, int row, int col) {
        place(new QLabel(QString::fromUtf8(text), this), row, col, field_gap, Qt::AlignCenter);
    };
    const QMargins account_gap(3, 6, 3, 6);

    // Made in layout order, so the tab order follows the layout.
    label("Account", 0, 0);
    account_combo = new QComboBox(this);
    account_combo->setEditable(true);
    // Return in the field must not add the typed text to the list; names enter it through
    // _refresh_account_combo(), from the table.
    account_combo->setInsertPolicy(QComboBox::NoInsert);
    // Names compare exactly and only a name chosen from the list loads it.
    // The editable combo box would complete a typed prefix in place, ignoring
    // case ("Si" becomes "Site", and Save Account then replaces "Site"), and
    // on Return or when the field loses the focus it selects and activates
    // whichever item matches the text, loading it over the values typed into
    // the other fields. Typing therefore neither completes nor loads.
    account_combo->setCompleter(nullptr);
    QObject::disconnect(account_combo->lineEdit(), &QLineEdit::editingFinished, account_combo, nullptr);
    account_combo->setMinimumWidth(chars_wide(account_combo, 8) + 20);
    account_combo->setAccessibleName(QStringLiteral("Account"));
    place(account_combo, 0, 1, field_gap);
    add_account_button = make_button(QStringLiteral("Add Account"), "Account", this);
    place(add_account_button, 0, 2, account_gap, Qt::AlignCenter);
    load_button = new QPushButton(QStringLiteral("Load"), this);
    place(load_button, 0, 3, account_gap, Qt::AlignCenter);
    save_account_button = make_button(QStringLiteral("Save Account"), "Account", this);
    place(save_account_button, 0, 4, account_gap, Qt::AlignCenter);
    delete_account_button = make_button(QStringLiteral("Delete Account"), "Delete", this);
    place(delete_account_button, 0, 5, account_gap, Qt::AlignCenter);

    // A `chars` of 0 sets no width limits: the host entry uses it to take up whatever its
    // stretching column gets.
    auto entry = [&](const char *name, int chars) {
        auto *e = new QLineEdit(this);
        e->setAccessibleName(QString::fromLatin1(name));
        if (chars)
            size_in_chars(e, chars);
        return e;
    };
    label("Host", 1, 0);
    host_entry = entry("Host", 0);
    place(host_entry, 1, 1, field_gap);
    label("Port", 1, 2);
    port_entry = entry("Port", 7);
    // Replaces the range that entry() has just set, so the port field does not shrink in a narrow
    // window as the username and password fields do.
    port_entry->setFixedWidth(chars_wide(port_entry, 7));
    place(port_entry, 1, 3, field_gap, Qt::AlignLeft);
    label("Username", 1, 4);
    user_entry = entry("Username", 18);
    place(user_entry, 1, 5, field_gap);
    label("Password", 1, 6);
    pass_entry = entry("Password", 18);
    pass_entry->setEchoMode(QLineEdit::Password);
    place(pass_entry, 1, 7, field_gap);
    secure_check = new QCheckBox(QStringLiteral("Use FTPS"), this);
    secure_check->setAccessibleName(QStringLiteral("Use FTPS"));
    place(secure_check, 1, 8, field_gap, Qt::AlignCenter);
    connect_button = make_button(QStringLiteral("Connect"), "Connect", this);
    place(connect_button, 1, 9, field_gap, Qt::AlignCenter);
    disconnect_button = make_button(QStringLiteral("Disconnect"), "Neutral", this);
    place(disconnect_button, 1, 10, field_gap, Qt::AlignCenter);

    // The state of the connection, in the first row's free room after the
    // account buttons, so the frame is no taller for it. A long text never
    // widens the frame.
    state_line = new QLabel(this);
    state_line->setAccessibleName(QStringLiteral("Connection state"));
    state_line->setTextFormat(Qt::PlainText);
    state_line->setSizePolicy(QSizePolicy::Ignored, QSizePolicy::Preferred);
    set_state_text(QStringLiteral("Not connected"));
    {
        auto *l = new QHBoxLayout;
        l->setContentsMargins(12, 6, 6, 6);
        l->addWidget(state_line, 1);
        // Row 0, columns 6 to 10: it starts after Delete Account in column 5 and ends above
        // Disconnect in column 10.
        grid->addLayout(l, 0, 6, 1, 5);
    }

    // Columns 1 and 3 share the spare width equally. The host entry grows with column 1, while the
    // port entry in column 3 has a fixed width and stays at the left of its cell.
    grid->setColumnStretch(1, 1);
    grid->setColumnStretch(3, 1);

    // The list is filled before the first account name is set, and the signals are connected
    // further down, so putting in the first values does not load an account over them.
    _refresh_account_combo();
    const FirstValues &first = ctx_.first_values;
    set_account_text(q(first.account));
    host_entry->setText(q(first.connection.host));
    port_entry->setText(q(first.connection.port));
    user_entry->setText(q(first.connection.username));
    secure_check->setChecked(first.connection.use_ftps);

    connect(add_account_button, &QPushButton::clicked, this, [this] { add_account(); });
    connect(load_button, &QPushButton::clicked, this,
            [this] { load_selected_account(AccountMessages::shown); });
    connect(save_account_button, &QPushButton::clicked, this, [this] { save_current_account(); });
    connect(delete_account_button, &QPushButton::clicked, this, [this] { delete_selected_account(); });
    // Choosing a name from the list loads it, with messages, like "Load".
    connect(account_combo, &QComboBox::activated, this,
            [this](int) { load_selected_account(AccountMessages::shown); });
    // Return in Password connects, as the "Connect" button.
    connect(pass_entry, &QLineEdit::returnPressed, connect_button, &QPushButton::click);
}

std::string ConnectionBar::account_text() const {
    return account_combo->currentText().toStdString();
}
std::string ConnectionBar::host_text() const {
    return host_entry->text().toStdString();
}
std::string ConnectionBar::port_text() const {
    return port_entry->text().toStdString();
}
std::string ConnectionBar::user_text() const {
    return user_entry->text().toStdString();
}
std::string ConnectionBar::password_text() const {
    return pass_entry->text().toStdString();
}
bool ConnectionBar::use_ftps() const {
    return secure_check->isChecked();
}

// Compares trimmed host, username and port with the saved profile; the password and the FTPS box
// are left out, so changing those still returns the name. A blank port counts as 21: it matches a
// profile saved with "21" but not one saved with "2121".
std::string ConnectionBar::account_of_fields() const {
    const std::string name = trimmed(account_text());
    const auto profile = ctx_.accounts.find(name);
    if (name.empty() || !profile)
        return {};
    const std::string port = trimmed(port_text());
    if (profile->host != trimmed(host_text()) || profile->username != trimmed(user_text()) ||
        profile->port != (port.empty() ? std::string("21") : port))
        return {};
    return name;
}

void ConnectionBar::set_state_text(const QString &text) {
    state_line->setText(text);
    state_line->setAccessibleDescription(text);
}

void ConnectionBar::set_account_text(const QString &text) {
    account_combo->setEditText(text);
}

void ConnectionBar::_refresh_account_combo() {
    if (!account_combo)
        return;
    // clear() would lose the text in the edit field, so it is kept here and put back after the
    // refill, even when it names no account in the list. The blocker silences the combo box's own
    // signals until the function returns.
    const QString typed = account_combo->currentText();
    const QSignalBlocker block(account_combo);
    account_combo->clear();
    for (const auto &name : ctx_.accounts.sorted_names())
        account_combo->addItem(q(name));
    account_combo->setEditText(typed);
}

// Prepares the fields for a new account but stores nothing. Even after the user agrees to
// overwrite, the saved profile stays as it is until save_current_account() runs.
void ConnectionBar::add_account() {
    auto answer = ctx_.shared.prompts.ask_text(window(), APP_TITLE, QStringLiteral("New FTP account name:"));
    if (!answer || answer->isEmpty())
        return;
    const std::string name = trimmed(answer->toStdString());
    // An answer of spaces alone passes the isEmpty() test above and is stopped here, after
    // trimming.
    if (name.empty())
        return;
    if (ctx_.accounts.contains(name) &&
        !ctx_.shared.prompts.ask_yes_no_destroying(
            window(), APP_TITLE, QStringLiteral("Account '%1' already exists. Overwrite it?").arg(q(name))))
        return;
    set_account_text(q(name));
    host_entry->clear();
    port_entry->setText(QStringLiteral("21"));
    user_entry->clear();
    pass_entry->clear();
    secure_check->setChecked(true);
    _refresh_account_combo();
    ctx_.shared.log("New account ready: " + name + ". Enter host details, then click Save Account.");
}

// Copies a saved profile into the fields, replacing what was typed there. The account field itself
// is left alone, and an empty or unknown name returns before any field changes.
void ConnectionBar::load_selected_account(AccountMessages messages) {
    const bool show_message = messages == AccountMessages::shown;
    const std::string name = trimmed(account_text());
    if (name.empty()) {
        if (show_message)
            ctx_.shared.prompts.show_info(window(), APP_TITLE,
                                          QStringLiteral("Select or enter an account name first."));
        return;
    }
    auto profile = ctx_.accounts.find(name);
    if (!profile) {
        if (show_message)
            ctx_.shared.prompts.show_info(window(), APP_TITLE,
                                          QStringLiteral("No saved account named '%1'. Enter details "
                                                         "and click Save Account to create it.")
                                              .arg(q(name)));
        return;
    }
    host_entry->setText(q(profile->host));
    port_entry->setText(q(profile->port));
    user_entry->setText(q(profile->username));
    secure_check->setChecked(profile->use_ftps);
    // Profiles hold no password, so one typed for the account shown before would otherwise stay in
    // the field and go to the newly loaded host at the next Connect.
    pass_entry->clear();
    ctx_.shared.log("Loaded account: " + name);
    // Also runs for a load with AccountMessages::none, which silences the boxes but not the log
    // line or this call.
    ctx_.save_settings();
}

// Stores the fields under the account field's name, asking for a name when that field is blank.
// Unlike add_account(), it does not ask before storing under a name that already exists.
void ConnectionBar::save_current_account() {
    std::string name = trimmed(account_text());
    if (name.empty()) {
        auto answer = ctx_.shared.prompts.ask_text(window(), APP_TITLE, QStringLiteral("Account name:"));
        if (!answer || answer->isEmpty())
            return;
        name = trimmed(answer->toStdString());
        // Set before the later checks, so a name given in the box stays in the field if host or
        // username turns out to be missing, and the next Save Account does not ask for it again.
        set_account_text(q(name));
        if (name.empty())
            return;
    }
    const std::string host = trimmed(host_text());
    const std::string user = trimmed(user_text());
    if (host.empty() || user.empty()) {
        ctx_.shared.prompts.show_error(
            window(), APP_TITLE, QStringLiteral("Host and username are required before saving an account."));
        return;
    }
    AccountProfile profile;
    profile.host = host;
    profile.port = trimmed(port_text());
    // The same default that account_of_fields() assumes, so an account saved with a blank port is
    // still recognised while the field stays blank. Other port text is stored as typed, without a
    // check that it is a number.
    if (profile.port.empty())
        profile.port = "21";
    profile.username = user;
    profile.use_ftps = use_ftps();
    ctx_.accounts.store(name, profile);
    // Has to follow store(), because the list is rebuilt from the table's names.
    _refresh_account_combo();
    ctx_.save_settings();
    ctx_.shared.log("Saved account: " + name);
    ctx_.shared.prompts.show_info(window(), APP_TITLE,
                                  QStringLiteral("Account saved: %1\n\nPasswords are not saved for "
                                                 "security. Enter the password when connecting.")
                                      .arg(q(name)));
}

// Removes the named account after a confirmation. Host, port, username and password stay in their
// fields; only the account name is emptied.
void ConnectionBar::delete_selected_account() {
    const std::string name = trimmed(account_text());
    if (name.empty() || !ctx_.accounts.contains(name)) {
        ctx_.shared.prompts.show_info(window(), APP_TITLE,
                                      QStringLiteral("Select a saved account to delete."));
        return;
    }
    if (!ctx_.shared.prompts.ask_yes_no_destroying(
            window(), APP_TITLE, QStringLiteral("Delete saved FTP account '%1'?").arg(q(name))))
        return;
    ctx_.accounts.remove(name);
    _refresh_account_combo();
    // Must come after the refresh, which puts the typed text back and would otherwise leave the
    // deleted name in the field.
    set_account_text({});
    ctx_.save_settings();
    ctx_.shared.log("Deleted account: " + name);
}

}  // namespace kestrin
