#include "remote/listing_ladder.h"

#include "remote/ftp_failures.h"
#include "remote/listing_lines.h"

namespace kestrin::remote {
namespace {

bool gives_way(const FtpError &e) {
    return is_refusal(e) || e.kind() == FtpErrorKind::unreadable_listing;
}

// vsftpd and others leave dot names (.htaccess, .well-known) out of a plain
// LIST; "-a" shows them. A server that takes "-a" for a name refuses it.
std::vector<std::string> list_all(FtpConnection &ftp) {
    try {
        return ftp.list("-a");
    } catch (const FtpError &e) {
        if (!is_refusal(e))
            throw;
    }
    return ftp.list();
}

}  // namespace

bool is_refusal(const FtpError &e) {
    if (detail::is_reply_failure(e))
        return true;
    // A reply returned as a failure (fail_with_reply): "202 Not implemented."
    return e.kind() == FtpErrorKind::protocol && e.code() >= 100 && e.code() < 400;
}

std::vector<RemoteEntry> entries_from_list(const std::vector<std::string> &lines) {
    std::vector<RemoteEntry> entries;
    entries.reserve(lines.size());
    for (const auto &line : lines) {
        ListLine parsed = parse_list_line(line);
        if (parsed.kind == ListLineKind::unreadable)
            throw FtpError(FtpErrorKind::unreadable_listing,
                           "The LIST listing holds a line of no known form: " + line);
        if (parsed.kind == ListLineKind::entry)
            entries.push_back(std::move(parsed.entry));
    }
    return entries;
}

RemoteListing read_listing(FtpConnection &ftp, const ListingRules &rules) {
    try {
        return {rules.read_facts(ftp.mlsd()), RemoteListingSource::facts};
    } catch (const FtpError &e) {
        if (!gives_way(e))
            throw;
    }
    try {
        return {entries_from_list(list_all(ftp)), RemoteListingSource::long_list};
    } catch (const FtpError &e) {
        if (!gives_way(e))
            throw;
    }
    return {rules.read_names(ftp), RemoteListingSource::names};
}

}  // namespace kestrin::remote
