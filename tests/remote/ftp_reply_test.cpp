// The parsers of replies whose text carries a value, with the reply forms
// real servers send.
#include "remote/ftp_reply.h"

#include <gtest/gtest.h>

using namespace kestrin::remote;

namespace {

TEST(PwdReply, PathBetweenTheQuotes) {
    struct Case {
        const char *reply;
        const char *path;
    };
    const Case cases[] = {
        {"257 \"/home/bob\" is the current directory.", "/home/bob"},
        {"257 \"/\"", "/"},
        // Doubled quotes stand for one.
        {"257 \"/a \"\"quoted\"\" dir\" is current.", "/a \"quoted\" dir"},
        {"257 \"/q\"\"\" is current.", "/q\""},
        // pure-ftpd does not double a quote inside the path.
        {"257 \"/a/q\"uote\" is your current location", "/a/q\"uote"},
        {"257 \"/x\"y\"z\"", "/x\"y\"z"},
        {"257 \"/say \"hi\"\" is here", "/say \"hi\""},
        {"257 \"/q\"\" is your current location", "/q\""},
        {"257 \"/tab\"\tafter\" ok", "/tab\"\tafter"},
        // A quote before a space closes, even inside a longer name.
        {"257 \"/a\" b\" is current", "/a"},
        // No quoted path, or another code.
        {"257 no quotes here", ""},
        {"257 \"/unclosed", ""},
        {"250 \"/not\" a 257", ""},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.reply);
        std::string text = c.reply;
        EXPECT_EQ(parse_pwd_reply(FtpReply{std::stoi(text.substr(0, 3)), text}), c.path);
    }
}

}  // namespace
