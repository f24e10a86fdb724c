#include "transfers/file_download.h"

#include "transfers/upload_target.h"

#include "core/file_calls.h"
#include "core/file_types.h"
#include "remote/ftp_reply.h"

#include <cerrno>
#include <fcntl.h>
#include <optional>
#include <sys/stat.h>
#include <unistd.h>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

bool is_reply_failure(const remote::FtpError &e) {
    return e.kind() == remote::FtpErrorKind::temporary_reply ||
           e.kind() == remote::FtpErrorKind::permanent_reply;
}

// A drop, a time-out, the server closing: what a retry may resume after.
// "426 Transfer aborted" is the server's word for a data connection that
// broke (pyftpdlib answers so once the client closed a stalled one).
bool is_network_failure(const remote::FtpError &e) {
    return e.kind() == remote::FtpErrorKind::network || e.kind() == remote::FtpErrorKind::timeout ||
           (e.kind() == remote::FtpErrorKind::temporary_reply && e.code() == 426);
}

// SIZE and MDTM for what the listing did not give (`Ask::missing`), or both
// afresh. A refusal leaves the fact unknown. TYPE I first: some servers
// refuse SIZE in ASCII mode, and the RETR needs it anyway.
enum class Ask { missing, both };
void ask_facts(remote::FtpConnection &ftp, const std::string &name, RemoteFileFacts &facts, Ask ask) {
    if (!ftp.type_is_image())
        ftp.set_image_type();
    if (ask == Ask::both || !facts.size) {
        try {
            facts.size = ftp.size(name);
        } catch (const remote::FtpError &e) {
            if (!is_reply_failure(e))
                throw;
            facts.size.reset();
        }
    }
    if (ask == Ask::missing && facts.modified.known())
        return;
    try {
        // "213 20261221143000"
        const remote::FtpReply reply = ftp.exchange("MDTM " + name);
        const auto time = reply.code == 213 && reply.text.size() > 4
                              ? remote::time_from_facts(std::string_view(reply.text).substr(4))
                              : std::nullopt;
        facts.modified = time.value_or(remote::RemoteTime{});
    } catch (const remote::FtpError &e) {
        if (!is_reply_failure(e))
            throw;
        facts.modified = {};
    }
}

// The same moment to the coarser of the two precisions: a listing's minute
// and MDTM's second of the same server agree when the minute does.
bool same_time(const remote::RemoteTime &a, const remote::RemoteTime &b) {
    if (!a.known() || !b.known())
        return false;
    const auto coarser = std::min(a.precision, b.precision);
    const std::int64_t unit = coarser == remote::RemoteTime::Precision::second   ? 1
                              : coarser == remote::RemoteTime::Precision::minute ? 60
                                                                                 : 86400;
    const auto floor_div = [unit](std::int64_t s) { return s >= 0 ? s / unit : -((-s + unit - 1) / unit); };
    return floor_div(a.seconds) == floor_div(b.seconds);
}

// Why a kept file cannot be resumed; nothing when it can.
std::optional<std::string> why_not_resumable(const KeptPart &kept, const RemoteFileFacts &now,
                                             std::uint64_t have) {
    if (!kept.source.size || !now.size || *kept.source.size != *now.size ||
        !same_time(kept.source.modified, now.modified))
        return "the file on the server is not known to be the one it began with";
    if (have > *now.size)
        return "the partial file is larger than the file on the server";
    return std::nullopt;
}

std::string sizes_differ(const std::string &name, std::uint64_t have, std::uint64_t want) {
    return "Could not download " + name + ": the resumed file holds " + std::to_string(have) +
           " bytes, the file on the server " + std::to_string(want) + " bytes.";
}

[[noreturn]] void fail_download(const std::string &name, const remote::FtpError &e) {
    if (e.kind() == remote::FtpErrorKind::refused_command)
        throw e;
    throw remote::FtpError(e.kind(), "Could not download " + name + ": " + e.what(), e.code());
}

// "Continue from": the rest of the file appended to the smaller target
// itself, opened relative to its folder and never through a link.
void continue_target(FileFetch &fetch, const std::string &remote_name, const RemoteFileFacts &source,
                     const LocalFolder &folder, const std::string &local_name, std::uint64_t offset) {
    const int fd = folder.open_file(local_name, O_WRONLY | O_APPEND, 0, LinkUse::writing);
    struct Closer {
        int fd;
        ~Closer() { close_file(fd); }
    } closer{fd};
    const fs::path target = folder.path() / local_name;
    std::uint64_t have = offset;
    fetch.moved(offset);
    try {
        fetch.ftp.retr_from(remote_name, offset, [&](std::string_view piece) {
            fetch.check();
            if (write_whole(fd, piece.data(), piece.size()) != 0)
                throw FileError(errno, target);
            have += piece.size();
            fetch.moved(piece.size());
        });
    } catch (const remote::FtpError &e) {
        fail_download(remote_name, e);
    }
    if (source.size && have != *source.size)
        throw std::runtime_error(sizes_differ(remote_name, have, *source.size));
    fetch.log("Downloaded file: " + remote_name);
}

}  // namespace

std::string failure_text(const std::exception &error) {
    if (const auto *kept = dynamic_cast<const ResumableFailure *>(&error))
        return std::string(error.what()) + " " + kept->note();
    return error.what();
}

RemoteFileFacts facts_of(std::uint64_t size, bool size_known, const remote::RemoteTime &modified) {
    RemoteFileFacts facts;
    if (size_known)
        facts.size = size;
    facts.modified = modified;
    return facts;
}

void fetch_remote_file(FileFetch &fetch, const std::string &remote_name, const RemoteFileFacts &listed,
                       const LocalFolder &folder, const std::string &local_name) {
    const fs::path target = folder.path() / local_name;
    RemoteFileFacts source = listed;
    bool asked = false;
    const auto ask_once = [&] {
        if (!asked)
            ask_facts(fetch.ftp, remote_name, source, Ask::missing);
        asked = true;
    };
    std::optional<KeptPart> kept =
        fetch.partial_files ? fetch.partial_files->take_kept(target) : std::nullopt;

    // A kept partial file means the question was answered when its try began.
    if (!kept && fetch.when_exists) {
        const auto st = folder.status_of(local_name);
        if (st && S_ISREG(st->st_mode)) {
            if (!source.size || !source.modified.known())
                ask_once();
            ExistsQuestion question;
            question.direction = TransferDirection::download;
            question.name = remote_name;
            question.folder = folder.path().string();
            question.existing = {static_cast<std::uint64_t>(st->st_size), st->st_mtim.tv_sec};
            question.incoming.size = source.size.value_or(0);
            // Only a time in UTC compares with the local clock's.
            if (source.modified.precision == remote::RemoteTime::Precision::second)
                question.incoming.modified = source.modified.seconds;
            switch (fetch.when_exists(question)) {
                case ExistsAction::skip:
                    throw FileSkipped(SKIPPED_EXISTING);
                case ExistsAction::continue_from:
                    if (fetch.ftp.features().rest_stream) {
                        continue_target(fetch, remote_name, source, folder, local_name,
                                        question.existing.size);
                        return;
                    }
                    fetch.log("Could not continue " + remote_name +
                              ": the server's features on this connection do not list REST STREAM; it is "
                              "downloaded from the start.");
                    break;
                case ExistsAction::replace:
                    break;
            }
        }
    }

    std::optional<PartialDownload> file;
    if (kept) {
        std::optional<std::string> why;
        if (fetch.ftp.features().rest_stream) {
            // The server is asked now: the listing may be the one of the first try.
            ask_facts(fetch.ftp, remote_name, source, Ask::both);
            asked = true;
            try {
                file.emplace(folder, local_name, fetch.partial_files, *kept);
                why = why_not_resumable(*kept, source, file->bytes());
            } catch (const FileError &e) {
                why = std::string("its partial file could not be opened (") + e.what() + ")";
            }
        } else {
            why = "the server's features on this connection do not list REST STREAM";
            fetch.partial_files->discard_kept_part(*kept);
        }
        if (why) {
            file.reset();  // removed: the next try begins a file of its own
            fetch.log("Could not resume " + remote_name + ": " + *why +
                      "; it is downloaded again from the start.");
        }
    } else if (fetch.ftp.features().rest_stream && (!source.size || !source.modified.known())) {
        // What a later resume compares with: the file as this try began.
        ask_once();
    }
    if (!file)
        file.emplace(folder, local_name, fetch.partial_files);
    const std::uint64_t offset = file->bytes();
    if (offset > 0)
        fetch.moved(offset);
    try {
        const auto piece = [&](std::string_view data) {
            fetch.check();
            file->write(data);
            fetch.moved(data.size());
        };
        if (offset > 0)
            fetch.ftp.retr_from(remote_name, offset, piece);
        else
            fetch.ftp.retr(remote_name, piece);
    } catch (const remote::FtpError &e) {
        // A Disconnect may reach a read as a closed socket: not for a retry.
        const bool stopped = fetch.stopping && fetch.stopping();
        if (is_network_failure(e) && !stopped && file->bytes() > 0 && fetch.partial_files) {
            file->keep(source);
            const std::string note =
                source.size && *source.size > 0
                    ? "(can resume from " + std::to_string(file->bytes() * 100 / *source.size) + " %)"
                    : "(can resume from " + _fmt_size(file->bytes()) + ")";
            try {
                fail_download(remote_name, e);
            } catch (const remote::FtpError &named) {
                throw ResumableFailure(named, note);
            }
        }
        fail_download(remote_name, e);
    }
    if (offset > 0 && source.size && file->bytes() != *source.size)
        throw std::runtime_error(sizes_differ(remote_name, file->bytes(), *source.size));
    if (fetch.keep_times) {
        // MDTM only where the server says it has it; the pane's connection,
        // which never asks, tries it.
        const remote::ServerFeatures &features = fetch.ftp.features();
        std::optional<std::int64_t> seconds = exact_seconds(source.modified);
        if (!seconds && (!features.asked || features.mdtm))
            seconds = mdtm_seconds(fetch.ftp, remote_name);
        if (seconds)
            file->set_modified(*seconds);
    }
    file->commit();
    fetch.log("Downloaded file: " + remote_name);
}

}  // namespace kestrin
