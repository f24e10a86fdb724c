/*
 * Shares folder listings between the connections of one press, builds and recognises temporary
 * names, and words the commands for a file's time and mode. A folder's slot goes from empty to
 * being listed to filled, each change made under one mutex while the listing itself runs unlocked.
 * The rest keeps no state: commands are returned as text for the caller to send, and only the MDTM
 * query makes its own exchange.
 */
#include "transfers/upload_target.h"

#include "remote/ftp_error.h"
#include "remote/remote_time.h"

#include <array>
#include <cerrno>
#include <cstdio>
#include <ctime>
#include <stdexcept>
#include <sys/random.h>
#include <system_error>

namespace kestrin {

std::shared_ptr<const FolderEntries> TargetFolders::entries(
    const std::string &folder, const std::function<std::vector<remote::RemoteEntry>()> &list) {
    {
        std::unique_lock lock(mutex_);
        // Bounded by the other connection's listing, whose every wait is
        // bounded by its time-out; a listing that fails wakes the waiters,
        // one of which lists again.
        for (;;) {
            Slot &slot = folders_[folder];
            if (slot.entries)
                return slot.entries;
            if (!slot.listing) {
                // Claimed under the lock, so later callers for this folder wait; the lock is
                // dropped before `list` runs, so other folders are not held up.
                slot.listing = true;
                break;
            }
            listed_.wait(lock);
        }
    }
    std::shared_ptr<const FolderEntries> found;
    try {
        auto by_name = std::make_shared<FolderEntries>();
        // When two entries share a name the first stays, since emplace does not overwrite.
        for (remote::RemoteEntry &e : list())
            by_name->emplace(e.name, std::move(e));
        found = std::move(by_name);
    } catch (...) {
        std::lock_guard lock(mutex_);
        // Cleared before the wake-up: a waiter that still saw the flag set would go back to sleep
        // with nobody listing.
        folders_[folder].listing = false;
        listed_.notify_all();
        throw;
    }
    std::lock_guard lock(mutex_);
    Slot &slot = folders_[folder];
    slot.listing = false;
    slot.entries = found;
    listed_.notify_all();
    return found;
}

void TargetFolders::made_empty(const std::string &folder) {
    std::lock_guard lock(mutex_);
    Slot &slot = folders_[folder];
    // A listing already stored is kept. Otherwise waiters get the empty map at once, even while a
    // listing is still running.
    if (!slot.entries)
        slot.entries = std::make_shared<const FolderEntries>();
    listed_.notify_all();
}

std::string temporary_upload_name(const std::string &name, const std::string &hex) {
    // The stem and extension as the web server sees them; a leading dot is
    // part of the stem, never the start of an extension.
    const std::size_t dot = name.rfind('.');
    // "archive.tar.gz" splits at its last dot into "archive.tar" and ".gz"; ".htaccess" and
    // "name." count as having no extension.
    const bool has_extension = dot != std::string::npos && dot > 0 && dot + 1 < name.size();
    const std::string stem = has_extension ? name.substr(0, dot) : name;
    const std::string hidden = name.rfind('.', 0) == 0 ? stem : "." + stem;
    std::string out = hidden + ".kestrin-" + hex;
    if (has_extension)
        out += name.substr(dot);
    return out;
}

bool is_temporary_upload_name(std::string_view name) {
    // "." + stem + ".kestrin-" + 8 hex digits, then "." + extension or nothing.
    if (name.size() < 2 || name.front() != '.')
        return false;
    const auto hex8 = [](std::string_view s) {
        return s.size() == 8 && s.find_first_not_of("0123456789abcdef") == std::string_view::npos;
    };
    // The stem may hold the marker itself, so each occurrence is tried: in
    // ".a.kestrin-x.kestrin-3f9a01c2.txt" the first fails the digit test and the second passes.
    // Starting at 1 demands a stem.
    for (std::size_t at = name.find(".kestrin-", 1); at != std::string_view::npos;
         at = name.find(".kestrin-", at + 1)) {
        const std::string_view rest = name.substr(at + 9);
        if (hex8(rest.substr(0, 8)) && (rest.size() == 8 || rest[8] == '.'))
            return true;
    }
    return false;
}

std::string temporary_upload_name(const std::string &name) {
    std::array<unsigned char, 4> bytes{};
    std::size_t got = 0;
    // getrandom may be interrupted by a signal or return fewer bytes than asked, so it is called
    // until all four are filled.
    while (got < bytes.size()) {
        const ssize_t n = ::getrandom(bytes.data() + got, bytes.size() - got, 0);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            throw std::system_error(errno, std::generic_category(), "No random number for a temporary name");
        }
        got += static_cast<std::size_t>(n);
    }
    char hex[9];
    std::snprintf(hex, sizeof hex, "%02x%02x%02x%02x", bytes[0], bytes[1], bytes[2], bytes[3]);
    return temporary_upload_name(name, hex);
}

namespace {

// Fourteen digits in UTC, whatever the local zone: 0 gives "19700101000000".
std::string timestamp(std::int64_t seconds) {
    const auto t = static_cast<std::time_t>(seconds);
    std::tm utc{};
    gmtime_r(&t, &utc);
    char text[32];
    std::strftime(text, sizeof text, "%Y%m%d%H%M%S", &utc);
    return text;
}

}  // namespace

std::optional<std::string> set_time_command(const remote::FtpConnection &ftp, const std::string &name,
                                            std::int64_t seconds) {
    if (ftp.features().mfmt)
        return "MFMT " + timestamp(seconds) + " " + name;
    if (ftp.habits().mdtm_sets_time)
        return "MDTM " + timestamp(seconds) + " " + name;
    return std::nullopt;
}

std::optional<std::int64_t> mdtm_seconds(remote::FtpConnection &ftp, const std::string &name) {
    try {
        const remote::FtpReply reply = ftp.exchange("MDTM " + name);
        // Parses what follows the first space; with no space, npos + 1 wraps to 0 and the whole
        // text is parsed.
        if (reply.code == 213)
            if (const auto time = remote::time_from_facts(reply.text.substr(reply.text.find(' ') + 1)))
                return time->seconds;
    } catch (const remote::FtpError &e) {
        // Only a refusal by the server becomes "no time"; other failures, such as a stop, reach
        // the caller.
        if (e.kind() != remote::FtpErrorKind::temporary_reply &&
            e.kind() != remote::FtpErrorKind::permanent_reply)
            throw;
    }
    return std::nullopt;
}

std::string chmod_command(std::uint16_t mode, const std::string &name) {
    char octal[8];
    // The mask drops file type bits and keeps the special ones: 0100644 gives "644", 04755 gives
    // "4755", 7 gives "007".
    std::snprintf(octal, sizeof octal, "%03o", static_cast<unsigned>(mode & 07777));
    return std::string("SITE CHMOD ") + octal + " " + name;
}

std::optional<std::int64_t> exact_seconds(const remote::RemoteTime &time) {
    if (time.precision != remote::RemoteTime::Precision::second)
        return std::nullopt;
    return time.seconds;
}

}  // namespace kestrin
