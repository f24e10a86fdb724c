#pragma once
// Open on a remote file: the file is downloaded through the transfer queue
// into a private temporary folder (mode 0700), opened with the desktop's
// default application and watched. When the copy is saved, the user is
// asked whether to upload it back; the upload goes through the queue and
// replaces the server's file without asking again. The copies go when this
// ends, with the program.
#include "remote/remote_listing.h"
#include "shared/ui/shared_state.h"

#include <QObject>
#include <QString>
#include <cstdint>
#include <filesystem>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <vector>

class QFileSystemWatcher;

namespace kestrin {

class TransferQueue;
class UiPoster;

class RemoteEdits final : public QObject {
    Q_OBJECT
public:
    RemoteEdits(SharedState shared, TransferQueue &queue, QObject *parent = nullptr);
    ~RemoteEdits() override;

    // Downloads `file` of `folder` and opens the copy once it is there.
    void open(const std::string &folder, const remote::RemoteItem &file);
    // The copy at `path` may have changed: asks about the upload when it did.
    void copy_changed(const QString &path);

    // Names of the copies changed and not uploaded ("index.php in /site"),
    // for the closing question.
    std::vector<std::string> not_uploaded() const;
    // The private folder the copies are kept in; empty before the first Open.
    const std::filesystem::path &folder() const { return folder_; }
    // The copies watched now (tests).
    QStringList watched() const;

private:
    struct Stamp {
        std::int64_t modified_ns = 0;
        std::uint64_t size = 0;
        bool operator==(const Stamp &) const = default;
    };
    struct Edit {
        std::string remote_folder;
        std::string name;
        Stamp seen;            // as last downloaded, uploaded or asked about
        bool changed = false;  // saved since, not uploaded
        bool asking = false;   // the question is up
        bool again = false;    // saved again while it was
    };

    void downloaded(const std::filesystem::path &copy, const std::string &folder, const std::string &name);
    void upload(const QString &path);
    std::filesystem::path new_copy_folder();
    static std::optional<Stamp> stamp_of(const std::filesystem::path &path);

    SharedState shared_;
    TransferQueue &queue_;
    std::shared_ptr<UiPoster> poster_;
    QFileSystemWatcher *watcher_ = nullptr;
    std::filesystem::path folder_;
    int copies_ = 0;
    std::map<QString, Edit> edits_;
};

}  // namespace kestrin
