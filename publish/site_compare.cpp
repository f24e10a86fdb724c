/*
 * Decides, for one file at a time, which side changed between a local folder and the server, using
 * sizes, times and the record of the last publish. `judge` runs first and gives nothing where the
 * remote time is too coarse; `judge_without_seconds` runs it again and settles what is still open
 * without that time. The functions share no state: each result follows from the arguments alone.
 */
#include "publish/site_compare.h"

namespace kestrin::publish {
namespace {

using Precision = remote::RemoteTime::Precision;

std::int64_t step(Precision p) {
    switch (p) {
        case Precision::day:
            return 86400;
        case Precision::minute:
            return 60;
        default:
            return 1;
    }
}

// Rounds down below zero too, where C++ division truncates towards zero: for -1 and 60, q is 0 and
// the remainder -1, so the result is -60, not 0.
std::int64_t floor_to(std::int64_t seconds, std::int64_t unit) {
    const std::int64_t q = seconds / unit;
    return (seconds % unit < 0 ? q - 1 : q) * unit;
}

}  // namespace

std::string state_text(CompareState state) {
    switch (state) {
        case CompareState::identical:
            return "Identical";
        case CompareState::changed_here:
            return "Changed here";
        case CompareState::new_here:
            return "New here";
        case CompareState::only_on_server:
            return "Only on server";
        case CompareState::changed_on_server:
            return "Changed on server";
        case CompareState::changed_on_both:
            return "Changed on both sides";
    }
    return {};
}

bool checked_at_opening(CompareState state) {
    return state == CompareState::changed_here || state == CompareState::new_here;
}

std::optional<bool> same_server_time(const remote::RemoteTime &a, const remote::RemoteTime &b) {
    if (!a.known() || !b.known())
        return std::nullopt;
    // The smaller enumerator counts as the coarser one, so this relies on Precision being declared
    // from coarse to fine.
    const Precision coarse = a.precision < b.precision ? a.precision : b.precision;
    const std::int64_t unit = step(coarse);
    if (floor_to(a.seconds, unit) != floor_to(b.seconds, unit))
        return false;
    if (a.precision == b.precision)
        return true;
    // Same unit but different precision: 12:00:30 and a listing's 12:00 both floor to 12:00, yet
    // the seconds may differ.
    return std::nullopt;
}

std::optional<CompareState> judge(const CompareInput &file) {
    if (!file.remote)
        return file.local ? std::optional(CompareState::new_here) : std::nullopt;
    if (!file.local)
        return CompareState::only_on_server;
    const LocalFacts &local = *file.local;
    const RemoteFacts &remote = *file.remote;
    if (file.record) {
        const bool local_same = local == file.record->local;
        // Sizes go first: a difference proves a change on the server, whatever the precision of
        // the time.
        if (remote.size != file.record->remote.size)
            return local_same ? CompareState::changed_on_server : CompareState::changed_on_both;
        const std::optional<bool> remote_same =
            same_server_time(remote.modified, file.record->remote.modified);
        if (!remote_same)
            return std::nullopt;
        if (*remote_same)
            return local_same ? CompareState::identical : CompareState::changed_here;
        return local_same ? CompareState::changed_on_server : CompareState::changed_on_both;
    }
    // Never published by Kestrin: the sizes and the times to the second,
    // where the server gives seconds.
    if (remote.modified.precision != Precision::second)
        return std::nullopt;
    // Equal times with different sizes fall through to changed_here, since the server copy is not
    // the newer one.
    if (remote.size == local.size && remote.modified.seconds == local.modified)
        return CompareState::identical;
    // The newer side changed; a server copy newer than the local file is
    // never replaced unasked.
    return remote.modified.seconds > local.modified ? CompareState::changed_on_server
                                                    : CompareState::changed_here;
}

}  // namespace kestrin::publish

namespace kestrin::publish {

CompareState judge_without_seconds(const CompareInput &file) {
    if (auto decided = judge(file))
        return *decided;
    // For a file present on both sides, `judge` has already found the remote size equal to the
    // recorded one, so the local side alone decides. `file.local` must be set here.
    if (file.record)
        return *file.local == file.record->local ? CompareState::identical : CompareState::changed_here;
    return CompareState::changed_here;
}

}  // namespace kestrin::publish
