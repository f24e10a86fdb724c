/*
 * Converts the dates of remote listings to seconds since 1970-01-01 and back to text, with its own
 * calendar arithmetic and no time zone conversion. The parsers split their input into numbers,
 * check them with valid and only then call at, which trusts its arguments. Each result carries a
 * precision, which to_text uses to decide whether a time of day is shown. Input that does not
 * parse or names no real date gives an empty optional.
 */
#include "remote/remote_time.h"

#include <array>
#include <cstdio>

namespace kestrin::remote {
namespace {

// Accepts plain decimal digits only, with no sign or space. Nine digits at most keep the value
// within int: 999999999 fits, ten digits might not.
std::optional<int> digits(std::string_view s) {
    if (s.empty() || s.size() > 9)
        return std::nullopt;
    int v = 0;
    for (char c : s) {
        if (c < '0' || c > '9')
            return std::nullopt;
        v = v * 10 + (c - '0');
    }
    return v;
}

// The month must be 1 to 12, since it indexes the table. Century years are leap only when
// divisible by 400: 2000 has a February 29, 2100 has not.
int days_in_month(int year, int month) {
    static constexpr std::array<int, 12> days = {31, 28, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    bool leap = (year % 4 == 0 && year % 100 != 0) || year % 400 == 0;
    return month == 2 && leap ? 29 : days[static_cast<std::size_t>(month - 1)];
}

// The month is tested before days_in_month uses it, and && stops at the first failure. Second 60
// is let through for leap seconds; at then counts it as the first second of the next minute.
bool valid(int year, int month, int day, int hour, int minute, int second) {
    return year >= 1970 && year <= 9999 && month >= 1 && month <= 12 && day >= 1 &&
           day <= days_in_month(year, month) && hour >= 0 && hour <= 23 && minute >= 0 && minute <= 59 &&
           second >= 0 && second <= 60;
}

std::int64_t at(int year, int month, int day, int hour, int minute, int second) {
    return days_from_civil(year, month, day) * 86400 + hour * 3600 + minute * 60 + second;
}

std::optional<int> month_number(std::string_view s) {
    static constexpr std::array<std::string_view, 12> months = {"jan", "feb", "mar", "apr", "may", "jun",
                                                                "jul", "aug", "sep", "oct", "nov", "dec"};
    if (s.size() != 3)
        return std::nullopt;
    auto lower = [](char c) { return c >= 'A' && c <= 'Z' ? static_cast<char>(c - 'A' + 'a') : c; };
    for (std::size_t i = 0; i < months.size(); ++i)
        if (lower(s[0]) == months[i][0] && lower(s[1]) == months[i][1] && lower(s[2]) == months[i][2])
            return static_cast<int>(i) + 1;
    return std::nullopt;
}

struct Civil {
    int year, month, day;
};

// The inverse of days_from_civil, counting in 400-year eras of 146097 days with years that begin
// on March 1, so that a leap day falls at the end of its year. Day 0 becomes 719468, which is era
// 4 and day 135080 of it; that gives year 369 of the era, day 306 of that year, month index 10 and
// so January 1. The year is 369 + 1600, plus 1 because January belongs to the next calendar year:
// 1970.
Civil civil_from_days(std::int64_t z) {
    z += 719468;
    const std::int64_t era = (z >= 0 ? z : z - 146096) / 146097;
    const auto doe = static_cast<unsigned>(z - era * 146097);
    const unsigned yoe = (doe - doe / 1460 + doe / 36524 - doe / 146096) / 365;
    const unsigned doy = doe - (365 * yoe + yoe / 4 - yoe / 100);
    const unsigned mp = (5 * doy + 2) / 153;
    const unsigned d = doy - (153 * mp + 2) / 5 + 1;
    const unsigned m = mp < 10 ? mp + 3 : mp - 9;
    const auto y = static_cast<int>(yoe + era * 400 + (m <= 2));
    return {y, static_cast<int>(m), static_cast<int>(d)};
}

}  // namespace

std::int64_t days_from_civil(int year, int month, int day) {
    // January and February count as months 10 and 11 of the year before. 1970-01-01 thus becomes
    // year 1969, day 306, and the sum below comes to 0.
    year -= month <= 2;
    const std::int64_t era = (year >= 0 ? year : year - 399) / 400;
    const auto yoe = static_cast<unsigned>(year - era * 400);
    const unsigned doy =
        (153 * static_cast<unsigned>(month + (month > 2 ? -3 : 9)) + 2) / 5 + static_cast<unsigned>(day) - 1;
    const unsigned doe = yoe * 365 + yoe / 4 - yoe / 100 + doy;
    return era * 146097 + static_cast<std::int64_t>(doe) - 719468;
}

std::optional<RemoteTime> time_from_civil(int year, int month, int day, int hour, int minute, int second,
                                          RemoteTime::Precision precision, std::string text) {
    if (!valid(year, month, day, hour, minute, second))
        return std::nullopt;
    return RemoteTime{at(year, month, day, hour, minute, second), precision, std::move(text)};
}

std::optional<RemoteTime> time_from_facts(std::string_view modify) {
    // A fraction of a second is dropped: "20240131123456.789" is read as 2024-01-31 12:34:56.
    // Without a dot, substr takes the whole string.
    const std::size_t dot = modify.find('.');
    std::string_view whole = modify.substr(0, dot);
    // The exact length also keeps the fixed offsets below within the string.
    if (whole.size() != 14)
        return std::nullopt;
    auto year = digits(whole.substr(0, 4)), month = digits(whole.substr(4, 2)),
         day = digits(whole.substr(6, 2));
    auto hour = digits(whole.substr(8, 2)), minute = digits(whole.substr(10, 2)),
         second = digits(whole.substr(12, 2));
    if (!year || !month || !day || !hour || !minute || !second ||
        !valid(*year, *month, *day, *hour, *minute, *second))
        return std::nullopt;
    return RemoteTime{at(*year, *month, *day, *hour, *minute, *second), RemoteTime::Precision::second};
}

std::optional<RemoteTime> time_from_list(std::string_view month_name, std::string_view day_text,
                                         std::string_view time_or_year, std::int64_t now_seconds) {
    auto month = month_number(month_name);
    auto day = digits(day_text);
    if (!month || !day)
        return std::nullopt;
    std::string text =
        std::string(month_name) + " " + std::string(day_text) + " " + std::string(time_or_year);
    const std::size_t colon = time_or_year.find(':');
    // Without a colon the third field is a year, as in "Jan 5 2023", and the time is set to
    // midnight with day precision.
    if (colon == std::string_view::npos) {
        auto year = digits(time_or_year);
        if (!year || !valid(*year, *month, *day, 0, 0, 0))
            return std::nullopt;
        return RemoteTime{at(*year, *month, *day, 0, 0, 0), RemoteTime::Precision::day, std::move(text)};
    }
    auto hour = digits(time_or_year.substr(0, colon)), minute = digits(time_or_year.substr(colon + 1));
    if (!hour || !minute)
        return std::nullopt;
    // LIST gives no year beside a time, so the year of now_seconds is tried first. With now at
    // 2024-03-10, "Dec 25 10:00" would lie months ahead and becomes 2023. February 29 is invalid
    // in 2025 and so falls back to 2024.
    int year = civil_from_days(now_seconds / 86400).year;
    // A date more than a day ahead of the server's "now" was last year's.
    if (!valid(year, *month, *day, *hour, *minute, 0) ||
        at(year, *month, *day, *hour, *minute, 0) > now_seconds + 86400)
        --year;
    // The year before may not fit either: with now in 2026, February 29 exists in neither 2026 nor
    // 2025.
    if (!valid(year, *month, *day, *hour, *minute, 0))
        return std::nullopt;
    return RemoteTime{at(year, *month, *day, *hour, *minute, 0), RemoteTime::Precision::minute,
                      std::move(text)};
}

std::string to_text(const RemoteTime &t) {
    if (!t.known())
        return {};
    // Rounds down for times before 1970 too, so that rest stays within 0 to 86399: -1 gives day -1
    // and rest 86399, which is 1969-12-31 23:59:59.
    const std::int64_t days = t.seconds >= 0 ? t.seconds / 86400 : (t.seconds - 86399) / 86400;
    const std::int64_t rest = t.seconds - days * 86400;
    const Civil c = civil_from_days(days);
    char buf[32];
    if (t.precision == RemoteTime::Precision::day)
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d", c.year, c.month, c.day);
    else
        std::snprintf(buf, sizeof buf, "%04d-%02d-%02d %02d:%02d:%02d", c.year, c.month, c.day,
                      static_cast<int>(rest / 3600), static_cast<int>(rest / 60 % 60),
                      static_cast<int>(rest % 60));
    return buf;
}

}  // namespace kestrin::remote
