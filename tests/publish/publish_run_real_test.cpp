// The whole of a publish and its undo on the four real servers, driven as
// the program drives it: a comparison on connections of its own, the plan of
// the checked rows, the undo begun, the ledger, the deletes and folders on
// one connection, the uploads through a real transfer queue; then the next
// comparison, another client's changes, the undo of the last publish (and
// one whose step failed), a publish broken off midway, a file whose copy
// cannot be saved, the publish record read again as after a restart, several
// folders at once, a site at the server's root, a file that became a folder,
// and the modes of replaced files.
#include "core/sha256.h"
#include "fixtures/ftp_servers.h"
#include "fixtures/temp_dir.h"
#include "publish/compare_run.h"
#include "publish/compare_trees.h"
#include "publish/publish_index.h"
#include "publish/publish_run.h"
#include "publish/publish_undo.h"
#include "remote/ftp_error.h"
#include "remote/transfer_login.h"
#include "transfers/queue_support.h"
#include "transfers/real_servers.h"
#include "transfers/upload_target.h"
#include "transfers/walk_support.h"

#include <fcntl.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <sstream>
#include <sys/stat.h>

using namespace kestrin;
using namespace kestrin::publish;
using namespace kestrin::test;
using ::testing::Contains;
using ::testing::ElementsAre;
using ::testing::IsEmpty;
using ::testing::Not;
using P = remote::RemoteTime::Precision;
using S = CompareState;
namespace fs = std::filesystem;

namespace {

// 2023-11-14 22:13:20 UTC: older than six months, so a LIST gives the day.
constexpr std::int64_t OLD = 1'700'000'000;

// Three days ago, on a whole minute: a LIST gives hour and minute.
std::int64_t recent() {
    static const std::int64_t at = [] {
        const auto now = std::chrono::system_clock::to_time_t(std::chrono::system_clock::now());
        return (static_cast<std::int64_t>(now) - 3 * 86400) / 60 * 60;
    }();
    return at;
}

void set_time(const fs::path &file, std::int64_t seconds) {
    const struct timespec times[2] = {{seconds, 0}, {seconds, 0}};
    ASSERT_EQ(utimensat(AT_FDCWD, file.c_str(), times, AT_SYMLINK_NOFOLLOW), 0) << file;
}

std::int64_t time_of(const fs::path &file) {
    struct stat st {};
    EXPECT_EQ(::lstat(file.c_str(), &st), 0) << file;
    return st.st_mtim.tv_sec;
}

void put(const fs::path &file, const std::string &content, std::int64_t when) {
    write_file(file, content);
    set_time(file, when);
}

// Every regular file below `root` with its bytes.
std::map<std::string, std::string> files_of(const fs::path &root) {
    std::map<std::string, std::string> out;
    for (const auto &e : fs::recursive_directory_iterator(root))
        if (e.is_regular_file() && !e.is_symlink())
            out[e.path().lexically_relative(root).string()] = read_file(e.path());
    return out;
}

struct Compared {
    RemoteTree tree;  // as listed, before any MDTM
    std::vector<CompareRow> rows;
    std::vector<std::string> mdtm;  // the paths MDTM was asked for
    std::map<std::string, S> states() const {
        std::map<std::string, S> out;
        for (const CompareRow &r : rows)
            out[r.file.path] = r.state;
        return out;
    }
    std::set<std::string> checked_at_opening() const {
        std::set<std::string> out;
        for (const CompareRow &r : rows)
            if (publish::checked_at_opening(r.state))
                out.insert(r.file.path);
        return out;
    }
};

struct PublishOutcome {
    PressEnd end;
    std::shared_ptr<PublishUndo> undo;
    std::shared_ptr<PublishLedger> ledger;
};

struct ServerCase {
    Server server;
    const char *name;
    P old_precision, recent_precision;  // what the listing gives
    // The server reads and writes files as the login's own user, so a file
    // of mode 000 is one it cannot read (pyftpdlib runs as root here).
    bool honours_modes;
};

void PrintTo(const ServerCase &c, std::ostream *os) {
    *os << c.name;
}

class Publish : public ::testing::TestWithParam<ServerCase> {
protected:
    void SetUp() override {
        const std::string why = reason_unavailable(GetParam().server);
        if (!why.empty())
            GTEST_SKIP() << why;
        trust_test_ca();
        server_ = &server_for(GetParam().server);
        folder_ = folder_for_this_test();
        fs::remove_all(remote_root());
        fs::create_directories(remote_root());
        server_->hand_over_files();
        login_.request = {"127.0.0.1", port(), server_->user(), server_->password(),
                          GetParam().server == Server::vsftpd_ftps};
        login_.options.timeout = std::chrono::seconds(20);
        rig.settings = {};
        rig.start(3, login_.request, login_.options);
    }
    void TearDown() override {
        if (rig.queue) {
            EXPECT_TRUE(rig.idle());
        }
    }

    std::uint16_t port() const { return static_cast<std::uint16_t>(server_->port()); }
    fs::path remote_root() const { return server_->root() / folder_; }
    std::string remote_folder() const { return "/" + folder_; }
    // A server of the test's own, whose root the test publishes to.
    void publish_to_a_root_of_its_own() {
        switch (GetParam().server) {
            case Server::vsftpd_ftps:
                own_server_ = std::make_unique<VsftpdServer>();
                break;
            case Server::pyftpd_plain:
                own_server_ = std::make_unique<PyftpdServer>(false);
                break;
            case Server::pureftpd_plain:
                own_server_ = std::make_unique<PureFtpdServer>();
                break;
            case Server::proftpd_plain:
                own_server_ = std::make_unique<ProftpdServer>(false);
                break;
        }
        server_ = own_server_.get();
        folder_.clear();
        login_.request.port = port();
        login_.request.username = server_->user();
        login_.request.password = server_->password();
        rig.queue.reset();
        rig.start(3, login_.request, login_.options);
    }
    fs::path index_file() const { return config_ / "publish_index.json"; }
    // A file on the server's side, written before the test's first look.
    void on_server(const std::string &path, const std::string &content, std::int64_t when) {
        put(remote_root() / path, content, when);
        server_->hand_over_files();
    }
    // `mdtm`: takes the path below the test's folder of each MDTM sent;
    // `sent`: every command sent.
    std::shared_ptr<remote::FtpConnection> connection(std::vector<std::string> *mdtm = nullptr,
                                                      std::vector<std::string> *sent = nullptr) {
        remote::TransferLogin login = login_;
        const std::string below = remote_folder() == "/" ? "/" : remote_folder() + "/";
        login.options.trace = [this, mdtm, sent, below](const std::string &line) {
            std::lock_guard lock(trace_mutex_);
            if (mdtm && line.rfind("> MDTM " + below, 0) == 0)
                mdtm->push_back(line.substr(7 + below.size()));
            if (sent && line.rfind("> ", 0) == 0)
                sent->push_back(line.substr(2));
        };
        return remote::open_transfer_connection(login);
    }
    // Another client of the site replaces `path` on the server.
    void other_client_stores(const std::string &path, const std::string &content) {
        auto ftp = connection();
        std::istringstream in(content);
        ftp->stor(remote_folder() + "/" + path, in);
        ftp->quit();
    }
    std::function<void()> check() const {
        return [logins = rig.logins, generation = rig.logins->generation()] {
            if (logins->generation() != generation)
                throw remote::FtpError(remote::FtpErrorKind::stopped, "The connection was closed.");
        };
    }

    // The folders a comparison takes: the local folder with the test's
    // folder on the server, unless the test names several.
    std::vector<ComparedFolders> compared_folders(std::vector<ComparedFolders> folders) const {
        if (folders.empty())
            folders.push_back({local_.path(), remote_folder(), {}});
        return folders;
    }

    // The comparison as the program runs it: the record read from its file,
    // each folder's tree over two connections (none where the server lacks
    // the folder), MDTM for what the listing leaves open.
    Compared compare(const std::vector<ComparedFolders> &several = {}) {
        Compared out;
        PublishIndexReading record = read_publish_index(index_file());
        if (record.problem)
            log.push_back(*record.problem);
        std::vector<std::string> mdtm;
        auto a = connection(&mdtm), b = connection(&mdtm);
        for (const ComparedFolders &f : compared_folders(several)) {
            bool there = true;
            try {
                a->cwd(f.remote);
            } catch (const remote::FtpError &e) {
                if (e.kind() != remote::FtpErrorKind::permanent_reply)
                    throw;
                there = false;
            }
            const RemoteTree tree =
                there ? read_remote_tree({a.get(), b.get()}, f.remote, check()) : RemoteTree{};
            for (const auto &[path, facts] : tree)
                out.tree[f.prefix.empty() ? path : f.prefix + "/" + path] = facts;
            const auto it = record.index.targets.find({"127.0.0.1", port(), f.remote});
            auto rows =
                judge_files({a.get(), b.get()}, f.remote,
                            compare_inputs(local_tree(LocalFolder::open(f.local)), tree,
                                           it == record.index.targets.end() ? PublishedFiles{} : it->second),
                            check());
            for (CompareRow &row : rows) {
                if (!f.prefix.empty())
                    row.file.path = f.prefix + "/" + row.file.path;
                out.rows.push_back(std::move(row));
            }
        }
        a->quit();
        b->quit();
        out.mdtm = mdtm;
        std::sort(out.mdtm.begin(), out.mdtm.end());
        return out;
    }

    // A publish of the rows at `checked`: begun, prepared on one connection,
    // queued, and waited for until its `finished` ran.
    PublishOutcome publish(const Compared &compared, const std::set<std::string> &checked,
                           const std::vector<ComparedFolders> &several = {}) {
        PublishOutcome out;
        const PublishPlan plan = plan_publish("127.0.0.1", port(), remote_folder(), compared_folders(several),
                                              compared.rows, checked);
        out.undo = std::make_shared<PublishUndo>(PublishUndo::begin(
            config_.path(), "127.0.0.1", port(), remote_folder(), std::chrono::system_clock::now()));
        before_prepare(*out.undo);
        out.ledger = std::make_shared<PublishLedger>(plan, out.undo, index_file(),
                                                     read_publish_index(index_file()).index,
                                                     [this](const std::string &line) {
                                                         std::lock_guard lock(trace_mutex_);
                                                         log.push_back(line);
                                                     });
        {
            auto ftp = connection();
            prepare_publish(*ftp, *out.ledger, check());
            ftp->quit();
        }
        auto ended = std::make_shared<std::optional<PressEnd>>();
        auto times = std::make_shared<std::atomic<int>>(0);
        queue_publish(*rig.queue, out.ledger, [this, ended, times](const PressEnd &end) {
            std::lock_guard lock(trace_mutex_);
            *ended = end;
            ++*times;
        });
        EXPECT_TRUE(QueueRig::eventually([&] {
            std::lock_guard lock(trace_mutex_);
            return ended->has_value();
        }));
        EXPECT_TRUE(rig.idle());
        EXPECT_EQ(times->load(), 1);
        std::lock_guard lock(trace_mutex_);
        out.end = ended->value_or(PressEnd{});
        return out;
    }
    std::function<void(PublishUndo &)> before_prepare = [](PublishUndo &) {};

    std::optional<LastUndo> last_undo(remote::FtpConnection &ftp) {
        return plan_last_undo(ftp, config_.path(), "127.0.0.1", port(),
                              read_publish_index(index_file()).index);
    }
    std::vector<std::string> log_lines() {
        std::lock_guard lock(trace_mutex_);
        return log;
    }
    std::string row_state(const std::string &name) {
        for (const QueueRow &row : rig.queue->rows())
            if (row.name == name)
                return row_state_text(row);
        return "no row";
    }

    std::unique_ptr<FtpTestServer> own_server_;
    FtpTestServer *server_ = nullptr;
    std::string folder_;
    remote::TransferLogin login_;
    TempDir local_, config_;
    // Before the rig: the queue's threads may touch them until it is gone.
    std::mutex trace_mutex_;
    std::vector<std::string> log;
    QueueRig rig;
};

// The site of the tests: one file of each state a first comparison can
// find, the old ones dated to the day, the recent ones to the minute where
// the listing is coarse.
//   same.html, recent.html  the same on both sides
//   here.html, css/site.css changed here (local newer, other sizes)
//   new/fresh.html, about.html   new here (new/ not on the server)
//   gone/only.html          only on the server (gone/ nowhere here)
//   theirs.html             changed on the server (server copy newer)
//   .htaccess, docs/my page.html  changed here: a hidden name, a spaced one
void make_site(const fs::path &local,
               const std::function<void(const std::string &, const std::string &, std::int64_t)> &server) {
    put(local / "same.html", "same", OLD);
    server("same.html", "same", OLD);
    put(local / "recent.html", "recent", recent());
    server("recent.html", "recent", recent());
    put(local / "here.html", "here, as edited here", OLD + 7200);
    server("here.html", "here, as it was", OLD);
    put(local / "css/site.css", "p{color:red}", recent());
    server("css/site.css", "p{}", OLD);
    put(local / "new/fresh.html", "fresh", OLD + 100);
    put(local / "about.html", "about us", recent() - 600);
    server("gone/only.html", "only there", OLD);
    put(local / "theirs.html", "mine", OLD);
    server("theirs.html", "theirs, newer", OLD + 3 * 86400);
    put(local / ".htaccess", "Options -Indexes\n", OLD + 60);
    server(".htaccess", "", OLD);
    put(local / "docs/my page.html", "spaced", OLD + 60);
    server("docs/my page.html", "spaced, old", OLD);
}

const std::map<std::string, S> FIRST_STATES = {
    {".htaccess", S::changed_here},        {"docs/my page.html", S::changed_here},
    {"about.html", S::new_here},           {"css/site.css", S::changed_here},
    {"gone/only.html", S::only_on_server}, {"here.html", S::changed_here},
    {"new/fresh.html", S::new_here},       {"recent.html", S::identical},
    {"same.html", S::identical},           {"theirs.html", S::changed_on_server}};
const std::set<std::string> PUBLISHED = {".htaccess",    "docs/my page.html", "about.html",
                                         "css/site.css", "here.html",         "new/fresh.html"};

TEST_P(Publish, EachStateWhereItShouldThenAllPublishedIdenticalThenOtherClientsChangesNotChecked) {
    const ServerCase &c = GetParam();
    make_site(local_.path(),
              [&](const std::string &p, const std::string &s, std::int64_t t) { on_server(p, s, t); });
    const auto original = files_of(remote_root());

    const Compared first = compare();
    EXPECT_EQ(first.tree.at("same.html").modified.precision, c.old_precision);
    EXPECT_EQ(first.tree.at("recent.html").modified.precision, c.recent_precision);
    EXPECT_EQ(first.states(), FIRST_STATES);
    EXPECT_EQ(first.checked_at_opening(), PUBLISHED);
    // Never published: a listing without seconds leaves every file of both
    // sides to MDTM; one with seconds decides them all.
    if (c.old_precision == P::second) {
        EXPECT_THAT(first.mdtm, IsEmpty());
    } else {
        EXPECT_THAT(first.mdtm, ElementsAre(".htaccess", "css/site.css", "docs/my page.html", "here.html",
                                            "recent.html", "same.html", "theirs.html"));
    }

    // The user also ticks the file only on the server.
    std::set<std::string> checked = first.checked_at_opening();
    checked.insert("gone/only.html");
    const PublishOutcome done = publish(first, checked);
    EXPECT_EQ(done.end.files, 6u);
    EXPECT_TRUE(done.end.succeeded()) << testing::PrintToString(rig.row_states());
    EXPECT_EQ(done.ledger->stored(), 6);
    EXPECT_EQ(done.ledger->deleted(), 1);
    EXPECT_THAT(log_lines(), Contains("Deleted: gone/only.html"));
    std::map<std::string, std::string> expected = original;
    expected.erase("gone/only.html");
    for (const std::string &p : PUBLISHED)
        expected[p] = read_file(local_ / p);
    server_->hand_over_files();
    EXPECT_EQ(files_of(remote_root()), expected);
    EXPECT_FALSE(fs::exists(remote_root() / "gone"));
    for (const std::string &p : PUBLISHED) {
        EXPECT_EQ(time_of(remote_root() / p), time_of(local_ / p)) << p;
    }

    // The next comparison finds what went "Identical" from the listing alone.
    const Compared second = compare();
    auto states = FIRST_STATES;
    states.erase("gone/only.html");
    for (const std::string &p : PUBLISHED)
        states[p] = S::identical;
    EXPECT_EQ(second.states(), states);
    for (const std::string &p : PUBLISHED) {
        EXPECT_THAT(second.mdtm, Not(Contains(p)));
    }
    if (c.old_precision == P::second) {
        EXPECT_THAT(second.mdtm, IsEmpty());
    }

    // Another client replaces two published files, one with another size,
    // one with the same size (only its time tells); here one published
    // file is edited, and one is edited on both sides.
    other_client_stores("here.html", "here, as another client has it");
    other_client_stores("css/site.css", "p{color:redd");
    put(local_ / "about.html", "about us, edited", recent() + 60);
    put(local_ / "new/fresh.html", "fresh, edited here", OLD + 200);
    other_client_stores("new/fresh.html", "fresh, edited there");
    const Compared third = compare();
    states["here.html"] = S::changed_on_server;
    states["css/site.css"] = S::changed_on_server;
    states["about.html"] = S::changed_here;
    states["new/fresh.html"] = S::changed_on_both;
    EXPECT_EQ(third.states(), states);
    // Nothing the other client changed is checked at opening; the file edited here is.
    EXPECT_EQ(third.checked_at_opening(), std::set<std::string>{"about.html"});
    for (const std::string &p : PUBLISHED) {
        EXPECT_THAT(third.mdtm, Not(Contains(p)));
    }

    // The second publish, of what is checked at opening, sends the file
    // edited here and leaves the other client's files as that client left them.
    const PublishOutcome again = publish(third, third.checked_at_opening());
    EXPECT_EQ(again.end.files, 1u);
    EXPECT_TRUE(again.end.succeeded()) << testing::PrintToString(rig.row_states());
    server_->hand_over_files();
    EXPECT_EQ(read_file(remote_root() / "about.html"), "about us, edited");
    EXPECT_EQ(read_file(remote_root() / "here.html"), "here, as another client has it");
    EXPECT_EQ(read_file(remote_root() / "css/site.css"), "p{color:redd");
    EXPECT_EQ(read_file(remote_root() / "new/fresh.html"), "fresh, edited there");
    states["about.html"] = S::identical;
    EXPECT_EQ(compare().states(), states);
}

TEST_P(Publish, TheUndoPutsBackWhatWasReplacedAndDeletedAndRemovesWhatWasAdded) {
    make_site(local_.path(),
              [&](const std::string &p, const std::string &s, std::int64_t t) { on_server(p, s, t); });
    const auto original = files_of(remote_root());
    const Compared first = compare();
    std::set<std::string> checked = first.checked_at_opening();
    checked.insert("gone/only.html");
    const PublishOutcome done = publish(first, checked);
    ASSERT_TRUE(done.end.succeeded()) << testing::PrintToString(rig.row_states());

    auto ftp = connection();
    std::optional<LastUndo> last = last_undo(*ftp);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->undo->folder(), done.undo->folder());
    std::map<std::string, UndoAction> actions;
    for (const UndoStep &s : last->steps) {
        EXPECT_TRUE(s.ticked) << s.entry.path;
        EXPECT_FALSE(s.changed_since) << s.entry.path;
        actions[s.entry.path] = s.entry.action;
    }
    EXPECT_EQ(actions, (std::map<std::string, UndoAction>{{".htaccess", UndoAction::replaced},
                                                          {"about.html", UndoAction::added},
                                                          {"css/site.css", UndoAction::replaced},
                                                          {"docs/my page.html", UndoAction::replaced},
                                                          {"gone/only.html", UndoAction::deleted},
                                                          {"here.html", UndoAction::replaced},
                                                          {"new/fresh.html", UndoAction::added}}));
    EXPECT_EQ(undo_question(*last), "Undo the publish of " + done.undo->record().time + " to " +
                                        remote_folder() +
                                        ":\nPut back .htaccess\nRemove about.html\nPut back css/site.css"
                                        "\nPut back docs/my page.html\nPut back gone/only.html"
                                        "\nPut back here.html\nRemove new/fresh.html");
    std::vector<std::string> undo_log;
    const UndoOutcome outcome =
        undo_publish(*ftp, *last, index_file(), [&](const std::string &l) { undo_log.push_back(l); });
    EXPECT_EQ(outcome.put_back, 5);
    EXPECT_EQ(outcome.removed, 2);
    EXPECT_EQ(outcome.failed, 0);
    // The removals first, then the files put back, each in path order.
    EXPECT_THAT(undo_log, ElementsAre("Removed: about.html", "Removed: new/fresh.html", "Put back: .htaccess",
                                      "Put back: css/site.css", "Put back: docs/my page.html",
                                      "Put back: gone/only.html", "Put back: here.html"));
    server_->hand_over_files();
    EXPECT_EQ(files_of(remote_root()), original);
    EXPECT_TRUE(PublishUndo::open(done.undo->folder()).record().used);
    EXPECT_FALSE(last_undo(*ftp));
    // The record forgets what the undo touched: the next comparison goes by
    // the listings, and what was added or deleted is so again.
    const PublishIndex index = read_publish_index(index_file()).index;
    const auto target = index.targets.find({"127.0.0.1", port(), remote_folder()});
    EXPECT_TRUE(target == index.targets.end() || target->second.empty());
    ftp->quit();
    const auto states = compare().states();
    for (const char *p : {"about.html", "new/fresh.html", "gone/only.html", "same.html", "theirs.html"}) {
        EXPECT_EQ(states.at(p), FIRST_STATES.at(p)) << p;
    }
}

// A publish broken off while its second file's bytes go, on one transfer
// connection so the order is known: the undo folder holds exactly what was
// done, and its undo brings the site back.
struct BreakCase {
    const char *name;
    // Disconnect: the login cleared, the queue broken off; a new Connect:
    // the login cleared and set again, a new generation the queue meets at
    // its next step.
    bool disconnect;
};

class PublishBrokenOff : public Publish {};

TEST_P(PublishBrokenOff, LeavesAnUndoOfExactlyWhatWasDone) {
    for (const BreakCase b : {BreakCase{"Disconnect", true}, BreakCase{"a new Connect", false}}) {
        SCOPED_TRACE(b.name);
        fs::remove_all(remote_root());
        fs::remove_all(local_.path());
        fs::create_directories(remote_root());
        fs::create_directories(local_.path());
        fs::remove(index_file());
        rig.queue.reset();
        rig.logins->set(login_);
        rig.settings = {};
        rig.start(1, login_.request, login_.options);
        put(local_ / "a.html", "a, new", OLD + 60);
        on_server("a.html", "a, old", OLD);
        put(local_ / "b.bin", random_bytes(8 * 1024 * 1024, 3), OLD + 60);
        on_server("b.bin", random_bytes(300 * 1024, 4), OLD);
        put(local_ / "c.html", "c, new", OLD + 60);
        on_server("only.html", "only there", OLD);
        const auto original = files_of(remote_root());

        std::atomic<bool> once{false};
        rig.on_update = [&](const TransferUiUpdate &) {
            for (const QueueRow &row : rig.queue->rows())
                if (row.name == "b.bin" && row.state == RowState::transferring && row.done > 0 &&
                    !once.exchange(true)) {
                    if (b.disconnect) {
                        rig.logins->clear();
                        rig.queue->break_off();
                    } else {
                        rig.logins->clear();
                        rig.logins->set(login_);
                    }
                }
        };
        const Compared first = compare();
        std::set<std::string> checked = first.checked_at_opening();
        checked.insert("only.html");
        ASSERT_EQ(checked, (std::set<std::string>{"a.html", "b.bin", "c.html", "only.html"}));
        const PublishOutcome done = publish(first, checked);
        rig.on_update = [](const TransferUiUpdate &) {};
        EXPECT_TRUE(once.load());
        EXPECT_FALSE(done.end.succeeded());
        EXPECT_EQ(row_state("a.html"), "Done");
        EXPECT_NE(row_state("c.html"), "Done");

        // Each entry written down says what the server now holds.
        server_->hand_over_files();
        const auto now = files_of(remote_root());
        const UndoRecord record = PublishUndo::open(done.undo->folder()).record();
        std::set<std::string> entered;
        for (const UndoEntry &e : record.entries) {
            SCOPED_TRACE(e.path);
            entered.insert(e.path);
            if (e.action == UndoAction::added) {
                EXPECT_EQ(now.count(e.path) == 1, e.done);
                continue;
            }
            EXPECT_EQ(e.size, original.at(e.path).size());
            EXPECT_EQ(e.sha256, sha256_hex(original.at(e.path)));
            EXPECT_EQ(read_file(done.undo->copy_of(e.path)), original.at(e.path));
            if (e.action == UndoAction::deleted) {
                EXPECT_EQ(now.count(e.path) == 0, e.done);
            } else {
                EXPECT_EQ(now.at(e.path) == read_file(local_ / e.path), e.done);
            }
        }
        EXPECT_THAT(entered, Contains("a.html"));
        EXPECT_THAT(entered, Contains("b.bin"));
        EXPECT_THAT(entered, Contains("only.html"));
        // Never begun: at most written down as a file to add, not added.
        for (const UndoEntry &e : record.entries) {
            if (e.path == "c.html") {
                EXPECT_TRUE(e.action == UndoAction::added && !e.done);
            }
        }
        // Nothing but the files of the record changed.
        for (const auto &[path, content] : now)
            if (!entered.count(path) && !is_temporary_upload_name(fs::path(path).filename().string())) {
                EXPECT_EQ(original.count(path) ? original.at(path) : "(none)", content) << path;
            }

        // The login is back as a new Connect would have it.
        rig.logins->set(login_);
        auto ftp = connection();
        std::optional<LastUndo> last = last_undo(*ftp);
        ASSERT_TRUE(last);
        std::vector<std::string> undo_log;
        const UndoOutcome outcome =
            undo_publish(*ftp, *last, index_file(), [&](const std::string &l) { undo_log.push_back(l); });
        EXPECT_EQ(outcome.failed, 0) << testing::PrintToString(undo_log);
        ftp->quit();
        server_->hand_over_files();
        auto after = files_of(remote_root());
        std::erase_if(after, [](const auto &kv) {
            return is_temporary_upload_name(fs::path(kv.first).filename().string());
        });
        EXPECT_EQ(after, original);
        EXPECT_TRUE(PublishUndo::open(done.undo->folder()).record().used);
    }
}

// A Disconnect between the deletes, which go before any upload: the publish
// stops at its next step, and its undo puts back the one file it deleted.
TEST_P(PublishBrokenOff, DuringItsDeletesLeavesAnUndoOfTheDeletesDone) {
    for (const char *name : {"a.html", "b.html", "c.html"})
        on_server(name, std::string(name) + " only there", OLD);
    fs::permissions(remote_root() / "a.html", static_cast<fs::perms>(0640));
    put(local_ / "new.html", "new", OLD + 60);
    const auto original = files_of(remote_root());
    const Compared first = compare();
    const PublishPlan plan = plan_publish("127.0.0.1", port(), remote_folder(), compared_folders({}),
                                          first.rows, {"a.html", "b.html", "c.html", "new.html"});
    auto undo = std::make_shared<PublishUndo>(PublishUndo::begin(
        config_.path(), "127.0.0.1", port(), remote_folder(), std::chrono::system_clock::now()));
    std::vector<std::string> lines;
    PublishLedger ledger(plan, undo, index_file(), {}, [&](const std::string &line) {
        lines.push_back(line);
        rig.logins->clear();
    });
    {
        auto ftp = connection();
        EXPECT_THROW(prepare_publish(*ftp, ledger, check()), remote::FtpError);
        ftp->quit();
    }
    EXPECT_THAT(lines, ElementsAre("Deleted: a.html"));
    EXPECT_EQ(ledger.deleted(), 1);
    const UndoRecord record = PublishUndo::open(undo->folder()).record();
    ASSERT_EQ(record.entries.size(), 1u);
    // The file's mode with it, as its folder listed it.
    EXPECT_EQ(record.entries[0], (UndoEntry{"a.html", UndoAction::deleted, original.at("a.html").size(),
                                            sha256_hex(original.at("a.html")), true, 0640, OLD}));

    rig.logins->set(login_);
    auto ftp = connection();
    std::optional<LastUndo> last = last_undo(*ftp);
    ASSERT_TRUE(last);
    EXPECT_EQ(undo_question(*last),
              "Undo the publish of " + record.time + " to " + remote_folder() + ":\nPut back a.html");
    std::vector<std::string> undo_log;
    undo_publish(*ftp, *last, index_file(), [&](const std::string &l) { undo_log.push_back(l); });
    EXPECT_THAT(undo_log, ElementsAre("Put back: a.html"));
    ftp->quit();
    server_->hand_over_files();
    EXPECT_EQ(files_of(remote_root()), original);
}

// A replaced file whose server copy cannot be saved for the undo is left as
// it is, its row failing with why; the rest of the publish goes on.
TEST_P(Publish, AFileWhoseCopyCannotBeSavedIsNotReplacedAndItsRowSaysWhy) {
    const ServerCase &c = GetParam();
    put(local_ / "css/site.css", "p{color:red}", OLD + 60);
    on_server("css/site.css", "p{}", OLD);
    put(local_ / "index.html", "index, new", OLD + 60);
    on_server("index.html", "index, old", OLD);
    put(local_ / "locked.html", "locked, new", OLD + 60);
    on_server("locked.html", "locked, old", OLD);
    on_server("gone.html", "gone", OLD);
    const auto original = files_of(remote_root());
    // The undo cannot hold anything of css/: a file stands where its folder goes.
    before_prepare = [](PublishUndo &undo) { write_file(undo.folder() / "files/css", "in the way"); };
    // And where the server honours modes, it cannot read locked.html nor gone.html.
    if (c.honours_modes) {
        fs::permissions(remote_root() / "locked.html", fs::perms::none);
        fs::permissions(remote_root() / "gone.html", fs::perms::none);
    }
    const Compared first = compare();
    std::set<std::string> checked = first.checked_at_opening();
    checked.insert("gone.html");
    ASSERT_EQ(checked, (std::set<std::string>{"css/site.css", "gone.html", "index.html", "locked.html"}));
    const PublishOutcome done = publish(first, checked);
    const std::string why =
        "Failed: its server copy could not be saved for the undo, so it was not replaced: ";
    EXPECT_THAT(row_state("site.css"), ::testing::StartsWith(why));
    EXPECT_EQ(row_state("index.html"), "Done");
    for (const char *p : {"locked.html", "gone.html"})
        if (fs::exists(remote_root() / p))
            fs::permissions(remote_root() / p, fs::perms::owner_read | fs::perms::owner_write);
    server_->hand_over_files();
    auto expected = original;
    expected["index.html"] = "index, new";
    if (c.honours_modes) {
        EXPECT_THAT(row_state("locked.html"), ::testing::StartsWith(why));
        EXPECT_EQ(done.end.failed, 2u);
        EXPECT_THAT(
            log_lines(),
            Contains(::testing::StartsWith(
                "Could not save the server's copy of gone.html for the undo, so it was not deleted: ")));
    } else {
        expected["locked.html"] = "locked, new";
        expected.erase("gone.html");
        EXPECT_EQ(done.end.failed, 1u);
    }
    // No temporary file is left behind beside the files left alone.
    EXPECT_EQ(files_of(remote_root()), expected);
    // The undo holds only what was done.
    std::set<std::string> entered;
    for (const UndoEntry &e : done.undo->record().entries)
        entered.insert(e.path);
    EXPECT_THAT(entered, Not(Contains("css/site.css")));
    EXPECT_EQ(entered.count("locked.html") == 0, c.honours_modes);
}

// The publish record as a restart finds it: read again it is the same, and
// a fresh comparison goes by it; an unreadable one is set aside, said in
// the log, and the comparison goes by the listings.
TEST_P(Publish, TheRecordSurvivesARestartAndAnUnreadableOneIsSetAside) {
    const ServerCase &c = GetParam();
    put(local_ / "index.html", "index", OLD + 60);
    put(local_ / "news.html", "news", recent());
    const Compared first = compare();
    ASSERT_EQ(first.checked_at_opening(), (std::set<std::string>{"index.html", "news.html"}));
    const PublishOutcome done = publish(first, first.checked_at_opening());
    ASSERT_TRUE(done.end.succeeded()) << testing::PrintToString(rig.row_states());

    const PublishIndex read = read_publish_index(index_file()).index;
    EXPECT_EQ(read_publish_index(index_file()).index, read);
    const PublishedFiles &files = read.targets.at({"127.0.0.1", port(), remote_folder()});
    ASSERT_EQ(files.size(), 2u);
    // What the server listed for each right after: its size, its time to the
    // listing's precision.
    EXPECT_EQ(files.at("index.html").local, (LocalFacts{5, OLD + 60}));
    EXPECT_EQ(files.at("index.html").remote.size, 5u);
    EXPECT_EQ(files.at("index.html").remote.modified.precision, c.old_precision);
    EXPECT_EQ(files.at("news.html").remote.modified.precision, c.recent_precision);
    EXPECT_EQ(files.at("news.html").remote.modified.seconds,
              c.recent_precision == P::second ? recent() : recent() / 60 * 60);
    const Compared again = compare();
    EXPECT_EQ(again.states(),
              (std::map<std::string, S>{{"index.html", S::identical}, {"news.html", S::identical}}));
    EXPECT_THAT(again.mdtm, IsEmpty());

    write_file(index_file(), "{\"targets\": [{\"host\": 7}]}");
    const Compared unread = compare();
    EXPECT_THAT(log, Contains(std::string(UNREADABLE_PUBLISH_INDEX)));
    EXPECT_EQ(UNREADABLE_PUBLISH_INDEX, std::string("The publish record could not be read and was kept as "
                                                    "publish_index.json.bad; comparing by the listings."));
    EXPECT_FALSE(fs::exists(index_file()));
    EXPECT_EQ(read_file(config_ / "publish_index.json.bad"), "{\"targets\": [{\"host\": 7}]}");
    // The files went up with their times kept: the listings find them
    // identical too, by MDTM where they give no seconds.
    EXPECT_EQ(unread.states(), again.states());
    if (c.old_precision == P::second) {
        EXPECT_THAT(unread.mdtm, IsEmpty());
    } else {
        EXPECT_THAT(unread.mdtm, ElementsAre("index.html", "news.html"));
    }
}

// Another client changes a replaced file and brings back a deleted one
// after the publish: the undo leaves both as that client has them unless
// ticked, says so, and does the rest.
TEST_P(Publish, TheUndoLeavesWhatAnotherClientChangedSinceUnlessTicked) {
    put(local_ / "here.html", "here, as edited here", OLD + 60);
    on_server("here.html", "here, as it was", OLD);
    put(local_ / "keep.html", "keep, new", OLD + 60);
    on_server("keep.html", "keep, old", OLD);
    put(local_ / "about.html", "about us", OLD + 60);
    on_server("gone.html", "gone", OLD);
    const Compared first = compare();
    std::set<std::string> checked = first.checked_at_opening();
    checked.insert("gone.html");
    const PublishOutcome done = publish(first, checked);
    ASSERT_TRUE(done.end.succeeded()) << testing::PrintToString(rig.row_states());
    other_client_stores("here.html", "here, as another client has it");
    other_client_stores("gone.html", "gone, but back");

    auto ftp = connection();
    std::optional<LastUndo> last = last_undo(*ftp);
    ASSERT_TRUE(last);
    std::map<std::string, std::pair<bool, bool>> changed_ticked;
    for (const UndoStep &s : last->steps)
        changed_ticked[s.entry.path] = {s.changed_since, s.ticked};
    EXPECT_EQ(changed_ticked, (std::map<std::string, std::pair<bool, bool>>{{"about.html", {false, true}},
                                                                            {"gone.html", {true, false}},
                                                                            {"here.html", {true, false}},
                                                                            {"keep.html", {false, true}}}));
    EXPECT_EQ(undo_question(*last),
              "Undo the publish of " + done.undo->record().time + " to " + remote_folder() +
                  ":\nRemove about.html"
                  "\ngone.html changed on the server since; left as it is unless ticked."
                  "\nhere.html changed on the server since; left as it is unless ticked."
                  "\nPut back keep.html");
    std::vector<std::string> undo_log;
    const UndoOutcome outcome =
        undo_publish(*ftp, *last, index_file(), [&](const std::string &l) { undo_log.push_back(l); });
    EXPECT_EQ(outcome.put_back, 1);
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_EQ(outcome.failed, 0);
    ftp->quit();
    server_->hand_over_files();
    EXPECT_EQ(files_of(remote_root()),
              (std::map<std::string, std::string>{{"gone.html", "gone, but back"},
                                                  {"here.html", "here, as another client has it"},
                                                  {"keep.html", "keep, old"}}));
    // The file left alone keeps its place in the record: it is still
    // "Changed on server" by it, never taken for a file of this side.
    EXPECT_EQ(compare().states().at("here.html"), S::changed_on_server);
}

// Two local folders published at once into the folder that holds them on
// the server, one of them new there: the undo's paths go below that folder,
// the record keeps each folder apart, and the undo brings both back.
TEST_P(Publish, SeveralFoldersAtOnceOneNewOnTheServer) {
    put(local_ / "site/index.html", "index, new", OLD + 60);
    on_server("site/index.html", "index, old", OLD);
    on_server("site/old.html", "old", OLD);
    put(local_ / "blog/2026/post.html", "a post", OLD + 60);
    const auto original = files_of(remote_root());
    const std::vector<ComparedFolders> folders = {{local_ / "site", remote_folder() + "/site", "site"},
                                                  {local_ / "blog", remote_folder() + "/blog", "blog"}};
    const Compared first = compare(folders);
    EXPECT_EQ(first.states(), (std::map<std::string, S>{{"blog/2026/post.html", S::new_here},
                                                        {"site/index.html", S::changed_here},
                                                        {"site/old.html", S::only_on_server}}));
    std::set<std::string> checked = first.checked_at_opening();
    checked.insert("site/old.html");
    const PublishOutcome done = publish(first, checked, folders);
    ASSERT_TRUE(done.end.succeeded()) << testing::PrintToString(rig.row_states());
    EXPECT_EQ(done.ledger->deleted(), 1);
    server_->hand_over_files();
    EXPECT_EQ(files_of(remote_root()),
              (std::map<std::string, std::string>{{"blog/2026/post.html", "a post"},
                                                  {"site/index.html", "index, new"}}));
    const PublishIndex index = read_publish_index(index_file()).index;
    ASSERT_EQ(index.targets.size(), 2u);
    EXPECT_EQ(index.targets.at({"127.0.0.1", port(), remote_folder() + "/site"}).count("index.html"), 1u);
    EXPECT_EQ(index.targets.at({"127.0.0.1", port(), remote_folder() + "/blog"}).count("2026/post.html"), 1u);
    const Compared second = compare(folders);
    EXPECT_EQ(second.states(), (std::map<std::string, S>{{"blog/2026/post.html", S::identical},
                                                         {"site/index.html", S::identical}}));
    EXPECT_THAT(second.mdtm, IsEmpty());

    auto ftp = connection();
    std::optional<LastUndo> last = last_undo(*ftp);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->undo->record().remote_folder, remote_folder());
    std::vector<std::string> paths;
    for (const UndoStep &s : last->steps) {
        EXPECT_TRUE(s.ticked) << s.entry.path;
        paths.push_back(s.entry.path);
    }
    EXPECT_THAT(paths, ElementsAre("blog/2026/post.html", "site/index.html", "site/old.html"));
    std::vector<std::string> undo_log;
    const UndoOutcome outcome =
        undo_publish(*ftp, *last, index_file(), [&](const std::string &l) { undo_log.push_back(l); });
    EXPECT_EQ(outcome.failed, 0) << testing::PrintToString(undo_log);
    ftp->quit();
    server_->hand_over_files();
    EXPECT_EQ(files_of(remote_root()), original);
    for (const auto &[target, files] : read_publish_index(index_file()).index.targets)
        EXPECT_THAT(files, IsEmpty()) << target.remote_folder;
}

// A site whose file became a folder and whose folder became a file: the
// file standing where a folder goes and the folder's files where a file goes
// are deleted, and the new ones stand in their places.
TEST_P(Publish, AFileWhereAFolderGoesAndAFolderWhereAFileGoes) {
    on_server("docs", "docs as a file", OLD);
    put(local_ / "docs/a.html", "docs as a folder", OLD + 60);
    on_server("img/logo.png", "logo", OLD);
    put(local_ / "img", "img as a file", OLD + 60);
    const Compared first = compare();
    EXPECT_EQ(first.states(), (std::map<std::string, S>{{"docs", S::only_on_server},
                                                        {"docs/a.html", S::new_here},
                                                        {"img", S::new_here},
                                                        {"img/logo.png", S::only_on_server}}));
    const PublishOutcome done = publish(first, {"docs", "docs/a.html", "img", "img/logo.png"});
    EXPECT_TRUE(done.end.succeeded()) << testing::PrintToString(rig.row_states());
    EXPECT_EQ(done.ledger->deleted(), 2) << testing::PrintToString(log_lines());
    server_->hand_over_files();
    EXPECT_EQ(files_of(remote_root()), (std::map<std::string, std::string>{
                                           {"docs/a.html", "docs as a folder"}, {"img", "img as a file"}}));

    auto ftp = connection();
    std::optional<LastUndo> last = last_undo(*ftp);
    ASSERT_TRUE(last);
    std::vector<std::string> undo_log;
    const UndoOutcome outcome =
        undo_publish(*ftp, *last, index_file(), [&](const std::string &l) { undo_log.push_back(l); });
    EXPECT_EQ(outcome.failed, 0) << testing::PrintToString(undo_log);
    ftp->quit();
    server_->hand_over_files();
    EXPECT_EQ(files_of(remote_root()),
              (std::map<std::string, std::string>{{"docs", "docs as a file"}, {"img/logo.png", "logo"}}));
}

// A site at the server's root, as many hosting accounts have it: its
// publish and its undo, which puts each file back under a hidden temporary
// name first, never a name the site would serve.
TEST_P(Publish, AtTheServersRootAndItsUndo) {
    publish_to_a_root_of_its_own();
    ASSERT_EQ(remote_folder(), "/");
    put(local_ / "index.html", "index, new", OLD + 60);
    on_server("index.html", "index, old", OLD);
    put(local_ / ".htaccess", "Options -Indexes", OLD + 60);
    on_server(".htaccess", "Options +Indexes, old", OLD);
    put(local_ / "css/site.css", "p{color:red}", OLD + 60);
    on_server("css/site.css", "p{}", OLD);
    on_server("old.html", "old", OLD);
    put(local_ / "new.html", "new", OLD + 60);
    const auto original = files_of(remote_root());
    const Compared first = compare();
    std::set<std::string> checked = first.checked_at_opening();
    checked.insert("old.html");
    EXPECT_EQ(checked,
              (std::set<std::string>{".htaccess", "css/site.css", "index.html", "new.html", "old.html"}));
    const PublishOutcome done = publish(first, checked);
    ASSERT_TRUE(done.end.succeeded()) << testing::PrintToString(rig.row_states());
    EXPECT_EQ(compare().states(), (std::map<std::string, S>{{".htaccess", S::identical},
                                                            {"css/site.css", S::identical},
                                                            {"index.html", S::identical},
                                                            {"new.html", S::identical}}));

    std::vector<std::string> sent;
    auto ftp = connection(nullptr, &sent);
    std::optional<LastUndo> last = last_undo(*ftp);
    ASSERT_TRUE(last);
    ASSERT_EQ(last->steps.size(), 5u);
    std::vector<std::string> undo_log;
    const UndoOutcome outcome =
        undo_publish(*ftp, *last, index_file(), [&](const std::string &l) { undo_log.push_back(l); });
    EXPECT_EQ(outcome.put_back, 4) << testing::PrintToString(undo_log);
    EXPECT_EQ(outcome.removed, 1);
    ftp->quit();
    server_->hand_over_files();
    EXPECT_EQ(files_of(remote_root()), original);
    std::vector<std::string> stored;
    for (const std::string &line : sent)
        if (line.rfind("STOR ", 0) == 0)
            stored.push_back(line.substr(5));
    ASSERT_EQ(stored.size(), 4u);
    for (const std::string &name : stored) {
        EXPECT_EQ(name.find('/'), std::string::npos) << name;
        EXPECT_TRUE(is_temporary_upload_name(name)) << name;
    }
}

// An undo one of whose steps fails is not used up: asked again, it offers
// the step that failed as it was, the file untouched since the publish, and
// then completes.
TEST_P(Publish, AnUndoWithAFailedStepOffersThatStepAgain) {
    put(local_ / "a.html", "a, new", OLD + 60);
    on_server("a.html", "a, old", OLD);
    put(local_ / "b.html", "b, new", OLD + 60);
    on_server("b.html", "b, old", OLD);
    put(local_ / "new.html", "new", OLD + 60);
    const auto original = files_of(remote_root());
    const PublishOutcome done = publish(compare(), {"a.html", "b.html", "new.html"});
    ASSERT_TRUE(done.end.succeeded()) << testing::PrintToString(rig.row_states());
    // The saved copy of a.html is gone for a while.
    const fs::path copy = done.undo->copy_of("a.html");
    fs::rename(copy, config_ / "aside");

    auto ftp = connection();
    std::optional<LastUndo> last = last_undo(*ftp);
    ASSERT_TRUE(last);
    std::vector<std::string> undo_log;
    UndoOutcome outcome =
        undo_publish(*ftp, *last, index_file(), [&](const std::string &l) { undo_log.push_back(l); });
    EXPECT_EQ(outcome.failed, 1);
    EXPECT_EQ(outcome.put_back, 1);
    EXPECT_EQ(outcome.removed, 1);
    EXPECT_THAT(undo_log, Contains(::testing::StartsWith("Could not undo a.html: ")));
    EXPECT_FALSE(PublishUndo::open(done.undo->folder()).record().used);

    fs::rename(config_ / "aside", copy);
    last = last_undo(*ftp);
    ASSERT_TRUE(last);
    EXPECT_EQ(last->undo->folder(), done.undo->folder());
    ASSERT_FALSE(last->steps.empty());
    EXPECT_EQ(last->steps.front().entry.path, "a.html");
    EXPECT_FALSE(last->steps.front().changed_since);
    EXPECT_TRUE(last->steps.front().ticked);
    // Only the step that failed is ticked: the others are done.
    for (std::size_t i = 1; i < last->steps.size(); ++i)
        EXPECT_FALSE(last->steps[i].ticked) << last->steps[i].entry.path;
    undo_log.clear();
    outcome = undo_publish(*ftp, *last, index_file(), [&](const std::string &l) { undo_log.push_back(l); });
    EXPECT_EQ(outcome.failed, 0) << testing::PrintToString(undo_log);
    EXPECT_THAT(undo_log, ElementsAre("Put back: a.html"));
    EXPECT_TRUE(PublishUndo::open(done.undo->folder()).record().used);
    ftp->quit();
    server_->hand_over_files();
    EXPECT_EQ(files_of(remote_root()), original);
}

// A replaced file keeps its mode through the publish and through its undo,
// and a deleted one comes back with the mode it had: a script stays
// executable, a file of passwords stays the owner's alone.
TEST_P(Publish, ThePublishAndItsUndoKeepTheModesOfTheFilesTheyReplaceAndDelete) {
    const std::map<std::string, fs::perms> modes = {{"config.php", static_cast<fs::perms>(0600)},
                                                    {"run.cgi", static_cast<fs::perms>(0755)},
                                                    {"secret.txt", static_cast<fs::perms>(0600)}};
    for (const auto &[name, mode] : modes) {
        if (name != "secret.txt") {
            put(local_ / name, name + ", new", OLD + 60);
            fs::permissions(local_ / name, static_cast<fs::perms>(0644));
        }
        write_file(remote_root() / name, name + ", old");
        set_time(remote_root() / name, OLD);
        fs::permissions(remote_root() / name, mode);
    }
    server_->hand_over_files();
    const auto mode_on_server = [&](const std::string &name) {
        return fs::status(remote_root() / name).permissions() & fs::perms::mask;
    };
    const PublishOutcome done = publish(compare(), {"config.php", "run.cgi", "secret.txt"});
    ASSERT_TRUE(done.end.succeeded()) << testing::PrintToString(rig.row_states());
    ASSERT_EQ(done.ledger->deleted(), 1);
    for (const char *name : {"config.php", "run.cgi"})
        EXPECT_EQ(mode_on_server(name), modes.at(name)) << name << " after the publish";

    auto ftp = connection();
    std::optional<LastUndo> last = last_undo(*ftp);
    ASSERT_TRUE(last);
    std::vector<std::string> undo_log;
    const UndoOutcome outcome =
        undo_publish(*ftp, *last, index_file(), [&](const std::string &l) { undo_log.push_back(l); });
    EXPECT_EQ(outcome.put_back, 3) << testing::PrintToString(undo_log);
    ftp->quit();
    for (const auto &[name, mode] : modes) {
        EXPECT_EQ(read_file(remote_root() / name), name + ", old");
        EXPECT_EQ(mode_on_server(name), mode) << name << " after the undo";
    }
}

const auto SERVERS =
    ::testing::Values(ServerCase{Server::vsftpd_ftps, "vsftpd", P::day, P::minute, true},
                      ServerCase{Server::pyftpd_plain, "pyftpdlib", P::second, P::second, false},
                      ServerCase{Server::pureftpd_plain, "pure_ftpd", P::second, P::second, true},
                      ServerCase{Server::proftpd_plain, "proftpd", P::second, P::second, true});
const auto NAMED = [](const auto &info) { return std::string(info.param.name); };

INSTANTIATE_TEST_SUITE_P(Servers, Publish, SERVERS, NAMED);
INSTANTIATE_TEST_SUITE_P(Servers, PublishBrokenOff, SERVERS, NAMED);

}  // namespace
