// An answer to "already exists" applied to one file.
#include "transfers/existing_files.h"

#include <gtest/gtest.h>

using namespace kestrin;

namespace {

// Feeds a table of cases through apply_answer and compares the returned action with the one
// listed. Each FileFacts is written as size, then modified time, the existing file before the
// incoming one. For replace_if_newer a differing size is enough: 10 against 11 gives replace
// although time 50 is older than 100. With equal sizes the incoming time must be strictly later,
// so 100 against 100 gives skip.
TEST(ExistingFiles, EachAnswerAppliedToOneFile) {
    struct Case {
        const char *what;
        ExistsAnswer answer;
        FileFacts existing;
        FileFacts incoming;
        ExistsAction action;
    };
    const Case cases[] = {
        {"replace", ExistsAnswer::replace, {10, 100}, {10, 50}, ExistsAction::replace},
        {"skip", ExistsAnswer::skip, {10, 50}, {20, 100}, ExistsAction::skip},
        {"newer by time", ExistsAnswer::replace_if_newer, {10, 50}, {10, 100}, ExistsAction::replace},
        {"older by time", ExistsAnswer::replace_if_newer, {10, 100}, {10, 50}, ExistsAction::skip},
        {"the same time", ExistsAnswer::replace_if_newer, {10, 100}, {10, 100}, ExistsAction::skip},
        {"another size, older", ExistsAnswer::replace_if_newer, {10, 100}, {11, 50}, ExistsAction::replace},
        // Without both times only the size can tell.
        {"no time", ExistsAnswer::replace_if_newer, {10, std::nullopt}, {10, 100}, ExistsAction::skip},
        {"continue a smaller target", ExistsAnswer::continue_from, {4, 100}, {10, 50}, ExistsAction::continue_from},
        {"continue a target as large", ExistsAnswer::continue_from, {10, 100}, {10, 50}, ExistsAction::replace},
    };
    for (const Case &c : cases) {
        // EXPECT_EQ carries on after a failure, so the trace tells which row of the table failed.
        SCOPED_TRACE(c.what);
        const ExistsQuestion question{TransferDirection::download, "a.txt", "/site", c.existing, c.incoming};
        EXPECT_EQ(apply_answer(c.answer, question), c.action);
    }
}

}  // namespace
