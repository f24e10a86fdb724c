/*
 * Runs the comparison, the publish and the undo that the compare window offers, handing the work
 * with its done and failed callbacks to run_then_post. A comparison leaves its window in window_
 * and what it compared in compared_; publish and undo refuse to go on when the login generation
 * has moved past the one recorded there. busy_ is raised before work starts and lowered when it
 * ends, which keeps the three actions from overlapping. A finished publish or undo compares the
 * same folders again and so replaces the window.
 */
#include "publish/ui/publishing.h"

#include "core/ui/prompts.h"
#include "core/ui/run_then_post.h"
#include "core/ui/ui_poster.h"
#include "local/ui/local_pane.h"
#include "publish/publish_index.h"
#include "publish/ui/compare_window.h"
#include "remote/ftp_error.h"
#include "remote/remote_walk.h"
#include "remote/ui/connection_controller.h"

#include <QPushButton>

namespace kestrin::publish {
namespace {

// A Disconnect or a new Connect ends the work at its next step.
std::function<void()> stops_with_the_login(std::shared_ptr<remote::TransferLogins> logins,
                                           std::uint64_t generation) {
    // The check shares ownership of the logins, so it stays usable inside a work function after
    // the caller has returned. If the work began at generation 5 and finds 6, the login is another
    // one and the throw abandons the remaining steps.
    return [logins = std::move(logins), generation] {
        if (logins->generation() != generation)
            throw remote::FtpError(remote::FtpErrorKind::stopped, "The connection was closed.");
    };
}

// What the work function hands to the done callback. The folder texts travel with the rows so that
// the title line names the folders these rows came from.
struct Comparison {
    std::vector<CompareRow> rows;
    std::string local_text, remote_text;
};

}  // namespace

Publishing::Publishing(Context context, QObject *parent)
    : QObject(parent), ctx_(std::move(context)), poster_(std::make_shared<UiPoster>(this)) {
    QObject::connect(ctx_.local_pane.compare_button, &QPushButton::clicked, this,
                     [this] { compare_with_server(); });
}

// The done and failed callbacks hold a plain pointer to this object, so the poster is detached
// here, before any member is destroyed.
Publishing::~Publishing() {
    poster_->detach();
}

std::vector<ComparedFolders> Publishing::folders_to_compare() const {
    const std::string remote_here = ctx_.shared.current_remote->get();
    std::vector<ComparedFolders> out;
    // Selected files are passed over; with only files selected the list stays empty and the two
    // current folders are compared.
    for (const LocalPane::Item &item : ctx_.local_pane.selected_items())
        if (item.is_folder_row)
            out.push_back({item.path, remote::RemotePath{remote_here, item.name}.joined(), item.name});
    // A prefix only tells several folders apart. With "css" and "js" selected, paths start with
    // "css/" or "js/"; with "css" alone they are relative to that folder, which
    // compare_with_server() then takes as the base.
    if (out.size() == 1)
        out.front().prefix.clear();
    if (out.empty())
        out.push_back({ctx_.shared.current_local->get(), remote_here, {}});
    return out;
}

std::shared_ptr<remote::FtpConnection> Publishing::open_one(const remote::TransferLogin &login) const {
    return ctx_.open_connection ? ctx_.open_connection(login) : remote::open_transfer_connection(login);
}

// The busy state lives here and not in the window, because the user may close the window while
// work runs; window_ is then null and only the pane's button changes. An empty status leaves the
// window's line as it was.
void Publishing::set_busy(bool on, const std::string &status) {
    busy_ = on;
    ctx_.local_pane.compare_button->setEnabled(!on);
    if (window_) {
        window_->set_busy(on);
        if (!status.empty())
            window_->set_status(status);
    }
}

void Publishing::compare_with_server() {
    if (busy_)
        return;
    std::vector<ComparedFolders> folders = folders_to_compare();
    // The base must fit the prefixes: one folder has an empty prefix and is its own base, several
    // are reached from the current remote folder.
    std::string base = folders.size() == 1 ? folders.front().remote : ctx_.shared.current_remote->get();
    compare(std::move(folders), std::move(base));
}

// `after` is the status text for the new window, such as "Published 3 files.". It has to be passed
// along because the old window, which showed it, is closed. busy_ is not tested here;
// compare_with_server() does that, and the other callers have just cleared it.
void Publishing::compare(std::vector<ComparedFolders> folders, std::string base, std::string after) {
    if (!ensure_connected(*ctx_.shared.ftp, ctx_.shared.prompts, ctx_.shared.window))
        return;
    // Both early returns come before set_busy(true), so no path leaves the button disabled without
    // work under way.
    const auto current = ctx_.shared.transfer_logins->current();
    if (!current)
        return;
    set_busy(true, "Comparing...");
    // At least one connection: a missing hook counts as 1, and a setting of 0 or less is raised to
    // 1.
    const int count = std::max(1, ctx_.transfer_connections ? ctx_.transfer_connections() : 1);
    std::string local_text, remote_text;
    for (const auto &f : folders) {
        local_text += (local_text.empty() ? "" : ", ") + f.local.string();
        remote_text += (remote_text.empty() ? "" : ", ") + f.remote;
    }
    ctx_.shared.log("Comparing " + local_text + " with " + remote_text + " on the server...");
    auto logins = ctx_.shared.transfer_logins;
    auto log = ctx_.shared.log;
    const CompareConnections::Open open = [this](const remote::TransferLogin &login) {
        return open_one(login);
    };
    const std::filesystem::path index_file = ctx_.publish_index_file;
    // Records the login as it is when the work starts. It reaches compared_ only if the comparison
    // succeeds, so after a failure the window still open keeps the record that belongs to it.
    Compared compared{folders, base, current->login.request.host, current->login.request.port,
                      current->generation};
    run_then_post(
        poster_,
        [open, index_file, current = *current, logins, log, folders, count, local_text, remote_text] {
            const auto check = stops_with_the_login(logins, current.generation);
            PublishIndexReading record = read_publish_index(index_file);
            // A problem with the index is logged and does not end the comparison, which goes on
            // with the index that came with it.
            if (record.problem)
                log(*record.problem);
            CompareConnections connections(open, current.login, count);
            Comparison result{compare_folders(connections.all(), current.login.request.host,
                                              current.login.request.port, folders, record.index, check),
                              local_text, remote_text};
            return result;
        },
        [self = this, compared = std::move(compared), after](Comparison result) {
            // Lowered first, while window_ is still the earlier window, whose status line keeps
            // its text.
            self->set_busy(false);
            // The summary needs the rows, so it is made before they are moved into the window
            // below.
            self->ctx_.shared.log("Compared: " + compare_summary(result.rows));
            QRect place;
            // The new window takes the place and size of the one it replaces. Without an earlier
            // window `place` stays an invalid rectangle and the default placement holds.
            if (self->window_) {
                place = self->window_->geometry();
                self->window_->close();
            }
            // Set together with window_, so that a publish plans with the folders, base and server
            // its rows were read from.
            self->compared_ = compared;
            self->window_ = new CompareWindow(self->ctx_.shared.window, result.local_text, result.remote_text,
                                              std::move(result.rows));
            if (place.isValid())
                self->window_->setGeometry(place);
            if (!after.empty())
                self->window_->set_status(after);
            // With this object as the context, Qt drops the connection when either the window or
            // this object is destroyed.
            QObject::connect(self->window_, &CompareWindow::publish_pressed, self,
                             [self] { self->publish_selected(); });
            QObject::connect(self->window_, &CompareWindow::undo_pressed, self,
                             [self] { self->undo_last_publish(); });
            self->window_->show();
        },
        [self = this](const std::optional<QString> &what) { self->failed("Compare", what); });
}

QWidget *Publishing::box_parent() const {
    return window_ ? static_cast<QWidget *>(window_) : ctx_.shared.window;
}

// Ends a failed action. The busy state is cleared before the box opens, and the text is then put
// in the status line, since set_busy(false) alone would leave "Comparing..." standing. Without a
// reason the text reads, for example, "Publish failed: Unknown error.".
void Publishing::failed(const char *what_failed, const std::optional<QString> &why) {
    set_busy(false);
    const QString text = QString::fromLatin1(what_failed) + QStringLiteral(" failed: ") +
                         why.value_or(QStringLiteral("Unknown error."));
    ctx_.shared.log(text.toStdString());
    if (window_)
        window_->set_status(text.toStdString());
    ctx_.shared.prompts.show_error(box_parent(), QStringLiteral("Kestrin"), text);
}

// Gives nothing when there is no connection, no current login or a login of another generation;
// the callers then simply return. Without an earlier comparison there is no generation to hold
// against it, and the current login is given.
std::optional<remote::TransferLogins::Current> Publishing::login_of_comparison() {
    if (!ensure_connected(*ctx_.shared.ftp, ctx_.shared.prompts, ctx_.shared.window))
        return std::nullopt;
    auto current = ctx_.shared.transfer_logins->current();
    if (!current)
        return std::nullopt;
    // A new login may lead to another server or account, for which the rows and the planned paths
    // would not hold.
    if (compared_ && current->generation != compared_->generation) {
        ctx_.shared.prompts.show_info(box_parent(), QStringLiteral("Kestrin"),
                                      QStringLiteral("The connection changed since the comparison. Compare "
                                                     "again before publishing."));
        return std::nullopt;
    }
    return current;
}

namespace {

std::string file_count(std::size_t n) {
    return std::to_string(n) + (n == 1 ? " file" : " files");
}

// The names of a question, at most 20 of them.
std::string listed_names(const std::vector<std::string> &names) {
    std::string text;
    // With 23 names, 20 are listed and the last line reads "... and 3 more". Each name starts its
    // own line, so the list can follow the question directly.
    const std::size_t shown = std::min<std::size_t>(names.size(), 20);
    for (std::size_t i = 0; i < shown; ++i)
        text += "\n" + names[i];
    if (names.size() > shown)
        text += "\n... and " + std::to_string(names.size() - shown) + " more";
    return text;
}

}  // namespace

// Publishes in three stages: plan and ask here, record the undo and prepare the server in the work
// function, then let the transfer queue carry the files. busy_ stays set through all three, until
// published() or a failure clears it.
void Publishing::publish_selected() {
    if (busy_ || !window_ || !compared_ || !ctx_.queue || !ctx_.queue())
        return;
    const auto current = login_of_comparison();
    if (!current)
        return;
    const std::vector<std::string> paths = window_->checked_paths();
    if (paths.empty()) {
        ctx_.shared.prompts.show_info(window_, QStringLiteral("Kestrin"),
                                      QStringLiteral("No file is checked to publish."));
        return;
    }
    // Host and port come from the comparison; the generation check above has made sure that they
    // belong to the present login.
    PublishPlan plan = plan_publish(compared_->host, compared_->port, compared_->base, compared_->folders,
                                    window_->rows(), {paths.begin(), paths.end()});
    std::vector<std::string> deletes;
    std::size_t uploads = 0;
    for (const PublishFolder &f : plan.folders) {
        uploads += f.uploads.size();
        // The question shows paths as the window's base sees them: prefix "css" and path "old.css"
        // give "css/old.css".
        for (const std::string &path : f.deletes)
            deletes.push_back(f.prefix.empty() ? path : f.prefix + "/" + path);
    }
    if (!deletes.empty()) {
        const std::string question = "Delete " + std::to_string(deletes.size()) +
                                     " file(s) from the server that are not in the local folder?" +
                                     listed_names(deletes);
        if (!ctx_.shared.prompts.ask_yes_no_destroying(window_, QStringLiteral("Kestrin"),
                                                       QString::fromStdString(question))) {
            // A No refuses only the deletions, and the uploads still go ahead. Both lists have to
            // be emptied: the plan decides what is done, `deletes` what is counted and announced.
            for (PublishFolder &f : plan.folders)
                f.deletes.clear();
            ctx_.shared.log("Publish: the files not in the local folder are left on the server.");
            deletes.clear();
        }
    }
    // Reached with nothing to do when, for example, only deletions were checked and the answer was
    // No.
    if (uploads == 0 && deletes.empty())
        return;
    // The status line gives one total while the log keeps the two apart: 2 uploads and 1 deletion
    // show as "Publishing 3 files...".
    set_busy(true, "Publishing " + file_count(uploads + deletes.size()) + "...");
    ctx_.shared.log("Publishing " + file_count(uploads) + " to " + plan.base +
                    (deletes.empty() ? std::string() : ", deleting " + file_count(deletes.size())) + "...");
    auto logins = ctx_.shared.transfer_logins;
    auto log = ctx_.shared.log;
    const std::filesystem::path index_file = ctx_.publish_index_file, config_dir = ctx_.config_dir;
    const CompareConnections::Open open = [this](const remote::TransferLogin &login) {
        return open_one(login);
    };
    run_then_post(
        poster_,
        [plan = std::move(plan), current = *current, logins, log, index_file, config_dir, open] {
            const auto check = stops_with_the_login(logins, current.generation);
            // The index is read afresh, as the one used by the comparison was not kept.
            PublishIndexReading record = read_publish_index(index_file);
            if (record.problem)
                log(*record.problem);
            // The undo is begun before prepare_publish() gets its connection, so its record exists
            // before this function has anything done on the server.
            auto undo = std::make_shared<PublishUndo>(PublishUndo::begin(
                config_dir, plan.host, plan.port, plan.base, std::chrono::system_clock::now()));
            const bool prepare = prepare_needed(plan);
            auto ledger = std::make_shared<PublishLedger>(plan, std::move(undo), index_file,
                                                          std::move(record.index), log);
            // The connection is opened only when the plan needs preparing; otherwise the ledger
            // goes to the queue without one.
            if (prepare) {
                CompareConnections one(open, current.login, 1);
                prepare_publish(one.first(), *ledger, check);
            }
            // The ledger is shared because the queue and the end callback both use it, and
            // published() reads its counts last.
            return ledger;
        },
        [self = this](std::shared_ptr<PublishLedger> ledger) {
            // The queue is asked for again, as it may have gone while the work ran. Nothing is
            // queued then, and the busy state must be cleared here because published() will not be
            // called.
            TransferQueue *queue = self->ctx_.queue ? self->ctx_.queue() : nullptr;
            if (!queue) {
                self->set_busy(false);
                return;
            }
            // The queue may outlive this object. The weak pointer lets its end callback notice
            // that and do nothing; `self` is used only inside the posted function.
            std::weak_ptr<UiPoster> poster = self->poster_;
            queue_publish(*queue, ledger, [poster, self, ledger](const PressEnd &end) {
                if (auto p = poster.lock())
                    p->post([self, ledger, end] { self->published(ledger, end); });
            });
        },
        [self = this](const std::optional<QString> &what) { self->failed("Publish", what); });
}

// Builds one sentence for log and status line: stored 3, deleted 1 and failed 2 give "Published 3
// files and deleted 1 file; 2 failed.".
void Publishing::published(const std::shared_ptr<PublishLedger> &ledger, const PressEnd &end) {
    std::string text = "Published " + file_count(static_cast<std::size_t>(ledger->stored()));
    if (ledger->deleted() > 0)
        text += " and deleted " + file_count(static_cast<std::size_t>(ledger->deleted()));
    if (end.failed > 0)
        text += "; " + std::to_string(end.failed) + " failed";
    if (end.cancelled > 0)
        text += "; " + std::to_string(end.cancelled) + " cancelled";
    text += ".";
    ctx_.shared.log(text);
    // Cleared before the new comparison, since compare() may return early and would then leave the
    // busy state set.
    set_busy(false, text);
    // The window shows the server as the publish left it.
    if (window_ && compared_ && ctx_.shared.transfer_logins->generation() == compared_->generation)
        compare(compared_->folders, compared_->base, text);
}

// Looks up the last publish and asks which steps to undo; run_undo_of() then carries them out. The
// busy state stays set while the question is open, so nothing else can start in between.
void Publishing::undo_last_publish() {
    if (busy_)
        return;
    const auto current = login_of_comparison();
    if (!current)
        return;
    set_busy(true, "Looking for the last publish...");
    const std::filesystem::path index_file = ctx_.publish_index_file, config_dir = ctx_.config_dir;
    const CompareConnections::Open open = [this](const remote::TransferLogin &login) {
        return open_one(login);
    };
    run_then_post(
        poster_,
        [current = *current, index_file, config_dir, open, log = ctx_.shared.log] {
            PublishIndexReading record = read_publish_index(index_file);
            if (record.problem)
                log(*record.problem);
            CompareConnections one(open, current.login, 1);
            auto last = plan_last_undo(one.first(), config_dir, current.login.request.host,
                                       current.login.request.port, record.index);
            // A null pointer stands for "no publish to undo", which the done callback reports as
            // an answer and not as a failure.
            return last ? std::make_shared<LastUndo>(std::move(*last)) : std::shared_ptr<LastUndo>();
        },
        [self = this](std::shared_ptr<LastUndo> last) {
            if (!last) {
                self->set_busy(false, "There is no publish to undo on this server.");
                self->ctx_.shared.prompts.show_info(
                    self->box_parent(), QStringLiteral("Kestrin"),
                    QStringLiteral("There is no publish to undo on this server."));
                return;
            }
            TicksQuestion question{QStringLiteral("Undo Last Publish"),
                                   QString::fromStdString(undo_heading(*last)),
                                   {},
                                   {},
                                   QStringLiteral("Undo")};
            // Items and ticks are filled side by side, so the answer's tick i belongs to step i.
            for (const UndoStep &step : last->steps) {
                question.items.push_back(QString::fromStdString(undo_step_text(step)));
                question.ticks.push_back(step.ticked);
            }
            const auto ticks = self->ctx_.shared.prompts.ask_ticks(self->box_parent(), question);
            if (!ticks) {
                self->set_busy(false, "Undo cancelled.");
                return;
            }
            // Bounded by both lengths: steps without an answer keep the tick they were planned
            // with.
            for (std::size_t i = 0; i < last->steps.size() && i < ticks->size(); ++i)
                last->steps[i].ticked = (*ticks)[i];
            self->run_undo_of(std::move(last));
        },
        [self = this](const std::optional<QString> &what) { self->failed("Undo", what); });
}

// Takes the login again, because it may have gone while the question was open. In that case the
// busy state set by undo_last_publish() has to be cleared here.
void Publishing::run_undo_of(std::shared_ptr<LastUndo> last) {
    const auto current = ctx_.shared.transfer_logins->current();
    if (!current) {
        set_busy(false);
        return;
    }
    set_busy(true, "Undoing the last publish...");
    ctx_.shared.log("Undoing the publish of " + last->undo->record().time + "...");
    const CompareConnections::Open open = [this](const remote::TransferLogin &login) {
        return open_one(login);
    };
    run_then_post(
        poster_,
        [current = *current, last, open, index_file = ctx_.publish_index_file, log = ctx_.shared.log] {
            CompareConnections one(open, current.login, 1);
            return undo_publish(one.first(), *last, index_file, log);
        },
        [self = this](UndoOutcome outcome) {
            // For example "Undo finished: 3 files put back, 1 file removed, 2 could not be
            // undone.".
            std::string text = "Undo finished: " + file_count(static_cast<std::size_t>(outcome.put_back)) +
                               " put back, " + file_count(static_cast<std::size_t>(outcome.removed)) +
                               " removed";
            if (outcome.failed > 0)
                text += ", " + std::to_string(outcome.failed) + " could not be undone";
            text += ".";
            self->ctx_.shared.log(text);
            self->set_busy(false, text);
            // Compares again only if the window is still open and the login is the one it was made
            // with; the text above becomes the new window's status.
            if (self->window_ && self->compared_ &&
                self->ctx_.shared.transfer_logins->generation() == self->compared_->generation)
                self->compare(self->compared_->folders, self->compared_->base, text);
        },
        [self = this](const std::optional<QString> &what) { self->failed("Undo", what); });
}

}  // namespace kestrin::publish
