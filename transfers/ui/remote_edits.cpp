#include "transfers/ui/remote_edits.h"

#include "core/ui/desktop_open.h"
#include "core/ui/prompts.h"
#include "core/ui/ui_poster.h"
#include "transfers/transfer_queue.h"

#include <QDir>
#include <QFile>
#include <QFileSystemWatcher>
#include <QTimer>
#include <QUrl>
#include <cerrno>
#include <cstdlib>
#include <sys/stat.h>
#include <system_error>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

QString q(const std::string &s) {
    return QString::fromStdString(s);
}

QString path_text(const fs::path &p) {
    return QFile::decodeName(QByteArray::fromStdString(p.native()));
}

// An editor that saves by writing a new file and renaming it over the old
// one leaves the watcher without the path for a moment: looked for again a
// few times, then given up.
constexpr int REWATCH_TRIES = 20;
constexpr int REWATCH_STEP_MS = 50;

}  // namespace

RemoteEdits::RemoteEdits(SharedState shared, TransferQueue &queue, QObject *parent)
    : QObject(parent), shared_(std::move(shared)), queue_(queue), poster_(std::make_shared<UiPoster>(this)) {
    watcher_ = new QFileSystemWatcher(this);
    connect(watcher_, &QFileSystemWatcher::fileChanged, this,
            [this](const QString &path) { copy_changed(path); });
}

RemoteEdits::~RemoteEdits() {
    poster_->detach();
    if (!folder_.empty()) {
        std::error_code ec;
        fs::remove_all(folder_, ec);  // links inside are removed, never followed
    }
}

fs::path RemoteEdits::new_copy_folder() {
    if (folder_.empty()) {
        // mkdtemp makes it 0700: the copies are the user's alone.
        std::string pattern = (fs::path(QDir::tempPath().toStdString()) / "kestrin-open-XXXXXX").string();
        if (!::mkdtemp(pattern.data()))
            throw std::system_error(errno, std::generic_category(), "Could not make a temporary folder");
        folder_ = pattern;
    }
    // One folder per copy, so that files of one name from two folders never meet.
    const fs::path copy_folder = folder_ / std::to_string(++copies_);
    if (::mkdir(copy_folder.c_str(), 0700) != 0)
        throw std::system_error(errno, std::generic_category(), "Could not make a temporary folder");
    return copy_folder;
}

void RemoteEdits::open(const std::string &folder, const remote::RemoteItem &file) {
    fs::path copy_folder;
    try {
        copy_folder = new_copy_folder();
    } catch (const std::exception &e) {
        shared_.log("Could not open " + file.name + ": " + e.what());
        return;
    }
    queue_.add_download(
        {file}, folder, copy_folder,
        {.origin = PressOrigin::decided,
         .finished = [poster = poster_, self = this, copy = copy_folder / file.name, folder,
                      name = file.name](const PressEnd &end) {
             if (end.succeeded())
                 poster->post([self, copy, folder, name] { self->downloaded(copy, folder, name); });
         }});
}

void RemoteEdits::downloaded(const fs::path &copy, const std::string &folder, const std::string &name) {
    const std::optional<Stamp> stamp = stamp_of(copy);
    if (!stamp)
        return;
    const QString path = path_text(copy);
    // The name passed; the content may still say it is a program.
    if (file_runs_as_program(path)) {
        std::error_code ec;
        fs::remove(copy, ec);
        shared_.prompts.show_error(shared_.window, APP_TITLE, q(PROGRAM_REFUSED));
        return;
    }
    edits_[path] = Edit{folder, name, *stamp};
    watcher_->addPath(path);
    if (!shared_.opener.open_url(QUrl::fromLocalFile(path)))
        shared_.log("Could not open " + name + ": no application was found for it.");
}

void RemoteEdits::copy_changed(const QString &path) {
    auto it = edits_.find(path);
    if (it == edits_.end())
        return;
    const fs::path copy = QFile::encodeName(path).toStdString();
    const std::optional<Stamp> now = stamp_of(copy);
    if (!now) {
        // Replaced by a rename and not there yet: looked for again shortly.
        auto tries = std::make_shared<int>(REWATCH_TRIES);
        auto *timer = new QTimer(this);
        timer->setInterval(REWATCH_STEP_MS);
        connect(timer, &QTimer::timeout, this, [this, timer, tries, path, copy] {
            if (stamp_of(copy) || --*tries <= 0) {
                timer->deleteLater();
                if (stamp_of(copy))
                    copy_changed(path);
            }
        });
        timer->start();
        return;
    }
    if (!watcher_->files().contains(path))
        watcher_->addPath(path);
    Edit &edit = it->second;
    if (*now == edit.seen)
        return;
    if (edit.asking) {
        edit.again = true;
        return;
    }
    edit.seen = *now;
    edit.changed = true;
    edit.asking = true;
    const QString question =
        QStringLiteral("%1 was changed. Upload it to %2?").arg(q(edit.name), q(edit.remote_folder));
    const int answer = shared_.prompts.ask_options(
        shared_.window, APP_TITLE, question,
        {QStringLiteral("Upload"), QStringLiteral("Not now"), QStringLiteral("Stop Watching")}, 1);
    // The map may have changed while the box was up: look again.
    it = edits_.find(path);
    if (it == edits_.end())
        return;
    it->second.asking = false;
    if (answer == 0) {
        upload(path);
    } else if (answer == 2) {
        // No longer watched: the change is the user's to keep or upload.
        watcher_->removePath(path);
        edits_.erase(it);
        return;
    }
    if (it->second.again) {
        it->second.again = false;
        copy_changed(path);
    }
}

void RemoteEdits::upload(const QString &path) {
    Edit &edit = edits_.at(path);
    const fs::path copy = QFile::encodeName(path).toStdString();
    queue_.add_upload(
        {copy}, UploadKind::upload, edit.remote_folder,
        {.origin = PressOrigin::decided,
         .finished = [poster = poster_, self = this, path, sent = edit.seen](const PressEnd &end) {
             if (!end.succeeded())
                 return;
             poster->post([self, path, sent] {
                 auto it = self->edits_.find(path);
                 // Saved again since the upload began: still not uploaded.
                 if (it != self->edits_.end() && it->second.seen == sent)
                     it->second.changed = false;
             });
         }});
}

std::vector<std::string> RemoteEdits::not_uploaded() const {
    std::vector<std::string> names;
    for (const auto &[path, edit] : edits_)
        if (edit.changed)
            names.push_back(edit.name + " in " + edit.remote_folder);
    return names;
}

QStringList RemoteEdits::watched() const {
    return watcher_->files();
}

std::optional<RemoteEdits::Stamp> RemoteEdits::stamp_of(const fs::path &path) {
    struct stat st {};
    if (::stat(path.c_str(), &st) != 0 || !S_ISREG(st.st_mode))
        return std::nullopt;
    return Stamp{static_cast<std::int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                 static_cast<std::uint64_t>(st.st_size)};
}

}  // namespace kestrin
