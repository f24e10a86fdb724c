#include "remote/remote_walk.h"

#include "remote/ftp_error.h"
#include "remote/listing_lines.h"
#include "remote/remote_listing.h"

#include <algorithm>
#include <string_view>
#include <utility>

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

void RemoteTreeVisitor::entering(const RemotePath &) {}

void RemoteTreeVisitor::entered(const RemotePath &) {}

void RemoteTreeVisitor::folder(RemoteWalk &walk, const RemoteFolder &in, const RemoteEntry &sub) {
    walk.into(in.path.child(sub.name), *this);
}

void RemoteTreeVisitor::left(const RemotePath &) {}

void RemoteTreeVisitor::failed(const RemotePath &, std::exception_ptr error) {
    std::rethrow_exception(error);
}

void RemoteTreeVisitor::skipped(const RemotePath &) {}

bool WalkedFolders::claim(const std::vector<std::string> &keys) {
    std::lock_guard lock(mutex_);
    for (const std::string &key : keys)
        if (keys_.count(key))
            return false;
    keys_.insert(keys.begin(), keys.end());
    return true;
}

void WalkedFolders::add(const std::string &key) {
    std::lock_guard lock(mutex_);
    keys_.insert(key);
}

RemoteWalk::RemoteWalk(FtpConnection &ftp, WalkRules rules, std::shared_ptr<WalkedFolders> walked)
    : ftp_(ftp),
      rules_(std::move(rules)),
      walked_(walked ? std::move(walked) : std::make_shared<WalkedFolders>()) {}

void RemoteWalk::walk(const std::string &name, RemoteTreeVisitor &visitor) {
    into({{}, name}, visitor);
}

void RemoteWalk::into(RemotePath folder, RemoteTreeVisitor &visitor) {
    Identity id;
    if (handed_ && handed_->path == folder)
        id = std::move(handed_->identity);
    handed_.reset();
    // A sub-folder is known before the PWD for its way back: one walked
    // already costs nothing.
    const bool known = !id.real_path.empty();
    if (known && !claim(id)) {
        visitor.skipped(folder);
        return;
    }
    const std::string back = id.back ? *id.back : ftp_.pwd();
    if (folder.folder.empty())
        folder.folder = back;
    if (!known) {
        id.real_path = RemotePath{back, folder.name}.joined();
        if (!claim(id)) {
            visitor.skipped(folder);
            return;
        }
    }
    visitor.entering(folder);
    std::exception_ptr failure;
    {
        const std::string parent_real = std::exchange(real_here_, id.real_path);
        const bool parent_known = std::exchange(unique_known_, id.unique_is_own && !id.unique.empty());
        try {
            within_folder(
                ftp_, back, folder.name, rules_.back, [&] { inside(folder, visitor); },
                [&] { visitor.left(folder); });
        } catch (...) {
            failure = std::current_exception();
        }
        real_here_ = parent_real;
        unique_known_ = parent_known;
    }
    if (failure)
        visitor.failed(folder, failure);
}

void RemoteWalk::inside(const RemotePath &folder, RemoteTreeVisitor &visitor) {
    visitor.entered(folder);
    if (depth_ >= rules_.depth_limit)
        throw depth_limit_error(folder.name, rules_.depth_limit, rules_.stopped);
    RemoteListing listing = read_remote_folder(ftp_);
    // Folders known by their "unique" fact are checked against this one's
    // too: a link listed as a folder may lead back to it.
    std::string own = listing.folder_unique;
    if (own.empty() && !unique_known_ &&
        std::any_of(listing.entries.begin(), listing.entries.end(),
                    [](const RemoteEntry &e) { return e.is_dir && !e.unique.empty(); }))
        own = own_unique();
    if (!own.empty())
        walked_->add("u:" + own);
    const RemoteFolder here{folder, std::move(listing.entries)};
    struct Deeper {
        int &depth;
        explicit Deeper(int &d) : depth(++d) {}
        ~Deeper() { --depth; }
    } deeper(depth_);
    // The way back from the link tests: the same for every link here, so
    // asked once.
    std::optional<std::string> back;
    for (const RemoteEntry &entry : here.entries) {
        if (entry.is_link && rules_.links == WalkLinks::tested) {
            if (!back)
                back = ftp_.pwd();
            if (auto target = link_target(entry.name, *back)) {
                handed_ = Handed{folder.child(entry.name), {*target, entry.unique, false, *back}};
                RemoteEntry sub = entry;
                sub.is_dir = true;
                visitor.folder(*this, here, sub);
            } else {
                // The listed size is the link's own, not its target's.
                RemoteEntry file = entry;
                file.size = 0;
                visitor.file(here, file);
            }
        } else if (entry.is_dir) {
            handed_ = Handed{folder.child(entry.name),
                             {RemotePath{real_here_, entry.name}.joined(), entry.unique, true, std::nullopt}};
            visitor.folder(*this, here, entry);
        } else {
            visitor.file(here, entry);
        }
    }
}

std::optional<std::string> RemoteWalk::link_target(const std::string &link, const std::string &here) {
    bool moved = false;
    try {
        std::string target = ftp_.change_folder(link);
        moved = true;
        ftp_.cwd(here);
        return target;
    } catch (const FtpError &e) {
        // Only a refusal says "no folder"; a time-out or a closed connection
        // says nothing about the link.
        if (!is_refusal(e) && e.kind() != FtpErrorKind::refused_command)
            throw;
    }
    if (moved)
        cwd_quietly(ftp_, here);
    return std::nullopt;
}

std::string RemoteWalk::own_unique() {
    FtpReply reply;
    try {
        reply = ftp_.exchange("MLST");
    } catch (const FtpError &e) {
        if (!is_refusal(e))
            throw;
        return {};
    }
    // 250-Listing "/site":
    //  type=dir;unique=fe00g2a; /site
    // 250 End.
    std::string_view text = reply.text;
    while (!text.empty()) {
        const std::size_t end = std::min(text.find('\n'), text.size());
        const std::string_view line = text.substr(0, end);
        text.remove_prefix(std::min(end + 1, text.size()));
        if (line.empty() || line.front() != ' ')
            continue;
        if (auto facts = split_mlsd_line(line.substr(1)); facts && facts->unique)
            return *facts->unique;
    }
    return {};
}

bool RemoteWalk::claim(const Identity &id) {
    std::vector<std::string> keys;
    if (!id.unique.empty())
        keys.push_back("u:" + id.unique);
    if (!id.real_path.empty())
        keys.push_back("p:" + id.real_path);
    return walked_->claim(keys);
}

WalkHandOff RemoteWalk::hand_off(const RemotePath &folder) const {
    WalkHandOff h{folder, {}, {}, false, depth_};
    if (handed_ && handed_->path == folder) {
        h.real_path = handed_->identity.real_path;
        h.unique = handed_->identity.unique;
        h.unique_is_own = handed_->identity.unique_is_own;
    }
    return h;
}

void RemoteWalk::into_handed(const WalkHandOff &h, RemoteTreeVisitor &visitor,
                             std::optional<std::string> here) {
    depth_ = h.depth;
    // The folder was claimed by no walk yet: the one that found it only
    // handed it on. Its way back is asked here, on this connection, unless
    // the caller knows it.
    handed_ = Handed{h.path, {h.real_path, h.unique, h.unique_is_own, std::move(here)}};
    into(h.path, visitor);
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
