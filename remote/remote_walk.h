#pragma once
// One walk of a remote tree, on a worker holding the connection lease. The
// walk owns the working folder: the CWD into each folder, the depth bound,
// the listing and the way back; what is done with each folder is a visitor's.
// Sizing, the recursive delete and the download tree are visitors; the
// upload, which walks a local tree, takes its way into a remote folder and
// back from here too.
#include "remote/ftp_connection.h"
#include "remote/remote_entry.h"

#include <exception>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace kestrin::remote {

// How deep a recursive remote walk may go. A folder link that leads back to
// a parent would otherwise make it descend without end.
inline constexpr int max_remote_depth = 64;

// A place on the server as a value: the folder that holds it and its name
// there, joined without asking the server, so that it can be handed to
// another connection.
struct RemotePath {
    std::string folder;  // absolute; empty for the current folder not yet asked
    std::string name;    // as listed or given; empty for `folder` itself

    // "/site" and "css" give "/site/css"; an absolute name stands alone.
    std::string joined() const;
    // The entry `entry_name` of the folder this place names.
    RemotePath child(const std::string &entry_name) const { return {joined(), entry_name}; }
    bool operator==(const RemotePath &) const = default;
};

// A folder of a walk while it is the current remote folder: where it is and
// its entries in the server's order.
struct RemoteFolder {
    RemotePath path;
    std::vector<RemoteEntry> entries;
};

// How a walk goes back to the parent after a failure in a folder, and what
// a failed return does.
enum class WalkBack {
    // Back quietly after any failure, a refused CWD into the folder among
    // them; a failed return is one more failure of the folder (sizing, which
    // then counts the folder as a file).
    quietly,
    // Back quietly after a failure inside the folder, of the return or of
    // the step after it; the first failure goes on (delete).
    quietly_keeping_first,
    // Back by return_to_folder: a refused return replaces the first failure
    // (download, upload).
    refusal_replaces_first,
};

// What a walk makes of an entry the listing marks as a link.
enum class WalkLinks {
    // Decided as a name listing's names are, by a CWD into it and back: a
    // link to a folder is walked, a link to a file handed on as a file
    // (sizing, download).
    tested,
    // Handed on as a file, never entered, so that what goes is the link
    // itself and nothing outside the tree (delete).
    as_files,
};

struct WalkRules {
    WalkBack back = WalkBack::refusal_replaces_first;
    int depth_limit = max_remote_depth;
    // What the depth bound's message says was stopped: "walk" or "download".
    std::string stopped = "walk";
    WalkLinks links = WalkLinks::tested;
};

class RemoteWalk;

// The folders an operation's walks went through, each known by "u:" and its
// unique fact and by "p:" and its real path. One operation may walk its trees
// on several connections at once, each walk on its own thread; they share
// one of these, so a folder two of them reach is still walked once.
class WalkedFolders {
public:
    // True when none of `keys` was walked before; all of them are walked from now on.
    bool claim(const std::vector<std::string> &keys);
    void add(const std::string &key);

private:
    std::mutex mutex_;
    std::set<std::string> keys_;
};

// A sub-folder found by one walk and walked by another, on another
// connection: where it is, by the names walked, and what the loop check
// knows of it.
struct WalkHandOff {
    RemotePath path;
    std::string real_path;
    std::string unique;
    bool unique_is_own = false;
    int depth = 0;  // folders above it in its walk
};

// What a walk does with what it finds. Every hook but left() and failed()
// runs with the folder as the current remote folder; those two run back in
// its parent.
class RemoteTreeVisitor {
public:
    virtual ~RemoteTreeVisitor() = default;
    // Before the CWD into `folder`, once it is known not to lead back to a
    // folder already walked; a failure here goes on as it is (the
    // download's local folder).
    virtual void entering(const RemotePath &folder);
    // Just after the CWD into `folder`, before the depth bound and the listing.
    virtual void entered(const RemotePath &folder);
    // An entry of `in` that the listing does not call a folder.
    virtual void file(const RemoteFolder &in, const RemoteEntry &file) = 0;
    // A sub-folder of `in`: walks it with this visitor. An override passes it
    // over by not calling walk.into(), or walks it with a visitor of its own.
    virtual void folder(RemoteWalk &walk, const RemoteFolder &in, const RemoteEntry &sub);
    // Back in the parent after all of `folder` went well (the delete's RMD).
    virtual void left(const RemotePath &folder);
    // A failure in `folder` or on the way into or out of it, once the walk
    // went back as its rules say: rethrows, unless the visitor can count the
    // folder another way.
    virtual void failed(const RemotePath &folder, std::exception_ptr error);
    // `folder` leads back to a folder this walk went through already (a
    // link to a parent, a second way to one folder): nothing was sent for it.
    virtual void skipped(const RemotePath &folder);
};

// One walk of one operation's trees. Each folder: PWD (the way back,
// answered from the last PWD where the folder did not change), the loop
// check, entering(), CWD by its name, entered(), the depth bound, the
// listing, each entry in the server's order to file() or folder(), CWD back
// to the PWD's answer, left(). The paths handed to the visitor are joined
// from the first PWD and the names walked, so the walk sends no PWD for them.
//
// Each real folder is walked once in the walk, however many links lead to
// it: a folder is known by MLSD's "unique" fact where the server gives one
// (a link listed as a folder shows its target's), else by its real path: the
// folder it lies in and its name, or for a link the PWD after the CWD into
// it (servers that give no "unique" report the resolved folder there).
class RemoteWalk {
public:
    // Walks that share `walked` walk each folder once between them.
    RemoteWalk(FtpConnection &ftp, WalkRules rules, std::shared_ptr<WalkedFolders> walked = {});

    // The folder `name` of the current folder, with its tree. A walk may be
    // given several; a folder walked for one is not walked again for the next.
    void walk(const std::string &name, RemoteTreeVisitor &visitor);
    // A folder of the walk: a sub-folder from a visitor's folder(), or the
    // first one when `folder.folder` is empty (the PWD's answer fills it in).
    void into(RemotePath folder, RemoteTreeVisitor &visitor);
    // In a visitor's folder(): the sub-folder `folder` as a value, to be
    // walked by another walk that shares this one's WalkedFolders.
    WalkHandOff hand_off(const RemotePath &folder) const;
    // A folder another walk handed off. The connection's current folder must
    // be the one it lies in (`h.path.folder`). A caller that has just gone
    // there by an absolute path gives it as `here`: the walk comes back to
    // it without asking PWD.
    void into_handed(const WalkHandOff &h, RemoteTreeVisitor &visitor,
                     std::optional<std::string> here = std::nullopt);

    FtpConnection &ftp() const { return ftp_; }

private:
    // What is known of a folder before the CWD into it.
    struct Identity {
        std::string real_path;            // empty when not known
        std::string unique;               // from the listing; empty when not given
        bool unique_is_own = false;       // not a link's, which may be the link's own
        std::optional<std::string> back;  // the way back, when the link test just went there
    };
    // The sub-folder being handed to the visitor's folder(), for into().
    struct Handed {
        RemotePath path;
        Identity identity;
    };

    void inside(const RemotePath &folder, RemoteTreeVisitor &visitor);
    // The link test: the PWD in the folder `link` leads to, or nothing when
    // it is no folder; back in `here` either way.
    std::optional<std::string> link_target(const std::string &link, const std::string &here);
    // The "unique" fact of the current folder (MLST), for a listing that
    // names its folders by theirs; empty when the server gives none.
    std::string own_unique();
    // True when `id` was not walked before; it is walked from now on.
    bool claim(const Identity &id);

    FtpConnection &ftp_;
    WalkRules rules_;
    int depth_ = 0;  // folders entered above the current one
    // The current folder's real path, and whether its "unique" is known.
    std::string real_here_;
    bool unique_known_ = false;
    std::optional<Handed> handed_;
    std::shared_ptr<WalkedFolders> walked_;
};

// The way into a folder and back, for a walk of a local tree too: from
// `back` (the current folder, as PWD gave it), CWD `name`, `inside`, CWD
// `back`, `after_return`. A failure goes back as `rule` says, then on.
void within_folder(FtpConnection &ftp, const std::string &back, const std::string &name, WalkBack rule,
                   const std::function<void()> &inside, const std::function<void()> &after_return = {});

// CWD back to `folder` after a walk of a folder, whether it ended normally
// or with `first` in flight: a failure of the return takes the place of the
// first one, unless it fails only because the connection is already gone
// (no reply from the server), which would hide the reason it went.
void return_to_folder(FtpConnection &ftp, const std::string &folder, std::exception_ptr first);

// CWD whose failure is ignored.
void cwd_quietly(FtpConnection &ftp, const std::string &folder);

// The server's current folder, or `fallback` ("/" when that is empty) when
// PWD fails; a stop still fails.
std::string starting_folder(FtpConnection &ftp, const std::string &fallback);

}  // namespace kestrin::remote
