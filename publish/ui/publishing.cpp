#include "publish/ui/publishing.h"

#include "core/local_folder.h"
#include "core/ui/prompts.h"
#include "core/ui/run_then_post.h"
#include "core/ui/ui_poster.h"
#include "local/ui/local_pane.h"
#include "publish/publish_index.h"
#include "publish/ui/compare_window.h"
#include "remote/ftp_error.h"
#include "remote/ui/connection_controller.h"

#include <QPushButton>

namespace kestrin::publish {
namespace {

std::string joined_remote(const std::string &folder, const std::string &name) {
    return folder.empty() || folder.back() == '/' ? folder + name : folder + "/" + name;
}

struct Comparison {
    std::vector<CompareRow> rows;
    std::string local_text, remote_text;
};

// A folder the server does not have reads as an empty tree: all "New here".
bool remote_folder_exists(remote::FtpConnection &ftp, const std::string &folder) {
    try {
        ftp.cwd(folder);
        return true;
    } catch (const remote::FtpError &e) {
        if (e.kind() == remote::FtpErrorKind::permanent_reply)
            return false;
        throw;
    }
}

}  // namespace

Publishing::Publishing(Context context, QObject *parent)
    : QObject(parent), ctx_(std::move(context)), poster_(std::make_shared<UiPoster>(this)) {
    QObject::connect(ctx_.local_pane.compare_button, &QPushButton::clicked, this,
                     [this] { compare_with_server(); });
}

Publishing::~Publishing() {
    poster_->detach();
}

std::vector<ComparedFolders> Publishing::folders_to_compare() const {
    const std::string remote_here = ctx_.shared.current_remote->get();
    std::vector<ComparedFolders> out;
    for (const LocalPane::Item &item : ctx_.local_pane.selected_items())
        if (item.is_folder_row)
            out.push_back({item.path, joined_remote(remote_here, item.name), item.name});
    if (out.size() == 1)
        out.front().prefix.clear();
    if (out.empty())
        out.push_back({ctx_.shared.current_local->get(), remote_here, {}});
    return out;
}

void Publishing::compare_with_server() {
    if (comparing_ || !ensure_connected(*ctx_.shared.ftp, ctx_.shared.prompts, ctx_.shared.window))
        return;
    const auto current = ctx_.shared.transfer_logins->current();
    if (!current)
        return;
    comparing_ = true;
    ctx_.local_pane.compare_button->setEnabled(false);
    const std::vector<ComparedFolders> folders = folders_to_compare();
    const int count = std::max(1, ctx_.transfer_connections ? ctx_.transfer_connections() : 1);
    std::string local_text, remote_text;
    for (const auto &f : folders) {
        local_text += (local_text.empty() ? "" : ", ") + f.local.string();
        remote_text += (remote_text.empty() ? "" : ", ") + f.remote;
    }
    ctx_.shared.log("Comparing " + local_text + " with " + remote_text + " on the server...");
    auto logins = ctx_.shared.transfer_logins;
    auto log = ctx_.shared.log;
    const CompareConnections::Open open = ctx_.open_connection
                                              ? ctx_.open_connection
                                              : CompareConnections::Open(remote::open_transfer_connection);
    const std::filesystem::path index_file = ctx_.publish_index_file;
    auto finish = [this] {
        comparing_ = false;
        ctx_.local_pane.compare_button->setEnabled(true);
    };
    run_then_post(
        poster_,
        [open, index_file, current = *current, logins, log, folders, count, local_text, remote_text] {
            // A Disconnect or a new Connect ends the comparison at its next step.
            const auto check = [logins, generation = current.generation] {
                if (logins->generation() != generation)
                    throw remote::FtpError(remote::FtpErrorKind::stopped, "The connection was closed.");
            };
            PublishIndexReading record = read_publish_index(index_file);
            if (record.problem)
                log(*record.problem);
            CompareConnections connections(open, current.login, count);
            Comparison result{{}, local_text, remote_text};
            for (const ComparedFolders &f : folders) {
                check();
                const LocalTree here = local_tree(LocalFolder::open(f.local));
                const RemoteTree there = remote_folder_exists(connections.first(), f.remote)
                                             ? read_remote_tree(connections.all(), f.remote, check)
                                             : RemoteTree{};
                const PublishTarget target{current.login.request.host, current.login.request.port, f.remote};
                const auto it = record.index.targets.find(target);
                auto rows = judge_files(
                    connections.all(), f.remote,
                    compare_inputs(here, there,
                                   it == record.index.targets.end() ? PublishedFiles{} : it->second),
                    check);
                for (auto &row : rows) {
                    if (!f.prefix.empty())
                        row.file.path = f.prefix + "/" + row.file.path;
                    result.rows.push_back(std::move(row));
                }
            }
            return result;
        },
        [self = this, finish](Comparison result) {
            finish();
            self->ctx_.shared.log("Compared: " + compare_summary(result.rows));
            if (self->window_)
                self->window_->close();
            self->window_ = new CompareWindow(self->ctx_.shared.window, result.local_text, result.remote_text,
                                              std::move(result.rows));
            self->window_->show();
        },
        [self = this, finish](const std::optional<QString> &what) {
            finish();
            const QString text =
                QStringLiteral("Compare failed: ") + what.value_or(QStringLiteral("Unknown error."));
            self->ctx_.shared.log(text.toStdString());
            self->ctx_.shared.prompts.show_error(self->ctx_.shared.window, QStringLiteral("Kestrin"), text);
        });
}

}  // namespace kestrin::publish
