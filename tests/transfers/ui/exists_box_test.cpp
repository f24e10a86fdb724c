// The question "When a file exists" asks, through the scripted prompts: its
// title, text and buttons, each answer with and without "Do the same", and
// Escape, which skips.
#include "core/file_types.h"
#include "fixtures/scripted_prompts.h"
#include "transfers/ui/exists_box.h"

#include <QDateTime>
#include <gtest/gtest.h>

namespace kestrin {
namespace {

using test::ButtonsReply;
using test::ScriptedPrompts;

// Only the two sizes vary between the tests, since they decide whether a continue button is
// expected. The times are fixed 3600 seconds apart, so the incoming file is always one hour newer
// than the existing one.
ExistsQuestion question(std::uint64_t existing, std::uint64_t incoming) {
    ExistsQuestion q;
    q.direction = TransferDirection::download;
    q.name = "index.html";
    q.folder = "/home/ann/site";
    q.existing = {existing, 1797854400};
    q.incoming = {incoming, 1797858000};
    return q;
}

// Converts through the machine's own time zone, so the expected text holds wherever the test runs;
// a date written out here would match in one zone only.
std::string local_time(std::int64_t seconds) {
    return QDateTime::fromSecsSinceEpoch(seconds).toString("yyyy-MM-dd HH:mm:ss").toStdString();
}

TEST(ExistsBox, NamesTheFileItsFolderAndBothFilesSizesAndTimes) {
    ScriptedPrompts prompts;
    // The answer has to be queued before the question is asked. The sizes below are chosen to show
    // one decimal: 2048 / 1024 is 2.0 KB and 1536 / 1024 is 1.5 KB.
    prompts.buttons_answers.push_back({"Skip", false});
    ask_when_exists(prompts, nullptr, question(2048, 1536));
    ASSERT_EQ(prompts.shown.size(), 1u);
    const test::Shown &box = prompts.shown[0];
    EXPECT_EQ(box.kind, "buttons");
    EXPECT_EQ(box.title, "Kestrin");
    EXPECT_EQ(box.text, "index.html already exists in /home/ann/site.\n\nExisting file: 2.0 KB, modified " +
                            local_time(1797854400) + "\nNew file: 1.5 KB, modified " +
                            local_time(1797858000));
    // Not smaller: nothing to continue from.
    EXPECT_EQ(box.buttons, (std::vector<std::string>{"Replace", "Replace if Newer", "Skip"}));
    EXPECT_EQ(box.check_box, "Do the same for the rest of this transfer");
    EXPECT_EQ(box.escape, "Skip");
}

TEST(ExistsBox, ContinueFromIsOfferedOnlyForASmallerTarget) {
    // The existing file must be strictly smaller: equal sizes (4096 and 4096) get no offer, while
    // an empty existing file (0 of 10) still does.
    const struct {
        std::uint64_t existing, incoming;
        bool offered;
    } cases[] = {{1024, 4096, true}, {4096, 4096, false}, {4096, 1024, false}, {0, 10, true}};
    for (const auto &c : cases) {
        ScriptedPrompts prompts;
        // No button is named, as with Escape, because this test looks at what the box offers and
        // not at the answer.
        prompts.buttons_answers.push_back({std::nullopt, false});
        ask_when_exists(prompts, nullptr, question(c.existing, c.incoming));
        const auto &buttons = prompts.shown.at(0).buttons;
        SCOPED_TRACE(c.existing);
        if (c.offered)
            EXPECT_EQ(buttons.back(), "Continue from " + _fmt_size(c.existing));
        else
            EXPECT_EQ(buttons.size(), 3u);
    }
}

TEST(ExistsBox, EachButtonAndTheCheckBoxGiveTheirAnswer) {
    // Each reply is a button's exact label. "Continue from 1.0 KB" depends on the sizes passed
    // below: 1024 existing bytes of 4096 both cause the offer and give the 1.0 KB.
    const struct {
        ButtonsReply reply;
        ExistsDecision decision;
    } cases[] = {
        {{"Replace", false}, {ExistsAnswer::replace, false}},
        {{"Replace", true}, {ExistsAnswer::replace, true}},
        {{"Replace if Newer", false}, {ExistsAnswer::replace_if_newer, false}},
        {{"Replace if Newer", true}, {ExistsAnswer::replace_if_newer, true}},
        {{"Skip", false}, {ExistsAnswer::skip, false}},
        {{"Skip", true}, {ExistsAnswer::skip, true}},
        {{"Continue from 1.0 KB", false}, {ExistsAnswer::continue_from, false}},
        {{"Continue from 1.0 KB", true}, {ExistsAnswer::continue_from, true}},
        // Escape, or the box closed: Skip, the check box as it was.
        {{std::nullopt, false}, {ExistsAnswer::skip, false}},
        {{std::nullopt, true}, {ExistsAnswer::skip, true}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply.button.value_or("Escape") + (c.reply.checked ? ", checked" : ""));
        // Fresh prompts for each case, so that no answer or box is carried over from the one
        // before.
        ScriptedPrompts prompts;
        prompts.buttons_answers.push_back(c.reply);
        const ExistsDecision got = ask_when_exists(prompts, nullptr, question(1024, 4096));
        EXPECT_EQ(got.answer, c.decision.answer);
        EXPECT_EQ(got.for_the_rest, c.decision.for_the_rest);
    }
}

}  // namespace
}  // namespace kestrin
