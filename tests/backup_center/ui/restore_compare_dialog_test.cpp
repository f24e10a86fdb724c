// The restore comparison dialog: the first choice, the flips by space key and
// double-click, the three selection buttons, and the confirmation.
#include "backup_center/ui/restore_compare_dialog.h"

#include "backup_center/ui/restore_choice_model.h"
#include "backup_center_ui_support.h"

#include <QApplication>
#include <QCheckBox>
#include <QHeaderView>
#include <QLabel>
#include <QPushButton>
#include <QSignalSpy>
#include <QTest>
#include <QTextDocument>
#include <QTreeView>
#include <functional>
#include <gmock/gmock.h>

using nlohmann::ordered_json;
using ::testing::ElementsAre;
using ::testing::IsEmpty;

namespace kestrin {
namespace {

using test::Key;
using test::ScriptedPrompts;
using test::Shown;
using test::wait_until;

// One comparison row per letter: C "Changed", N "New", I "Identical"; the
// paths are f0, f1, ...
std::vector<ordered_json> comparison(const std::string &statuses) {
    // Any letter other than C and N becomes "Identical", and sizes rise by ten per row. For
    // example, "CNI" gives f0 Changed with 0 bytes, f1 New with 10 and f2 Identical with 20.
    std::vector<ordered_json> rows;
    for (std::size_t i = 0; i < statuses.size(); ++i) {
        const char *status = statuses[i] == 'C' ? "Changed" : statuses[i] == 'N' ? "New" : "Identical";
        rows.push_back({{"path", "f" + std::to_string(i)},
                        {"status", status},
                        {"backup_size", 10 * i},
                        {"existing_size", nullptr}});
    }
    return rows;
}

// Fixture that owns one dialog at a time. A test calls open(), acts through the buttons,
// highlight(), press_space() or double_click(), then reads the result back with choice() and
// summary(), both taken from the live widgets, or from confirmed and prompts.
class CompareDialog : public ::testing::Test {
public:
    QWidget parent;
    // Stands in for the message boxes: a test queues answers in yes_no_answers before the click
    // that asks, and reads the boxes from shown afterwards.
    ScriptedPrompts prompts;
    // One entry per call of on_confirm, so an empty vector means that nothing was confirmed.
    std::vector<std::vector<std::string>> confirmed;
    // Becomes null by itself when the dialog is destroyed, which is how the tests detect that a
    // closed dialog has really gone.
    QPointer<RestoreCompareDialog> dialog;
    // Whether the dialog was gone (hidden, no longer modal) when on_confirm ran.
    std::vector<bool> dialog_gone_at_confirm;

    // Destroys a dialog still open while prompts and the other members exist. After a dialog has
    // deleted itself the pointer is null, and deleting null does nothing.
    void TearDown() override { delete dialog.data(); }

    // The returned reference is valid only while the dialog lives. The call overwrites the pointer
    // without deleting an earlier dialog, so a test that opens several must delete the last one or
    // wait for it to go first.
    RestoreCompareDialog &open(const std::string &statuses, const std::string &destination = "/dest") {
        parent.show();
        dialog = new RestoreCompareDialog(&parent, prompts, "/repo", "id", destination, comparison(statuses),
                                          [this](const std::vector<std::string> &paths) {
                                              // The state is recorded inside the callback, because
                                              // after the click returns it could no longer be told
                                              // whether the dialog closed before or after the
                                              // call. The null test comes first, since the dialog
                                              // may already be destroyed.
                                              dialog_gone_at_confirm.push_back(
                                                  !dialog || (!dialog->isVisible() &&
                                                              QApplication::activeModalWidget() != dialog));
                                              confirmed.push_back(paths);
                                          });
        dialog->show();
        // Lets the pending show and layout events run, so that row rectangles and header positions
        // are settled before a test clicks on them.
        QCoreApplication::processEvents();
        return *dialog;
    }

    // The "Restore?" column as letters: Y for "Yes", N for "No".
    std::string choice() const {
        // Reads the model attached to the view, so the letters follow the shown order and a row
        // hidden by the filter gets none.
        std::string out;
        QAbstractItemModel *model = dialog->tree()->model();
        for (int row = 0; row < model->rowCount(); ++row)
            out += model->index(row, 0).data().toString() == "Yes" ? 'Y' : 'N';
        return out;
    }
    // The summary as a screen reader reads it, checked against the shown text.
    std::string summary() const {
        // The name must stay fixed while the description follows the text. EXPECT is used because
        // the ASSERT macros cannot be used in a function that returns a value.
        QLabel *line = dialog->summary();
        EXPECT_EQ(test::accessible_text(line, QAccessible::Name), "Restore summary");
        EXPECT_EQ(test::accessible_text(line, QAccessible::Description), line->text());
        return line->text().toStdString();
    }
    // The row numbers are positions as shown, not manifest positions, and the list must not be
    // empty because its first element is dereferenced.
    void highlight(std::initializer_list<int> rows) const {
        QTreeView *tree = dialog->tree();
        // The focused row is one of them, as after a click, so the view's
        // own space handling would reduce the highlight to it.
        tree->selectionModel()->setCurrentIndex(tree->model()->index(*rows.begin(), 0),
                                                QItemSelectionModel::NoUpdate);
        // Drops any earlier highlight but keeps the current index set above; the loop then adds
        // each row over all its columns.
        tree->selectionModel()->clearSelection();
        for (int row : rows)
            tree->selectionModel()->select(tree->model()->index(row, 0),
                                           QItemSelectionModel::Select | QItemSelectionModel::Rows);
    }
    void press_space() const { QTest::keyClick(dialog->tree(), Qt::Key_Space); }
    // The rectangle is in viewport coordinates, so the event goes to the viewport and not to the
    // tree. The row must be one that is shown.
    void double_click(int row) const {
        QTreeView *tree = dialog->tree();
        const QRect rect = tree->visualRect(tree->model()->index(row, 2));
        QTest::mouseDClick(tree->viewport(), Qt::LeftButton, {}, rect.center());
        QCoreApplication::processEvents();
    }
};

// Builds the full expected sentence, so the wording is checked along with the counts;
// summary_for(2, 3) starts with "2 of 3 backup files selected."
std::string summary_for(int selected, int rows) {
    return std::to_string(selected) + " of " + std::to_string(rows) +
           " backup files selected. Existing files will be snapshotted before overwrite.";
}

TEST_F(CompareDialog, ShowsTheComparisonInItsColumns) {
    auto &d = open("CNI");
    EXPECT_EQ(d.windowTitle(), "Kestrin | Compare and Choose Restore");
    EXPECT_EQ(d.size(), QSize(850, 540));
    EXPECT_EQ(d.windowModality(), Qt::ApplicationModal);
    EXPECT_EQ(d.parentWidget(), &parent);
    EXPECT_TRUE(d.isWindow());
    EXPECT_EQ(d.tree()->accessibleName(), "Restore files");
    EXPECT_EQ(d.summary()->accessibleName(), "Restore summary");
    EXPECT_EQ(d.tree()->selectionMode(), QAbstractItemView::ExtendedSelection);
    QAbstractItemModel *model = d.tree()->model();
    QStringList headings;
    for (int c = 0; c < model->columnCount(); ++c)
        headings << model->headerData(c, Qt::Horizontal).toString();
    EXPECT_EQ(headings, QStringList({"Restore?", "Comparison", "File", "Backup bytes"}));
    // Changed and New rows start chosen and Identical rows do not, which gives the two chosen of
    // three in the summary below.
    const QStringList expected[] = {{"Yes", "Changed", "f0", "0"},
                                    {"Yes", "New", "f1", "10"},
                                    {"No", "Identical", "f2", "20"}};
    for (int row = 0; row < 3; ++row) {
        QStringList cells;
        for (int c = 0; c < 4; ++c)
            cells << model->index(row, c).data().toString();
        EXPECT_EQ(cells, expected[row]);
    }
    EXPECT_EQ(summary(), summary_for(2, 3));
    const QLabel *destination = nullptr;
    for (QLabel *label : d.findChildren<QLabel *>())
        if (label->text().startsWith("Destination: "))
            destination = label;
    // Ends the test here if no label has the prefix, since the next line dereferences the pointer.
    ASSERT_NE(destination, nullptr);
    EXPECT_EQ(destination->text(), "Destination: /dest");
}

// A destination that looks like markup is shown as it is.
TEST_F(CompareDialog, TheDestinationNeverReadsItsTextAsMarkup) {
    auto &d = open("CN", "/sites/<b>shop</b>");
    const QLabel *destination = nullptr;
    for (QLabel *label : d.findChildren<QLabel *>())
        if (label->text().startsWith("Destination: "))
            destination = label;
    ASSERT_NE(destination, nullptr);
    EXPECT_EQ(destination->text(), "Destination: /sites/<b>shop</b>");
    // Proves that the sample path is a real trial: a label left to detect the format would treat
    // this text as markup. Since text() returns the raw string in either case, the format has to
    // be checked as well.
    ASSERT_TRUE(Qt::mightBeRichText(destination->text()));
    EXPECT_EQ(destination->textFormat(), Qt::PlainText);
}

// Each case: the comparison, what the user does, and the choice after it.
TEST_F(CompareDialog, FirstChoiceFlipsAndButtons) {
    using Step = std::function<void(CompareDialog &)>;
    // The step receives the fixture, so it can use the dialog and the helpers; choice holds one
    // letter per row expected afterwards.
    struct Case {
        const char *name;
        std::string statuses;
        Step step;
        std::string choice;
    };
    const Step nothing = [](CompareDialog &) {};
    const Case cases[] = {
        {"first choice", "CCCNNI", nothing, "YYYYYN"},
        {"only identical rows", "III", nothing, "NNN"},
        {"Select All", "CCCNNI", [](CompareDialog &t) { t.dialog->select_all_button()->click(); }, "YYYYYY"},
        {"Clear Selection", "CCCNNI", [](CompareDialog &t) { t.dialog->clear_button()->click(); }, "NNNNNN"},
        {"Clear, then Select Changed + New", "CNINC",
         [](CompareDialog &t) {
             // The first choice for "CNINC" is already "YYNYY", so without clearing first the
             // second button would have nothing visible to do.
             t.dialog->clear_button()->click();
             t.dialog->select_changes_button()->click();
         },
         "YYNYY"},
        {"space without a highlighted row", "CCCNNI", [](CompareDialog &t) { t.press_space(); }, "YYYYYN"},
        {"space on two chosen rows and one not", "CCCNNI",
         [](CompareDialog &t) {
             // Rows 0 and 1 start chosen and row 5 does not. Each row flips on its own instead of
             // all taking one common value, so "YYYYYN" becomes "NNYYYY".
             t.highlight({0, 1, 5});
             t.press_space();
         },
         "NNYYYY"},
        {"a second space flips nothing", "CCCNNI",
         [](CompareDialog &t) {
             // The first space also removes the highlight, so the second finds no rows. Had the
             // highlight stayed, the choice would return to "YYYYYN".
             t.highlight({0, 1, 5});
             t.press_space();
             t.press_space();
         },
         "NNYYYY"},
        {"double-click on an unchosen row", "CCCNNI", [](CompareDialog &t) { t.double_click(5); }, "YYYYYY"},
        {"double-click on a chosen row", "CCCNNI", [](CompareDialog &t) { t.double_click(2); }, "YYNYYN"},
        {"control-click highlights, space flips them", "CNNNI",
         [](CompareDialog &t) {
             // Uses real clicks instead of highlight(), so the view's own extended selection is
             // exercised. Rows 1 and 4 of "YYYYN" flip, giving "YNYYY".
             QTreeView *tree = t.dialog->tree();
             for (int row : {1, 4})
                 QTest::mouseClick(tree->viewport(), Qt::LeftButton, Qt::ControlModifier,
                                   tree->visualRect(tree->model()->index(row, 2)).center());
             t.press_space();
         },
         "YNYYY"},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto &d = open(c.statuses);
        c.step(*this);
        EXPECT_EQ(choice(), c.choice);
        // The expected count comes from the expected letters: "NNYYYY" gives 4, so the summary
        // must read 4 of 6.
        const int chosen = static_cast<int>(std::count(c.choice.begin(), c.choice.end(), 'Y'));
        EXPECT_EQ(d.chosen_count(), chosen);
        EXPECT_EQ(summary(), summary_for(chosen, static_cast<int>(c.statuses.size())));
        // Holds for every case, those that flip rows included: no highlight may remain that a
        // later space would flip again.
        EXPECT_TRUE(d.tree()->selectionModel()->selection().isEmpty());
        // The next open() replaces the pointer, and this application-modal dialog would otherwise
        // stay open as a child of parent.
        delete dialog.data();
    }
}

TEST_F(CompareDialog, AnEmptyChoiceIsRefusedAndTheDialogStaysOpen) {
    // With only identical rows nothing is chosen at the start, so the restore button can be
    // pressed at once with an empty choice.
    auto &d = open("III");
    d.restore_button()->click();
    // Matches the whole list, so the notice must be the only box: no confirmation question may
    // follow it.
    EXPECT_THAT(prompts.shown, ElementsAre(Shown{"info", "Restore", "Select at least one file to restore."}));
    EXPECT_TRUE(d.isVisible());
    EXPECT_THAT(confirmed, IsEmpty());
}

TEST_F(CompareDialog, ConfirmingAsksWithBothCountsAndHandsThePathsBackAfterClosing) {
    auto &d = open("CCCNNI");
    // Raises the choice from five rows to six by adding the identical f5. The question must then
    // give 6 selected files but only 3 changed ones, f0 to f2.
    d.select_all_button()->click();
    // Queued before the click, because the question is asked and answered while the click is being
    // handled.
    prompts.yes_no_answers.push_back(true);
    d.restore_button()->click();
    EXPECT_THAT(prompts.shown,
                ElementsAre(Shown{"yes_no", "Confirm Restoration",
                                  "Restore 6 selected files?\n\n3 existing changed files may be overwritten.\n"
                                  "Safety copies will be created first.\nDestination-only files will remain "
                                  "untouched."}));
    // Guards the indexing on the next line and also shows that the callback ran exactly once.
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_THAT(confirmed[0], ElementsAre("f0", "f1", "f2", "f3", "f4", "f5"));
    EXPECT_THAT(dialog_gone_at_confirm, ElementsAre(true));
    // Destruction may come later than hiding, so the test waits for the pointer to clear instead
    // of checking it straight after the click.
    EXPECT_TRUE(wait_until([&] { return dialog.isNull(); }));
}

TEST_F(CompareDialog, TheQuestionCountsOnlyChosenChangedFiles) {
    auto &d = open("CCNI");
    // Unchooses f0, turning "YYYN" into "NYYN". What remains is f1 (Changed) and f2 (New): two
    // files selected, one of them changed.
    highlight({0});
    d.tree()->setFocus();
    press_space();
    prompts.yes_no_answers.push_back(true);
    d.restore_button()->click();
    ASSERT_EQ(prompts.shown.size(), 1u);
    // The first 50 characters end right after "file", so the check covers both counts but not the
    // singular or plural ending.
    EXPECT_EQ(prompts.shown[0].text.substr(0, 50), "Restore 2 selected files?\n\n1 existing changed file");
    ASSERT_EQ(confirmed.size(), 1u);
    EXPECT_THAT(confirmed[0], ElementsAre("f1", "f2"));
}

TEST_F(CompareDialog, NoCancelAndTheCloseButtonCallNothing) {
    {
        // Answering No must leave both the dialog and its choice as they were; it is still open
        // afterwards, hence the delete by hand.
        auto &d = open("CN");
        prompts.yes_no_answers.push_back(false);
        d.restore_button()->click();
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(choice(), "YY");
        delete dialog.data();
    }
    {
        // The three closing ways below each wait for the dialog to be destroyed, so the next block
        // starts with no dialog left.
        auto &d = open("CN");
        d.cancel_button()->click();
        EXPECT_TRUE(wait_until([&] { return dialog.isNull(); }));
    }
    {
        auto &d = open("CN");
        d.close();
        EXPECT_TRUE(wait_until([&] { return dialog.isNull(); }));
    }
    {
        // The key is sent to the table, not to the dialog, so this also shows that the table does
        // not swallow Escape.
        open("CN");
        QTest::keyClick(dialog->tree(), Qt::Key_Escape);
        EXPECT_TRUE(wait_until([&] { return dialog.isNull(); }));
    }
    // One check covers all four blocks, since confirmed is never cleared between them.
    EXPECT_THAT(confirmed, IsEmpty());
}

// Enter, Return and Space press the focused button as a click does; Enter
// in the table presses nothing, since no button is the dialog's default.
TEST_F(CompareDialog, EnterReturnAndSpacePressOnlyTheFocusedButton) {
    struct Case {
        const char *name;
        // A pointer to member, because the dialog does not exist yet when the table of cases is
        // built; it is applied to each new dialog in the loop.
        QPushButton *(RestoreCompareDialog::*button)() const;  // null: the table
        Key key;
        std::string choice;
        std::vector<std::string> box_titles;
        bool closed;
    };
    using D = RestoreCompareDialog;
    // Return and the keypad's Enter are different key codes in Qt, and the keypad key also carries
    // a modifier, so both are tried.
    const Key ret{Qt::Key_Return, {}}, enter{Qt::Key_Enter, Qt::KeypadModifier}, space{Qt::Key_Space, {}};
    const Case cases[] = {
        {"Return on Select All", &D::select_all_button, ret, "YYY", {}, false},
        {"Space on Select All", &D::select_all_button, space, "YYY", {}, false},
        {"keypad Enter on Clear Selection", &D::clear_button, enter, "NNN", {}, false},
        {"Return on Restore Selected", &D::restore_button, ret, "YYN", {"Confirm Restoration"}, false},
        {"Return on Cancel", &D::cancel_button, ret, "YYN", {}, true},
        {"Return in the table", nullptr, ret, "YYN", {}, false},
        {"keypad Enter in the table", nullptr, enter, "YYN", {}, false},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        auto &d = open("CNI");
        for (QPushButton *b : d.findChildren<QPushButton *>())
            EXPECT_FALSE(b->isDefault()) << b->text().toStdString();
        // The prompts outlive each dialog, so boxes from an earlier case would otherwise be
        // counted in this one.
        prompts.shown.clear();
        // Assigned rather than appended, because cases that ask nothing leave their answer unused
        // and it must not pile up.
        prompts.yes_no_answers = {false};  // the confirmation, answered No
        // Gives the key something to act on: if Return or Enter flipped highlighted rows as space
        // does, "YYN" would become "NYY" and the case would fail.
        if (!c.button)
            highlight({0, 2});
        // The cast gives both branches of the conditional one common type, as a button pointer and
        // a tree pointer do not convert to each other.
        test::press_in_focus(c.button ? static_cast<QWidget *>((d.*c.button)()) : d.tree(), c.key);
        EXPECT_EQ(test::box_titles(prompts.shown), c.box_titles);
        EXPECT_THAT(confirmed, IsEmpty());
        if (c.closed) {
            EXPECT_TRUE(wait_until([&] { return dialog.isNull(); }));
            // The dialog is destroyed at this point, so d dangles and choice() would dereference
            // null; the remaining checks must be skipped.
            continue;
        }
        EXPECT_TRUE(d.isVisible());
        EXPECT_EQ(choice(), c.choice);
        const int chosen = static_cast<int>(std::count(c.choice.begin(), c.choice.end(), 'Y'));
        EXPECT_EQ(summary(), summary_for(chosen, 3));
        delete dialog.data();
    }
}

// 100 000 highlighted rows flip with one repaint of the column, not one
// change signal per row.
TEST_F(CompareDialog, AFlipOfManyRowsIsOneChange) {
    auto &d = open(std::string(100000, 'C'));
    EXPECT_EQ(d.chosen_count(), 100000);
    d.tree()->selectAll();
    // Attached after the selection is made, so only signals caused by the flip are counted, and on
    // the model that the view itself listens to.
    QSignalSpy changes(d.tree()->model(), &QAbstractItemModel::dataChanged);
    press_space();
    EXPECT_EQ(changes.count(), 1);
    // All rows start as Changed and therefore chosen, so flipping every one leaves none.
    EXPECT_EQ(d.chosen_count(), 0);
    EXPECT_EQ(summary(), summary_for(0, 100000));
    EXPECT_TRUE(d.tree()->selectionModel()->selection().isEmpty());
}

}  // namespace
}  // namespace kestrin

namespace kestrin {
namespace {

// The files column as shown, top to bottom.
std::vector<std::string> shown_paths(RestoreCompareDialog &d) {
    // Goes through the view's model, so the result reflects the current sort and filter.
    std::vector<std::string> out;
    QAbstractItemModel *model = d.tree()->model();
    for (int row = 0; row < model->rowCount(); ++row)
        out.push_back(model->index(row, RestoreChoiceModel::NameColumn).data().toString().toStdString());
    return out;
}

// Manifest order at opening; a click on a heading sorts by that column (the
// sizes as numbers); a flip acts on the row shown, wherever the sort put it.
TEST_F(CompareDialog, ColumnsSortAndAFlipActsOnTheRowShown) {
    // f0..f11: sizes 0..110, so "100" and "110" sort after "90" only as numbers.
    auto &d = open("CNICNICNICNI");
    EXPECT_THAT(shown_paths(d),
                ElementsAre("f0", "f1", "f2", "f3", "f4", "f5", "f6", "f7", "f8", "f9", "f10", "f11"));
    QHeaderView *header = d.tree()->header();
    // Clicks twice on the size heading. Sizes rise with the row number, so ascending order looks
    // just like the opening order, and only the second click, to descending, shows a difference.
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(RestoreChoiceModel::SizeColumn) + 5, 5));
    QTest::mouseClick(header->viewport(), Qt::LeftButton, {},
                      QPoint(header->sectionViewportPosition(RestoreChoiceModel::SizeColumn) + 5, 5));
    EXPECT_EQ(header->sortIndicatorOrder(), Qt::DescendingOrder);
    // Sorted as text, descending order would begin with f9 ("90") and put "110" after "20"; sorted
    // as numbers, f11 comes first.
    EXPECT_THAT(shown_paths(d),
                ElementsAre("f11", "f10", "f9", "f8", "f7", "f6", "f5", "f4", "f3", "f2", "f1", "f0"));
    // The top row is f11 (Identical, not chosen): the flip chooses f11.
    highlight({0});
    press_space();
    // The first choice leaves out f2, f5, f8 and f11, and the flip adds f11. The paths come back
    // in manifest order even though the view is sorted the other way.
    EXPECT_THAT(d.chosen_paths(), ElementsAre("f0", "f1", "f3", "f4", "f6", "f7", "f9", "f10", "f11"));
}

// "Show differences only" hides the identical files; Select All and the
// summary still count every row, shown or not.
TEST_F(CompareDialog, ShowDifferencesOnlyHidesIdenticalFilesAndTheCountsKeepEveryRow) {
    auto &d = open("CIINI");
    EXPECT_EQ(d.differences_only()->text().toStdString(), "Show differences only");
    EXPECT_EQ(d.differences_only()->accessibleName().toStdString(), "Show differences only");
    EXPECT_FALSE(d.differences_only()->isChecked());
    EXPECT_EQ(shown_paths(d).size(), 5u);
    d.differences_only()->setChecked(true);
    EXPECT_THAT(shown_paths(d), ElementsAre("f0", "f3"));
    // Pressed while f1, f2 and f4 are hidden; the count of 5 shows that they are chosen too.
    d.select_all_button()->click();
    EXPECT_EQ(d.chosen_count(), 5);
    EXPECT_EQ(summary(), summary_for(5, 5));
    // A flip of the shown row f3 leaves the hidden rows chosen.
    highlight({1});
    // Shown row 1 is manifest row 3. If the shown position were used as the manifest position, f1
    // would be dropped instead of f3.
    press_space();
    EXPECT_THAT(d.chosen_paths(), ElementsAre("f0", "f1", "f2", "f4"));
    EXPECT_EQ(summary(), summary_for(4, 5));
    // Turning the filter off must bring back all five rows with their choices kept, so f3 is the
    // only N.
    d.differences_only()->setChecked(false);
    EXPECT_EQ(shown_paths(d).size(), 5u);
    EXPECT_EQ(choice(), "YYYNY");
}

}  // namespace
}  // namespace kestrin
