#include "remote/remote_permissions.h"

#include "remote/ftp_error.h"
#include "remote/remote_walk.h"

namespace kestrin::remote {

std::string octal_mode(std::uint16_t mode) {
    std::string text;
    const unsigned bits = mode & 07777u;
    for (int shift = bits > 0777u ? 9 : 6; shift >= 0; shift -= 3)
        text += static_cast<char>('0' + ((bits >> shift) & 7u));
    return text;
}

std::string mode_letters(std::uint16_t mode) {
    std::string text = "---------";
    static const char letters[] = "rwx";
    for (int i = 0; i < 9; ++i)
        if (mode & (1u << (8 - i)))
            text[static_cast<std::size_t>(i)] = letters[i % 3];
    // The execute place of each triple carries its special bit.
    const struct {
        unsigned bit;
        std::size_t at;
        char with_x, without_x;
    } specials[] = {{04000u, 2, 's', 'S'}, {02000u, 5, 's', 'S'}, {01000u, 8, 't', 'T'}};
    for (const auto &s : specials)
        if (mode & s.bit)
            text[s.at] = text[s.at] == 'x' ? s.with_x : s.without_x;
    return text;
}

bool is_chmod_refused(const std::exception &error) {
    const auto *e = dynamic_cast<const FtpError *>(&error);
    return e && (e->code() == 500 || e->code() == 502);
}

namespace {

class ChmodVisitor final : public RemoteTreeVisitor {
public:
    ChmodVisitor(FtpConnection &ftp, const ModesInside &modes, const PermissionReport &report,
                 std::string base)
        : ftp_(ftp), modes_(modes), report_(report), base_(std::move(base)) {}

    // The command refused as such, or the connection gone: nothing more can be changed.
    bool ends_change(const std::exception &e) const { return is_chmod_refused(e) || !ftp_.usable(); }

    // One SITE CHMOD of an entry of the current folder, reported as `shown`.
    void change(const std::string &name, const std::string &shown, std::uint16_t mode) {
        try {
            ftp_.site_chmod(mode, name);
        } catch (const std::exception &e) {
            report_.failed(shown, e);
            if (ends_change(e)) {
                ended_ = true;
                throw;
            }
            return;
        }
        report_.changed(shown, mode);
    }

    void file(const RemoteFolder &in, const RemoteEntry &e) override {
        // SITE CHMOD on a link changes what it leads to, which may lie outside the tree.
        if (e.is_link)
            return;
        change(e.name, below(in.path.child(e.name)), modes_.files);
    }

    void folder(RemoteWalk &walk, const RemoteFolder &in, const RemoteEntry &sub) override {
        // Contents first: a folder given a mode without execute can no longer be entered.
        walk.into(in.path.child(sub.name), *this);
        change(sub.name, below(in.path.child(sub.name)), modes_.folders);
    }

    void failed(const RemotePath &folder, std::exception_ptr error) override {
        try {
            std::rethrow_exception(error);
        } catch (const std::exception &e) {
            if (ended_)
                throw;
            report_.failed(below(folder), e);
            if (ends_change(e)) {
                ended_ = true;
                throw;
            }
        }
    }

    bool ended() const { return ended_; }

private:
    // The path as the user sees it from the current folder.
    std::string below(const RemotePath &path) const {
        const std::string full = path.joined();
        const std::string prefix = base_ == "/" ? "/" : base_ + "/";
        return full.rfind(prefix, 0) == 0 ? full.substr(prefix.size()) : full;
    }

    FtpConnection &ftp_;
    ModesInside modes_;
    const PermissionReport &report_;
    std::string base_;
    bool ended_ = false;
};

}  // namespace

void change_remote_permissions(FtpConnection &ftp, const std::vector<RemoteItem> &items,
                               const PermissionChange &change, const PermissionReport &report) {
    const ModesInside inside = change.inside.value_or(ModesInside{});
    ChmodVisitor visitor(ftp, inside, report, change.inside ? ftp.pwd() : std::string("/"));
    // One walk for the whole selection: a folder two items lead to is changed once.
    RemoteWalk walk(ftp, {WalkBack::quietly, max_remote_depth, "walk", WalkLinks::as_files});
    for (const RemoteItem &item : items) {
        if (item.is_dir && change.inside) {
            try {
                walk.walk(item.name, visitor);
            } catch (const std::exception &e) {
                if (visitor.ended())
                    throw;
                report.failed(item.name, e);
            }
        }
        visitor.change(item.name, item.name, change.mode);
    }
}

}  // namespace kestrin::remote
