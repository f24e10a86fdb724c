/*
 * Keeps what a publish needs to be undone: a JSON record of the files it replaced, added and
 * deleted, next to saved copies of the server's files. During a publish, begin makes the folder,
 * save_copy and will_add append entries that are not yet done, and done marks them once the server
 * has changed. Later, open reads the record back, plan_undo weighs it against a fresh listing, and
 * run_undo carries out the ticked steps. The record in memory is guarded by a mutex and rewritten
 * whole on each save.
 */
#include "publish/publish_undo.h"

#include "core/atomic_file.h"
#include "core/json_file.h"
#include "core/local_folder.h"
#include "core/sha256.h"
#include "remote/remote_walk.h"
#include "transfers/upload_target.h"

#include <algorithm>
#include <cctype>
#include <ctime>
#include <fstream>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <stdexcept>
#include <system_error>

namespace fs = std::filesystem;
using nlohmann::ordered_json;

namespace kestrin::publish {
namespace {

constexpr const char *RECORD_FILE = "undo.json";
constexpr const char *COPIES = "files";
// Indexed by the numeric value of UndoAction when writing and searched for that index when
// reading, so the order here must match the enum's.
constexpr const char *ACTIONS[] = {"replaced", "added", "deleted"};

// A host name as one folder name: letters, digits, "." and "-" kept, the
// rest (":" of an IPv6 address, "/") as "_", so it never names another folder.
std::string folder_name_of(const std::string &host, std::uint16_t port) {
    // The port is part of the name, so two servers on one host keep separate undos: host "::1"
    // with port 21 gives "__1-21".
    std::string out;
    for (char c : host)
        out += (std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '-') ? c : '_';
    return out + "-" + std::to_string(port);
}

// The components of a recorded path; refused when one could leave the folder.
std::vector<std::string> components(const std::string &path) {
    // "a/b.txt" gives "a" and "b.txt". An empty path, a leading or trailing slash and a doubled
    // one each produce an empty part and are refused, as in "a/", where the part after the slash
    // is empty.
    std::vector<std::string> out;
    std::size_t begin = 0;
    for (;;) {
        const std::size_t slash = path.find('/', begin);
        std::string part = path.substr(begin, slash == std::string::npos ? std::string::npos : slash - begin);
        if (part.empty() || part == "." || part == "..")
            throw std::runtime_error("The path " + path + " cannot be saved in the undo.");
        out.push_back(std::move(part));
        if (slash == std::string::npos)
            return out;
        begin = slash + 1;
    }
}

// Optional values are written only when they are set; from_json takes a missing key as "not
// known", which differs from a size or mode of 0.
ordered_json to_json(const UndoRecord &r) {
    ordered_json entries = ordered_json::array();
    for (const UndoEntry &e : r.entries) {
        ordered_json j = {{"path", e.path}, {"action", ACTIONS[static_cast<int>(e.action)]}};
        if (e.size)
            j["size"] = *e.size;
        if (e.sha256)
            j["sha256"] = *e.sha256;
        j["done"] = e.done;
        if (e.mode)
            j["mode"] = *e.mode;
        if (e.modified)
            j["modified"] = *e.modified;
        entries.push_back(std::move(j));
    }
    return {{"host", r.host}, {"port", r.port}, {"remote_folder", r.remote_folder},
            {"time", r.time}, {"used", r.used}, {"entries", entries}};
}

UndoRecord from_json(const ordered_json &j) {
    auto fail = [] { throw std::runtime_error("The undo record cannot be read."); };
    if (!j.is_object())
        fail();
    UndoRecord r;
    try {
        r.host = j.at("host").get<std::string>();
        r.port = j.at("port").get<std::uint16_t>();
        r.remote_folder = j.at("remote_folder").get<std::string>();
        r.time = j.at("time").get<std::string>();
        r.used = j.at("used").get<bool>();
        for (const ordered_json &e : j.at("entries")) {
            UndoEntry entry;
            entry.path = e.at("path").get<std::string>();
            // Called only for its check: a record whose path holds ".." is refused here, before
            // copy_of or a server path is built from it.
            components(entry.path);
            const std::string action = e.at("action").get<std::string>();
            const auto *it = std::find(std::begin(ACTIONS), std::end(ACTIONS), action);
            if (it == std::end(ACTIONS))
                fail();
            entry.action = static_cast<UndoAction>(it - std::begin(ACTIONS));
            if (e.contains("size"))
                entry.size = e.at("size").get<std::uint64_t>();
            if (e.contains("sha256"))
                entry.sha256 = e.at("sha256").get<std::string>();
            entry.done = e.at("done").get<bool>();
            if (e.contains("mode"))
                entry.mode = e.at("mode").get<std::uint16_t>();
            if (e.contains("modified"))
                entry.modified = e.at("modified").get<std::int64_t>();
            r.entries.push_back(std::move(entry));
        }
    } catch (const nlohmann::json::exception &) {
        // A missing key or a wrong type ends in the same message as a record that is no object.
        // The errors thrown by fail and components are not JSON exceptions and pass through as
        // they are.
        fail();
    }
    return r;
}

}  // namespace

// Fixed width and in UTC, so texts sort in time order; the epoch itself gives
// "1970-01-01T00:00:00Z".
std::string utc_time_text(std::chrono::system_clock::time_point t) {
    const std::time_t seconds = std::chrono::system_clock::to_time_t(t);
    std::tm tm{};
    gmtime_r(&seconds, &tm);
    char buf[32];
    std::strftime(buf, sizeof buf, "%Y-%m-%dT%H:%M:%SZ", &tm);
    return buf;
}

fs::path undo_folder_of(const fs::path &config_dir, const std::string &host, std::uint16_t port) {
    return config_dir / "publish-undo" / folder_name_of(host, port);
}

// The newest comes first, which the pruning in begin relies on. A server without an undo folder
// gives an empty list, since the error code leaves the iterator at its end. Links are passed over,
// so pruning removes only real directories.
std::vector<fs::path> undo_folders(const fs::path &config_dir, const std::string &host, std::uint16_t port) {
    std::vector<fs::path> out;
    std::error_code ec;
    for (const auto &entry : fs::directory_iterator(undo_folder_of(config_dir, host, port), ec))
        if (entry.is_directory(ec) && !entry.is_symlink(ec))
            out.push_back(entry.path());
    // The names begin with the time, so their order is the publishes' order.
    std::sort(out.begin(), out.end(),
              [](const fs::path &a, const fs::path &b) { return a.filename() > b.filename(); });
    return out;
}

PublishUndo::PublishUndo(fs::path folder, UndoRecord record)
    : folder_(std::move(folder)), record_(std::move(record)) {}

// A mutex cannot be moved, so the new object has its own and only the folder and the record are
// taken over. The other object's lock is not taken, so no other thread may be using it.
PublishUndo::PublishUndo(PublishUndo &&other) noexcept
    : folder_(std::move(other.folder_)), record_(std::move(other.record_)) {}

PublishUndo PublishUndo::begin(const fs::path &config_dir, const std::string &host, std::uint16_t port,
                               const std::string &remote_folder, std::chrono::system_clock::time_point now) {
    const fs::path server = undo_folder_of(config_dir, host, port);
    const LocalFolder server_folder = LocalFolder::make(server);
    const std::string time = utc_time_text(now);
    std::string base = time;
    std::replace(base.begin(), base.end(), ':', '-');
    // Two publishes within one second get folders of their own.
    std::string name = base;
    // The first publish of a second gets the plain name, the next "-2", then "-3". A longer name
    // with the same start sorts as the greater one, so "-2" counts as newer than the plain name.
    for (int n = 2; server_folder.status_of(name); ++n)
        name = base + "-" + std::to_string(n);
    server_folder.make_child(name);
    // The record keeps the time with its colons; only the folder name has them replaced. It is
    // written at once, without entries, so the folder can be opened from the start.
    PublishUndo undo(server / name, UndoRecord{host, port, remote_folder, time, false, {}});
    {
        std::lock_guard lock(undo.mutex_);
        undo.write_locked();
    }
    const auto all = undo_folders(config_dir, host, port);
    // The new folder is already in the list and counts towards KEPT_UNDOS. An old folder that
    // cannot be removed is left, and the publish goes on.
    for (std::size_t i = KEPT_UNDOS; i < all.size(); ++i) {
        std::error_code ec;
        fs::remove_all(all[i], ec);
    }
    return undo;
}

PublishUndo PublishUndo::open(const fs::path &folder) {
    const JsonFileReading read = read_json_file(folder / RECORD_FILE);
    if (!read.value)
        throw std::runtime_error("The undo record cannot be read.");
    return PublishUndo(folder, from_json(*read.value));
}

// The caller must hold mutex_. The dirty mark is cleared only after the write, so a write that
// throws leaves the changes still marked as unsaved.
void PublishUndo::write_locked() {
    write_file_atomically(folder_ / RECORD_FILE, json_file_text(to_json(record_)));
    dirty_ = false;
    written_ = std::chrono::steady_clock::now();
}

fs::path PublishUndo::copy_of(const std::string &path) const {
    fs::path out = folder_ / COPIES;
    for (const std::string &part : components(path))
        out /= part;
    return out;
}

// The caller may replace or delete the server's file only after this returns. The copy is
// committed before its entry is recorded, so a download that throws leaves no entry behind. The
// entry stays not done until done is called for the path.
void PublishUndo::save_copy(remote::FtpConnection &ftp, const std::string &path,
                            const std::string &remote_path, UndoAction action,
                            std::optional<std::uint16_t> mode, std::optional<std::int64_t> modified) {
    std::vector<std::string> parts = components(path);
    const std::string name = parts.back();
    parts.pop_back();
    fs::path below;
    for (const auto &p : parts)
        below /= p;
    const LocalFolder copies = LocalFolder::make(folder_ / COPIES);
    // A file at the top, such as "index.html", has no folders above it and goes straight into the
    // copies folder.
    const LocalFolder folder =
        below.empty() ? LocalFolder::make(folder_ / COPIES) : copies.make_beneath(below);
    // On disk before the server's file is touched.
    AtomicFile copy(folder, name, {.sync = AtomicFile::Sync::before_rename});
    Sha256 digest;
    std::uint64_t size = 0;
    ftp.retr(remote_path, [&](std::string_view block) {
        copy.write(block);
        digest.update(block.data(), block.size());
        size += block.size();
    });
    copy.commit();
    // A listing to the minute or the day cannot give the time back.
    if (!modified)
        modified = mdtm_seconds(ftp, remote_path);
    // Locked only now, so a long download on one connection does not hold up entries made by
    // others.
    std::lock_guard lock(mutex_);
    record_.entries.push_back({path, action, size, digest.hex_digest(), false, mode, modified});
    write_locked();
}

// Every path is checked before the first is recorded, so one bad path leaves the record unchanged.
// A path already recorded as added is not added again, so a repeated call is harmless.
void PublishUndo::will_add(const std::vector<std::string> &paths) {
    for (const std::string &path : paths)
        components(path);
    std::lock_guard lock(mutex_);
    bool added = false;
    for (const std::string &path : paths) {
        const bool known =
            std::any_of(record_.entries.begin(), record_.entries.end(),
                        [&](const UndoEntry &e) { return e.path == path && e.action == UndoAction::added; });
        if (!known) {
            record_.entries.push_back(
                {path, UndoAction::added, std::nullopt, std::nullopt, false, std::nullopt});
            added = true;
        }
    }
    if (added)
        write_locked();
}

void PublishUndo::done(const std::string &path) {
    std::lock_guard lock(mutex_);
    // Searched from the end, so that of several entries for one path the latest is marked;
    // plan_undo joins the marks again.
    for (auto it = record_.entries.rbegin(); it != record_.entries.rend(); ++it)
        if (it->path == path) {
            it->done = true;
            break;
        }
    dirty_ = true;
    // Limits rewriting when many small files finish: one that completes 100 ms after the last
    // write is only marked dirty, and goes to disk with the next write or at flush.
    if (std::chrono::steady_clock::now() - written_ >= std::chrono::milliseconds(250))
        write_locked();
}

void PublishUndo::flush() {
    std::lock_guard lock(mutex_);
    if (dirty_)
        write_locked();
}

void PublishUndo::mark_used() {
    std::lock_guard lock(mutex_);
    record_.used = true;
    write_locked();
}

UndoRecord PublishUndo::record() const {
    std::lock_guard lock(mutex_);
    return record_;
}

std::vector<UndoStep> plan_undo(const UndoRecord &record, const RemoteTree &now,
                                const PublishedFiles &published) {
    std::map<std::string, UndoEntry> last;
    for (const UndoEntry &e : record.entries) {
        // A copy saved first is the file as it was before the publish.
        auto [it, added] = last.try_emplace(e.path, e);
        // An added entry has no size. If the same path was later saved as a copy, that entry takes
        // its place, and the step becomes a put back instead of a removal.
        if (!added && !it->second.size)
            it->second = e;
        else if (!added)
            it->second.done = it->second.done || e.done;
    }
    std::vector<UndoStep> steps;
    for (const auto &[path, entry] : last) {
        const auto there = now.find(path);
        if (entry.action == UndoAction::added && !entry.done && there == now.end())
            continue;  // never added
        UndoStep step{entry};
        if (entry.action == UndoAction::deleted) {
            // A deleted file that is listed again was not left as the publish meant it, so its
            // step starts unticked.
            step.changed_since = there != now.end();
        } else {
            const auto was = published.find(path);
            if (there == now.end() || was == published.end()) {
                // Without both a listing and a publish record there is nothing to compare, so the
                // done mark decides. A finished upload that is gone from the server counts as
                // changed; an upload cut off midway does not, and its step is ticked.
                step.changed_since = entry.done;
            } else {
                const auto same_time = same_server_time(there->second.modified, was->second.remote.modified);
                // A different size is enough, say 120 bytes published and 125 listed. Times count
                // only when the comparison answers false.
                step.changed_since = there->second.size != was->second.remote.size || same_time == false;
            }
        }
        step.ticked = !step.changed_since;
        steps.push_back(std::move(step));
    }
    return steps;
}

UndoOutcome run_undo(PublishUndo &undo, const std::vector<UndoStep> &steps, remote::FtpConnection &ftp,
                     const PutBack &put_back, const std::function<void(const std::string &)> &log) {
    UndoOutcome outcome;
    const std::string folder = undo.record().remote_folder;
    // The removals first: a file put back may go where an added file's
    // folder stands.
    std::vector<const UndoStep *> order;
    // Two passes keep the order within each group: replaced a, added b, deleted c run as b, a, c.
    for (const UndoStep &step : steps)
        if (step.entry.action == UndoAction::added)
            order.push_back(&step);
    for (const UndoStep &step : steps)
        if (step.entry.action != UndoAction::added)
            order.push_back(&step);
    for (const UndoStep *each : order) {
        const UndoStep &step = *each;
        if (!step.ticked)
            continue;
        const std::string &path = step.entry.path;
        const std::string remote_path = remote::RemotePath{folder, path}.joined();
        try {
            if (step.entry.action == UndoAction::added) {
                ftp.dele(remote_path);
                log("Removed: " + path);
                ++outcome.removed;
                continue;
            }
            put_back(ftp, undo.copy_of(path), remote_path);
            // Checked before mode and time are set. A server that reports no size fails the step
            // too, as the copy's size is known.
            const auto size = ftp.size(remote_path);
            if (size != step.entry.size)
                throw std::runtime_error("the server holds " +
                                         (size ? std::to_string(*size) : std::string("no")) + " bytes, not " +
                                         std::to_string(step.entry.size.value_or(0)));
            // A server that will not set them keeps its own.
            std::vector<std::string> commands;
            if (step.entry.mode)
                commands.push_back(chmod_command(*step.entry.mode, remote_path));
            if (step.entry.modified)
                if (auto command = set_time_command(ftp, remote_path, *step.entry.modified))
                    commands.push_back(std::move(*command));
            if (!commands.empty())
                ftp.exchange_together(commands);
            log("Put back: " + path);
            ++outcome.put_back;
        } catch (const std::exception &e) {
            log("Could not undo " + path + ": " + e.what());
            ++outcome.failed;
            outcome.failed_paths.push_back(path);
            // A failed step does not stop the others, but a lost connection does. The exception
            // then leaves before mark_used, so the undo stays unused.
            if (!ftp.usable())
                throw;
        }
    }
    // Unticked steps are no failures: with two of three steps ticked and both successful, the undo
    // is used up. One failed step keeps it open for another try.
    if (outcome.failed == 0)
        undo.mark_used();
    return outcome;
}

}  // namespace kestrin::publish
