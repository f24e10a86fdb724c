// The account buttons of the connection bar, driven with scripted prompts.
#include "remote/ui/connection_bar.h"
#include "fixtures/main_window_fixture.h"

#include <QAbstractItemView>
#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QLineEdit>
#include <QTest>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

using test::log_lines;
using test::WindowEnv;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Converted to std::string so that the EXPECT_EQ checks compare with plain literals and print
// readable text on failure.
std::string field_text(QLineEdit *e) {
    return e->text().toStdString();
}

// Holds one window and its scripted environment. env is declared before w, so the window is
// destroyed first and its prompts, paths and settings outlive it. bar is not owned here: it
// belongs to the window and stays null until start() has run, so fill() and combo_items() need
// start() first.
struct AccountFlow : ::testing::Test {
    WindowEnv env;
    std::unique_ptr<FTPClientApp> w;
    ConnectionBar *bar = nullptr;

    // The settings must be on disk before make_window(), because the window takes its accounts
    // from them while it is being made. The default "{}" gives a window with no accounts.
    void start(const std::string &settings = "{}") {
        env.write_settings(settings);
        w = env.make_window();
        bar = w->connection_bar();
        log_lines(*w);
    }
    // Sets the four text fields as raw text, spaces included, so trimming is left to the code
    // under test. The account name and the FTPS box keep their state; a test that cares about them
    // sets them itself.
    void fill(const char *host, const char *port, const char *user, const char *password) {
        bar->host_entry->setText(host);
        bar->port_entry->setText(port);
        bar->user_entry->setText(user);
        bar->pass_entry->setText(password);
    }
    // Reads the names in the order the list shows them, so comparisons with this result check the
    // sorting as well as the contents.
    std::vector<std::string> combo_items() const {
        std::vector<std::string> out;
        for (int i = 0; i < bar->account_combo->count(); ++i)
            out.push_back(bar->account_combo->itemText(i).toStdString());
        return out;
    }
    // An empty log gives an empty string, since back() on an empty vector is undefined; the
    // calling EXPECT_EQ then fails with a readable difference.
    std::string last_log() {
        auto lines = log_lines(*w);
        return lines.empty() ? std::string() : lines.back();
    }
};

// The stored order is alpha, Zeta, while the list shows Zeta first, as capitals sort before small
// letters. The two orders differ on purpose: index 1 of the list is alpha, and a save that rewrote
// the table in list order would be noticed.
const char *TWO_ACCOUNTS = R"({"accounts": {
    "alpha": {"host": "a.example", "port": "21", "username": "ua", "use_ftps": true},
    "Zeta": {"host": "z.example", "port": "2121", "username": "uz", "use_ftps": false}}})";

// One text answer is used up by each of the first three saves: nullopt is Cancel, the spaces trim
// to nothing, and " Site " becomes "Site". The fourth save finds "Site" already in the account
// field and needs no answer.
TEST_F(AccountFlow, SaveAskForANameRequiresHostAndUserAndNeverWritesThePassword) {
    start();
    // A name made of spaces counts as no name, which is what makes the save ask for one.
    bar->account_combo->setEditText("   ");
    env.prompts.text_answers = {std::nullopt, QString("   "), QString(" Site ")};
    bar->save_current_account();  // cancelled
    bar->save_current_account();  // only spaces: nothing stored
    EXPECT_FALSE(w->accounts().contains(""));
    // With no host or user the third save gets its name and then stops at the field check. The
    // name stays in the account field, but no account is stored under it.
    fill("", "", "", "");
    bar->save_current_account();
    EXPECT_EQ(bar->account_text(), "Site");
    EXPECT_EQ(env.prompts.texts("error"),
              std::vector<std::string>{"Host and username are required before saving an account."});
    EXPECT_FALSE(w->accounts().contains("Site"));

    // The host is stored without its spaces and the blank port as "21", as the file text below
    // shows.
    fill(" ftp.example.com ", "  ", "me", "s3cret-pass");
    bar->save_current_account();
    EXPECT_EQ(env.prompts.texts("info").back(),
              "Account saved: Site\n\nPasswords are not saved for security. Enter the password "
              "when connecting.");
    EXPECT_EQ(last_log(), "Saved account: Site");
    EXPECT_EQ(combo_items(), std::vector<std::string>{"Site"});
    const std::string file = env.settings_file_text();
    // Compares the written JSON to the letter, with key order and indentation, so a change in how
    // settings are formatted also fails here.
    EXPECT_THAT(file, HasSubstr("\"Site\": {\n      \"host\": \"ftp.example.com\",\n"
                                "      \"port\": \"21\",\n      \"username\": \"me\",\n"
                                "      \"use_ftps\": true\n    }"));
    EXPECT_THAT(file, Not(HasSubstr("s3cret")));
    // Looks for the key as well as the value: an empty "password" entry would pass the check above
    // but not this one.
    EXPECT_THAT(file, Not(HasSubstr("password")));
    for (const auto &s : env.prompts.shown)
        EXPECT_EQ(s.title, "Kestrin");
}

// Save replaces an existing account without a question, unlike add_account(), which asks before it
// takes a name in use.
TEST_F(AccountFlow, SavingAnExistingNameReplacesItInPlaceWithoutAsking) {
    start(TWO_ACCOUNTS);
    EXPECT_EQ(combo_items(), (std::vector<std::string>{"Zeta", "alpha"}));
    bar->account_combo->setEditText("alpha");
    fill("new.example", "990", "nu", "");
    bar->save_current_account();
    EXPECT_EQ(env.prompts.texts("yes_no").size(), 0u);
    EXPECT_EQ(w->accounts().find("alpha")->host, "new.example");
    const std::string file = env.settings_file_text();
    // Compares positions in the file: alpha was stored ahead of Zeta and must still be. Removing
    // the entry and appending it again would put it last.
    EXPECT_LT(file.find("\"alpha\""), file.find("\"Zeta\"")) << "the table keeps its order";
}

// Four calls use four text answers, but only the last two name an existing account, so just two
// yes/no answers are queued: No for the third call and Yes for the fourth.
TEST_F(AccountFlow, AddAccountPreparesTheFieldsAndStoresNothing) {
    start(TWO_ACCOUNTS);
    const std::string before = env.settings_file_text();
    fill("h", "2121", "u", "p");
    // Switched off beforehand so that the check for a ticked box at the end proves a reset and not
    // merely an untouched default.
    bar->secure_check->setChecked(false);
    env.prompts.text_answers = {std::nullopt, QString("  "), QString("Zeta"), QString(" Zeta ")};
    env.prompts.yes_no_answers = {false, true};
    bar->add_account();  // cancelled
    bar->add_account();  // spaces
    bar->add_account();  // exists, "No"
    // After "No" the fields must still hold what was typed; they are emptied only once the
    // replacement is confirmed.
    EXPECT_EQ(field_text(bar->host_entry), "h");
    bar->add_account();  // exists, "Yes"
    EXPECT_EQ(env.prompts.texts("yes_no"),
              (std::vector<std::string>{"Account 'Zeta' already exists. Overwrite it?",
                                        "Account 'Zeta' already exists. Overwrite it?"}));
    EXPECT_TRUE(env.prompts.shown.back().destroying) << "No is the default of a replace";
    EXPECT_EQ(bar->account_text(), "Zeta");
    EXPECT_EQ(field_text(bar->host_entry), "");
    EXPECT_EQ(field_text(bar->port_entry), "21");
    EXPECT_EQ(field_text(bar->user_entry), "");
    EXPECT_EQ(field_text(bar->pass_entry), "");
    EXPECT_TRUE(bar->secure_check->isChecked());
    EXPECT_EQ(last_log(), "New account ready: Zeta. Enter host details, then click Save Account.");
    // "Yes" merely prepares the form. The stored Zeta keeps its old host, and the settings file
    // stays the same to the letter, until Save Account is used.
    EXPECT_EQ(w->accounts().find("Zeta")->host, "z.example");
    EXPECT_EQ(env.settings_file_text(), before);
}

// The first two loads fail in different ways: no name at all, then "zeta", which differs from the
// stored "Zeta" only in case and is therefore unknown.
TEST_F(AccountFlow, LoadFillsTheFieldsEmptiesThePasswordAndSaves) {
    start(TWO_ACCOUNTS);
    bar->account_combo->setEditText("");
    bar->load_selected_account();
    bar->account_combo->setEditText("zeta");
    bar->load_selected_account();
    EXPECT_EQ(env.prompts.texts("info"),
              (std::vector<std::string>{
                  "Select or enter an account name first.",
                  "No saved account named 'zeta'. Enter details and click Save Account to create it."}));
    // The field still holds "zeta", so the same lookup fails again, this time without a box; the
    // count stays at the two from before.
    bar->load_selected_account(AccountMessages::none);
    EXPECT_EQ(env.prompts.shown.size(), 2u) << "no message without show_message";

    // Put in before the load so that the empty password field afterwards shows that loading
    // cleared it.
    bar->pass_entry->setText("typed");
    // The spaces around the name are ignored in the lookup, and the log and last_account show it
    // without them.
    bar->account_combo->setEditText(" Zeta ");
    bar->load_selected_account();
    EXPECT_EQ(field_text(bar->host_entry), "z.example");
    EXPECT_EQ(field_text(bar->port_entry), "2121");
    EXPECT_EQ(field_text(bar->user_entry), "uz");
    EXPECT_EQ(field_text(bar->pass_entry), "");
    EXPECT_FALSE(bar->secure_check->isChecked());
    EXPECT_EQ(last_log(), "Loaded account: Zeta");
    EXPECT_THAT(env.settings_file_text(), HasSubstr("\"last_account\": \"Zeta\""));

    // Choosing a name in the list loads it like "Load".
    bar->account_combo->setCurrentIndex(1);
    // Qt emits activated() for a choice by the user and not for setCurrentIndex(), so the test
    // emits it by hand. Index 1 is alpha in the sorted list.
    Q_EMIT bar->account_combo->activated(1);
    EXPECT_EQ(field_text(bar->host_entry), "a.example");
    EXPECT_EQ(last_log(), "Loaded account: alpha");
}

// An unknown name gets an information box and no yes/no question, so the two queued answers both
// go to alpha: No keeps it, Yes removes it.
TEST_F(AccountFlow, DeleteAsksRemovesAndKeepsTheConnectionFields) {
    start(TWO_ACCOUNTS);
    bar->account_combo->setEditText("nobody");
    bar->delete_selected_account();
    EXPECT_EQ(env.prompts.texts("info"), std::vector<std::string>{"Select a saved account to delete."});
    fill("keep.example", "21", "keeper", "");
    bar->account_combo->setEditText("alpha");
    env.prompts.yes_no_answers = {false, true};
    bar->delete_selected_account();
    EXPECT_TRUE(w->accounts().contains("alpha"));
    bar->delete_selected_account();
    EXPECT_EQ(env.prompts.texts("yes_no").back(), "Delete saved FTP account 'alpha'?");
    EXPECT_TRUE(env.prompts.shown.back().destroying) << "No is the default of a delete";
    EXPECT_FALSE(w->accounts().contains("alpha"));
    // Deleting empties the account name but leaves host, port and user, so the values can still be
    // used for a connect.
    EXPECT_EQ(bar->account_text(), "");
    EXPECT_EQ(field_text(bar->host_entry), "keep.example");
    EXPECT_EQ(combo_items(), std::vector<std::string>{"Zeta"});
    EXPECT_EQ(last_log(), "Deleted account: alpha");
    // Searches the whole file, so a reference to the deleted name outside the accounts table would
    // be found too.
    EXPECT_THAT(env.settings_file_text(), Not(HasSubstr("alpha")));
}

// The account field as a user meets it: keys typed into it, Return, and the
// focus moving in and out, on a shown and active window.
struct TypedAccountField : AccountFlow {
    QLineEdit *field() const { return bar->account_combo->lineEdit(); }
    // Keyboard focus needs an active window, hence the wait before any typing. ASSERT_TRUE returns
    // from this helper alone, which is also why it has to return void.
    void show(const std::string &settings) {
        start(settings);
        w->show();
        QApplication::setActiveWindow(w.get());
        ASSERT_TRUE(QTest::qWaitForWindowActive(w.get()));
    }
    // Clicks into the field, as a user does, and types `keys` there.
    void type_into_field(const QString &keys) {
        // Focus is also set directly, so the typing does not depend on what the simulated click
        // did. The keys are inserted at the cursor and existing text is not cleared; an empty
        // string just visits the field.
        QTest::mouseClick(field(), Qt::LeftButton);
        field()->setFocus(Qt::MouseFocusReason);
        ASSERT_TRUE(field()->hasFocus());
        QTest::keyClicks(field(), keys);
    }
    // Leaves the field for the Host entry.
    void leave_field() {
        // Moving the focus is what ends editing in the account field. Pending events are then
        // processed so that any reaction to it has happened before the caller checks.
        bar->host_entry->setFocus(Qt::TabFocusReason);
        QCoreApplication::processEvents();
        ASSERT_FALSE(field()->hasFocus());
    }
    // Reads the log from the start of the window, so a load done at startup from last_account is
    // counted as well.
    std::vector<std::string> loaded_lines() {
        std::vector<std::string> out;
        for (const auto &line : log_lines(*w))
            if (line.starts_with("Loaded account: "))
                out.push_back(line);
        return out;
    }
};

// "Si" is a prefix of "Site" and "site" differs from it only in case. An editable QComboBox
// completes typed text by default without regard to case, so both inputs would reveal it if that
// were left on.
const char *SITE_ACCOUNT = R"({"accounts": {
    "Site": {"host": "site.example", "port": "21", "username": "us", "use_ftps": true},
    "Zeta": {"host": "z.example", "port": "2121", "username": "uz", "use_ftps": false}}})";

TEST_F(TypedAccountField, ATypedPrefixIsNotCompletedAndSavesANewProfile) {
    show(SITE_ACCOUNT);
    type_into_field("Si");
    // The text is checked after typing, after Return and after leaving the field, since a combo
    // box may replace it at any of these moments. If "Si" became "Site", the save below would
    // overwrite the wrong account.
    EXPECT_EQ(bar->account_text(), "Si");
    QTest::keyClick(field(), Qt::Key_Return);
    EXPECT_EQ(bar->account_text(), "Si");
    leave_field();
    EXPECT_EQ(bar->account_text(), "Si");
    fill("si.example", "21", "usi", "");
    bar->save_current_account();
    EXPECT_EQ(last_log(), "Saved account: Si");
    ASSERT_TRUE(w->accounts().find("Si"));
    EXPECT_EQ(w->accounts().find("Si")->host, "si.example");
    EXPECT_EQ(w->accounts().find("Site")->host, "site.example") << "the existing profile is untouched";
    EXPECT_EQ(combo_items(), (std::vector<std::string>{"Si", "Site", "Zeta"}));
}

TEST_F(TypedAccountField, ANameTypedInAnotherCaseLoadsNothingOnReturnOrLeaving) {
    show(SITE_ACCOUNT);
    // These values differ from those stored for Site, so an unwanted load would show in the fields
    // as well as in the log.
    fill("mine.example", "990", "me", "pw");
    type_into_field("site");
    QTest::keyClick(field(), Qt::Key_Return);
    leave_field();
    EXPECT_EQ(bar->account_text(), "site");
    EXPECT_EQ(field_text(bar->host_entry), "mine.example");
    EXPECT_EQ(field_text(bar->pass_entry), "pw");
    EXPECT_THAT(loaded_lines(), ::testing::IsEmpty());
    EXPECT_TRUE(env.prompts.shown.empty());
    // Load compares the name exactly: "site" is not "Site".
    bar->load_selected_account();
    EXPECT_EQ(env.prompts.texts("info"),
              std::vector<std::string>{
                  "No saved account named 'site'. Enter details and click Save Account to create it."});
}

TEST_F(TypedAccountField, AnExactNameTypedOrVisitedLoadsNothingAndKeepsTypedValues) {
    // Position 1 is just behind the opening brace, so the JSON becomes {"last_account": "Site",
    // "accounts": ... and the window loads Site as it starts. That one load line is the baseline
    // for the last check.
    show(std::string(SITE_ACCOUNT).insert(1, R"("last_account": "Site", )"));
    ASSERT_EQ(loaded_lines(), std::vector<std::string>{"Loaded account: Site"});
    fill("typed.example", "2222", "typed-user", "pw");
    // In and out again without typing.
    type_into_field("");
    leave_field();
    // Typed whole over the selected old name, with Return.
    type_into_field("");
    // Ctrl+A selects the old name so that the keys replace it; without it "Zeta" would be inserted
    // into "Site".
    QTest::keyClick(field(), Qt::Key_A, Qt::ControlModifier);
    QTest::keyClicks(field(), "Zeta");
    QTest::keyClick(field(), Qt::Key_Return);
    leave_field();
    EXPECT_EQ(bar->account_text(), "Zeta");
    EXPECT_EQ(field_text(bar->host_entry), "typed.example");
    EXPECT_EQ(field_text(bar->port_entry), "2222");
    EXPECT_EQ(field_text(bar->user_entry), "typed-user");
    EXPECT_EQ(field_text(bar->pass_entry), "pw");
    EXPECT_EQ(loaded_lines(), std::vector<std::string>{"Loaded account: Site"});
}

TEST_F(TypedAccountField, ChoosingANameFromTheListLoadsIt) {
    show(SITE_ACCOUNT);
    fill("mine.example", "990", "me", "pw");
    // "Zet" is not a stored name, so the load can come only from the choice in the list.
    type_into_field("Zet");
    bar->account_combo->showPopup();
    QAbstractItemView *list = bar->account_combo->view();
    ASSERT_TRUE(list->isVisible());
    // Row 1 is Zeta, behind Site. Return in the open list takes the real path of a user's choice,
    // where the Load test emits the signal itself.
    list->setCurrentIndex(list->model()->index(1, 0));
    QTest::keyClick(list, Qt::Key_Return);
    EXPECT_EQ(bar->account_text(), "Zeta");
    EXPECT_EQ(field_text(bar->host_entry), "z.example");
    EXPECT_EQ(field_text(bar->pass_entry), "");
    EXPECT_EQ(loaded_lines(), std::vector<std::string>{"Loaded account: Zeta"});
}

}  // namespace
}  // namespace kestrin
