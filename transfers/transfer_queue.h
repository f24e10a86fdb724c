#pragma once
// The transfer queue: every upload, sync, download and drop adds its
// selection, fixed at the press with its destination. With more than one
// transfer connection allowed, each folder tree is walked once, its folders
// spread over the transfer connections, and each file is taken by whichever
// connection is free; a failed file marks its row and the rest goes on. With
// one, each press runs the walk of one connection on the pane's connection,
// as it always has, and later presses wait as rows.
//
// The queue owns the rows; the widgets pull the rows that changed
// (take_changes), as often as they like. Every member may be called from
// any thread; the workers are the queue's own.
#include "remote/ftp_connection.h"
#include "remote/ftp_session.h"
#include "remote/remote_listing.h"
#include "remote/transfer_login.h"
#include "transfers/existing_files.h"
#include "transfers/local_files.h"
#include "transfers/queue_row.h"
#include "transfers/queue_tasks.h"
#include "transfers/transfer_control.h"
#include "transfers/upload_target.h"
#include "transfers/upload_walk.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace kestrin {

// The most transfer connections a queue opens: the top of the setting.
inline constexpr int QUEUE_CONNECTION_LIMIT = 8;

// Opens and logs in one transfer connection, handing it to `opening` as soon
// as it exists (open_interruptible_transfer_connection).
using OpenTransferConnection = std::function<std::shared_ptr<remote::FtpConnection>(
    const remote::TransferLogin &, const remote::ConnectionOpening &opening)>;

struct QueueSetup {
    // The login of the pane's connection; a new generation (Disconnect, a
    // new Connect) breaks every transfer connection off.
    std::shared_ptr<remote::TransferLogins> logins;
    // Opens and logs in one transfer connection; throws remote::NoMoreLogins
    // when the server takes no more logins. The queue's `opening` puts the
    // connection within reach of a break-off before its login begins.
    OpenTransferConnection open_connection;
    // The pane's connection: the walks of one connection, and the queue's
    // work when the server accepts no transfer connection.
    std::shared_ptr<remote::FtpSession> pane;
    // The pane's current remote folder (`current_remote`), which the pane's
    // connection is given back after each of the queue's files.
    std::function<std::string()> current_remote;
    std::shared_ptr<TransferState> state;
    TransferUiSink sink;
    std::function<void(const std::string &)> log;
    std::shared_ptr<PartialFiles> partial_files;
    // A press is over: the pane of its destination is listed again.
    std::function<void(TransferDirection)> press_finished;
    // Runs once per test while paused; a sleep of 0.15 seconds when empty.
    std::function<void()> pause_wait;
    // "Ask": shows the question on the UI thread and hands the answer to
    // `answer`, from any thread. The worker waits for it while the other
    // connections go on; a Cancel or Disconnect ends the wait. Empty: the
    // file is skipped, never replaced unasked.
    std::function<void(const ExistsQuestion &, std::function<void(ExistsDecision)> answer)> ask_exists = {};
};

// Who a press is for: the user's press follows "When a file exists"; one
// the program starts for a decision already made replaces without asking.
enum class PressOrigin { user, decided };

// The rows that changed since the last call, and those that left the queue.
struct QueueChanges {
    std::vector<QueueRow> changed;  // ascending ids
    std::vector<std::uint64_t> removed;
    bool empty() const { return changed.empty() && removed.empty(); }
};

enum class PressKind { upload, sync, download };

// How a press ended: its files, and of them those that failed or were cancelled.
struct PressEnd {
    std::size_t files = 0, failed = 0, cancelled = 0;
    bool succeeded() const { return failed == 0 && cancelled == 0; }
};

// What a press the program makes itself, not a button, asks besides.
struct PressOptions {
    // `decided` for a decision already made (the upload of a copy opened
    // for editing): an existing file is replaced without a question.
    PressOrigin origin = PressOrigin::user;
    // Once, when the press is over; on one of the queue's threads.
    std::function<void(const PressEnd &)> finished = {};
    // Steps of the press's own around each file it stores (uploads on the
    // transfer connections).
    std::shared_ptr<const StoreHooks> hooks = {};
    // The press's own settings instead of those of the queue.
    std::optional<TransferSettings> settings = {};
};

// A file of a press of files below one folder: its path below that folder,
// "/"-separated, and its size for the progress.
struct FileBelow {
    std::string path;
    std::uint64_t size = 0;
};

class TransferQueue {
public:
    explicit TransferQueue(QueueSetup setup);
    // Breaks every transfer off.
    ~TransferQueue();
    TransferQueue(const TransferQueue &) = delete;
    TransferQueue &operator=(const TransferQueue &) = delete;

    // "Transfer connections", 1 to 8; a press takes the value it finds.
    void set_connection_limit(int count);
    // "When a file exists"; a press takes the value it finds.
    void set_when_exists(WhenExists policy);
    // "Upload to a temporary name, then rename" and "Keep modification
    // times" (both on unless set); each file takes the values it finds.
    void set_transfer_settings(TransferSettings settings);

    // An upload or sync of `items` (absolute local paths) into `remote_folder`.
    void add_upload(const std::vector<std::filesystem::path> &items, UploadKind kind,
                    const std::string &remote_folder, PressOptions options = {});
    // An upload of `files` below `local_root` to the same places below
    // `remote_root`, whose folders the server has. Each file is opened
    // beneath the root, never through a link, and goes on the transfer
    // connections whatever "Transfer connections" says.
    void add_files(const std::filesystem::path &local_root, const std::vector<FileBelow> &files,
                   const std::string &remote_root, PressOptions options = {});
    // A download of `entries` of `remote_folder` into `local_folder`.
    void add_download(const std::vector<remote::RemoteItem> &entries, const std::string &remote_folder,
                      const std::filesystem::path &local_folder, PressOptions options = {});

    // After the Cancel button has set the cancel flag: the queued rows turn
    // "Cancelled", the running files stop.
    void cancel();
    // Queues the failed rows again.
    void retry_failed();
    // Takes the finished rows out of the queue.
    void clear_finished();
    // Of `ids`: a queued row leaves the queue, a running one is stopped;
    // a finished one stays.
    void remove_or_stop(const std::vector<std::uint64_t> &ids);
    // Disconnect, a new Connect: every transfer connection is shut down at
    // once, and the running and queued rows turn "Cancelled".
    void break_off();

    QueueChanges take_changes();
    // Whether a row is not finished or a folder not yet walked.
    bool unfinished() const;
    // Every row, in order (tests).
    std::vector<QueueRow> rows() const;
    // Waits, bounded, until the queue's workers have ended (tests).
    bool wait_until_idle(std::chrono::milliseconds deadline) const;
    // Transfer connections that logged in since the queue began (tests).
    int connections_opened() const;

    struct Core;

private:
    std::shared_ptr<Core> core_;
};

}  // namespace kestrin
