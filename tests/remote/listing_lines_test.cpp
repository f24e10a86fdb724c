// Reply and listing-line readers, each with the real lines they accept.
#include "remote/ftp_error.h"
#include "remote/ftp_reply.h"
#include "remote/listing_lines.h"

#include <gtest/gtest.h>

using namespace kestrin::remote;

namespace {

FtpReply reply(int code, std::string text) { return {code, std::move(text)}; }

TEST(ReplyParsers, PassivePorts) {
    EXPECT_EQ(parse_pasv_port(reply(227, "227 Entering Passive Mode (127,0,0,1,195,80).")), 195 * 256 + 80);
    EXPECT_EQ(parse_pasv_port(reply(227, "227 Entering Passive Mode 10,0,0,5,4,1")), 4 * 256 + 1);
    EXPECT_EQ(parse_pasv_port(reply(227, "227 =192,168,1,2,0,21")), 21);
    EXPECT_EQ(parse_pasv_port(reply(227, "227 Entering Passive Mode (127,0,0,1,300,1).")), std::nullopt);
    EXPECT_EQ(parse_pasv_port(reply(227, "227 Nothing here.")), std::nullopt);
    EXPECT_EQ(parse_epsv_port(reply(229, "229 Entering Extended Passive Mode (|||6446|)")), 6446);
    EXPECT_EQ(parse_epsv_port(reply(229, "229 Entering Extended Passive Mode (!!!6446!)")), 6446);
    EXPECT_EQ(parse_epsv_port(reply(229, "229 Entering Extended Passive Mode (|||99999|)")), std::nullopt);
    EXPECT_EQ(parse_size_reply(reply(213, "213 18446744073709551615")), UINT64_MAX);
    EXPECT_EQ(parse_size_reply(reply(213, "213 18446744073709551616")), std::nullopt);
}

TEST(ReplyParsers, MultiLineEndsAtSameCodeAndSpace) {
    FtpReplyAssembler a;
    EXPECT_FALSE(a.add_line("230-Welcome"));
    EXPECT_FALSE(a.add_line(" 220 inner text"));
    EXPECT_FALSE(a.add_line("231 other code"));
    EXPECT_TRUE(a.add_line("230 Logged in."));
    FtpReply r = a.take();
    EXPECT_EQ(r.code, 230);
    EXPECT_EQ(r.text, "230-Welcome\n 220 inner text\n231 other code\n230 Logged in.");
    EXPECT_THROW(a.add_line("hello"), FtpError);
    EXPECT_FALSE(a.add_line("211-Features:"));
    EXPECT_TRUE(a.add_line("211"));
    EXPECT_EQ(a.take().text, "211-Features:\n211");
}

TEST(ListLines, UnixAndDosForms) {
    struct Case {
        std::string line;
        ListLineKind kind;
        RemoteEntry entry;
    };
    const Case cases[] = {
        {"drwxr-xr-x 2 owner group 4096 Mar 14 09:15 name", ListLineKind::entry, {"name", true, 0}},
        {"-rw-r--r--    1 1000     1000     5368709120 Jan 02  2023 big.iso", ListLineKind::entry,
         {"big.iso", false, 5368709120}},
        {"-rw-r--r-- 1 owner group 12 Mar 14 09:15 with  two  spaces ", ListLineKind::entry,
         {"with  two  spaces ", false, 12}},
        {"-rw-r--r-- 1 owner 12 Mar 14 09:15 no group", ListLineKind::entry, {"no group", false, 12}},
        {"lrwxrwxrwx 1 o g 11 Mar 14 09:15 link -> target", ListLineKind::entry, {"link", false, 11, true}},
        {"10-01-24  11:05PM       <DIR>          Web Site", ListLineKind::entry, {"Web Site", true, 0}},
        {"10-01-2024  11:05         4294967297 huge.bin", ListLineKind::entry, {"huge.bin", false, 4294967297}},
        {"total 48", ListLineKind::skip, {}},
        {"drwxr-xr-x 2 o g 4096 Mar 14 09:15 ..", ListLineKind::skip, {}},
        {"10-01-24  11:05PM       <DIR>          .", ListLineKind::skip, {}},
        {"-rw-r--r-- 1 owner group 12x Mar 14 09:15 bad size", ListLineKind::unreadable, {}},
        {"-rw-r--r-- 1 owner group 12 Mar 14 09:15", ListLineKind::unreadable, {}},
        {"just some words", ListLineKind::unreadable, {}},
        {"total", ListLineKind::unreadable, {}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ListLine got = parse_list_line(c.line);
        EXPECT_EQ(got.kind, c.kind);
        if (c.kind == ListLineKind::entry) {
            EXPECT_EQ(got.entry, c.entry);
        }
    }
}

TEST(ListLines, LastPathComponent) {
    EXPECT_EQ(last_path_component("sub/"), "sub");
    EXPECT_EQ(last_path_component("web/index.html"), "index.html");
    EXPECT_EQ(last_path_component("win\\path\\file.txt"), "file.txt");
    EXPECT_EQ(last_path_component("/"), "/");
    EXPECT_EQ(last_path_component("plain"), "plain");
}

}  // namespace
