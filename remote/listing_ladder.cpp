/*
 * Reads a folder in up to three steps, linked by exceptions: the connection's calls and the line
 * readers both report with FtpError, and gives_way() tells the errors that lead to the next step
 * from those that leave read_listing(). A step's entries are returned only after all its lines
 * were read, so a result never mixes two sources.
 */
#include "remote/listing_ladder.h"

#include "core/text_case.h"
#include "remote/ftp_failures.h"
#include "remote/ftp_reply.h"
#include "remote/listing_lines.h"

namespace kestrin::remote {
namespace {

// Any case: "OS.unix=slink:/target" (pure-ftpd), "OS.unix=symlink" (ProFTPD).
bool names_a_link(const std::string &type) {
    const std::string folded = fold_case(type);
    // rfind() from position 0 matches only at the start of the text, so what follows the prefix,
    // such as ":/target", does not matter.
    return folded.rfind("os.unix=slink", 0) == 0 || folded.rfind("os.unix=symlink", 0) == 0;
}

[[noreturn]] void give_up_facts(const std::string &why, const std::string &line) {
    throw FtpError(FtpErrorKind::unreadable_listing, "The MLSD listing holds " + why + ": " + line);
}

bool gives_way(const FtpError &e) {
    return is_refusal(e) || e.kind() == FtpErrorKind::unreadable_listing;
}

// vsftpd and others leave dot names (.htaccess, .well-known) out of a plain
// LIST; "-a" shows them. A server that takes "-a" for a name refuses it.
std::vector<std::string> list_all(FtpConnection &ftp) {
    try {
        return ftp.list("-a");
    } catch (const FtpError &e) {
        // An unreadable "-a" listing is not a refusal, so plain LIST is not tried for it: the
        // error goes up to read_listing(), which moves on to the names.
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

RemoteListing entries_from_mlsd(const std::vector<std::string> &lines) {
    RemoteListing listing;
    listing.entries.reserve(lines.size());
    for (const auto &line : lines) {
        auto facts = split_mlsd_line(line);
        if (!facts)
            give_up_facts("a line without \"; \"", line);
        // Without a type fact the entry counts as a plain file, neither folder nor link.
        const std::string type = facts->type.value_or("");
        // Read before the dot names are dropped, or the fact of a folder listed as "." would be
        // lost.
        if (type == "cdir" && facts->unique)
            listing.folder_unique = *facts->unique;
        if (facts->name == "." || facts->name == "..")
            continue;
        RemoteEntry e{std::move(facts->name), type == "dir", 0};
        e.is_link = names_a_link(type);
        e.unique = facts->unique.value_or("");
        if (facts->unix_mode)
            e.mode = mode_from_octal(*facts->unix_mode);
        // A time that cannot be read leaves the default RemoteTime and the entry stays, while a
        // bad size on a file gives up the whole listing.
        if (facts->modify)
            e.modified = time_from_facts(*facts->modify).value_or(RemoteTime{});
        // A folder's size is that of its directory record: not read.
        if (!e.is_dir && facts->size) {
            const auto size = parse_decimal(*facts->size);
            if (!size)
                give_up_facts("a size that is not a number", line);
            e.size = *size;
        }
        listing.entries.push_back(std::move(e));
    }
    return listing;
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

RemoteListing read_listing(FtpConnection &ftp, const NameReader &read_names) {
    try {
        // The conversion stands inside the try as well, so a line it cannot read gives way just as
        // a refused command does.
        return entries_from_mlsd(ftp.mlsd());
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
    return {read_names(ftp), RemoteListingSource::names};
}

}  // namespace kestrin::remote
