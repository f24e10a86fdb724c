// The connection's commands that need no data connection: the working
// folder (PWD answered from the last one until the folder may have moved),
// folders and files by name, the type, QUIT.
#include "remote/ftp_connection.h"

#include "remote/ftp_error.h"
#include "remote/ftp_failures.h"
#include "remote/remote_permissions.h"

namespace kestrin::remote {

using detail::fail_with_reply;
using detail::is_reply_failure;

std::string FtpConnection::pwd() {
    // A value held here is still good: send_command drops it as soon as a command that may move
    // the folder goes out.
    if (state_.working_folder)
        return *state_.working_folder;
    FtpReply reply = exchange("PWD");
    require_positive_completion(reply);
    state_.working_folder = parse_pwd_reply(reply);
    return *state_.working_folder;
}

void FtpConnection::cwd(const std::string &name) {
    if (name == "..") {
        FtpReply reply;
        try {
            reply = exchange("CDUP");
        } catch (const FtpError &e) {
            // Servers without CDUP answer 500; CWD .. does the same.
            if (e.code() != 500)
                throw;
            reply = exchange("CWD ..");
        }
        // exchange() has already thrown on 4xx and 5xx, so this turns away the 1xx and 3xx replies
        // it lets through.
        require_positive_completion(reply);
        return;
    }
    require_positive_completion(exchange(name.empty() ? "CWD ." : "CWD " + name));
}

std::string FtpConnection::change_folder(const std::string &name) {
    if (name != "..")
        return cwd_then_pwd(name.empty() ? "CWD ." : "CWD " + name);
    try {
        return cwd_then_pwd("CDUP");
    } catch (const FtpError &e) {
        if (e.code() != 500)
            throw;
    }
    // Both replies of the CDUP pair were read before its 500 was thrown, so this second pair
    // starts in step. Being outside the catch, its own failure reaches the caller unchanged.
    return cwd_then_pwd("CWD ..");
}

std::string FtpConnection::cwd_then_pwd(const std::string &command) {
    send_command(command);
    send_command("PWD");
    // Both replies are read whatever the first says, so the connection stays
    // in step; a refused CWD is the failure, and the PWD still tells where
    // the connection is.
    std::optional<FtpError> refused;
    try {
        require_positive_completion(read_reply());
    } catch (const FtpError &e) {
        // Only a failure told by the reply itself is held back. After a time-out or a close there
        // is no second reply to wait for, so that error leaves at once.
        if (!is_reply_failure(e) && e.kind() != FtpErrorKind::protocol)
            throw;
        refused = e;
    }
    try {
        FtpReply reply = read_reply();
        require_positive_completion(reply);
        state_.working_folder = parse_pwd_reply(reply);
    } catch (const FtpError &e) {
        // When both replies are refusals the first one is reported, since it answers what the
        // caller asked for. A connection lost during the second read is reported as itself.
        if (refused && (is_reply_failure(e) || e.kind() == FtpErrorKind::protocol))
            throw *refused;
        throw;
    }
    // By now the cache holds the folder the connection stayed in, so a later pwd() answers without
    // asking.
    if (refused)
        throw *refused;
    return *state_.working_folder;
}

void FtpConnection::mkd(const std::string &name) {
    require_positive_completion(exchange("MKD " + name));
}

void FtpConnection::rmd(const std::string &name) {
    require_positive_completion(exchange("RMD " + name));
}

void FtpConnection::dele(const std::string &name) {
    FtpReply reply = exchange("DELE " + name);
    if (reply.code != 250 && reply.code != 200)
        fail_with_reply(reply);
}

void FtpConnection::site_chmod(std::uint16_t mode, const std::string &name) {
    require_positive_completion(exchange("SITE CHMOD " + octal_mode(mode) + " " + name));
}

// A 4xx or 5xx such as 550 arrives as an FtpError from exchange(), not as an empty result.
std::optional<std::uint64_t> FtpConnection::size(const std::string &name) {
    return parse_size_reply(exchange("SIZE " + name));
}

void FtpConnection::set_image_type() {
    // Unknown while the command is under way: if it is refused or its reply never comes,
    // type_is_image() stays false rather than reporting a type the server may not have.
    state_.type = 0;
    require_positive_completion(exchange("TYPE I"));
    state_.type = 'I';
}

void FtpConnection::ask_features() {
    if (features_.asked)
        return;
    try {
        FtpReply reply = exchange("FEAT");
        features_ = reply.code == 211 ? features_from_reply(reply.text) : ServerFeatures{};
    } catch (const FtpError &e) {
        // A 4xx or 5xx counts as an answer, so FEAT is not sent again. Other errors leave before
        // the flag is set, and a later call asks anew.
        if (e.kind() != FtpErrorKind::temporary_reply && e.kind() != FtpErrorKind::permanent_reply)
            throw;
    }
    // Set after the assignment above, which replaces the whole struct and this flag with it.
    features_.asked = true;
    select_mlst_facts();
}

void FtpConnection::select_mlst_facts() {
    const auto command = mlst_options_for(features_);
    if (!command)
        return;
    try {
        // The reply is not looked at and a 4xx or 5xx is let pass: the selection is optional,
        // while a lost connection still fails.
        exchange(*command);
    } catch (const FtpError &e) {
        if (e.kind() != FtpErrorKind::temporary_reply && e.kind() != FtpErrorKind::permanent_reply)
            throw;
    }
}

void FtpConnection::quit() {
    try {
        FtpReply reply = exchange("QUIT");
        // Closed before the reply is judged, because the connection ends whatever the server
        // answered; the handler below covers an exchange that threw.
        close();
        require_positive_completion(reply);
    } catch (...) {
        close();
        throw;
    }
}

}  // namespace kestrin::remote
