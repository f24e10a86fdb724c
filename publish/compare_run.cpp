/*
 * Reads a remote folder tree over several FTP connections and decides how each file compares.
 * read_remote_tree() has one connection read the root, while sub-folders go through a FolderQueue
 * that the threads draw from until it is empty and no reader is busy. judge_files() first settles
 * what the listings can, then shares the undecided files among the connections for an MDTM each.
 * Both run on on_each_connection(), which gives a connection to one thread for the whole run; the
 * tree, the queue and the next index each sit behind a mutex.
 */
#include "publish/compare_run.h"

#include "remote/ftp_error.h"
#include "transfers/upload_target.h"
#include "remote/remote_walk.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <exception>
#include <mutex>
#include <thread>

namespace kestrin::publish {
namespace {

// `folder` must lie at or below `root`, as only the lengths are compared. With root "/www", folder
// "/www/img" and name "a.png" the rest is "/img", the slash goes, and the key is "img/a.png"; in
// the root itself it is just "a.png".
std::string relative_to(const std::string &root, const std::string &folder, const std::string &name) {
    std::string rest = folder.size() > root.size() ? folder.substr(root.size()) : std::string();
    while (!rest.empty() && rest.front() == '/')
        rest.erase(rest.begin());
    return rest.empty() ? name : rest + "/" + name;
}

// Runs `work(connection)` on one thread per connection and waits for all;
// the first failure is rethrown once every thread has stopped.
void on_each_connection(const std::vector<remote::FtpConnection *> &connections,
                        const std::function<void(remote::FtpConnection &)> &work) {
    std::mutex mutex;
    std::exception_ptr first;
    std::vector<std::thread> threads;
    threads.reserve(connections.size());
    for (remote::FtpConnection *ftp : connections)
        threads.emplace_back([&, ftp] {
            try {
                work(*ftp);
            } catch (...) {
                std::lock_guard lock(mutex);
                if (!first)
                    first = std::current_exception();
            }
        });
    // All threads are joined before the rethrow, since they hold references to `work`, `mutex` and
    // `first`, which end with this call.
    for (auto &t : threads)
        t.join();
    if (first)
        std::rethrow_exception(first);
}

// The folders still to read, shared by the threads: a thread waits while
// others are reading, since each may hand on more.
class FolderQueue {
public:
    void push(remote::WalkHandOff h) {
        std::lock_guard lock(mutex_);
        queue_.push_back(std::move(h));
        ready_.notify_one();
    }
    // Nothing when every folder is read, or the run stops.
    std::optional<remote::WalkHandOff> next() {
        std::unique_lock lock(mutex_);
        // An empty queue alone does not mean the end, as a folder still being read may push more.
        // Only an empty queue with busy_ at 0, or a stop, ends the wait with nothing.
        ready_.wait(lock, [&] { return stopped_ || !queue_.empty() || busy_ == 0; });
        if (stopped_ || queue_.empty())
            return std::nullopt;
        auto h = std::move(queue_.front());
        queue_.pop_front();
        // Counted under the same lock as the pop, so no other thread can see an empty queue with
        // busy_ at 0 while this folder is still to be read. Each folder returned needs one done().
        ++busy_;
        return h;
    }
    void done() {
        std::lock_guard lock(mutex_);
        --busy_;
        // All are woken, because with busy_ at 0 and nothing queued each waiting thread has to
        // leave.
        ready_.notify_all();
    }
    void stop() {
        std::lock_guard lock(mutex_);
        stopped_ = true;
        ready_.notify_all();
    }
    // Counts a folder that does not pass through the queue; done() ends it as it does the others.
    void start_one() {
        std::lock_guard lock(mutex_);
        ++busy_;
    }

private:
    std::mutex mutex_;
    std::condition_variable ready_;
    std::deque<remote::WalkHandOff> queue_;
    int busy_ = 0;
    bool stopped_ = false;
};

// One folder read on one connection: its files go into the tree, its
// sub-folders to the queue.
class SpreadReader : public remote::RemoteTreeVisitor {
public:
    SpreadReader(const std::string &root, RemoteTree &tree, std::mutex &tree_mutex, FolderQueue &queue,
                 const std::function<void()> &check)
        : root_(root), tree_(tree), tree_mutex_(tree_mutex), queue_(queue), check_(check) {}

    void file(const remote::RemoteFolder &in, const remote::RemoteEntry &entry) override {
        if (is_temporary_upload_name(entry.name))
            return;
        std::lock_guard lock(tree_mutex_);
        tree_[relative_to(root_, in.path.joined(), entry.name)] = {entry.size, entry.modified};
    }
    void folder(remote::RemoteWalk &walk, const remote::RemoteFolder &in,
                const remote::RemoteEntry &sub) override {
        check_();
        queue_.push(walk.hand_off(in.path.child(sub.name)));
    }

private:
    const std::string &root_;
    RemoteTree &tree_;
    std::mutex &tree_mutex_;
    FolderQueue &queue_;
    const std::function<void()> &check_;
};

// `work(i)` for each i below `count`, each on a thread of its own; returns
// when all are done. `work` catches what it throws.
void at_once(int count, const std::function<void(int)> &work) {
    std::vector<std::thread> threads;
    threads.reserve(static_cast<std::size_t>(count));
    for (int i = 0; i < count; ++i)
        threads.emplace_back(work, i);
    for (auto &t : threads)
        t.join();
}

}  // namespace

CompareConnections::CompareConnections(const Open &open, const remote::TransferLogin &login, int count) {
    const auto n = static_cast<std::size_t>(std::max(count, 1));
    std::vector<std::shared_ptr<remote::FtpConnection>> opened(n);
    std::vector<std::exception_ptr> failed(n);
    at_once(static_cast<int>(n), [&](int i) {
        try {
            opened[static_cast<std::size_t>(i)] = open(login);
        } catch (...) {
            failed[static_cast<std::size_t>(i)] = std::current_exception();
        }
    });
    std::exception_ptr refused, other;
    for (const std::exception_ptr &e : failed) {
        if (!e)
            continue;
        // Rethrown only to tell the type, which an exception_ptr cannot be asked for directly. The
        // first of each sort is kept.
        try {
            std::rethrow_exception(e);
        } catch (const remote::NoMoreLogins &) {
            refused = refused ? refused : e;
        } catch (...) {
            other = other ? other : e;
        }
    }
    for (auto &ftp : opened)
        if (ftp)
            owned_.push_back(std::move(ftp));
    // Refusals matter only when no login worked. The destructor does not run after a throw here,
    // so the accepted connections are closed first.
    if (other || owned_.empty()) {
        for (auto &ftp : owned_)
            ftp->close();
        std::rethrow_exception(other ? other : refused);
    }
    // The ones accepted share the work.
    for (auto &ftp : owned_)
        pointers_.push_back(ftp.get());
}

CompareConnections::~CompareConnections() {
    // Nothing may escape from this work: it runs on plain threads, where an uncaught exception
    // ends the program.
    at_once(static_cast<int>(owned_.size()), [this](int i) {
        try {
            owned_[static_cast<std::size_t>(i)]->quit();
        } catch (...) {
            owned_[static_cast<std::size_t>(i)]->close();
        }
    });
}

std::optional<remote::RemoteTime> time_from_mdtm_reply(const std::string &text) {
    // Five characters are the least that leave something after "213 ". The reply "213
    // 20250314091502" passes on "20250314091502"; one that starts with "550 " gives nothing.
    if (text.size() < 5 || text.compare(0, 4, "213 ") != 0)
        return std::nullopt;
    return remote::time_from_facts(std::string_view(text).substr(4));
}

RemoteTree read_remote_tree(const std::vector<remote::FtpConnection *> &connections,
                            const std::string &folder, const std::function<void()> &check) {
    RemoteTree tree;
    std::mutex tree_mutex;
    FolderQueue queue;
    auto walked = std::make_shared<remote::WalkedFolders>();
    remote::WalkRules rules;
    rules.links = remote::WalkLinks::as_files;
    // Counted before any thread starts: otherwise a thread that came first to next() would find
    // nothing queued and nobody busy, and leave before the root was read.
    queue.start_one();  // the root, read by the first connection
    bool root_taken = false;
    std::mutex root_mutex;
    on_each_connection(connections, [&](remote::FtpConnection &ftp) {
        try {
            remote::RemoteWalk walk(ftp, rules, walked);
            SpreadReader reader(folder, tree, tree_mutex, queue, check);
            {
                std::unique_lock lock(root_mutex);
                if (!root_taken) {
                    root_taken = true;
                    // Released before the walk, so the other connections can pass this block and
                    // wait in next() for the folders the root yields.
                    lock.unlock();
                    check();
                    walk.into({"", folder}, reader);
                    queue.done();
                }
            }
            // The folder this connection is in, by the absolute path it went
            // to: after a folder the walk is back there, so the next folder
            // beside it needs neither a CWD to its parent nor a PWD.
            std::string here;
            while (auto h = queue.next()) {
                check();
                if (here != h->path.folder) {
                    here.clear();
                    ftp.cwd(h->path.folder);
                    here = h->path.folder;
                }
                walk.into_handed(*h, reader,
                                 here.empty() || here.front() != '/' ? std::nullopt : std::optional(here));
                queue.done();
            }
        } catch (...) {
            // Without stop() the others could wait for good: the folder this thread was reading is
            // never marked done, so busy_ would stay above 0.
            queue.stop();
            throw;
        }
    });
    return tree;
}

RemoteTree remote_tree(remote::FtpConnection &ftp, const std::string &folder) {
    return read_remote_tree({&ftp}, folder, [] {});
}

std::vector<CompareRow> judge_files(const std::vector<remote::FtpConnection *> &connections,
                                    const std::string &folder, std::vector<CompareInput> files,
                                    const std::function<void()> &check) {
    std::vector<CompareRow> rows;
    rows.reserve(files.size());
    std::vector<std::size_t> open;
    for (auto &f : files) {
        const auto state = judge(f);
        // This is the index the row is about to get. It stays valid because `rows` does not grow
        // once the threads run.
        if (!state)
            open.push_back(rows.size());
        // For an open row `identical` only fills the place until a thread judges it.
        rows.push_back({std::move(f), state.value_or(CompareState::identical)});
    }
    std::mutex mutex;
    std::size_t next = 0;
    on_each_connection(connections, [&](remote::FtpConnection &ftp) {
        for (;;) {
            std::size_t i;
            {
                std::lock_guard lock(mutex);
                if (next >= open.size())
                    return;
                // Each index is handed out once, so a row is touched by one thread and needs no
                // lock of its own.
                i = open[next++];
            }
            check();
            CompareRow &row = rows[i];
            std::optional<remote::RemoteTime> time;
            try {
                time = time_from_mdtm_reply(
                    ftp.exchange("MDTM " + remote::RemotePath{folder, row.file.path}.joined()).text);
            } catch (const remote::FtpError &e) {
                // A server without MDTM, or one that will not date this file.
                if (e.kind() != remote::FtpErrorKind::permanent_reply &&
                    e.kind() != remote::FtpErrorKind::temporary_reply)
                    throw;
            }
            // judge() may leave open only files that have a remote side, as `remote` is
            // dereferenced here. With no time from MDTM the listing's own stays.
            if (time)
                row.file.remote->modified = *time;
            row.state = judge_without_seconds(row.file);
        }
    });
    return rows;
}

}  // namespace kestrin::publish
