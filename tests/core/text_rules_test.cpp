// The text rules every pane and field shares: lower case for sorting names,
// trimming of surrounding white space, and the names a rename may give.
#include "core/file_name_rules.h"
#include "core/text_case.h"
#include "core/white_space.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

TEST(FoldCase, FullUnicodeLowerCase) {
    struct Case {
        const char *name;
        std::string text, lower;
    } cases[] = {
        {"ASCII", "Index.HTML", "index.html"},
        {"capital sharp s", "\xE1\xBA\x9E", "\xC3\x9F"},                     // ẞ -> ß
        {"dotted capital I", "\xC4\xB0", "i\xCC\x87"},                       // İ -> i + U+0307
        {"fullwidth A", "\xEF\xBC\xA1", "\xEF\xBD\x81"},                     // Ａ -> ａ
        {"Latin Extended-B", "\xC7\x8D", "\xC7\x8E"},                        // Ǎ -> ǎ
        {"accented Greek capital", "\xCE\x86", "\xCE\xAC"},                  // Ά -> ά
        {"Cyrillic, Greek, Latin", "\xD0\x96\xCE\xA9\xC5\x81X", "\xD0\xB6\xCF\x89\xC5\x82x"},
        {"small letters stay", "\xE1\xBA\x96\xE1\xBA\x98\xE1\xBA\x9C\xE1\xBA\x9D",
         "\xE1\xBA\x96\xE1\xBA\x98\xE1\xBA\x9C\xE1\xBA\x9D"},               // ẖẘẜẝ
        {"outside the BMP", "\xF0\x90\x90\x80", "\xF0\x90\x90\xA8"},         // Deseret 𐐀 -> 𐐨
        {"invalid bytes pass through", "\xFF\xC3", "\xFF\xC3"},
        {"invalid bytes amid letters", "A\xFF\xC3\x89\xC3", "a\xFF\xC3\xA9\xC3"},
        {"surrogate and overlong forms pass through", "\xED\xA0\x80\xC0\xAFZ", "\xED\xA0\x80\xC0\xAFz"},
        {"empty", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(fold_case(c.text), c.lower) << c.name;
}

TEST(Trimmed, RemovesUnicodeWhiteSpaceOnBothSidesOnly) {
    struct Case {
        const char *name;
        std::string text, trimmed;
    } cases[] = {
        {"ASCII", " \t\r\n\f\vsite \t", "site"},
        {"no-break space and ideographic space", "\xC2\xA0site\xE3\x80\x80", "site"},
        {"next line, en quad, line separator", "\xC2\x85\xE2\x80\x80site\xE2\x80\xA8", "site"},
        {"narrow no-break and medium math space", "\xE2\x80\xAFsite\xE2\x81\x9F", "site"},
        {"inner white space stays", " my\xC2\xA0site ", "my\xC2\xA0site"},
        {"zero-width space is no white space", "\xE2\x80\x8Bsite", "\xE2\x80\x8Bsite"},
        {"only white space", " \xC2\xA0\t", ""},
        {"invalid bytes stay", "\xFF site \xC2", "\xFF site \xC2"},
        {"empty", "", ""},
    };
    for (const Case &c : cases)
        EXPECT_EQ(trimmed(c.text), c.trimmed) << c.name;
}

// The bytes a widget cannot type (a name that is no UTF-8) are refused as
// well as the characters it can.
TEST(RefusedNameReason, OneNameWithoutPathsLineBreaksOrBrokenText) {
    struct Case {
        std::string name;
        std::optional<std::string> reason;
    } cases[] = {
        {"index.html", std::nullopt},
        {" spaced name ", std::nullopt},
        {"\xC3\xA9t\xC3\xA9.txt", std::nullopt},  // été.txt
        {"...", std::nullopt},
        {".htaccess", std::nullopt},
        {"", "it is empty"},
        {".", "\".\" stands for a folder, not a name"},
        {"..", "\"..\" stands for a folder, not a name"},
        {"a/b", "it holds \"/\""},
        {"a\\b", "it holds \"\\\""},
        {std::string("a\0b", 3), "it holds a NUL character"},
        {"a\rb", "it holds a line break (CR or LF)"},
        {"a\nb", "it holds a line break (CR or LF)"},
        {"a\xFF", "it is not valid UTF-8"},
        {"\xC0\xAF", "it is not valid UTF-8"},      // an overlong "/"
        {"\xED\xA0\x80", "it is not valid UTF-8"},  // a surrogate
    };
    for (const Case &c : cases)
        EXPECT_EQ(refused_name_reason(c.name), c.reason) << c.name;
}

}  // namespace
}  // namespace kestrin
