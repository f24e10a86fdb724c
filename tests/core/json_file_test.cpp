#include "core/json_file.h"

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

}  // namespace
}  // namespace kestrin
