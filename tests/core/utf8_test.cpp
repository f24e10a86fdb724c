// The one UTF-8 check, and the escaped form of a text for messages.
#include "core/utf8.h"

#include <gtest/gtest.h>

namespace {

TEST(Utf8, WellFormedOnlyInTheShortestFormUpToU10FFFF) {
    struct Case {
        const char *name;
        std::string text;
        // Offset of the byte where the bad sequence starts, not where the text gives out:
        // "ok\xE2\x82" ends at 4, but its cut-short character begins at 2. No value means the text
        // is well formed.
        std::optional<std::size_t> first_invalid;
    };
    const Case cases[] = {
        {"ASCII", "index.html", std::nullopt},
        {"two, three and four bytes", "caf\xC3\xA9 \xE2\x82\xAC \xF0\x9F\x98\x80", std::nullopt},
        {"Latin-1", "caf\xE9.txt", 3},
        {"overlong slash", "a\xC0\xAF", 1},
        {"overlong three bytes", "\xE0\x80\xAF", 0},
        {"surrogate", "x\xED\xA0\x80", 1},
        {"beyond U+10FFFF", "\xF4\x90\x80\x80", 0},
        {"cut short at the end", "ok\xE2\x82", 2},
        {"stray continuation", "\x80", 0},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.name);
        EXPECT_EQ(kestrin::first_invalid_utf8(c.text), c.first_invalid);
        EXPECT_EQ(kestrin::is_valid_utf8(c.text), !c.first_invalid);
    }
}

TEST(Utf8, EscapedForMessagesKeepsCharactersAndShowsBadBytes) {
    EXPECT_EQ(kestrin::escaped_for_message("caf\xE9.txt"), "caf\\xE9.txt");
    // Being valid UTF-8 is not enough to pass: é stays as its two bytes, while tab and DEL come
    // out as \x09 and \x7F.
    EXPECT_EQ(kestrin::escaped_for_message("caf\xC3\xA9\tx\x7F"), "caf\xC3\xA9\\x09x\\x7F");
    EXPECT_EQ(kestrin::escaped_for_message("\xE2\x82"), "\\xE2\\x82");
    // Cut at a character, never inside one.
    EXPECT_EQ(kestrin::escaped_for_message("ab\xE2\x82\xAC", 4), "ab...");
    // Without a second argument the limit is 200 bytes, and the three dots come on top of it,
    // giving 203.
    EXPECT_EQ(kestrin::escaped_for_message(std::string(300, 'x')), std::string(200, 'x') + "...");
}

}  // namespace
