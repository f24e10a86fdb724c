#pragma once
// When a remote entry last changed, as its listing gives it. MLSD's "modify"
// fact and MDTM are UTC to the second; LIST gives the server's own clock to
// the minute for recent entries and only the day for older ones, and no year
// for the recent ones. A time is compared only with times the same server
// gave, never with a local time of another source.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace kestrin::remote {

struct RemoteTime {
    enum class Precision { none, day, minute, second };
    // Seconds since 1970-01-01 00:00 in the server's reckoning (UTC where
    // precision is second); 0 when precision is none.
    std::int64_t seconds = 0;
    Precision precision = Precision::none;
    // LIST's date text as the server gave it ("Mar 14 09:15", "Mar 14  2023"
    // normalised to single spaces, "03-14-25 09:15AM"); empty for MLSD.
    std::string text = {};

    bool known() const { return precision != Precision::none; }
    bool operator==(const RemoteTime &) const = default;
};

// Days from 1970-01-01 to the given civil date (proleptic Gregorian).
std::int64_t days_from_civil(int year, int month, int day);

// The time of a civil date in the server's reckoning; nullopt for a date
// that does not exist.
std::optional<RemoteTime> time_from_civil(int year, int month, int day, int hour, int minute, int second,
                                          RemoteTime::Precision precision, std::string text = {});

// MLSD's "modify" and MDTM's reply: YYYYMMDDHHMMSS, optionally followed by
// ".fraction" (dropped). nullopt when it is not such a time.
std::optional<RemoteTime> time_from_facts(std::string_view modify);

// LIST's Unix date: month name, day, and "HH:MM" or a year. Without a year
// the entry is within about six months: the year is the one that puts the
// date at most a day after `now_seconds` (the server's clock may run ahead).
std::optional<RemoteTime> time_from_list(std::string_view month, std::string_view day,
                                         std::string_view time_or_year, std::int64_t now_seconds);

// The time as yyyy-MM-dd HH:mm:ss in the time's own reckoning (to the
// precision it has: yyyy-MM-dd for a day).
std::string to_text(const RemoteTime &t);

}  // namespace kestrin::remote
