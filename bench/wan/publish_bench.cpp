// The engine's side of the publish figures on the delayed link: a site
// folder compared with its folder on the server as "Compare with Server…"
// does it, and the publish of the rows that changed here, as the program
// makes both, each timed whole and printed in seconds.
//   publish_bench HOST PORT USER PASSWORD MODE LOCAL REMOTE CONFIG [COUNT]
// MODE: publish-all     (set-up) compares and publishes every file here
//       compare         compares; with COUNT, fails unless every one of the
//                       COUNT files is "Identical"
//       publish-changed compares, then publishes the checked "Changed here"
//                       rows; fails unless exactly COUNT files changed here
//                       and the rest are "Identical"
// CONFIG is the settings folder: the publish record and the undos go there.
// The comparison opens as many transfer connections as the program does by
// default (CompareConnections, as the button) and closes them before it
// returns, as the button's work does before the window shows. The publish then prepares on
// the pane's connection (open before, not timed) and uploads through a
// transfer queue of its own with as many connections.
// The password comes from WAN_PASSWORD when PASSWORD is "-". Each phase's
// seconds and commands sent go to stderr; with WAN_TRACE set, so do the
// commands and replies, each with the milliseconds since the start.
#include "bench/transfers/queue_press.h"
#include "core/local_folder.h"
#include "publish/compare_run.h"
#include "publish/compare_trees.h"
#include "publish/publish_index.h"
#include "publish/publish_run.h"
#include "publish/publish_undo.h"
#include "remote/ftp_error.h"
#include "remote/transfer_login.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using namespace kestrin;
using namespace kestrin::publish;
using Clock = std::chrono::steady_clock;
namespace fs = std::filesystem;

namespace {

// The default of "Transfer connections" in the Settings dialog
// (app/preferences.h, which the engine does not link).
constexpr int DEFAULT_TRANSFER_CONNECTIONS = 4;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

const Clock::time_point process_start = Clock::now();
std::atomic<int> commands_sent{0};

// A small number for the calling thread, so that a trace tells the
// connections apart (each is used by one thread at a time).
int thread_number() {
    static std::mutex mutex;
    static std::map<std::thread::id, int> numbers;
    std::lock_guard lock(mutex);
    return numbers.emplace(std::this_thread::get_id(), static_cast<int>(numbers.size())).first->second;
}

remote::TransferLogin bench_login(const remote::ConnectRequest &request) {
    remote::TransferLogin login{request, {}, {}};
    const bool trace = std::getenv("WAN_TRACE") != nullptr;
    login.options.trace = [trace](const std::string &line) {
        if (line.rfind("> ", 0) == 0)
            ++commands_sent;
        if (trace)
            std::fprintf(stderr, "%8.1f t%d %s\n", since(process_start) * 1000, thread_number(),
                         line.c_str());
    };
    return login;
}

// Seconds and commands of the phases of one run, for stderr.
class Phases {
public:
    void mark(const char *name) {
        const int now = commands_sent.load();
        text_ += std::string(text_.empty() ? "" : ", ") + name + " " +
                 std::to_string(static_cast<int>(since(at_) * 1000)) + " ms/" +
                 std::to_string(now - commands_) + " cmds";
        at_ = Clock::now();
        commands_ = now;
    }
    const std::string &text() const { return text_; }

private:
    Clock::time_point at_ = Clock::now();
    int commands_ = commands_sent.load();
    std::string text_;
};

// As the button finds a folder the server does not have: an empty tree.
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

// The button's work: the record read, the connections opened, the local
// walk, the remote tree, the judging, the connections closed.
std::vector<CompareRow> compare_site(const remote::TransferLogin &login, const fs::path &local,
                                     const std::string &folder, const fs::path &index_file, Phases &phases) {
    const auto check = [] {};
    const PublishIndexReading record = read_publish_index(index_file);
    std::optional<CompareConnections> connections;
    connections.emplace(remote::open_transfer_connection, login, DEFAULT_TRANSFER_CONNECTIONS);
    phases.mark("log-ins");
    const LocalTree here = local_tree(LocalFolder::open(local));
    phases.mark("local walk");
    const RemoteTree there = remote_folder_exists(connections->first(), folder)
                                 ? read_remote_tree(connections->all(), folder, check)
                                 : RemoteTree{};
    phases.mark("remote tree");
    const PublishTarget target{login.request.host, login.request.port, folder};
    const auto it = record.index.targets.find(target);
    auto rows = judge_files(
        connections->all(), folder,
        compare_inputs(here, there, it == record.index.targets.end() ? PublishedFiles{} : it->second), check);
    phases.mark("judging");
    connections.reset();
    phases.mark("quits");
    return rows;
}

std::map<CompareState, int> count_states(const std::vector<CompareRow> &rows) {
    std::map<CompareState, int> out;
    for (const CompareRow &row : rows)
        ++out[row.state];
    return out;
}

std::string states_text(const std::map<CompareState, int> &states) {
    std::string text;
    for (const auto &[state, n] : states)
        text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + state_text(state);
    return text;
}

// The publish of the rows checked at opening, as the window's Publish does
// it: the plan, the undo begun, the part before the uploads on the pane's
// connection, then the uploads through the queue until its `finished`.
// False when a file failed.
bool publish_checked(const remote::TransferLogin &login, const fs::path &local, const std::string &folder,
                     const fs::path &config, const std::vector<CompareRow> &rows, remote::FtpConnection &pane,
                     Phases &phases) {
    std::set<std::string> checked;
    for (const CompareRow &row : rows)
        if (checked_at_opening(row.state))
            checked.insert(row.file.path);
    const fs::path index_file = config / "publish_index.json";
    const std::vector<ComparedFolders> folders{{local, folder, {}}};
    PublishPlan plan = plan_publish(login.request.host, login.request.port, folder, folders, rows, checked);
    auto undo = std::make_shared<PublishUndo>(PublishUndo::begin(
        config, login.request.host, login.request.port, folder, std::chrono::system_clock::now()));
    PublishIndexReading record = read_publish_index(index_file);
    const Log log = [](const std::string &line) {
        if (line.find("Could not") != std::string::npos)
            std::fprintf(stderr, "  %s\n", line.c_str());
    };
    auto ledger =
        std::make_shared<PublishLedger>(std::move(plan), undo, index_file, std::move(record.index), log);
    phases.mark("plan, undo begun");
    prepare_publish(pane, *ledger, [] {});
    phases.mark("prepare");

    auto queue = bench::make_bench_queue(login, DEFAULT_TRANSFER_CONNECTIONS);
    std::mutex mutex;
    std::condition_variable ended;
    std::optional<PressEnd> end;
    queue_publish(*queue, ledger, [&](const PressEnd &e) {
        std::lock_guard lock(mutex);
        end = e;
        ended.notify_all();
    });
    std::unique_lock lock(mutex);
    if (!ended.wait_for(lock, std::chrono::minutes(30), [&] { return end.has_value(); })) {
        std::fprintf(stderr, "publish_bench: the publish did not finish\n");
        return false;
    }
    phases.mark("queue");
    if (!end->succeeded() || ledger->stored() != static_cast<int>(checked.size())) {
        std::fprintf(stderr, "publish_bench: %zu of %zu files failed, %d stored\n", end->failed, end->files,
                     ledger->stored());
        return false;
    }
    return true;
}

}  // namespace

int main(int argc, char **argv) {
    if (argc < 9) {
        std::fprintf(stderr,
                     "usage: publish_bench HOST PORT USER PASSWORD MODE LOCAL REMOTE CONFIG [COUNT]\n");
        return 2;
    }
    std::string password = argv[4];
    if (password == "-" && std::getenv("WAN_PASSWORD"))
        password = std::getenv("WAN_PASSWORD");
    const remote::TransferLogin login =
        bench_login({argv[1], static_cast<std::uint16_t>(std::atoi(argv[2])), argv[3], password, true});
    const std::string mode = argv[5];
    const fs::path local = argv[6];
    const std::string folder = argv[7];
    const fs::path config = argv[8];
    const int count = argc > 9 ? std::atoi(argv[9]) : -1;
    const fs::path index_file = config / "publish_index.json";
    try {
        // The pane's connection, open before the button is pressed; not timed.
        const auto pane = remote::open_transfer_connection(login);
        Phases phases;
        const auto start = Clock::now();
        if (mode == "compare") {
            const auto rows = compare_site(login, local, folder, index_file, phases);
            const double seconds = since(start);
            const auto states = count_states(rows);
            std::fprintf(stderr, "  compare: %s; %s\n", states_text(states).c_str(), phases.text().c_str());
            if (count >= 0 && (rows.size() != static_cast<std::size_t>(count) || states.size() != 1 ||
                               !states.count(CompareState::identical))) {
                std::fprintf(stderr, "publish_bench: not all %d files are Identical\n", count);
                return 1;
            }
            std::printf("%.6f\n", seconds);
            return 0;
        }
        if (mode == "publish-all" || mode == "publish-changed") {
            const auto rows = compare_site(login, local, folder, index_file, phases);
            const auto states = count_states(rows);
            if (mode == "publish-changed") {
                const int changed =
                    states.count(CompareState::changed_here) ? states.at(CompareState::changed_here) : 0;
                const int identical =
                    states.count(CompareState::identical) ? states.at(CompareState::identical) : 0;
                if (changed != count || changed + identical != static_cast<int>(rows.size())) {
                    std::fprintf(stderr,
                                 "publish_bench: expected %d Changed here, the rest Identical; found %s\n",
                                 count, states_text(states).c_str());
                    return 1;
                }
            }
            if (!publish_checked(login, local, folder, config, rows, *pane, phases))
                return 1;
            std::fprintf(stderr, "  %s: %s; %s\n", mode.c_str(), states_text(states).c_str(),
                         phases.text().c_str());
            std::printf("%.6f\n", since(start));
            return 0;
        }
        std::fprintf(stderr, "publish_bench: unknown mode %s\n", mode.c_str());
        return 2;
    } catch (const std::exception &e) {
        std::fprintf(stderr, "publish_bench: %s\n", e.what());
        return 1;
    }
}
