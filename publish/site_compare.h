#pragma once
// The comparison of a local folder with its folder on the server, file by
// file, and the record of what Kestrin published that lets an unchanged file
// be told "Identical" from the listings alone.
//
// A remote time is compared only with times the same server reported (its
// listing, MDTM, the record of a publish) or, for a file never published, with
// the local time where the server gives seconds in UTC (MLSD, MDTM). A time
// the listing gives to the minute or the day cannot tell a change within that
// minute or day: such a file needs MDTM.
#include "remote/remote_time.h"

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

namespace kestrin::publish {

enum class CompareState {
    identical,
    changed_here,
    new_here,
    only_on_server,
    changed_on_server,
    changed_on_both
};

// "Identical", "Changed here", "New here", "Only on server", "Changed on
// server", "Changed on both sides".
std::string state_text(CompareState state);

// Checked at opening: what publishing is for.
bool checked_at_opening(CompareState state);

struct LocalFacts {
    std::uint64_t size = 0;
    std::int64_t modified = 0;  // seconds since 1970, UTC
    bool operator==(const LocalFacts &) const = default;
};

struct RemoteFacts {
    std::uint64_t size = 0;
    remote::RemoteTime modified;
    bool operator==(const RemoteFacts &) const = default;
};

// What the record keeps of one published file: the local file as it was
// sent, and the remote file as the server reported it right after.
struct PublishedFile {
    LocalFacts local;
    RemoteFacts remote;
    bool operator==(const PublishedFile &) const = default;
};

// One file of the comparison; its path is relative to the compared folders,
// "/"-separated.
struct CompareInput {
    std::string path;
    std::optional<LocalFacts> local;
    std::optional<RemoteFacts> remote;
    std::optional<PublishedFile> record;
};

// The state, or nothing when the remote time cannot decide it and MDTM must
// be asked for this file (then judged again with its reply as the time).
std::optional<CompareState> judge(const CompareInput &file);

// The state of a file `judge` left open when MDTM could not give its time:
// a file never published whose sizes agree is taken as changed here (sending
// it again is safe; missing a change is not); a published one whose remote
// size agrees with its record is taken as unchanged on the server.
CompareState judge_without_seconds(const CompareInput &file);

// Whether two times of the same server agree, each to the precision it has:
// true and false when they can tell; nothing when the coarser one cannot (the
// same minute or day).
std::optional<bool> same_server_time(const remote::RemoteTime &a, const remote::RemoteTime &b);

}  // namespace kestrin::publish
