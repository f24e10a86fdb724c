// Reply and listing-line readers, each with the real lines they accept.
#include "remote/ftp_error.h"
#include "remote/ftp_reply.h"
#include "remote/listing_ladder.h"
#include "remote/listing_lines.h"
#include "remote/remote_permissions.h"
#include "remote/remote_time.h"

#include <gtest/gtest.h>

using namespace kestrin::remote;

namespace {

// The code is passed beside the text, as the parsers take a reply that has already been split.
FtpReply reply(int code, std::string text) { return {code, std::move(text)}; }

TEST(ReplyParsers, PassivePorts) {
    // The last two numbers are the high and low byte of the port: 195 * 256 + 80 = 50000. The four
    // before them, the address, are not part of the result.
    EXPECT_EQ(parse_pasv_port(reply(227, "227 Entering Passive Mode (127,0,0,1,195,80).")), 195 * 256 + 80);
    EXPECT_EQ(parse_pasv_port(reply(227, "227 Entering Passive Mode 10,0,0,5,4,1")), 4 * 256 + 1);
    EXPECT_EQ(parse_pasv_port(reply(227, "227 =192,168,1,2,0,21")), 21);
    // 300 does not fit in a byte, so the reply is refused rather than worked out to 300 * 256 + 1.
    EXPECT_EQ(parse_pasv_port(reply(227, "227 Entering Passive Mode (127,0,0,1,300,1).")), std::nullopt);
    EXPECT_EQ(parse_pasv_port(reply(227, "227 Nothing here.")), std::nullopt);
    EXPECT_EQ(parse_epsv_port(reply(229, "229 Entering Extended Passive Mode (|||6446|)")), 6446);
    EXPECT_EQ(parse_epsv_port(reply(229, "229 Entering Extended Passive Mode (!!!6446!)")), 6446);
    // 99999 lies above 65535, the highest port.
    EXPECT_EQ(parse_epsv_port(reply(229, "229 Entering Extended Passive Mode (|||99999|)")), std::nullopt);
    EXPECT_EQ(parse_size_reply(reply(213, "213 18446744073709551615")), UINT64_MAX);
    // One more than the largest 64-bit value: it must be refused, since wrapping round would
    // report a size of 0.
    EXPECT_EQ(parse_size_reply(reply(213, "213 18446744073709551616")), std::nullopt);
}

TEST(ReplyParsers, MultiLineEndsAtSameCodeAndSpace) {
    // One assembler reads several replies in turn. add_line answers true once a reply is complete,
    // and take hands it over and leaves the assembler ready for the next.
    FtpReplyAssembler a;
    EXPECT_FALSE(a.add_line("230-Welcome"));
    // Neither this line nor the next ends the reply: one starts with a space, the other has a
    // different code.
    EXPECT_FALSE(a.add_line(" 220 inner text"));
    EXPECT_FALSE(a.add_line("231 other code"));
    EXPECT_TRUE(a.add_line("230 Logged in."));
    FtpReply r = a.take();
    EXPECT_EQ(r.code, 230);
    EXPECT_EQ(r.text, "230-Welcome\n 220 inner text\n231 other code\n230 Logged in.");
    // A reply has to open with a code. The failure leaves nothing behind, as the next reply is
    // read normally.
    EXPECT_THROW(a.add_line("hello"), FtpError);
    EXPECT_FALSE(a.add_line("211-Features:"));
    // The bare code without a space or text ends the reply too.
    EXPECT_TRUE(a.add_line("211"));
    EXPECT_EQ(a.take().text, "211-Features:\n211");
}

TEST(ListLines, UnixAndDosForms) {
    struct Case {
        std::string line;
        ListLineKind kind;
        RemoteEntry entry;
    };
    // The sizes 5368709120 and 4294967297 (2^32 + 1) would be cut short in 32 bits. A folder's
    // 4096 is expected as 0, and spaces inside and after a name are kept.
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
        // For skipped and unreadable lines only the kind counts; what the entry holds then is not
        // checked.
        if (c.kind == ListLineKind::entry) {
            // The entry's date and mode are the next test's.
            got.entry.mode = std::nullopt;
            got.entry.modified = {};
            EXPECT_EQ(got.entry, c.entry);
        }
    }
}

// The mode and the date of a listed entry, to the precision the line gives.
TEST(ListLines, ModesAndDates) {
    using P = RemoteTime::Precision;
    const std::int64_t june_2025 = days_from_civil(2025, 6, 1) * 86400;
    const std::int64_t new_year_2026 = days_from_civil(2026, 1, 2) * 86400;
    // Gives seconds since 1970 with the listed time taken as it stands, without a time zone.
    auto at = [](int y, int mo, int d, int h, int mi) { return days_from_civil(y, mo, d) * 86400 + h * 3600 + mi * 60; };
    struct Case {
        std::string line;
        // Passed in instead of read from the clock, so that dates without a year give the same
        // result whenever the test runs.
        std::int64_t now;
        std::optional<std::uint16_t> mode;
        RemoteTime modified;
    };
    // Capital S and T mark a special bit without the execute bit, so rwSr-Sr-T is 07644. An
    // unknown letter loses only the mode and an impossible date only the time; the entry stays. On
    // the 12-hour clock 11:05PM is 23:05 and 12:30AM is 00:30.
    const Case cases[] = {
        {"-rw-r--r-- 1 o g 12 Mar 14 09:15 recent", june_2025, 0644, {at(2025, 3, 14, 9, 15), P::minute, "Mar 14 09:15"}},
        // Without a year, a date well after "now" is of the year before.
        {"-rwx------ 1 o g 12 Dec 30 23:59 last year", new_year_2026, 0700,
         {at(2025, 12, 30, 23, 59), P::minute, "Dec 30 23:59"}},
        {"-rw-r--r-- 1 o g 12 Jan 02  2023 old", june_2025, 0644, {at(2023, 1, 2, 0, 0), P::day, "Jan 02 2023"}},
        {"drwxr-sr-t 2 o g 4096 Mar 14 09:15 marked", june_2025, 03755, {at(2025, 3, 14, 9, 15), P::minute, "Mar 14 09:15"}},
        {"-rwSr-Sr-T 1 o g 12 Mar 14 09:15 unmarked", june_2025, 07644, {at(2025, 3, 14, 9, 15), P::minute, "Mar 14 09:15"}},
        {"-rwqr--r-- 1 o g 12 Mar 14 09:15 odd letters", june_2025, std::nullopt,
         {at(2025, 3, 14, 9, 15), P::minute, "Mar 14 09:15"}},
        {"-rw-r--r-- 1 o g 12 Feb 30 09:15 no such day", june_2025, 0644, {}},
        {"10-01-24  11:05PM       <DIR>          Web Site", june_2025, std::nullopt,
         {at(2024, 10, 1, 23, 5), P::minute, "10-01-24 11:05PM"}},
        {"10-01-2024  12:30AM         7 night.txt", june_2025, std::nullopt,
         {at(2024, 10, 1, 0, 30), P::minute, "10-01-2024 12:30AM"}},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.line);
        ListLine got = parse_list_line(c.line, c.now);
        ASSERT_EQ(got.kind, ListLineKind::entry);
        EXPECT_EQ(got.entry.mode, c.mode);
        EXPECT_EQ(got.entry.modified, c.modified);
    }
}

// The Permissions column's letters read back as LIST's, and SITE CHMOD's octal.
TEST(ListLines, ModesShownAsLettersAndSentInOctal) {
    // Octal text has at least three digits, so 0 gives "000"; a fourth appears only for the
    // special bits, as in 4711.
    const struct {
        std::uint16_t mode;
        std::string letters, octal;
    } cases[] = {
        {0644, "rw-r--r--", "644"},   {0755, "rwxr-xr-x", "755"},   {0, "---------", "000"},
        {03755, "rwxr-sr-t", "3755"}, {07644, "rwSr-Sr-T", "7644"}, {04711, "rws--x--x", "4711"},
    };
    for (const auto &c : cases) {
        SCOPED_TRACE(c.letters);
        EXPECT_EQ(mode_letters(c.mode), c.letters);
        EXPECT_EQ(mode_from_letters(c.letters), c.mode);
        EXPECT_EQ(octal_mode(c.mode), c.octal);
        EXPECT_EQ(mode_from_octal(c.octal), c.mode);
    }
}

TEST(ListLines, FactsGiveModeAndTimeToTheSecond) {
    // Fact names are read in either letter case and the fraction of a second is dropped. In the
    // second line "2025" is too short for a time and 9 is no octal digit, so both stay unknown
    // while the entry is kept.
    const RemoteListing read = entries_from_mlsd(
        {"type=file;size=3;modify=20250314091502.250;UNIX.mode=0755; run.sh",
         "type=file;size=3;modify=2025;unix.mode=9; odd", "type=file;size=3;unix.mode=0o600; config.php"});
    // Stops the test here if an entry is missing, since the checks below index into the list.
    ASSERT_EQ(read.entries.size(), 3u);
    EXPECT_EQ(read.entries[2].mode, 0600) << "pyftpdlib's form";
    EXPECT_EQ(read.entries[0].mode, 0755);
    EXPECT_EQ(read.entries[0].modified,
              (RemoteTime{days_from_civil(2025, 3, 14) * 86400 + 9 * 3600 + 15 * 60 + 2, RemoteTime::Precision::second}));
    EXPECT_EQ(to_text(read.entries[0].modified), "2025-03-14 09:15:02");
    EXPECT_EQ(read.entries[1].mode, std::nullopt);
    EXPECT_FALSE(read.entries[1].modified.known());
}

TEST(RemoteTimes, CivilDaysAndTexts) {
    EXPECT_EQ(days_from_civil(1970, 1, 1), 0);
    // 30 years of 365 days make 10950, the 7 leap days from 1972 to 1996 bring 10957, and January
    // and February 2000 add 31 + 29, which gives 11017.
    EXPECT_EQ(days_from_civil(2000, 3, 1), 11017);
    EXPECT_EQ(days_from_civil(2024, 2, 29) + 1, days_from_civil(2024, 3, 1));
    EXPECT_EQ(to_text({days_from_civil(2023, 1, 2) * 86400, RemoteTime::Precision::day}), "2023-01-02");
    // 2023 has no February 29, so the result is empty and does not roll over to March 1.
    EXPECT_EQ(time_from_facts("20230229120000"), std::nullopt);
    EXPECT_EQ(to_text(time_from_facts("19991231235959").value()), "1999-12-31 23:59:59");
}

TEST(ListLines, LastPathComponent) {
    // The separator at the end is dropped first, otherwise the last component would be empty.
    EXPECT_EQ(last_path_component("sub/"), "sub");
    EXPECT_EQ(last_path_component("web/index.html"), "index.html");
    EXPECT_EQ(last_path_component("win\\path\\file.txt"), "file.txt");
    // Nothing would be left of a lone separator, so it is returned as it is.
    EXPECT_EQ(last_path_component("/"), "/");
    EXPECT_EQ(last_path_component("plain"), "plain");
}

}  // namespace
