// The Settings dialog from the header and the preferences file behind it,
// on a real main window with its own Data folder, read as assistive
// technology reads the dialog.
#include "app/ui/header_bar.h"
#include "app/ui/settings_dialog.h"
#include "fixtures/main_window_fixture.h"

#include <QAbstractButton>
#include <QApplication>
#include <QComboBox>
#include <QCheckBox>
#include <QDialogButtonBox>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QSpinBox>
#include <gmock/gmock.h>

namespace kestrin {
namespace {

// The preferences file as the dialog's OK writes it.
std::string file_text(int connections, const char *when_exists = "ask", bool temporary_names = true,
                      bool keep_times = true) {
    // The result is compared byte for byte with the saved file, so the order of the four keys, the
    // indentation and the missing final newline are part of the expectation. The default arguments
    // are the preferences' defaults, so a test names only what it changed.
    return "{\n  \"transfer_connections\": " + std::to_string(connections) + ",\n  \"when_file_exists\": \"" +
           when_exists + "\",\n  \"upload_to_temporary_name\": " + (temporary_names ? "true" : "false") +
           ",\n  \"keep_modification_times\": " + (keep_times ? "true" : "false") + "\n}";
}

namespace fs = std::filesystem;
using test::log_lines;
using test::WindowEnv;
using ::testing::Contains;
using ::testing::HasSubstr;
using ::testing::Not;

// Compared with complete log lines, so a change to the wording or the full stop has to be made
// here as well.
const std::string UNREADABLE = "The preferences file could not be read; the defaults are used.";

// Holds one environment and at most one window over it. env is declared before w, so the window is
// destroyed first, while its folders still exist. Because env outlives w.reset(), a test can start
// a second window on the same files, as a restart of the program would.
struct SettingsWindow : ::testing::Test {
    WindowEnv env;
    std::unique_ptr<FTPClientApp> w;

    void make_window() {
        // The new window is built before the assignment destroys an old one. Tests that restart
        // call w.reset() first, so that two windows do not work on the same files at once.
        w = env.make_window();
        w->show();
        QApplication::processEvents();
    }
    // Opens the dialog with the header's button, as the user does.
    SettingsDialog *open_dialog() {
        EXPECT_EQ(w->header()->settings_button->accessibleName(), "Settings");
        // The dialog is modal, yet click() has to return while it is open, or the test could not
        // go on to fill it in.
        w->header()->settings_button->click();
        QApplication::processEvents();
        const auto dialogs = w->findChildren<SettingsDialog *>();
        // Exactly one is expected, so a dialog opened earlier must already be deleted; press()
        // sees to that. This helper returns a value, so it cannot use ASSERT_ macros, and callers
        // check the pointer themselves.
        EXPECT_EQ(dialogs.size(), 1);
        return dialogs.empty() ? nullptr : dialogs.front();
    }
    // Finds a button by its accessible name, as assistive technology would, and records a test
    // failure when none matches.
    static QAbstractButton *button(SettingsDialog &d, const QString &name) {
        for (QAbstractButton *b : d.buttons()->buttons())
            if (b->accessibleName() == name)
                return b;
        ADD_FAILURE() << "no button named " << name.toStdString();
        return nullptr;
    }
    static QSpinBox *connections(SettingsDialog &d) {
        QSpinBox *spin = d.spin_box(QStringLiteral("Transfer connections"));
        EXPECT_NE(spin, nullptr);
        return spin;
    }
    // Closes the dialog with `name` ("OK", "Cancel") and lets it go.
    void press(SettingsDialog &d, const QString &name) {
        button(d, name)->click();
        QApplication::processEvents();
        // processEvents() does not carry out deleteLater() requests, so they are delivered here
        // explicitly; nullptr means for any receiver. The dialog is gone afterwards, so neither d
        // nor a widget taken from it may be used after press().
        QApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(w->findChildren<SettingsDialog *>().empty());
    }
    // "(none)" stands for a missing file, which keeps "never written" apart from "written but
    // empty".
    std::string preferences_text() const {
        return fs::exists(env.paths.PREFERENCES_FILE) ? test::read_file(env.paths.PREFERENCES_FILE)
                                                      : "(none)";
    }
};

TEST_F(SettingsWindow, TheDialogShowsTransferConnectionsAndOkWritesThePreferencesFile) {
    make_window();
    // Read after the window is up, because the start itself may write the settings file; what
    // follows must leave that text alone.
    const std::string settings_before = env.settings_file_text();
    QSignalSpy changed(w.get(), &FTPClientApp::transfer_connections_changed);
    SettingsDialog *d = open_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->windowTitle(), "Settings");
    EXPECT_TRUE(d->isVisible());
    EXPECT_TRUE(d->isModal());
    QSpinBox *spin = connections(*d);
    ASSERT_TRUE(spin);
    EXPECT_EQ(spin->value(), 4);
    EXPECT_EQ(spin->minimum(), 1);
    EXPECT_EQ(spin->maximum(), 8);
    // Its label names it, and leads the keyboard to it.
    const auto labels = d->findChildren<QLabel *>();
    const auto label = std::find_if(labels.begin(), labels.end(),
                                    [](QLabel *l) { return l->text() == "Transfer connections"; });
    ASSERT_NE(label, labels.end());
    // The buddy link is what lets a label's shortcut move the focus to its field.
    EXPECT_EQ((*label)->buddy(), spin);
    EXPECT_TRUE(button(*d, "OK"));
    EXPECT_TRUE(button(*d, "Cancel"));

    spin->setValue(6);
    EXPECT_EQ(preferences_text(), "(none)") << "nothing is written before OK";
    press(*d, "OK");
    EXPECT_EQ(preferences_text(), file_text(6));
    EXPECT_EQ(w->transfer_connections(), 6);
    ASSERT_EQ(changed.count(), 1);
    // The spy keeps one argument list per emission: the first front() is the emission, the second
    // its first argument, the new count.
    EXPECT_EQ(changed.front().front().toInt(), 6);
    EXPECT_EQ(env.settings_file_text(), settings_before) << "the settings file keeps exactly its keys";

    // The next start reads it, silently.
    w.reset();
    make_window();
    EXPECT_EQ(w->transfer_connections(), 6);
    // The match is case-sensitive. It catches the complaints about reading, which begin "The
    // preferences file", but not "Preferences were not saved".
    EXPECT_THAT(log_lines(*w), Not(Contains(HasSubstr("preferences"))));
    d = open_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(connections(*d)->value(), 6);
}

TEST_F(SettingsWindow, CancelChangesNothingAndOkWithTheSameValueTellsNoPart) {
    make_window();
    QSignalSpy changed(w.get(), &FTPClientApp::transfer_connections_changed);
    SettingsDialog *d = open_dialog();
    ASSERT_TRUE(d);
    connections(*d)->setValue(2);
    press(*d, "Cancel");
    EXPECT_EQ(w->transfer_connections(), 4);
    EXPECT_EQ(preferences_text(), "(none)");
    EXPECT_EQ(changed.count(), 0);

    d = open_dialog();
    ASSERT_TRUE(d);
    // The dialog is filled from the values in force, so it shows 4 again and not the 2 that was
    // dropped with Cancel.
    EXPECT_EQ(connections(*d)->value(), 4);
    press(*d, "OK");
    // OK writes the file even when nothing was changed, but the signal is sent only for a
    // different value, so its receivers are not disturbed.
    EXPECT_EQ(preferences_text(), file_text(4));
    EXPECT_EQ(changed.count(), 0);
}

TEST_F(SettingsWindow, WhenAFileExistsIsAComboBoxOfItsFourChoicesKeptByTheirWords) {
    make_window();
    SettingsDialog *d = open_dialog();
    ASSERT_TRUE(d);
    QComboBox *combo = d->combo_box(QStringLiteral("When a file exists"));
    ASSERT_TRUE(combo);
    EXPECT_EQ(combo->accessibleName(), "When a file exists");
    QStringList items;
    for (int i = 0; i < combo->count(); ++i)
        items << combo->itemText(i);
    // The order matters as well as the wording, since the test selects by position further down:
    // index 3 is "Skip".
    EXPECT_EQ(items, (QStringList{"Ask", "Replace", "Replace if newer or a different size", "Skip"}));
    EXPECT_EQ(combo->currentText(), "Ask");
    const auto labels = d->findChildren<QLabel *>();
    const auto label = std::find_if(labels.begin(), labels.end(),
                                    [](QLabel *l) { return l->text() == "When a file exists"; });
    ASSERT_NE(label, labels.end());
    EXPECT_EQ((*label)->buddy(), combo);

    combo->setCurrentIndex(3);
    press(*d, "OK");
    // The file holds the word "skip", not the index 3, so a stored choice does not depend on the
    // order of the entries.
    EXPECT_EQ(preferences_text(), file_text(4, "skip"));
    EXPECT_EQ(w->preferences().when_file_exists, WhenExists::skip);
    w.reset();
    make_window();
    d = open_dialog();
    ASSERT_TRUE(d);
    EXPECT_EQ(d->combo_box(QStringLiteral("When a file exists"))->currentText(), "Skip");
}

TEST_F(SettingsWindow, TheTransferCheckBoxesAreOnAtFirstAndOkTellsTheTransfers) {
    make_window();
    QSignalSpy changed(w.get(), &FTPClientApp::transfer_settings_changed);
    SettingsDialog *d = open_dialog();
    ASSERT_TRUE(d);
    for (const char *label : {"Upload to a temporary name, then rename", "Keep modification times"}) {
        QCheckBox *check = d->check_box(QString::fromLatin1(label));
        ASSERT_TRUE(check) << label;
        EXPECT_EQ(check->text(), label);
        EXPECT_EQ(check->accessibleName(), label);
        EXPECT_TRUE(check->isChecked()) << label;
    }
    // Only one of the two boxes is cleared, so the file and the settings must differ from the
    // defaults in exactly that flag; mixing up the two would show.
    d->check_box(QStringLiteral("Upload to a temporary name, then rename"))->setChecked(false);
    press(*d, "OK");
    EXPECT_EQ(preferences_text(), file_text(4, "ask", false));
    EXPECT_EQ(w->transfer_settings(), (TransferSettings{.temporary_names = false, .keep_times = true}));
    // One emission for the whole OK, carrying the transfer settings as a group; it is a different
    // signal from the one for the number of connections.
    EXPECT_EQ(changed.count(), 1);

    // The next start reads it; the dialog shows it.
    w.reset();
    make_window();
    EXPECT_FALSE(w->transfer_settings().temporary_names);
    d = open_dialog();
    ASSERT_TRUE(d);
    EXPECT_FALSE(d->check_box(QStringLiteral("Upload to a temporary name, then rename"))->isChecked());
    EXPECT_TRUE(d->check_box(QStringLiteral("Keep modification times"))->isChecked());
}

TEST_F(SettingsWindow, TheSpinBoxKeepsToItsRange) {
    make_window();
    SettingsDialog *d = open_dialog();
    ASSERT_TRUE(d);
    QSpinBox *spin = connections(*d);
    // QSpinBox moves a value outside its range to the nearest end: 0 becomes 1 and 12 becomes 8.
    // The 8 is then what OK hands to the window.
    spin->setValue(0);
    EXPECT_EQ(spin->value(), 1);
    spin->setValue(12);
    EXPECT_EQ(spin->value(), 8);
    press(*d, "OK");
    EXPECT_EQ(w->transfer_connections(), 8);
}

TEST_F(SettingsWindow, AnUnreadableFileStartsWithTheDefaultsAndOneLogLine) {
    // Two kinds of damage give two messages. Cut-off JSON and a root that is not an object make
    // the whole file unreadable. In a proper object only the bad value is replaced and named by
    // its label: 0 lies below the minimum of 1, and "3" is a string, which is not converted
    // although 3 would be in range.
    const std::pair<const char *, std::string> cases[] = {
        {"{\"transfer_connections\": ", UNREADABLE},
        {"[]", UNREADABLE},
        {"{\"transfer_connections\": 0}",
         "The preferences file holds values that cannot be used; the defaults are used for: Transfer "
         "connections."},
        {"{\"transfer_connections\": \"3\"}",
         "The preferences file holds values that cannot be used; the defaults are used for: Transfer "
         "connections."},
    };
    for (const auto &[text, line] : cases) {
        SCOPED_TRACE(text);
        test::write_file(env.paths.PREFERENCES_FILE, text);
        make_window();
        EXPECT_EQ(w->transfer_connections(), 4);
        const std::vector<std::string> lines = log_lines(*w);
        // Whole lines are counted, so the message must appear once, neither missing nor repeated.
        EXPECT_EQ(std::count(lines.begin(), lines.end(), line), 1);
        // Unlike the settings file, a damaged preferences file is not rewritten at the start, so
        // the user's text is still there to be repaired.
        EXPECT_EQ(test::read_file(env.paths.PREFERENCES_FILE), text) << "left as it was until OK";
        EXPECT_TRUE(env.prompts.shown.empty());
        w.reset();
    }
}

TEST_F(SettingsWindow, ARememberedAccountsLineStaysFirst) {
    env.write_settings(R"({"last_account": "site", "accounts": {"site": {"host": "h", "port": "21",)"
                       R"( "username": "u", "use_ftps": true}}})");
    // Both files give a line at the start. The account's line has to come first even though the
    // preferences also have something to report.
    test::write_file(env.paths.PREFERENCES_FILE, "not json");
    make_window();
    const std::vector<std::string> lines = log_lines(*w);
    ASSERT_GE(lines.size(), 2u);
    EXPECT_EQ(lines[0], "Loaded account: site");
    EXPECT_EQ(lines[1], UNREADABLE);
}

TEST_F(SettingsWindow, AFailedWriteIsLoggedAndTheValueHoldsForTheRun) {
    make_window();
    // Made after the window has started, so the start finds no preferences file and only the save
    // meets the obstacle. The entry "x" keeps the folder from being empty, so a file cannot be
    // renamed over it.
    fs::create_directories(env.paths.PREFERENCES_FILE / "x");
    SettingsDialog *d = open_dialog();
    ASSERT_TRUE(d);
    connections(*d)->setValue(3);
    press(*d, "OK");
    EXPECT_THAT(log_lines(*w), Contains(HasSubstr("Preferences were not saved: ")));
    // The new value takes effect in memory although it could not be stored, so it lasts until the
    // program ends.
    EXPECT_EQ(w->transfer_connections(), 3);
    // The failed save must not clear away what stood in its place.
    EXPECT_TRUE(fs::is_directory(env.paths.PREFERENCES_FILE / "x"));
}

}  // namespace
}  // namespace kestrin
