#include "transfers/transfer_queue.h"

#include "core/file_types.h"
#include "core/run_thread.h"
#include "remote/ftp_error.h"
#include "remote/remote_walk.h"
#include "transfers/download_walk.h"
#include "transfers/file_download.h"
#include "transfers/local_names.h"
#include "transfers/local_size.h"
#include "transfers/queue_tasks.h"
#include "transfers/queue_upload.h"

#include <algorithm>
#include <condition_variable>
#include <deque>
#include <map>
#include <mutex>
#include <optional>
#include <set>
#include <thread>

namespace fs = std::filesystem;

namespace kestrin {

namespace {

// Work decided under the queue's lock and done after it is released: log
// lines, texts of the progress frame, refreshes, new workers.
class Effects {
public:
    void add(std::function<void()> fn) { fns_.push_back(std::move(fn)); }
    void run() {
        for (auto &fn : fns_)
            fn();
        fns_.clear();
    }

private:
    std::vector<std::function<void()>> fns_;
};

struct PressTexts {
    std::string preparing, complete_status, complete_detail, stop_line, stop_status, verb;
};

const PressTexts &press_texts(PressKind kind) {
    static const auto from = [](UploadKind k, const char *verb) {
        const UploadTexts &t = upload_texts(k);
        return PressTexts{t.preparing, t.complete_status, t.complete_detail,
                          t.stop_line, t.stop_status,     verb};
    };
    static const PressTexts upload = from(UploadKind::upload, "Upload");
    static const PressTexts sync = from(UploadKind::sync, "Sync");
    static const PressTexts download{
        "Preparing download...", "Download complete", "All selected files and folders downloaded.",
        "Download stopped: ",    "Download stopped",  "Download"};
    return kind == PressKind::download ? download : kind == PressKind::sync ? sync : upload;
}

TransferDirection direction_of(PressKind kind) {
    return kind == PressKind::download ? TransferDirection::download : TransferDirection::upload;
}

const std::string CANCELLED_TEXT = TransferCancelled().what();

// A listing's facts of a file as a row keeps them: the date's text, which
// only the panes show, is left out.
struct ListedFacts {
    std::optional<std::uint64_t> size;
    std::int64_t seconds = 0;
    remote::RemoteTime::Precision precision = remote::RemoteTime::Precision::none;

    static ListedFacts of(const RemoteFileFacts &f) {
        return {f.size, f.modified.seconds, f.modified.precision};
    }
    RemoteFileFacts facts() const { return {size, {seconds, precision}}; }
};

struct Job {
    QueueRow row;
    // Where the file comes from: the rest of its QueueFile is the row's
    // (direction, name, remote folder), held once.
    SharedLocalPath local_root, local_rel;
    // A folder whose walk failed: Retry Failed walks it again. On the heap,
    // so that each of the many rows of files carries only a pointer.
    std::unique_ptr<const QueueFolder> folder;
    // A download: what its folder's listing said of it.
    ListedFacts listed;
    // An upload: its temporary file kept by a try that broke off, for Retry;
    // none until it first runs.
    KeptUploadSlot kept;
    std::size_t item = 0;   // a press of one connection: the item it stands for
    bool selected = false;  // of the file: selected itself
    bool stop = false;      // Delete on the running row
    bool dirty = false;
};

struct Press {
    PressKind kind = PressKind::upload;
    // "When a file exists" as it was at the press (replace for a press of
    // a decision already made), and a "Do the same" answer once given.
    WhenExists when_exists = WhenExists::ask;
    std::optional<ExistsDecision> for_the_rest;
    bool asking = false;  // one question of a press is open at a time
    // Runs as the walk of one connection, on the pane's connection.
    bool pane = false;
    bool running = false;  // a pane press under way
    bool ended = false;
    std::size_t files = 0, finished = 0, failed = 0, cancelled = 0;
    std::size_t walks = 0;  // folders queued or being walked
    std::shared_ptr<remote::WalkedFolders> walked = std::make_shared<remote::WalkedFolders>();
    // An upload's target folders, each listed once.
    std::shared_ptr<TargetFolders> targets = std::make_shared<TargetFolders>();
    // A pane press's selection and destination.
    std::vector<fs::path> items;
    std::uint64_t total = 0;
    std::vector<remote::RemoteItem> entries;
    std::string remote_folder;
    fs::path local_folder;
    std::vector<std::uint64_t> item_rows;
    PressOptions options;
    bool end_reported = false;
};

struct Walk {
    std::uint64_t press;
    QueueFolder folder;
};

// One step a worker took: a folder to walk or a file to move.
struct Step {
    std::uint64_t press = 0;
    std::optional<QueueFolder> folder;
    std::uint64_t job = 0;
    QueueFile file;
    std::uint64_t stop_epoch = 0;
    std::uint64_t epoch = 0;
};

enum class WorkerEnd { quit, dropped, broken_off };

}  // namespace

struct TransferQueue::Core : std::enable_shared_from_this<TransferQueue::Core> {
    explicit Core(QueueSetup s) : setup(std::move(s)) {
        if (!setup.pause_wait)
            setup.pause_wait = [] { std::this_thread::sleep_for(TransferControl::pause_step); };
    }

    QueueSetup setup;
    mutable std::mutex mutex;
    std::condition_variable work_cv;
    mutable std::condition_variable idle_cv;

    int limit = 4;
    WhenExists when_exists = WhenExists::ask;
    std::condition_variable answer_cv;
    TransferSettings settings;
    std::map<std::uint64_t, Job> jobs;
    std::map<std::uint64_t, Press> presses;
    std::uint64_t next_row = 1, next_press = 1;
    std::deque<Walk> walks;
    std::deque<std::uint64_t> files;
    std::deque<std::uint64_t> pane_presses;
    std::vector<std::uint64_t> changed, removed;

    std::uint64_t epoch = 0;       // counts break-offs
    std::uint64_t stop_epoch = 0;  // break-offs and cancels: steps begun before stop
    std::uint64_t generation = 0;  // of the login whose server the queue works on
    bool generation_known = false;
    int live = 0;    // connection workers, those still opening included
    int opened = 0;  // connections opened in this run, dropped ones included
    int accepted = 0;
    int logged_in = 0;             // every transfer connection that logged in, for tests
    int run_accepted = 0;          // connections that logged in during this run
    std::optional<int> login_cap;  // what the server accepts, once it refused one
    std::optional<int> drop_cap;   // what is left after a drop: never opened again
    bool use_pane = false;         // no transfer connection: the pane's, one file at a time
    bool pane_worker = false;
    bool pane_runner = false;
    int busy = 0;     // steps under way
    int threads = 0;  // workers of every kind
    std::string last_failure;
    std::vector<std::shared_ptr<remote::FtpConnection>> connections;
    std::set<std::uint64_t> moving;
    std::uint64_t total_bytes = 0, done_bytes = 0;
    bool running = false;
    // The frame's texts in the order they were decided: an update decided
    // before a press's end text and handed on after it is dropped.
    std::uint64_t ui_decided = 0;
    std::recursive_mutex ui_mutex;
    std::uint64_t ui_delivered = 0;

    // Under the lock: `update` goes to the frame once the lock is released.
    void post_ui(Effects &fx, TransferUiUpdate update) {
        fx.add([this, seq = ++ui_decided, update = std::move(update)] { deliver(seq, update); });
    }
    void deliver(std::uint64_t seq, const TransferUiUpdate &update) {
        std::lock_guard lock(ui_mutex);
        if (seq < ui_delivered)
            return;
        ui_delivered = seq;
        if (setup.sink)
            setup.sink(update);
    }

    // ---- rows and presses, under the lock ----

    void touch(Job &job) {
        if (!job.dirty) {
            job.dirty = true;
            changed.push_back(job.row.id);
        }
    }

    void publish_counts() {
        setup.state->transfer_total_bytes = total_bytes;
        setup.state->transfer_done_bytes = done_bytes;
    }

    Job &add_row(std::uint64_t press_id, Press &press, QueueRow row, QueueFile file) {
        row.id = next_row++;
        row.press = press_id;
        Job &job = jobs[row.id];
        job.row = std::move(row);
        job.local_root = std::move(file.local_root);
        job.local_rel = std::move(file.local_rel);
        job.selected = file.selected;
        job.listed = ListedFacts::of(file.listed);
        touch(job);
        ++press.files;
        if (!press.pane) {
            total_bytes += job.row.size;
            publish_counts();
        }
        return job;
    }

    // The first press of a run shows its preparing text, as a transfer's start always has.
    void begin(Effects &fx, PressKind kind) {
        if (running)
            return;
        running = true;
        // A Pause or Cancel pressed while nothing ran is not meant for this run.
        setup.state->transfer_cancel_requested = false;
        setup.state->transfer_paused = false;
        total_bytes = done_bytes = 0;
        publish_counts();
        setup.state->transfer_running = true;
        post_ui(fx, {press_texts(kind).preparing, std::string(), 0.0});
    }

    bool pending_spread() const { return !walks.empty() || !files.empty(); }

    bool has_unfinished() const {
        if (pending_spread() || busy > 0 || !pane_presses.empty())
            return true;
        for (const auto &[id, press] : presses)
            if (press.running || (!press.ended && (press.walks > 0 || press.finished < press.files)))
                return true;
        return false;
    }

    // The run is over: the rate line stops, and the next connections are new.
    void settle() {
        if (has_unfinished())
            return;
        if (running) {
            running = false;
            setup.state->transfer_running = false;
        }
        if (live == 0) {
            opened = run_accepted = 0;
            drop_cap.reset();
        }
    }

    // Under the lock: the press's `finished` runs once the lock is released.
    void report_end(Effects &fx, Press &press) {
        if (press.end_reported || !press.options.finished)
            return;
        press.end_reported = true;
        fx.add([done = press.options.finished, end = PressEnd{press.files, press.failed, press.cancelled}] {
            done(end);
        });
    }

    void end_press_if_done(Effects &fx, std::uint64_t id) {
        auto it = presses.find(id);
        if (it == presses.end())
            return;
        Press &press = it->second;
        if (press.pane || press.ended || press.walks > 0 || press.finished < press.files)
            return;
        press.ended = true;
        const PressTexts &texts = press_texts(press.kind);
        TransferUiUpdate update;
        if (press.failed > 0) {
            update = {texts.verb + " finished with failures",
                      std::to_string(press.failed) + " of " + std::to_string(press.files) +
                          " files failed; see the transfer queue.",
                      std::nullopt};
        } else if (press.cancelled > 0) {
            fx.add([log = setup.log, line = texts.stop_line + CANCELLED_TEXT] { log(line); });
            update = {texts.stop_status, CANCELLED_TEXT, std::nullopt};
        } else {
            update = {texts.complete_status, texts.complete_detail, 100.0};
        }
        post_ui(fx, update);
        report_end(fx, press);
        fx.add([done = setup.press_finished, direction = direction_of(press.kind)] {
            if (done)
                done(direction);
        });
        settle();
    }

    void finish_row(Effects &fx, Job &job, RowState state, const std::string &reason = {}) {
        job.row.state = state;
        job.row.reason = reason;
        touch(job);
        moving.erase(job.row.id);
        auto it = presses.find(job.row.press);
        if (it == presses.end())
            return;
        Press &press = it->second;
        ++press.finished;
        if (state == RowState::failed)
            ++press.failed;
        if (state == RowState::cancelled)
            ++press.cancelled;
        end_press_if_done(fx, job.row.press);
    }

    // Every queued row and folder turns "Cancelled".
    void cancel_queued(Effects &fx) {
        for (auto &[id, job] : jobs)
            if (job.row.state == RowState::queued)
                finish_row(fx, job, RowState::cancelled);
        files.clear();
        std::vector<std::uint64_t> touched;
        for (const Walk &w : walks) {
            Press &press = presses[w.press];
            --press.walks;
            ++press.cancelled;
            touched.push_back(w.press);
        }
        walks.clear();
        for (std::uint64_t id : pane_presses) {
            Press &press = presses[id];
            press.ended = true;
            report_end(fx, press);
        }
        pane_presses.clear();
        for (std::uint64_t id : touched)
            end_press_if_done(fx, id);
        settle();
    }

    // No connection is left and none may be opened: the rest fails with the reason.
    void fail_if_stranded(Effects &fx) {
        if (use_pane || live > 0 || !pending_spread() || opened < allowed())
            return;
        fail_rest(fx, last_failure);
    }

    void fail_rest(Effects &fx, const std::string &reason) {
        std::deque<std::uint64_t> queued;
        queued.swap(files);
        for (std::uint64_t id : queued) {
            auto it = jobs.find(id);
            if (it != jobs.end() && it->second.row.state == RowState::queued)
                fail_row(fx, it->second, reason);
        }
        std::deque<Walk> folders;
        folders.swap(walks);
        for (Walk &w : folders)
            fail_folder(fx, w, reason);
        settle();
    }

    void fail_row(Effects &fx, Job &job, const std::string &reason) {
        auto it = presses.find(job.row.press);
        if (it != presses.end())
            fx.add([log = setup.log, line = press_texts(it->second.kind).stop_line + reason] { log(line); });
        finish_row(fx, job, RowState::failed, reason);
    }

    // A folder that could not be walked stands in the queue as one failed row.
    void fail_folder(Effects &fx, const Walk &w, const std::string &reason) {
        Press &press = presses[w.press];
        --press.walks;
        QueueRow row;
        row.direction = w.folder.direction;
        row.name = queue_folder_name(w.folder);
        const std::string remote_parent = w.folder.direction == TransferDirection::upload || w.folder.selected
                                              ? w.folder.remote_parent
                                              : w.folder.at.path.folder;
        row.remote_folder = std::make_shared<const std::string>(remote_parent);
        row.local_folder = std::make_shared<const std::string>(queue_local_folder(w.folder).string());
        Job &job = add_row(w.press, press, std::move(row), {});
        job.folder = std::make_unique<const QueueFolder>(w.folder);
        fail_row(fx, job, reason);
    }

    int allowed() const {
        int n = limit;
        if (login_cap)
            n = std::min(n, *login_cap);
        if (drop_cap)
            n = std::min(n, *drop_cap);
        return n;
    }

    void spawn(Effects &fx) {
        auto self = shared_from_this();
        if (!pane_presses.empty() && !pane_runner) {
            pane_runner = true;
            ++threads;
            fx.add([self] { run_thread([self] { self->run_pane_presses(); }); });
        }
        if (!pending_spread())
            return;
        if (use_pane) {
            if (!pane_worker) {
                pane_worker = true;
                ++threads;
                const std::uint64_t e = epoch;
                fx.add([self, e] { run_thread([self, e] { self->run_on_pane(e); }); });
            }
            return;
        }
        const int want = std::min<int>(allowed(), static_cast<int>(walks.size() + files.size()) + busy);
        while (live < want && opened < allowed()) {
            ++live;
            ++opened;
            ++threads;
            const std::uint64_t e = epoch;
            fx.add([self, e] { run_thread([self, e] { self->run_connection(e); }); });
        }
        fail_if_stranded(fx);
    }

    // A new press of `kind` into `remote_folder`; the value the setting has
    // now says whether it is the walk of one connection.
    std::pair<std::uint64_t, Press *> new_press(Effects &fx, PressKind kind, const std::string &remote_folder,
                                                PressOrigin origin, bool spread = false) {
        check_generation(fx);
        const std::uint64_t id = next_press++;
        Press &press = presses[id];
        press.kind = kind;
        press.when_exists = origin == PressOrigin::decided ? WhenExists::replace : when_exists;
        press.pane = limit == 1 && !spread;
        press.remote_folder = remote_folder;
        if (!press.pane)
            begin(fx, kind);
        return {id, &press};
    }

    // A press after a new Connect: what was queued for the server before is gone.
    void check_generation(Effects &fx) {
        const std::uint64_t now = setup.logins ? setup.logins->generation() : 0;
        if (generation_known && now != generation)
            break_off_locked(fx);
        generation = now;
        generation_known = true;
    }

    void break_off_locked(Effects &fx) {
        ++epoch;
        ++stop_epoch;
        for (auto &[id, job] : jobs)
            if (!job.row.finished())
                finish_row(fx, job, RowState::cancelled);
        cancel_queued(fx);
        for (auto &[id, press] : presses)
            if (!press.pane && !press.ended) {
                press.walks = 0;
                end_press_if_done(fx, id);
            }
        std::vector<std::shared_ptr<remote::FtpConnection>> gone;
        gone.swap(connections);
        // Shut down at once, before another word can go out on any of them.
        for (const auto &c : gone)
            c->interrupt();
        live = opened = accepted = run_accepted = 0;
        login_cap.reset();
        drop_cap.reset();
        use_pane = false;
        pane_worker = false;
        moving.clear();
        settle();
        work_cv.notify_all();
    }

    // Runs `fn` under the lock, then its effects once the lock is released.
    void locked(const std::function<void(Effects &)> &fn) {
        Effects fx;
        {
            std::lock_guard lock(mutex);
            fn(fx);
        }
        work_cv.notify_all();
        fx.run();
    }

    // ---- steps ----

    std::optional<Step> take_step() {
        if (!walks.empty()) {
            Step step;
            step.press = walks.front().press;
            step.folder = std::move(walks.front().folder);
            walks.pop_front();
            step.stop_epoch = stop_epoch;
            step.epoch = epoch;
            ++busy;
            return step;
        }
        while (!files.empty()) {
            const std::uint64_t id = files.front();
            files.pop_front();
            auto it = jobs.find(id);
            if (it == jobs.end() || it->second.row.state != RowState::queued)
                continue;
            Job &job = it->second;
            job.row.state = RowState::transferring;
            job.row.done = 0;
            touch(job);
            moving.insert(id);
            Step step;
            step.press = job.row.press;
            step.job = id;
            step.file = {job.row.direction, job.local_root,        job.local_rel,     job.selected,
                         job.row.name,      job.row.remote_folder, job.listed.facts()};
            const Press &press = presses[job.row.press];
            if (!press.pane && job.row.direction == TransferDirection::upload) {
                step.file.targets = press.targets;
                // Shared with the row, so that a Retry finds the temporary
                // file this try keeps.
                if (!job.kept)
                    job.kept = std::make_shared<Guarded<std::optional<KeptUpload>>>();
                step.file.kept = job.kept;
            }
            step.stop_epoch = stop_epoch;
            step.epoch = epoch;
            ++busy;
            return step;
        }
        return std::nullopt;
    }

    bool stopping(const Step &step) const {
        if (step.stop_epoch != stop_epoch)
            return true;
        if (step.folder)
            return false;
        auto it = jobs.find(step.job);
        return it == jobs.end() || it->second.stop;
    }

    void check(const Step &step) {
        std::unique_lock lock(mutex);
        while (setup.state->transfer_paused && !stopping(step)) {
            lock.unlock();
            setup.pause_wait();
            lock.lock();
        }
        if (stopping(step))
            throw TransferCancelled();
    }

    void moved(const Step &step, std::uint64_t bytes) {
        check(step);
        TransferUiUpdate update;
        std::uint64_t seq = 0;
        {
            std::lock_guard lock(mutex);
            auto it = jobs.find(step.job);
            if (it == jobs.end() || step.epoch != epoch)
                return;
            Job &job = it->second;
            job.row.done += bytes;
            touch(job);
            done_bytes += bytes;
            publish_counts();
            const std::string where = moving.size() > 1
                                          ? std::to_string(moving.size()) + " files moving \u2014 " +
                                                _fmt_size(done_bytes) + " of " + _fmt_size(total_bytes)
                                          : progress_detail(job.row.name, done_bytes, total_bytes);
            const double percent =
                total_bytes > 0 ? static_cast<double>(done_bytes) / static_cast<double>(total_bytes) * 100.0
                                : 0.0;
            update = {std::string("Transfer in progress"), where, percent};
            seq = ++ui_decided;
        }
        deliver(seq, update);
    }

    TransferSettings transfer_settings() {
        std::lock_guard lock(mutex);
        return settings;
    }

    // Runs one step on `ftp`; true when the connection is still fit for more.
    bool run_step(Step &step, remote::FtpConnection &ftp, std::string &here, ConnectionNotes *notes) {
        QueueTaskContext task{ftp,
                              here,
                              [this, &step] { check(step); },
                              [this, &step](std::uint64_t n) { moved(step, n); },
                              setup.log,
                              setup.partial_files,
                              when_exists_of(step.press, [this, &step] { check(step); }),
                              [this, &step] {
                                  std::lock_guard lock(mutex);
                                  return stopping(step);
                              }};
        task.settings = transfer_settings();
        task.notes = notes;
        std::shared_ptr<const StoreHooks> hooks;
        {
            std::lock_guard lock(mutex);
            if (auto it = presses.find(step.press); it != presses.end()) {
                hooks = it->second.options.hooks;
                if (it->second.options.settings)
                    task.settings = *it->second.options.settings;
            }
        }
        task.hooks = hooks.get();
        Effects fx;
        std::unique_lock lock(mutex, std::defer_lock);
        try {
            if (step.folder) {
                QueueFolderContents found = walk_queue_folder(task, *step.folder);
                lock.lock();
                if (step.epoch == epoch)
                    add_found(fx, step, found);
            } else {
                // What SIZE said is not asked again before the file moves.
                if (step.file.direction == TransferDirection::download && step.file.selected &&
                    !step.file.listed.size)
                    step.file.listed.size = size_selected(step, ftp);
                std::optional<std::string> skipped;
                try {
                    skipped = run_queue_file(task, step.file);
                } catch (const remote::FtpError &e) {
                    if (e.code() != 425 || !ftp.usable())
                        throw;
                    // No data connection could be made (ProFTPD refuses a
                    // PASV so when another of its sessions holds the port it
                    // picked, now and then with several connections at once):
                    // once more on this connection, from the start, before
                    // the row fails.
                    start_again(step);
                    skipped = run_queue_file(task, step.file);
                }
                lock.lock();
                if (step.epoch == epoch)
                    end_file(fx, step, skipped ? RowState::skipped : RowState::done, skipped.value_or(""));
            }
        } catch (const TransferCancelled &) {
            if (!lock.owns_lock())
                lock.lock();
            if (step.epoch == epoch)
                end_step_cancelled(fx, step);
        } catch (const FileSkipped &e) {
            if (!lock.owns_lock())
                lock.lock();
            if (step.epoch == epoch)
                end_file(fx, step, RowState::skipped, e.what());
        } catch (const std::exception &e) {
            if (!lock.owns_lock())
                lock.lock();
            if (step.epoch == epoch) {
                if (step.folder)
                    fail_folder(fx, Walk{step.press, *step.folder}, e.what());
                else
                    end_file(fx, step, RowState::failed, failure_text(e));
                if (!ftp.usable())
                    last_failure = e.what();
            }
        }
        --busy;
        settle();
        lock.unlock();
        work_cv.notify_all();
        fx.run();
        return ftp.usable();
    }

    // A file selected for download comes from the press without its size:
    // the server is asked, as the sizing of one connection asks, so that its
    // row and the frame show how far it is.
    std::optional<std::uint64_t> size_selected(const Step &step, remote::FtpConnection &ftp) {
        const std::optional<std::uint64_t> known = remote::remote_file_size(
            ftp, remote::RemotePath{*step.file.remote_folder, step.file.name}.joined());
        const std::uint64_t size = known.value_or(0);
        std::lock_guard lock(mutex);
        auto it = jobs.find(step.job);
        if (it == jobs.end() || step.epoch != epoch)
            return known;
        Job &job = it->second;
        total_bytes = total_bytes - std::min(total_bytes, job.row.size) + size;
        job.row.size = size;
        touch(job);
        publish_counts();
        return known;
    }

    // A file about to go again: what it moved so far is no longer counted.
    void start_again(const Step &step) {
        std::lock_guard lock(mutex);
        auto it = jobs.find(step.job);
        if (it == jobs.end() || step.epoch != epoch)
            return;
        Job &job = it->second;
        done_bytes -= std::min(done_bytes, job.row.done);
        job.row.done = 0;
        touch(job);
        publish_counts();
    }

    // The steps' way to `decide` for press `press_id`; empty where the press
    // replaces, so that a step asks the server nothing for a question.
    WhenTargetExists when_exists_of(std::uint64_t press_id, std::function<void()> check) {
        {
            std::lock_guard lock(mutex);
            auto it = presses.find(press_id);
            if (it == presses.end() || it->second.when_exists == WhenExists::replace)
                return {};
        }
        return [this, press_id, check = std::move(check)](const ExistsQuestion &question) {
            return decide(press_id, check, question);
        };
    }

    // What to do with the target of `question`, a file of press `press_id`:
    // the press's setting, or for "Ask" the user's answer, one question of
    // the press at a time, a "Do the same" answer kept for the rest of the
    // press. `check` holds while paused and throws once the step is to stop.
    ExistsAction decide(std::uint64_t press_id, const std::function<void()> &check,
                        const ExistsQuestion &question) {
        std::unique_lock lock(mutex);
        auto it = presses.find(press_id);
        const WhenExists policy = it == presses.end() ? WhenExists::replace : it->second.when_exists;
        switch (policy) {
            case WhenExists::replace:
                return ExistsAction::replace;
            case WhenExists::skip:
                return ExistsAction::skip;
            case WhenExists::replace_if_newer_or_different_size:
                return apply_answer(ExistsAnswer::replace_if_newer, question);
            case WhenExists::ask:
                break;
        }
        if (!setup.ask_exists)
            return ExistsAction::skip;
        // Bounded waits, each followed by the step's own test of Pause and Cancel.
        const auto wait_a_little = [&] {
            lock.unlock();
            check();
            lock.lock();
            answer_cv.wait_for(lock, TransferControl::pause_step);
        };
        for (;;) {
            it = presses.find(press_id);
            if (it == presses.end())
                throw TransferCancelled();
            if (it->second.for_the_rest)
                return apply_answer(it->second.for_the_rest->answer, question);
            if (!it->second.asking)
                break;
            wait_a_little();
        }
        it->second.asking = true;
        auto answer = std::make_shared<std::optional<ExistsDecision>>();
        lock.unlock();
        setup.ask_exists(question, [weak = weak_from_this(), answer](ExistsDecision decision) {
            if (auto core = weak.lock()) {
                std::lock_guard answered(core->mutex);
                *answer = decision;
                core->answer_cv.notify_all();
            }
        });
        lock.lock();
        const auto done_asking = [&] {
            if (auto p = presses.find(press_id); p != presses.end()) {
                p->second.asking = false;
                if (*answer && (*answer)->for_the_rest)
                    p->second.for_the_rest = **answer;
            }
            answer_cv.notify_all();
        };
        try {
            while (!*answer)
                wait_a_little();
        } catch (...) {
            if (!lock.owns_lock())
                lock.lock();
            done_asking();
            throw;
        }
        done_asking();
        return apply_answer((*answer)->answer, question);
    }

    void end_file(Effects &fx, const Step &step, RowState state, const std::string &reason) {
        auto it = jobs.find(step.job);
        if (it == jobs.end() || it->second.row.state != RowState::transferring) {
            moving.erase(step.job);
            return;
        }
        if (state == RowState::failed) {
            fail_row(fx, it->second, reason);
        } else {
            // Only a failed row keeps a temporary file for its Retry.
            it->second.kept.reset();
            finish_row(fx, it->second, state, reason);
        }
    }

    void end_step_cancelled(Effects &fx, const Step &step) {
        if (!step.folder) {
            end_file(fx, step, RowState::cancelled, {});
            return;
        }
        Press &press = presses[step.press];
        --press.walks;
        ++press.cancelled;
        end_press_if_done(fx, step.press);
    }

    void add_found(Effects &fx, const Step &step, QueueFolderContents &found) {
        Press &press = presses[step.press];
        --press.walks;
        const QueueFolder &folder = *step.folder;
        if (found.walked) {
            // One copy of the folder's paths for all its files.
            const auto root = std::make_shared<const fs::path>(folder.local_root);
            const auto rel = std::make_shared<const fs::path>(
                folder.direction == TransferDirection::upload ? folder.local_rel : found.local_rel);
            for (const QueueFound &f : found.files) {
                QueueRow row;
                row.direction = folder.direction;
                row.name = f.name;
                row.local_folder = found.local_folder;
                row.remote_folder = found.remote_folder;
                row.size = f.size;
                QueueFile file{folder.direction, root, rel, false, f.name, found.remote_folder, f.facts};
                files.push_back(add_row(step.press, press, std::move(row), std::move(file)).row.id);
            }
            for (QueueFolder &sub : found.folders) {
                ++press.walks;
                walks.push_back({step.press, std::move(sub)});
            }
        }
        spawn(fx);
        end_press_if_done(fx, step.press);
    }

    // ---- workers ----

    void worker_ended() {
        std::lock_guard lock(mutex);
        --threads;
        idle_cv.notify_all();
    }

    // Waits for a step; nothing when the worker is to end.
    std::optional<Step> next_step(std::uint64_t my_epoch) {
        std::unique_lock lock(mutex);
        for (;;) {
            if (epoch != my_epoch)
                return std::nullopt;
            if (setup.logins && generation_known && setup.logins->generation() != generation) {
                Effects fx;
                break_off_locked(fx);
                lock.unlock();
                fx.run();
                return std::nullopt;
            }
            if (!setup.state->transfer_paused)
                if (auto step = take_step())
                    return step;
            // Nothing queued, and nothing under way that could queue more.
            if (!pending_spread() && busy == 0)
                return std::nullopt;
            work_cv.wait_for(lock, std::chrono::milliseconds(200));
        }
    }

    void run_connection(std::uint64_t my_epoch) {
        std::shared_ptr<remote::FtpConnection> ftp;
        WorkerEnd end = WorkerEnd::quit;
        const auto login = setup.logins ? setup.logins->current() : std::nullopt;
        Effects fx;
        bool other_server = false;
        {
            std::lock_guard lock(mutex);
            other_server = login && login->generation != generation;
            if (epoch == my_epoch && other_server)
                // Connected anew since the press: nothing queued goes there.
                break_off_locked(fx);
            else if (epoch == my_epoch && !login) {
                // No login to take: the pane's connection does the work.
                --live;
                --opened;
                use_pane = true;
                spawn(fx);
            }
        }
        // The connection being opened, within reach of a break-off from the
        // moment it exists: a Disconnect during a slow login breaks it off.
        std::shared_ptr<remote::FtpConnection> opening;
        const auto forget_opening = [&] { std::erase(connections, opening); };
        if (login && !other_server) {
            try {
                ftp = setup.open_connection(login->login, [this, my_epoch, &opening](const auto &connection) {
                    std::lock_guard lock(mutex);
                    opening = connection;
                    if (epoch == my_epoch)
                        connections.push_back(connection);
                    else
                        connection->interrupt();
                });
            } catch (const remote::NoMoreLogins &) {
                std::lock_guard lock(mutex);
                if (epoch == my_epoch) {
                    forget_opening();
                    --live;
                    if (!login_cap) {
                        // None accepted: the pane's connection carries the queue alone.
                        const int k = std::max(accepted, 1);
                        fx.add([log = setup.log, k] {
                            log("The server accepts no more connections from this computer; transfers go on "
                                "with " +
                                std::to_string(k) + ".");
                        });
                    }
                    login_cap = accepted;
                    // None accepted in this run: the pane's connection. One
                    // that was accepted and has gone is not replaced by it.
                    if (run_accepted == 0 && live == 0)
                        use_pane = true;
                    spawn(fx);
                }
            } catch (const std::exception &e) {
                std::lock_guard lock(mutex);
                if (epoch == my_epoch) {
                    forget_opening();
                    --live;
                    last_failure = e.what();
                    drop_cap = live;
                    fail_if_stranded(fx);
                }
            }
        }
        if (ftp) {
            bool keep = false;
            {
                std::lock_guard lock(mutex);
                if (epoch == my_epoch) {
                    ++accepted;
                    ++run_accepted;
                    ++logged_in;
                    if (opening != ftp) {
                        // An opener that gave no word of the connection.
                        forget_opening();
                        connections.push_back(ftp);
                    }
                    keep = true;
                }
            }
            if (!keep) {
                ftp->interrupt();
                ftp.reset();
            }
        }
        fx.run();
        if (ftp) {
            std::string here;
            ConnectionNotes notes;
            while (auto step = next_step(my_epoch)) {
                if (!run_step(*step, *ftp, here, &notes)) {
                    end = WorkerEnd::dropped;
                    break;
                }
            }
            {
                std::lock_guard lock(mutex);
                if (epoch != my_epoch) {
                    end = WorkerEnd::broken_off;
                } else {
                    --live;
                    --accepted;
                    std::erase(connections, ftp);
                    if (end == WorkerEnd::dropped) {
                        // Not opened again: the others go on, or the rest fails.
                        drop_cap = live;
                        fail_if_stranded(fx);
                    }
                    settle();
                }
            }
            fx.run();
            if (end == WorkerEnd::quit)
                remote::quit_quietly(ftp);
            else
                ftp->close();
        }
        worker_ended();
    }

    // The queue on the pane's connection, one step at a time under its lease,
    // the pane's folder given back after each.
    void run_on_pane(std::uint64_t my_epoch) {
        while (auto step = next_step(my_epoch)) {
            try {
                remote::FtpSession::Lease lease = setup.pane->lease();
                {
                    std::lock_guard lock(mutex);
                    if (epoch != my_epoch)
                        break;
                }
                std::string here;
                run_step(*step, *lease, here, nullptr);
                remote::cwd_quietly(*lease, setup.current_remote());
            } catch (const std::exception &e) {
                // The pane's connection is gone: this step and the rest fail with the reason.
                Effects fx;
                {
                    std::lock_guard lock(mutex);
                    if (epoch == my_epoch) {
                        --busy;
                        if (step->folder)
                            fail_folder(fx, Walk{step->press, *step->folder}, e.what());
                        else
                            end_file(fx, *step, RowState::failed, e.what());
                        fail_rest(fx, e.what());
                        pane_worker = false;
                        settle();
                    }
                }
                fx.run();
                worker_ended();
                return;
            }
        }
        {
            std::lock_guard lock(mutex);
            if (epoch == my_epoch)
                pane_worker = false;
        }
        worker_ended();
    }

    // Presses made with one transfer connection: each runs the walk of one
    // connection on the pane's connection, in the order they were made.
    void run_pane_presses() {
        for (;;) {
            std::uint64_t id = 0;
            Press press;
            std::uint64_t my_epoch = 0;
            {
                std::lock_guard lock(mutex);
                if (pane_presses.empty()) {
                    pane_runner = false;
                    break;
                }
                id = pane_presses.front();
                pane_presses.pop_front();
                Press &p = presses[id];
                p.running = true;
                press = p;
                my_epoch = epoch;
            }
            run_pane_press(id, press, my_epoch);
        }
        worker_ended();
    }

    void pane_item(std::uint64_t press_id, std::size_t index, RowState state,
                   const std::string &reason = {}) {
        Effects fx;
        {
            std::lock_guard lock(mutex);
            Press &press = presses[press_id];
            if (index >= press.item_rows.size())
                return;
            auto it = jobs.find(press.item_rows[index]);
            if (it == jobs.end())
                return;
            Job &job = it->second;
            if (state == RowState::transferring) {
                if (job.row.state != RowState::queued)
                    return;
                job.row.state = state;
                touch(job);
            } else if (job.row.state == RowState::transferring || job.row.state == RowState::queued) {
                finish_row(fx, job, state, reason);
            }
        }
        fx.run();
    }

    void run_pane_press(std::uint64_t id, const Press &press, std::uint64_t my_epoch) {
        const PressTexts &texts = press_texts(press.kind);
        std::optional<std::string> stop;
        ItemReport report{[this, id](std::size_t i) { pane_item(id, i, RowState::transferring); },
                          [this, id](std::size_t i) { pane_item(id, i, RowState::done); },
                          [&stop](const std::string &error) { stop = error; },
                          [this, id](std::size_t i, const std::string &reason) {
                              pane_item(id, i, RowState::skipped, reason);
                          }};
        try {
            remote::FtpSession::Lease lease = setup.pane->lease();
            bool gone;
            {
                std::lock_guard lock(mutex);
                gone = epoch != my_epoch;
            }
            if (!gone) {
                // The destination is the folder the pane showed at the press.
                if (!press.remote_folder.empty() && setup.current_remote() != press.remote_folder)
                    lease->cwd(press.remote_folder);
                TransferControl control(setup.state, setup.sink, setup.pause_wait);
                DownloadContext walk{{*lease, control, setup.log}, setup.partial_files};
                walk.when_exists = when_exists_of(id, [this, my_epoch, &control] {
                    control._check_transfer_controls();
                    std::lock_guard lock(mutex);
                    if (epoch != my_epoch)
                        throw TransferCancelled();  // Disconnect, a new Connect
                });
                WalkAsQueue as_queue{transfer_settings()};
                if (as_queue.settings.temporary_names || as_queue.settings.keep_times)
                    walk.as_queue = &as_queue;
                if (press.kind == PressKind::download)
                    run_download(
                        walk, press.entries, [folder = press.local_folder] { return folder.string(); },
                        press.remote_folder, &report);
                else
                    run_upload(walk, press.items, press.total,
                               press.kind == PressKind::sync ? UploadKind::sync : UploadKind::upload,
                               press.remote_folder, &report);
            }
        } catch (const std::exception &e) {
            // The lease could not be had (disconnected, replaced meanwhile), or
            // the press's folder could not be entered.
            stop = e.what();
            setup.log(texts.stop_line + e.what());
            if (setup.sink)
                setup.sink({texts.stop_status, std::string(e.what()), std::nullopt});
            setup.state->transfer_running = false;
        }
        Effects fx;
        {
            std::lock_guard lock(mutex);
            Press &p = presses[id];
            for (std::uint64_t row : p.item_rows) {
                auto it = jobs.find(row);
                if (it == jobs.end() || it->second.row.finished())
                    continue;
                Job &job = it->second;
                // The item under way failed with the stop; those after it were not tried.
                if (job.row.state == RowState::transferring && stop && *stop != CANCELLED_TEXT)
                    finish_row(fx, job, RowState::failed, *stop);
                else
                    finish_row(fx, job, RowState::cancelled);
            }
            p.running = false;
            p.ended = true;
            report_end(fx, p);
            settle();
        }
        fx.run();
        if (setup.press_finished)
            setup.press_finished(direction_of(press.kind));
    }
};

TransferQueue::TransferQueue(QueueSetup setup) : core_(std::make_shared<Core>(std::move(setup))) {}

TransferQueue::~TransferQueue() {
    break_off();
}

void TransferQueue::set_transfer_settings(TransferSettings settings) {
    std::lock_guard lock(core_->mutex);
    core_->settings = settings;
}

void TransferQueue::set_connection_limit(int count) {
    std::lock_guard lock(core_->mutex);
    core_->limit = std::clamp(count, 1, QUEUE_CONNECTION_LIMIT);
}

void TransferQueue::set_when_exists(WhenExists policy) {
    std::lock_guard lock(core_->mutex);
    core_->when_exists = policy;
}

void TransferQueue::add_upload(const std::vector<fs::path> &items, UploadKind kind,
                               const std::string &remote_folder, PressOptions options) {
    Core &c = *core_;
    Effects fx;
    {
        std::lock_guard lock(c.mutex);
        const auto [id, at] = c.new_press(fx, kind == UploadKind::sync ? PressKind::sync : PressKind::upload,
                                          remote_folder, options.origin);
        Press &press = *at;
        press.options = std::move(options);
        const auto remote = std::make_shared<const std::string>(remote_folder);
        if (press.pane)
            press.items = items;
        // The items of one press mostly share their folder: its paths are
        // held once.
        SharedPath parent_text;
        SharedLocalPath parent;
        const auto local_root = [&](const fs::path &folder) {
            if (!parent || *parent != folder) {
                parent = std::make_shared<const fs::path>(folder);
                parent_text = std::make_shared<const std::string>(folder.string());
            }
            return parent;
        };
        for (std::size_t i = 0; i < items.size(); ++i) {
            fs::path item = fs::absolute(items[i]);
            while (item.has_relative_path() && item.filename().empty())
                item = item.parent_path();
            std::error_code ec;
            const fs::file_status st = fs::status(item, ec);  // links followed, as chosen
            QueueRow row;
            row.direction = TransferDirection::upload;
            row.name = item.filename().string();
            local_root(item.parent_path());
            row.local_folder = parent_text;
            row.remote_folder = remote;
            if (press.pane) {
                row.size = _local_total_size(item);
                press.total += row.size;
                Job &job = c.add_row(id, press, std::move(row), {});
                job.item = i;
                press.item_rows.push_back(job.row.id);
            } else if (fs::is_directory(st)) {
                ++press.walks;
                QueueFolder folder{
                    TransferDirection::upload, item, {}, remote_folder, row.name, {}, true, press.walked};
                folder.targets = press.targets;
                c.walks.push_back({id, std::move(folder)});
            } else if (fs::is_regular_file(st) || !fs::exists(st)) {
                // Gone since the press: the open says why.
                row.size = fs::is_regular_file(st) ? fs::file_size(item, ec) : 0;
                QueueFile file{
                    TransferDirection::upload, local_root(item.parent_path()), {}, true, row.name, remote};
                c.files.push_back(c.add_row(id, press, std::move(row), std::move(file)).row.id);
            } else {
                fx.add([log = c.setup.log, name = item.filename().native()] {
                    log("Skipped " + escaped_name(name) + ": " + NOT_REGULAR);
                });
            }
        }
        if (press.pane)
            c.pane_presses.push_back(id);
        c.spawn(fx);
        c.end_press_if_done(fx, id);
    }
    fx.run();
}

void TransferQueue::add_files(const fs::path &local_root, const std::vector<FileBelow> &files,
                              const std::string &remote_root, PressOptions options) {
    Core &c = *core_;
    Effects fx;
    {
        std::lock_guard lock(c.mutex);
        const auto [id, at] = c.new_press(fx, PressKind::upload, remote_root, options.origin, true);
        Press &press = *at;
        press.options = std::move(options);
        const auto root = std::make_shared<const fs::path>(local_root);
        // Sorted by folder, the files of one folder share its paths.
        std::optional<std::string> last_folder;
        SharedLocalPath rel;
        SharedPath local_text, remote;
        for (const FileBelow &f : files) {
            const std::size_t slash = f.path.rfind('/');
            const std::string folder = slash == std::string::npos ? std::string() : f.path.substr(0, slash);
            if (folder != last_folder) {
                last_folder = folder;
                rel = std::make_shared<const fs::path>(folder);
                local_text = std::make_shared<const std::string>(
                    (folder.empty() ? local_root : local_root / folder).string());
                remote = std::make_shared<const std::string>(
                    folder.empty() ? remote_root : remote::RemotePath{remote_root, folder}.joined());
            }
            QueueRow row;
            row.direction = TransferDirection::upload;
            row.name = slash == std::string::npos ? f.path : f.path.substr(slash + 1);
            row.local_folder = local_text;
            row.remote_folder = remote;
            row.size = f.size;
            QueueFile file{TransferDirection::upload, root, rel, false, row.name, remote};
            c.files.push_back(c.add_row(id, press, std::move(row), std::move(file)).row.id);
        }
        c.spawn(fx);
        c.end_press_if_done(fx, id);
    }
    fx.run();
}

void TransferQueue::add_download(const std::vector<remote::RemoteItem> &entries,
                                 const std::string &remote_folder, const fs::path &local_folder,
                                 PressOptions options) {
    Core &c = *core_;
    Effects fx;
    {
        std::lock_guard lock(c.mutex);
        const auto [id, at] = c.new_press(fx, PressKind::download, remote_folder, options.origin);
        Press &press = *at;
        press.options = std::move(options);
        press.local_folder = local_folder;
        const auto remote = std::make_shared<const std::string>(remote_folder);
        const auto local = std::make_shared<const std::string>(local_folder.string());
        const auto local_root = std::make_shared<const fs::path>(local_folder);
        if (press.pane)
            press.entries = entries;
        for (std::size_t i = 0; i < entries.size(); ++i) {
            const remote::RemoteItem &entry = entries[i];
            QueueRow row;
            row.direction = TransferDirection::download;
            row.name = entry.name;
            row.local_folder = local;
            row.remote_folder = remote;
            if (press.pane) {
                Job &job = c.add_row(id, press, std::move(row), {});
                job.item = i;
                press.item_rows.push_back(job.row.id);
            } else if (entry.is_dir) {
                ++press.walks;
                QueueFolder folder{TransferDirection::download,
                                   local_folder,
                                   {},
                                   remote_folder,
                                   entry.name,
                                   {},
                                   true,
                                   press.walked};
                c.walks.push_back({id, std::move(folder)});
            } else {
                QueueFile file{TransferDirection::download, local_root, {}, true, entry.name, remote};
                c.files.push_back(c.add_row(id, press, std::move(row), std::move(file)).row.id);
            }
        }
        if (press.pane)
            c.pane_presses.push_back(id);
        c.spawn(fx);
        c.end_press_if_done(fx, id);
    }
    fx.run();
}

void TransferQueue::cancel() {
    core_->locked([c = core_.get()](Effects &fx) {
        ++c->stop_epoch;
        c->cancel_queued(fx);
    });
}

void TransferQueue::retry_failed() {
    Core &c = *core_;
    Effects fx;
    {
        std::lock_guard lock(c.mutex);
        c.check_generation(fx);
        // Rows of presses of one connection go again as one new press each.
        std::map<std::uint64_t, std::uint64_t> again;
        std::vector<std::uint64_t> folder_rows;
        std::optional<PressKind> first_kind;
        // The folders have changed since their listings: each is listed again.
        const auto targets = std::make_shared<TargetFolders>();
        for (auto &[id, job] : c.jobs) {
            if (job.row.state != RowState::failed)
                continue;
            Press &press = c.presses[job.row.press];
            --press.failed;
            --press.finished;
            press.ended = false;
            if (!press.pane && !first_kind)
                first_kind = press.kind;
            if (press.pane) {
                auto [slot, made] = again.try_emplace(job.row.press, 0);
                if (made) {
                    slot->second = c.next_press++;
                    Press &fresh = c.presses[slot->second];
                    fresh.kind = press.kind;
                    fresh.when_exists = press.when_exists;
                    fresh.for_the_rest = press.for_the_rest;
                    fresh.pane = true;
                    fresh.remote_folder = press.remote_folder;
                    fresh.local_folder = press.local_folder;
                    c.pane_presses.push_back(slot->second);
                }
                Press &fresh = c.presses[slot->second];
                --press.files;
                ++fresh.files;
                if (press.kind == PressKind::download)
                    fresh.entries.push_back(press.entries[job.item]);
                else {
                    fresh.items.push_back(press.items[job.item]);
                    fresh.total += job.row.size;
                }
                job.item = fresh.item_rows.size();
                fresh.item_rows.push_back(id);
                job.row.press = slot->second;
            } else if (job.folder) {
                --press.files;
                ++press.walks;
                // Its folders are listed again: they changed since.
                QueueFolder again = *job.folder;
                if (again.targets)
                    again.targets = targets;
                job.folder = std::make_unique<const QueueFolder>(again);
                c.walks.push_back({job.row.press, std::move(again)});
                folder_rows.push_back(id);
                continue;
            } else {
                // Its folder is listed again: it changed since.
                if (job.row.direction == TransferDirection::upload)
                    press.targets = targets;
                c.files.push_back(id);
                c.total_bytes += job.row.size;
            }
            job.row.state = RowState::queued;
            job.row.reason.clear();
            job.row.done = 0;
            c.touch(job);
        }
        // A folder that failed goes back to being walked: its row gives way
        // to the rows of its files.
        for (std::uint64_t id : folder_rows) {
            c.jobs.erase(id);
            c.removed.push_back(id);
        }
        if (!c.pending_spread() && c.pane_presses.empty())
            return;
        if (!c.running && c.pending_spread()) {
            c.begin(fx, first_kind.value_or(PressKind::upload));
            // The totals restart with the run: what goes again is all there is.
            for (const auto &[id, job] : c.jobs)
                if (job.row.state == RowState::queued && !c.presses[job.row.press].pane)
                    c.total_bytes += job.row.size;
            c.publish_counts();
        }
        c.spawn(fx);
    }
    c.work_cv.notify_all();
    fx.run();
}

void TransferQueue::clear_finished() {
    Core &c = *core_;
    std::lock_guard lock(c.mutex);
    for (auto it = c.jobs.begin(); it != c.jobs.end();) {
        if (it->second.row.finished()) {
            const QueueRow &row = it->second.row;
            // A failed download's kept partial file goes with its row.
            if (row.state == RowState::failed && row.direction == TransferDirection::download &&
                c.setup.partial_files && row.local_folder)
                if (const auto name = local_name_of(row.name))
                    c.setup.partial_files->discard_kept(fs::path(*row.local_folder) / *name);
            c.removed.push_back(it->first);
            it = c.jobs.erase(it);
        } else {
            ++it;
        }
    }
}

void TransferQueue::remove_or_stop(const std::vector<std::uint64_t> &ids) {
    Core &c = *core_;
    Effects fx;
    {
        std::lock_guard lock(c.mutex);
        std::set<std::uint64_t> touched;
        for (std::uint64_t id : ids) {
            auto it = c.jobs.find(id);
            if (it == c.jobs.end())
                continue;
            Job &job = it->second;
            Press &press = c.presses[job.row.press];
            if (job.row.state == RowState::queued && !(press.pane && press.running)) {
                --press.files;
                if (press.pane) {
                    // The item leaves the selection the walk is to be given.
                    const std::size_t i = job.item;
                    if (press.kind == PressKind::download)
                        press.entries.erase(press.entries.begin() + static_cast<std::ptrdiff_t>(i));
                    else {
                        press.items.erase(press.items.begin() + static_cast<std::ptrdiff_t>(i));
                        press.total -= std::min(press.total, job.row.size);
                    }
                    press.item_rows.erase(press.item_rows.begin() + static_cast<std::ptrdiff_t>(i));
                    for (std::size_t k = i; k < press.item_rows.size(); ++k)
                        if (auto later = c.jobs.find(press.item_rows[k]); later != c.jobs.end())
                            later->second.item = k;
                    if (press.item_rows.empty()) {
                        std::erase(c.pane_presses, job.row.press);
                        press.ended = true;
                        c.report_end(fx, press);
                    }
                } else {
                    c.total_bytes -= std::min(c.total_bytes, job.row.size);
                    c.publish_counts();
                }
                touched.insert(job.row.press);
                c.removed.push_back(id);
                c.jobs.erase(it);
            } else if (job.row.state == RowState::transferring) {
                if (press.pane)
                    // The walk of one connection stops as a whole.
                    request_cancel(*c.setup.state);
                else
                    job.stop = true;
            }
        }
        for (std::uint64_t press : touched)
            c.end_press_if_done(fx, press);
        c.settle();
    }
    fx.run();
}

void TransferQueue::break_off() {
    core_->locked([c = core_.get()](Effects &fx) {
        c->break_off_locked(fx);
        if (c->setup.logins)
            c->generation = c->setup.logins->generation();
    });
}

QueueChanges TransferQueue::take_changes() {
    Core &c = *core_;
    QueueChanges out;
    std::lock_guard lock(c.mutex);
    out.changed.reserve(c.changed.size());
    for (std::uint64_t id : c.changed) {
        auto it = c.jobs.find(id);
        if (it == c.jobs.end())
            continue;
        it->second.dirty = false;
        out.changed.push_back(it->second.row);
    }
    c.changed.clear();
    std::sort(out.changed.begin(), out.changed.end(),
              [](const QueueRow &a, const QueueRow &b) { return a.id < b.id; });
    out.removed.swap(c.removed);
    return out;
}

bool TransferQueue::unfinished() const {
    std::lock_guard lock(core_->mutex);
    if (core_->has_unfinished())
        return true;
    return std::any_of(core_->jobs.begin(), core_->jobs.end(),
                       [](const auto &j) { return !j.second.row.finished(); });
}

std::vector<QueueRow> TransferQueue::rows() const {
    std::lock_guard lock(core_->mutex);
    std::vector<QueueRow> out;
    out.reserve(core_->jobs.size());
    for (const auto &[id, job] : core_->jobs)
        out.push_back(job.row);
    return out;
}

bool TransferQueue::wait_until_idle(std::chrono::milliseconds deadline) const {
    std::unique_lock lock(core_->mutex);
    return core_->idle_cv.wait_for(lock, deadline, [this] { return core_->threads == 0; });
}

int TransferQueue::connections_opened() const {
    std::lock_guard lock(core_->mutex);
    return core_->logged_in;
}

}  // namespace kestrin
