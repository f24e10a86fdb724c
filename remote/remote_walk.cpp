#include "remote/remote_walk.h"

#include "remote/ftp_error.h"
#include "remote/remote_listing.h"

namespace kestrin::remote {
namespace {

// The depth bound's one message; `stopped` is what it stopped ("walk", "download").
FtpError depth_limit_error(const std::string &name, int depth_limit, const std::string &stopped) {
    const std::string depth =
        "The remote folder " + name + " lies more than " + std::to_string(depth_limit) + " folders deep";
    return FtpError(
        FtpErrorKind::depth_limit,
        depth + "; a folder link probably leads back to a parent, so the " + stopped + " was stopped.");
}

// Download and upload: a refused return replaces the first failure.
void back_by_return(FtpConnection &ftp, const std::string &back, const std::string &name,
                    const std::function<void()> &inside, const std::function<void()> &after_return) {
    ftp.cwd(name);
    std::exception_ptr failure;
    try {
        inside();
    } catch (...) {
        failure = std::current_exception();
    }
    return_to_folder(ftp, back, failure);
    if (after_return)
        after_return();
}

// Sizing and delete: back quietly, and the failure goes on.
void back_quietly(FtpConnection &ftp, const std::string &back, const std::string &name, WalkBack rule,
                  const std::function<void()> &inside, const std::function<void()> &after_return) {
    bool entered = false;
    try {
        ftp.cwd(name);
        entered = true;
        inside();
        ftp.cwd(back);
        if (after_return)
            after_return();
    } catch (...) {
        // A refused CWD left the walk where it was; sizing goes back anyway.
        if (entered || rule == WalkBack::quietly)
            cwd_quietly(ftp, back);
        throw;
    }
}

}  // namespace

std::string RemotePath::joined() const {
    if (name.empty())
        return folder;
    if (folder.empty() || name.front() == '/')
        return name;
    if (folder.back() == '/')
        return folder + name;
    return folder + "/" + name;
}

void RemoteTreeVisitor::entered(const RemotePath &) {}

void RemoteTreeVisitor::folder(RemoteWalk &walk, const RemoteFolder &in, const RemoteEntry &sub) {
    walk.into(in.path.child(sub.name), *this);
}

void RemoteTreeVisitor::left(const RemotePath &) {}

void RemoteTreeVisitor::failed(const RemotePath &, std::exception_ptr error) {
    std::rethrow_exception(error);
}

RemoteWalk::RemoteWalk(FtpConnection &ftp, WalkRules rules) : ftp_(ftp), rules_(std::move(rules)) {}

void RemoteWalk::walk(const std::string &name, RemoteTreeVisitor &visitor) {
    into({{}, name}, visitor);
}

void RemoteWalk::into(RemotePath folder, RemoteTreeVisitor &visitor) {
    const std::string back = ftp_.pwd();
    if (folder.folder.empty())
        folder.folder = back;
    try {
        within_folder(
            ftp_, back, folder.name, rules_.back, [&] { inside(folder, visitor); },
            [&] { visitor.left(folder); });
    } catch (...) {
        visitor.failed(folder, std::current_exception());
    }
}

void RemoteWalk::inside(const RemotePath &folder, RemoteTreeVisitor &visitor) {
    visitor.entered(folder);
    if (depth_ >= rules_.depth_limit)
        throw depth_limit_error(folder.name, rules_.depth_limit, rules_.stopped);
    const RemoteFolder here{folder, _remote_entries(ftp_)};
    struct Deeper {
        int &depth;
        explicit Deeper(int &d) : depth(++d) {}
        ~Deeper() { --depth; }
    } deeper(depth_);
    for (const RemoteEntry &entry : here.entries) {
        if (entry.is_dir)
            visitor.folder(*this, here, entry);
        else
            visitor.file(here, entry);
    }
}

void within_folder(FtpConnection &ftp, const std::string &back, const std::string &name, WalkBack rule,
                   const std::function<void()> &inside, const std::function<void()> &after_return) {
    if (rule == WalkBack::refusal_replaces_first)
        back_by_return(ftp, back, name, inside, after_return);
    else
        back_quietly(ftp, back, name, rule, inside, after_return);
}

void return_to_folder(FtpConnection &ftp, const std::string &folder, std::exception_ptr first) {
    try {
        ftp.cwd(folder);
    } catch (const FtpError &e) {
        // Only a server that answered can have refused the return; any other
        // failure (closed, timed out, out of step) is the first one's echo.
        const bool connection_gone =
            e.kind() != FtpErrorKind::temporary_reply && e.kind() != FtpErrorKind::permanent_reply;
        if (first && connection_gone)
            std::rethrow_exception(first);
        throw;
    }
    if (first)
        std::rethrow_exception(first);
}

void cwd_quietly(FtpConnection &ftp, const std::string &folder) {
    try {
        ftp.cwd(folder);
    } catch (const std::exception &) {
    }
}

std::string starting_folder(FtpConnection &ftp, const std::string &fallback) {
    try {
        return ftp.pwd();
    } catch (const FtpError &e) {
        if (e.kind() == FtpErrorKind::stopped)
            throw;
        return fallback.empty() ? std::string("/") : fallback;
    }
}

}  // namespace kestrin::remote
