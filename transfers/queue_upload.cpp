#include "transfers/queue_upload.h"

#include "core/local_folder.h"
#include "remote/ftp_error.h"
#include "remote/ftp_failures.h"
#include "remote/remote_listing.h"
#include "transfers/local_files.h"
#include "transfers/local_names.h"
#include "transfers/transfer_control.h"
#include "transfers/walk_context.h"

#include <algorithm>
#include <istream>
#include <map>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

using remote::FtpError;
using remote::FtpErrorKind;
using remote::FtpReply;

// A failure of the connection itself: what was stored so far stays for Retry.
bool lost_on_the_network(const FtpError &e) {
    return e.kind() == FtpErrorKind::network || e.kind() == FtpErrorKind::timeout;
}

// MLSD without the mode fact (pyftpdlib until OPTS MLST asks for it, which
// the pane's connection never sends): the modes from LIST, one listing
// more for the folder, so that a rename does not give a replaced file the
// server's default mode.
void add_missing_modes(QueueTaskContext &task, std::vector<remote::RemoteEntry> &listed) {
    const bool missing = std::any_of(listed.begin(), listed.end(),
                                     [](const remote::RemoteEntry &e) { return !e.is_dir && !e.mode; });
    if (!missing)
        return;
    std::vector<remote::RemoteEntry> long_form;
    try {
        long_form = remote::entries_from_list(task.ftp.list("-a"));
    } catch (const FtpError &e) {
        if (!remote::is_refusal(e))
            throw;
        return;
    }
    std::map<std::string, std::uint16_t> modes;
    for (const remote::RemoteEntry &e : long_form)
        if (e.mode)
            modes.emplace(e.name, *e.mode);
    for (remote::RemoteEntry &e : listed)
        if (!e.mode)
            if (const auto it = modes.find(e.name); it != modes.end())
                e.mode = it->second;
}

// The target as the folder's one listing shows it; nothing for a name not
// listed or a folder. A folder the server will not list (an upload-only
// drop folder) shows nothing, once for all its files.
std::optional<remote::RemoteEntry> listed_target(QueueTaskContext &task, const QueueFile &file) {
    if (!file.targets)
        return std::nullopt;
    const auto entries = file.targets->entries(*file.remote_folder, [&] {
        std::vector<remote::RemoteEntry> listed;
        try {
            listed = remote::_remote_entries(task.ftp);
        } catch (const FtpError &e) {
            if (!remote::is_refusal(e))
                throw;
            return listed;
        }
        add_missing_modes(task, listed);
        return listed;
    });
    const auto it = entries->find(file.name);
    if (it == entries->end() || it->second.is_dir)
        return std::nullopt;
    return it->second;
}

// What the new file is given beside its bytes.
struct Finish {
    std::optional<std::uint16_t> mode;  // the replaced file's
    std::optional<std::int64_t> time;   // the local file's, in seconds
};

std::vector<std::string> finishing_commands(const QueueTaskContext &task, const Finish &finish,
                                            const std::string &name) {
    std::vector<std::string> commands;
    if (finish.mode)
        commands.push_back(chmod_command(*finish.mode, name));
    if (finish.time)
        if (auto command = set_time_command(task.ftp, name, *finish.time))
            commands.push_back(std::move(*command));
    return commands;
}

// The bytes from `offset` on: REST and STOR where the server offers REST
// STREAM, APPE where it does not or refuses the REST. False, with nothing
// sent, when the server takes neither (ProFTPD without AllowStoreRestart).
bool send_from(QueueTaskContext &task, LocalSourceFile &source, const std::string &name,
               std::uint64_t offset) {
    using Continue = remote::FtpConnection::Continue;
    const auto attempt = [&](const std::function<void(std::istream &, const remote::SentCallback &)> &store) {
        source.start_at(offset);
        std::istream stream(&source);
        bool started = false;
        // The part the server holds counts as moved once the rest moves.
        const auto start = [&] {
            if (!started && offset > 0)
                task.moved(offset);
            started = true;
        };
        try {
            store(stream, [&](std::size_t bytes) {
                start();
                task.moved(bytes);
            });
        } catch (const FtpError &e) {
            if (started || offset == 0 || !remote::detail::is_reply_failure(e) || source.read_error() != 0)
                throw;
            return false;
        }
        start();
        return true;
    };
    if (offset == 0)
        return attempt(
            [&](std::istream &in, const remote::SentCallback &sent) { task.ftp.stor(name, in, sent); });
    if (task.ftp.features().rest_stream && attempt([&](std::istream &in, const remote::SentCallback &sent) {
            task.ftp.stor_from(name, offset, Continue::restart, in, sent);
        }))
        return true;
    return attempt([&](std::istream &in, const remote::SentCallback &sent) {
        task.ftp.stor_from(name, offset, Continue::append, in, sent);
    });
}

void say_sent_whole(QueueTaskContext &task, const QueueFile &file) {
    task.log("The server will not continue " + file.name + "; it is sent again from the start.");
}

// A resumed file holds all of the source, or the row fails with both sizes.
void check_size(QueueTaskContext &task, const std::string &name, std::uint64_t expected) {
    const std::optional<std::uint64_t> got = task.ftp.size(name);
    if (got && *got != expected)
        throw FtpError(FtpErrorKind::protocol, "the server holds " + std::to_string(*got) +
                                                   " bytes of it where the local file has " +
                                                   std::to_string(expected) + ".");
}

// Removes a temporary file the upload will not use, the connection back in
// step (a broken-off transfer has been settled by then); one it cannot
// remove is named in the log.
void remove_temporary(QueueTaskContext &task, const QueueFile &file, const std::string &temp) noexcept {
    try {
        if (task.ftp.usable()) {
            task.ftp.dele(temp);
            return;
        }
    } catch (const std::exception &) {
    }
    try {
        task.log("Could not remove the temporary file " +
                 remote::RemotePath{*file.remote_folder, temp}.joined() + " from the server.");
    } catch (const std::exception &) {
    }
}

enum class SafeEnd { stored, refused };

// The bytes under a temporary name, then one rename over the target, the
// mode and time given to the temporary file first so that the file appears
// under its name with both. `refused`: the server will not take the
// temporary name, and nothing of it is left.
SafeEnd store_through_temporary(QueueTaskContext &task, const QueueFile &file, LocalSourceFile &source,
                                const Finish &finish) {
    // The kept file stays kept until this upload settles what becomes of it.
    const std::optional<KeptUpload> kept = file.kept ? file.kept->get() : std::nullopt;
    const auto keep = [&](std::optional<KeptUpload> what) {
        if (file.kept)
            file.kept->set(std::move(what));
    };
    const KeptUpload now{kept ? kept->temp_name : temporary_upload_name(file.name), source.size(),
                         source.modified_ns()};
    const std::string &temp = now.temp_name;
    std::uint64_t offset = 0;
    if (kept && *kept == now) {
        // Retry after a failure on the network: the rest of the same file.
        // SIZE in the image type: pyftpdlib and ProFTPD refuse it in ASCII.
        try {
            if (!task.ftp.type_is_image())
                task.ftp.set_image_type();
            const auto held = task.ftp.size(temp);
            if (held && *held <= source.size())
                offset = *held;
        } catch (const FtpError &e) {
            if (!remote::detail::is_reply_failure(e))
                throw;
        }
    }
    if (offset > 0)
        task.log("Resuming upload of " + file.name + " from " + std::to_string(offset) + " bytes.");
    else if (kept)
        task.log("Uploading " + file.name + " again from the start.");
    bool moved_any = false;
    try {
        if (offset < source.size() || source.size() == 0) {
            const auto before = task.moved;
            QueueTaskContext sending = task;
            sending.moved = [&](std::uint64_t n) {
                moved_any = moved_any || n > 0;
                before(n);
            };
            if (!send_from(sending, source, temp, offset)) {
                say_sent_whole(task, file);
                offset = 0;
                send_from(sending, source, temp, 0);
            }
        }
        if (offset > 0)
            check_size(task, temp, source.size());
    } catch (const TransferCancelled &) {
        keep(std::nullopt);
        remove_temporary(task, file, temp);
        throw;
    } catch (const FtpError &e) {
        if (lost_on_the_network(e)) {
            keep(now);
            throw;
        }
        keep(std::nullopt);
        if (offset == 0 && !moved_any && e.kind() == FtpErrorKind::permanent_reply &&
            source.read_error() == 0)
            return SafeEnd::refused;
        remove_temporary(task, file, temp);
        throw;
    } catch (...) {
        keep(std::nullopt);
        remove_temporary(task, file, temp);
        throw;
    }
    std::vector<std::string> commands = finishing_commands(task, finish, temp);
    commands.push_back("RNFR " + temp);
    commands.push_back("RNTO " + file.name);
    std::vector<FtpReply> replies;
    try {
        replies = task.ftp.exchange_together(commands);
    } catch (const FtpError &e) {
        keep(lost_on_the_network(e) ? std::optional<KeptUpload>(now) : std::nullopt);
        throw;
    }
    keep(std::nullopt);
    const FtpReply &rnfr = replies[replies.size() - 2];
    const FtpReply &rnto = replies.back();
    if (rnfr.kind() != 3) {
        remove_temporary(task, file, temp);
        return SafeEnd::refused;
    }
    if (rnto.kind() == 2)
        return SafeEnd::stored;
    // The server will not rename over a file (ProFTPD's AllowOverwrite
    // off): the old file goes first, and the moment between is the only
    // one without a file of that name.
    const std::vector<FtpReply> again =
        task.ftp.exchange_together({"DELE " + file.name, "RNFR " + temp, "RNTO " + file.name});
    if (again.back().kind() == 2)
        return SafeEnd::stored;
    if (again.front().kind() == 2)
        // The old file is gone: the new one stays, under its temporary name.
        task.log("The new " + file.name + " was left on the server as " +
                 remote::RemotePath{*file.remote_folder, temp}.joined() + ".");
    else
        remove_temporary(task, file, temp);
    remote::detail::fail_with_reply(rnto);
}

// Straight under the name: the target is replaced as the bytes arrive, or,
// from `offset` on, continued; false, with nothing sent, when the server
// will not continue it.
bool store_directly(QueueTaskContext &task, const QueueFile &file, LocalSourceFile &source,
                    const Finish &finish, std::uint64_t offset) {
    if (!send_from(task, source, file.name, offset))
        return false;
    if (offset > 0)
        check_size(task, file.name, source.size());
    // A file replaced in place keeps its mode: only the time is set.
    const std::vector<std::string> commands =
        finishing_commands(task, {std::nullopt, finish.time}, file.name);
    if (!commands.empty())
        task.ftp.exchange_together(commands);  // a refusal changes nothing
    return true;
}

FileFacts local_facts(const LocalSourceFile &source) {
    return {source.size(), source.modified_ns() / 1000000000};
}

FileFacts remote_facts(const remote::RemoteEntry &e) {
    return {e.size, exact_seconds(e.modified)};
}

}  // namespace

std::optional<std::string> upload_queue_file(QueueTaskContext &task, const QueueFile &file) {
    const fs::path local =
        (file.local_rel && !file.local_rel->empty() ? *file.local_root / *file.local_rel : *file.local_root) /
        file.name;
    require_utf8_local_name(local);
    go_to_folder(task, *file.remote_folder);
    task.check();
    std::optional<LocalSourceFile> source;
    if (file.selected) {
        source.emplace(local, LocalSourceFile::Links::follow);
    } else {
        const LocalFolder root = LocalFolder::open(*file.local_root);
        const LocalFolder folder = !file.local_rel || file.local_rel->empty()
                                       ? LocalFolder::open(root.path())
                                       : root.beneath(*file.local_rel, LinkUse::reading);
        source.emplace(folder, file.name);
    }
    if (!source->regular())
        return NOT_REGULAR;
    return upload_open_file(task, file, *source, local);
}

std::optional<std::string> upload_open_file(QueueTaskContext &task, const QueueFile &file,
                                            LocalSourceFile &opened, const fs::path &local) {
    go_to_folder(task, *file.remote_folder);
    LocalSourceFile *const source = &opened;
    const bool through_temporary =
        task.settings.temporary_names && !(task.notes && task.notes->store_directly);
    try {
        std::optional<remote::RemoteEntry> existing;
        if (task.when_exists || through_temporary || task.hooks)
            existing = listed_target(task, file);
        ExistsAction action = ExistsAction::replace;
        if (existing && task.when_exists) {
            const ExistsQuestion question{TransferDirection::upload, file.name, *file.remote_folder,
                                          remote_facts(*existing), local_facts(*source)};
            action = task.when_exists(question);
            task.check();
        }
        if (action == ExistsAction::skip)
            return EXISTS_ALREADY;
        if (task.hooks && task.hooks->before)
            task.hooks->before(task.ftp, file, existing);
        Finish finish;
        if (task.settings.keep_times)
            finish.time = source->modified_ns() / 1000000000;
        bool continued = false;
        if (action == ExistsAction::continue_from && existing && existing->size < source->size()) {
            continued = store_directly(task, file, *source, finish, existing->size);
            if (!continued)
                say_sent_whole(task, file);
        }
        if (!continued) {
            // The new file would take the server's default mode: the replaced
            // file's is given to it wherever the listing showed it.
            finish.mode = existing ? existing->mode : std::nullopt;
            if (!through_temporary) {
                store_directly(task, file, *source, finish, 0);
            } else if (store_through_temporary(task, file, *source, finish) == SafeEnd::refused) {
                // Only a name the server takes where it refused the temporary
                // one says the temporary name was the cause.
                store_directly(task, file, *source, finish, 0);
                if (task.notes)
                    task.notes->store_directly = true;
                task.log("The server refused the temporary name of " + file.name +
                         "; files go straight under their names on this connection.");
            }
        }
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::local && source->read_error() != 0)
            throw FileError(source->read_error(), local);
        fail_transfer_of("upload", file.name, e);
    }
    task.log("Uploaded file: " + file.name);
    if (task.hooks && task.hooks->after)
        task.hooks->after(task.ftp, file, local_facts(*source));
    return std::nullopt;
}

}  // namespace kestrin
