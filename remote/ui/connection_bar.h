#pragma once
// Row 1 of the main window: the connection fields and the account profile
// operations on them. Connect and Disconnect are laid out here; the FTP
// connection wires them.
#include "remote/account_profiles.h"
#include "shared/ui/shared_state.h"

#include <QGroupBox>
#include <functional>
#include <string>

class QCheckBox;
class QComboBox;
class QLabel;
class QLineEdit;
class QPushButton;

namespace kestrin {

enum class AccountMessages { shown, none };

class ConnectionBar final : public QGroupBox {
    Q_OBJECT
public:
    // The fields' first values; the Password field always starts empty.
    struct FirstValues {
        std::string account;
        AccountProfile connection;
    };
    struct Context {
        SharedState shared;  // its prompts and log
        AccountTable &accounts;
        std::function<void()> save_settings;  // `_save_settings`
        FirstValues first_values;
    };
    explicit ConnectionBar(Context context, QWidget *parent = nullptr);

    // The account operations; every box is titled "Kestrin".
    void add_account();
    // With AccountMessages::none (the remembered account at start-up) a
    // missing name or account shows no box.
    void load_selected_account(AccountMessages messages = AccountMessages::shown);
    void save_current_account();
    void delete_selected_account();
    void _refresh_account_combo();

    // The field texts as typed (untrimmed).
    std::string account_text() const;
    std::string host_text() const;
    std::string port_text() const;
    std::string user_text() const;
    std::string password_text() const;
    bool use_ftps() const;
    // The account whose saved values the host, port and username fields
    // hold: the account field's name when it names such an account, else
    // empty (the fields are unsaved, or changed since the load).
    std::string account_of_fields() const;

    // The connection's state line; its accessible description is kept
    // equal to its text.
    void set_state_text(const QString &text);

    QComboBox *account_combo = nullptr;  // editable: a new name is typed here
    QLineEdit *host_entry = nullptr;
    QLineEdit *port_entry = nullptr;  // text, checked only at Connect
    QLineEdit *user_entry = nullptr;
    QLineEdit *pass_entry = nullptr;    // never saved, logged or traced
    QCheckBox *secure_check = nullptr;  // "Use FTPS"
    QPushButton *add_account_button = nullptr;
    QPushButton *load_button = nullptr;
    QPushButton *save_account_button = nullptr;
    QPushButton *delete_account_button = nullptr;
    QPushButton *connect_button = nullptr;
    QPushButton *disconnect_button = nullptr;
    QLabel *state_line = nullptr;  // "Not connected" at first

private:
    void set_account_text(const QString &text);
    Context ctx_;
};

}  // namespace kestrin
