/*
 * Covers both directions of the JSON files: the exact text json_file_text writes, and what
 * parse_json_file_text accepts. A refused text gives an empty result and, when the caller passes a
 * JsonRefusal, the kind of refusal with a byte offset or the parser's message where one applies.
 * Nesting is bounded by MAX_JSON_DEPTH, and the last test parses on a small stack to show that the
 * bound takes effect before any deep recursion.
 */
#include "core/json_file.h"
#include "fixtures/small_stack.h"

#include <gtest/gtest.h>

namespace kestrin {
namespace {

using nlohmann::ordered_json;

TEST(JsonFileText, WritesTheExactFileForm) {
    ordered_json v = ordered_json::object();
    v["name"] = "Caf\xc3\xa9";
    v["path"] = "C:\\Users\\me";
    v["ok"] = true;
    v["empty"] = ordered_json::object();
    v["nested"] = {{"a", "\"q\"\t\n"}};
    v["emoji"] = "\xf0\x9f\x98\x80";
    v["del"] = "\x7f";
    EXPECT_EQ(json_file_text(v),
              "{\n"
              "  \"name\": \"Caf\\u00e9\",\n"
              "  \"path\": \"C:\\\\Users\\\\me\",\n"
              "  \"ok\": true,\n"
              "  \"empty\": {},\n"
              "  \"nested\": {\n"
              "    \"a\": \"\\\"q\\\"\\t\\n\"\n"
              "  },\n"
              "  \"emoji\": \"\\ud83d\\ude00\",\n"
              "  \"del\": \"\\u007f\"\n"
              "}");
}

TEST(ParseJsonFileText, RejectsWhatIsNotAPlainJsonText) {
    struct Case {
        const char *name;
        std::string text;
    } cases[] = {
        {"byte-order mark", "\xef\xbb\xbf{}"},
        {"invalid UTF-8 in a string", "{\"a\": \"\xff\"}"},
        {"not JSON", "{nope"},
        {"empty", ""},
        {"deep nesting", std::string(100000, '[') + std::string(100000, ']')},
    };
    for (const auto &c : cases)
        EXPECT_FALSE(parse_json_file_text(c.text)) << c.name;
    EXPECT_TRUE(parse_json_file_text("[1, {\"a\": null}]"));
}

std::string nested_arrays(std::size_t depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

TEST(ParseJsonFileText, GivesTheReasonOfEachRefusal) {
    using Kind = JsonRefusal::Kind;
    struct Case {
        const char *name;
        std::string text;
        Kind kind;
        // Index of the first bad byte, compared for invalid_utf8 alone: seven bytes precede the
        // \xff in the first such row, so it is 7. A truncated sequence is reported at its lead
        // byte, here 3, just after "[1]".
        std::size_t offset;
        std::string message_part;  // of the parser's message
    } cases[] = {
        {"byte-order mark", "\xef\xbb\xbf{}", Kind::byte_order_mark, 0, ""},
        {"invalid UTF-8 in a string", "{\"a\": \"\xff\"}", Kind::invalid_utf8, 7, ""},
        {"surrogate encoded in UTF-8", "[\"\xed\xa0\x80\"]", Kind::invalid_utf8, 2, ""},
        {"truncated sequence at the end", "[1]\xc3", Kind::invalid_utf8, 3, ""},
        {"one level too deep", nested_arrays(MAX_JSON_DEPTH + 1), Kind::too_deep, 0, ""},
        {"not JSON", "{nope", Kind::not_json, 0, "syntax error while parsing object key"},
        {"empty", "", Kind::not_json, 0, "unexpected end of input"},
    };
    for (const Case &c : cases) {
        JsonRefusal why;
        EXPECT_FALSE(parse_json_file_text(c.text, &why)) << c.name;
        EXPECT_EQ(why.kind, c.kind) << c.name;
        if (c.kind == Kind::invalid_utf8) {
            EXPECT_EQ(why.offset, c.offset) << c.name;
        }
        if (c.kind == Kind::not_json) {
            EXPECT_NE(why.parser_message.find(c.message_part), std::string::npos)
                << c.name << ": " << why.parser_message;
        }
    }
    JsonRefusal why;
    auto deepest = parse_json_file_text(nested_arrays(MAX_JSON_DEPTH), &why);
    ASSERT_TRUE(deepest) << "exactly the limit is accepted";
    // Brackets inside strings are text, not nesting.
    EXPECT_TRUE(parse_json_file_text("{\"a\": \"" + std::string(5000, '[') + "\\\"\"}"));
}

TEST(ParseJsonFileText, RefusesDeepNestingOnASmallStackWithoutRecursing) {
    bool refused = false;
    std::optional<nlohmann::ordered_json> deepest;
    // The results leave the lambda through captured variables, and the expectations run
    // afterwards, outside the small stack.
    test::run_on_small_stack([&] {
        JsonRefusal why;
        refused = !parse_json_file_text(nested_arrays(1 << 20), &why) && why.kind == JsonRefusal::Kind::too_deep;
        deepest = parse_json_file_text(nested_arrays(MAX_JSON_DEPTH));
    });
    EXPECT_TRUE(refused);
    // What passes the bound may be copied and written out on an ordinary
    // thread, whose stack the sanitizer build needs for that too.
    ASSERT_TRUE(deepest);
    nlohmann::ordered_json copy = *deepest;
    // Compact output has one opening and one closing bracket per level and nothing else, hence
    // twice the depth.
    EXPECT_EQ(copy.dump().size(), 2u * MAX_JSON_DEPTH);
}

}  // namespace
}  // namespace kestrin
