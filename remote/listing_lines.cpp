/*
 * Turns single listing lines into entries and facts. parse_list_line() tries the Unix form and
 * then the DOS form; both split the leading columns at spaces but cut the name out of the original
 * line by offset, so spaces inside a name survive. The readers share no state and do not throw for
 * a malformed line: they answer nullopt or a ListLine left at its default kind, unreadable, and
 * the caller decides what that means for the listing.
 */
#include "remote/listing_lines.h"

#include "remote/ftp_reply.h"

#include <array>
#include <cctype>
#include <chrono>
#include <vector>

namespace kestrin::remote {
namespace {

// Empty text is not a number here, so callers can pass a piece cut out around a separator without
// testing its length first.
bool is_digits(std::string_view s) {
    if (s.empty())
        return false;
    for (char c : s)
        if (c < '0' || c > '9')
            return false;
    return true;
}

// Changes ASCII letters only and, unlike std::tolower, does not depend on the locale.
char lower(char c) {
    return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c;
}

bool is_month(std::string_view s) {
    static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3)
        return false;
    for (auto m : months)
        if (lower(s[0]) == m[0] && lower(s[1]) == m[1] && lower(s[2]) == m[2])
            return true;
    return false;
}

// "09:15" or "2023"
bool is_time_or_year(std::string_view s) {
    if (s.size() == 4)
        return is_digits(s);
    std::size_t colon = s.find(':');
    return colon != std::string_view::npos && colon >= 1 && colon <= 2 && is_digits(s.substr(0, colon)) &&
           s.size() - colon - 1 == 2 && is_digits(s.substr(colon + 1));
}

// The text is a view into the line, so a token must not outlive the line's bytes. The offset lets
// a caller take the rest of the line unsplit: in "total 12" the tokens end at 5 and 8.
struct Token {
    std::string_view text;
    std::size_t end;  // offset just past the token in the line
};

// The first `count` space-separated tokens of `line`.
std::vector<Token> tokens(std::string_view line, std::size_t count) {
    std::vector<Token> out;
    std::size_t i = 0;
    // A line that ends early gives fewer tokens than asked for, so callers test the size before
    // they index.
    while (out.size() < count) {
        while (i < line.size() && line[i] == ' ')
            ++i;
        if (i >= line.size())
            break;
        std::size_t b = i;
        while (i < line.size() && line[i] != ' ')
            ++i;
        out.push_back({line.substr(b, i - b), i});
    }
    return out;
}

// An empty name gives the default ListLine, which is unreadable, while the dot names are skipped
// without failing the listing.
ListLine entry_or_skip(std::string name, bool is_dir, std::uint64_t size) {
    if (name.empty())
        return {};
    if (name == "." || name == "..")
        return {ListLineKind::skip, {}};
    return {ListLineKind::entry, {std::move(name), is_dir, size}};
}

ListLine parse_unix(std::string_view line, std::int64_t now_seconds) {
    static constexpr std::string_view kinds = "-dlbcpsDn";
    // Ten characters are the kind letter and the nine permission letters, which substr(1, 9) below
    // relies on.
    if (line.size() < 10 || kinds.find(line[0]) == std::string_view::npos)
        return {};
    // Nine tokens reach the first word of the name in the full form: mode, links, owner, group,
    // size, month, day, time, name. The month then has index 5; it has index 4 when owner or group
    // is missing and 3 when both are, which is where the search starts.
    auto t = tokens(line, 9);
    // Owner or group may be missing: find "Mon DD HH:MM|YYYY" with a size before it.
    for (std::size_t i = 3; i + 2 < t.size(); ++i) {
        if (!is_month(t[i].text) || !is_digits(t[i + 1].text) || t[i + 1].text.size() > 2 ||
            !is_time_or_year(t[i + 2].text))
            continue;
        auto size = parse_decimal(t[i - 1].text);
        if (!size)
            return {};
        std::size_t name_start = t[i + 2].end + 1;  // one space, then the name whole
        if (name_start >= line.size())
            return {};
        std::string_view name = line.substr(name_start);
        ListLine read;
        if (line[0] == 'l') {
            // Only a link's name is cut at the arrow, and at the first one; a regular file called
            // "a -> b" keeps its whole name.
            std::size_t arrow = name.find(" -> ");
            if (arrow != std::string_view::npos)
                name = name.substr(0, arrow);
            read = entry_or_skip(std::string(name), /*is_dir=*/false, *size);
            read.entry.is_link = read.kind == ListLineKind::entry;
        } else {
            // A folder's listed size is that of its directory record, not of its content.
            bool is_dir = line[0] == 'd';
            read = entry_or_skip(std::string(name), is_dir, is_dir ? 0 : *size);
        }
        // Letters or a date that cannot be read leave the mode or the time unset, but the line
        // still counts as an entry.
        if (read.kind == ListLineKind::entry) {
            read.entry.mode = mode_from_letters(line.substr(1, 9));
            read.entry.modified =
                time_from_list(t[i].text, t[i + 1].text, t[i + 2].text, now_seconds).value_or(RemoteTime{});
        }
        return read;
    }
    return {};
}

// The length is tested first because the fixed positions after it depend on it. Lengths 8 and 10
// leave two or four digits for the year from position 6 on.
bool is_dos_date(std::string_view s) {
    // 03-14-25 or 03-14-2025
    return (s.size() == 8 || s.size() == 10) && is_digits(s.substr(0, 2)) && s[2] == '-' &&
           is_digits(s.substr(3, 2)) && s[5] == '-' && is_digits(s.substr(6));
}

bool is_dos_time(std::string_view s) {
    // 09:15AM, 9:15PM or 21:15
    if (s.size() >= 2) {
        std::string_view tail = s.substr(s.size() - 2);
        if (lower(tail[0]) == 'a' || lower(tail[0]) == 'p') {
            if (lower(tail[1]) != 'm')
                return false;
            s.remove_suffix(2);
        }
    }
    // is_time_or_year() also takes a bare year, so the colon is asked for separately: "2023" is no
    // time of day.
    return is_time_or_year(s) && s.find(':') != std::string_view::npos;
}

// "03-14-25" or "03-14-2025" with "09:15AM" or "21:15" (both already
// checked for their form); a two-digit year below 70 is of this century.
RemoteTime dos_time(std::string_view date, std::string_view time) {
    // Needs text already known to be digits. The pieces passed in have at most four, so the int
    // cannot overflow.
    auto number = [](std::string_view s) {
        int v = 0;
        for (char c : s)
            v = v * 10 + (c - '0');
        return v;
    };
    // Joined before the AM or PM mark is cut off below, so the time carries both columns as the
    // server wrote them.
    std::string text = std::string(date) + " " + std::string(time);
    int month = number(date.substr(0, 2)), day = number(date.substr(3, 2)), year = number(date.substr(6));
    // 69 becomes 2069 and 70 becomes 1970; a four-digit year is taken as it is.
    if (date.size() == 8)
        year += year < 70 ? 2000 : 1900;
    bool am = false, pm = false;
    if (time.size() > 2 && lower(time.back()) == 'm') {
        pm = lower(time[time.size() - 2]) == 'p';
        am = !pm;
        time.remove_suffix(2);
    }
    const std::size_t colon = time.find(':');
    int hour = number(time.substr(0, colon)), minute = number(time.substr(colon + 1));
    // With a mark the hour must be 1 to 12, otherwise the time stays empty. 12:15AM becomes 0:15,
    // 12:15PM stays 12:15 and 09:15PM becomes 21:15.
    if ((am || pm) && (hour < 1 || hour > 12))
        return {};
    if (am && hour == 12)
        hour = 0;
    if (pm && hour != 12)
        hour += 12;
    return time_from_civil(year, month, day, hour, minute, 0, RemoteTime::Precision::minute, std::move(text))
        .value_or(RemoteTime{});
}

ListLine parse_dos(std::string_view line) {
    auto t = tokens(line, 3);
    if (t.size() < 3 || !is_dos_date(t[0].text) || !is_dos_time(t[1].text))
        return {};
    bool is_dir = t[2].text == "<DIR>";
    std::uint64_t size = 0;
    if (!is_dir) {
        auto s = parse_decimal(t[2].text);
        if (!s)
            return {};
        size = *s;
    }
    // The name column is set off by padding, so all the spaces before it are skipped, unlike in
    // the Unix form, where just one is.
    std::size_t i = t[2].end;
    while (i < line.size() && line[i] == ' ')
        ++i;
    if (i >= line.size())
        return {};
    ListLine read = entry_or_skip(std::string(line.substr(i)), is_dir, size);
    if (read.kind == ListLineKind::entry)
        read.entry.modified = dos_time(t[0].text, t[1].text);
    return read;
}

}  // namespace

std::optional<std::uint16_t> mode_from_octal(std::string_view text) {
    // pyftpdlib writes the mode as Python 3 spells an octal number: "0o644".
    if (text.size() > 2 && text[0] == '0' && (text[1] == 'o' || text[1] == 'O'))
        text.remove_prefix(2);
    // Four octal digits are at most 07777, which fits the result. The prefix is gone by now, so
    // "0o644" is read as 644, that is 6*64 + 4*8 + 4 = 420.
    if (text.empty() || text.size() > 4)
        return std::nullopt;
    unsigned v = 0;
    for (char c : text) {
        if (c < '0' || c > '7')
            return std::nullopt;
        v = v * 8 + static_cast<unsigned>(c - '0');
    }
    return static_cast<std::uint16_t>(v);
}

std::optional<std::uint16_t> mode_from_letters(std::string_view letters) {
    if (letters.size() != 9)
        return std::nullopt;
    static constexpr std::array<char, 3> plain = {'r', 'w', 'x'};
    static constexpr std::array<char, 3> marked = {'s', 's', 't'};  // set-user-id, set-group-id, sticky
    unsigned v = 0;
    for (std::size_t i = 0; i < 9; ++i) {
        const char c = letters[i];
        const std::size_t role = i % 3, who = i / 3;
        // Position 0 is the owner's read bit, 0400, and position 8 the others' execute bit, 1. The
        // special bit is 04000, 02000 or 01000 for the three groups. A small mark also means
        // execute, a capital one does not: "rwsr-xr-x" gives 04755, "rwSr--r--" gives 04644.
        const unsigned bit = 1u << (8 - i), special = 04000u >> who;
        if (c == '-')
            continue;
        if (c == plain[role])
            v |= bit;
        else if (role == 2 && c == marked[who])
            v |= bit | special;
        else if (role == 2 && c == marked[who] - ('a' - 'A'))
            v |= special;
        else
            return std::nullopt;
    }
    return static_cast<std::uint16_t>(v);
}

std::optional<MlsdFacts> split_mlsd_line(std::string_view line) {
    // The first "; " ends the facts, so a later one belongs to the name.
    std::size_t sep = line.find("; ");
    if (sep == std::string_view::npos)
        return std::nullopt;
    MlsdFacts facts;
    facts.name = std::string(line.substr(sep + 2));
    std::string_view rest = line.substr(0, sep);
    while (!rest.empty()) {
        std::size_t semi = rest.find(';');
        std::string_view part = rest.substr(0, semi);
        // The last fact has no semicolon left, as the cut above took it: "type=dir;size=0" gives
        // "type=dir", then "size=0", then an empty rest that ends the loop.
        rest = semi == std::string_view::npos ? std::string_view{} : rest.substr(semi + 1);
        std::size_t eq = part.find('=');
        if (eq == std::string_view::npos)
            continue;
        std::string key;
        for (char c : part.substr(0, eq))
            key += lower(c);
        std::string value(part.substr(eq + 1));
        if (key == "type")
            facts.type = std::move(value);
        else if (key == "size")
            facts.size = std::move(value);
        else if (key == "unique")
            facts.unique = std::move(value);
        else if (key == "modify")
            facts.modify = std::move(value);
        else if (key == "unix.mode")
            facts.unix_mode = std::move(value);
    }
    return facts;
}

ListLine parse_list_line(std::string_view line) {
    using namespace std::chrono;
    return parse_list_line(line, duration_cast<seconds>(system_clock::now().time_since_epoch()).count());
}

ListLine parse_list_line(std::string_view line, std::int64_t now_seconds) {
    auto first = tokens(line, 2);
    // The number must end the line; "total 12 x" is passed on to the two readers below.
    if (first.size() == 2 && first[0].text == "total" && is_digits(first[1].text) &&
        first[1].end == line.size())
        return {ListLineKind::skip, {}};
    // The order cannot hide a DOS line: it starts with a digit, and no kind letter of the Unix
    // form is one.
    ListLine unix_form = parse_unix(line, now_seconds);
    if (unix_form.kind != ListLineKind::unreadable)
        return unix_form;
    return parse_dos(line);
}

std::string last_path_component(std::string_view name) {
    std::string_view s = name;
    // "/pub/a/" gives "a". For "/" nothing is left after this loop, so the name is returned as it
    // came.
    while (!s.empty() && s.back() == '/')
        s.remove_suffix(1);
    std::size_t slash = s.find_last_of("/\\");
    if (slash != std::string_view::npos)
        s = s.substr(slash + 1);
    return s.empty() ? std::string(name) : std::string(s);
}

}  // namespace kestrin::remote
