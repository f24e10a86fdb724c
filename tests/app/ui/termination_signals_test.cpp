// SIGTERM, SIGINT and SIGHUP close the program's window as the user's close
// does. The real window runs in a child process (download_window) with a
// download under way from a real FTP server, which sends slowly enough that
// the download's temporary file is there when the signal comes.
#include "fixtures/ftp_servers.h"
#include "fixtures/skip_unless.h"
#include "fixtures/temp_dir.h"

#include <gtest/gtest.h>

#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <memory>
#include <optional>
#include <spawn.h>
#include <string>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

extern char **environ;

namespace kestrin {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;
using Clock = std::chrono::steady_clock;

const std::string SERVED_FILE = "big.bin";

std::vector<std::string> partial_files_in(const fs::path &folder) {
    std::vector<std::string> found;
    for (const auto &entry : fs::directory_iterator(folder))
        if (entry.path().filename().string().starts_with(".kestrin-part-"))
            found.push_back(entry.path().filename().string());
    return found;
}

bool wait_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    const auto deadline = Clock::now() + limit;
    while (!done()) {
        if (Clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(20ms);
    }
    return true;
}

// The download window in a process group of its own, started as a desktop
// session starts a program: the termination signals at their default
// action, none blocked. Killed with its group if it is still running at the end.
class WindowProcess {
public:
    WindowProcess(std::vector<std::string> argv, const fs::path &output) {
        posix_spawn_file_actions_t files;
        posix_spawn_file_actions_init(&files);
        posix_spawn_file_actions_addopen(&files, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&files, 1, output.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
        posix_spawn_file_actions_adddup2(&files, 1, 2);
        posix_spawnattr_t attributes;
        posix_spawnattr_init(&attributes);
        sigset_t defaults, none;
        sigemptyset(&defaults);
        for (int signal_number : {SIGTERM, SIGINT, SIGHUP})
            sigaddset(&defaults, signal_number);
        sigemptyset(&none);
        posix_spawnattr_setsigdefault(&attributes, &defaults);
        posix_spawnattr_setsigmask(&attributes, &none);
        posix_spawnattr_setpgroup(&attributes, 0);
        posix_spawnattr_setflags(&attributes,
                                 POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETPGROUP);
        std::vector<std::string> env = {"QT_QPA_PLATFORM=offscreen"};
        for (char **e = environ; *e; ++e)
            if (!std::string_view(*e).starts_with("QT_QPA_PLATFORM="))
                env.emplace_back(*e);
        std::vector<char *> args, envp;
        for (std::string &a : argv)
            args.push_back(a.data());
        args.push_back(nullptr);
        for (std::string &e : env)
            envp.push_back(e.data());
        envp.push_back(nullptr);
        if (posix_spawn(&pid_, args[0], &files, &attributes, args.data(), envp.data()) != 0)
            pid_ = -1;
        posix_spawn_file_actions_destroy(&files);
        posix_spawnattr_destroy(&attributes);
    }
    ~WindowProcess() {
        if (pid_ <= 0)
            return;
        ::kill(-pid_, SIGKILL);
        ::waitpid(pid_, nullptr, 0);
    }
    WindowProcess(const WindowProcess &) = delete;
    WindowProcess &operator=(const WindowProcess &) = delete;

    pid_t pid() const { return pid_; }
    // Its wait status once it has ended, or nothing while it still runs.
    std::optional<int> ended() {
        int status = 0;
        if (pid_ <= 0 || ::waitpid(pid_, &status, WNOHANG) != pid_)
            return std::nullopt;
        pid_ = -1;
        return status;
    }
    std::optional<int> wait_for_end(std::chrono::milliseconds limit) {
        std::optional<int> status;
        wait_until([&] { return (status = ended()).has_value(); }, limit);
        return status;
    }

private:
    pid_t pid_ = -1;
};

std::string describe(int status) {
    if (WIFEXITED(status))
        return "exit status " + std::to_string(WEXITSTATUS(status));
    if (WIFSIGNALED(status))
        return std::string("ended by ") + strsignal(WTERMSIG(status));
    return "wait status " + std::to_string(status);
}

// Whether /proc/PID/status lists `signal_number` in its mask `field`
// ("SigIgn", "SigCgt").
bool in_signal_mask(pid_t pid, const std::string &field, int signal_number) {
    std::ifstream status("/proc/" + std::to_string(pid) + "/status");
    for (std::string line; std::getline(status, line);)
        if (line.starts_with(field + ":"))
            return (std::stoull(line.substr(field.size() + 1), nullptr, 16) >> (signal_number - 1)) & 1;
    ADD_FAILURE() << "no " << field << " for process " << pid;
    return false;
}

class TerminationSignals : public ::testing::Test {
protected:
    static void SetUpTestSuite() {
        if (!test::PyftpdServer::unavailable_reason().empty())
            return;
        // A few hundred kilobytes a second: the download stays under way for
        // as long as any case needs.
        ::setenv("KESTRIN_FTP_SEND_LIMIT", "262144", 1);
        server_ = std::make_unique<test::PyftpdServer>(false);
        ::unsetenv("KESTRIN_FTP_SEND_LIMIT");
        { std::ofstream(server_->root() / SERVED_FILE); }
        fs::resize_file(server_->root() / SERVED_FILE, 1ull << 30);
    }
    static void TearDownTestSuite() { server_.reset(); }

    void SetUp() override {
        KESTRIN_SKIP_UNLESS_AVAILABLE(test::PyftpdServer::unavailable_reason());
        fs::create_directories(home());
        fs::create_directories(dir_ / "prog");
    }

    fs::path home() const { return dir_ / "home"; }
    fs::path output() const { return dir_ / "window.log"; }
    std::string window_output() const { return test::read_file(output()); }

    // The window, started (through `launcher` when given) and downloading:
    // its temporary file is in the home folder.
    std::unique_ptr<WindowProcess> start_downloading(const std::vector<std::string> &launcher = {},
                                                     const std::vector<std::string> &extra = {}) {
        std::vector<std::string> argv = launcher;
        for (const std::string &a :
             {std::string(KESTRIN_DOWNLOAD_WINDOW), (dir_ / "prog").string(), home().string(),
              std::to_string(server_->port()), server_->user(), server_->password(), SERVED_FILE})
            argv.push_back(a);
        argv.insert(argv.end(), extra.begin(), extra.end());
        auto window = std::make_unique<WindowProcess>(argv, output());
        EXPECT_GT(window->pid(), 0) << "could not start " << argv[0];
        std::optional<int> early;
        const bool downloading = wait_until(
            [&] { return !partial_files_in(home()).empty() || (early = window->ended()).has_value(); }, 60s);
        EXPECT_TRUE(downloading && !early)
            << (early ? describe(*early) : "no temporary file after 60 s") << "; the window's output:\n"
            << window_output();
        return window;
    }

    // Sends `signal_number` and expects the window to close as the user's
    // close does: a clean exit, soon, and no temporary file left.
    void expect_closed_cleanly_by(WindowProcess &window, int signal_number) {
        ASSERT_EQ(::kill(window.pid(), signal_number), 0);
        const std::optional<int> status = window.wait_for_end(20s);
        ASSERT_TRUE(status) << "still running 20 s after " << strsignal(signal_number);
        EXPECT_TRUE(WIFEXITED(*status) && WEXITSTATUS(*status) == 0)
            << describe(*status) << "; the window's output:\n"
            << window_output();
        EXPECT_EQ(partial_files_in(home()), std::vector<std::string>{});
        EXPECT_FALSE(fs::exists(home() / SERVED_FILE)) << "the download was under way, not complete";
    }

    test::TempDir dir_;
    static inline std::unique_ptr<test::PyftpdServer> server_;
};

TEST_F(TerminationSignals, EachClosesTheWindowAndRemovesTheDownloadsTemporaryFile) {
    for (int signal_number : {SIGTERM, SIGINT, SIGHUP}) {
        SCOPED_TRACE(strsignal(signal_number));
        std::unique_ptr<WindowProcess> window = start_downloading();
        if (HasFailure())
            return;
        expect_closed_cleanly_by(*window, signal_number);
    }
}

TEST_F(TerminationSignals, AMessageBoxOverTheWindowIsEndedFirst) {
    const fs::path marker = dir_ / "box shown";
    std::unique_ptr<WindowProcess> window = start_downloading({}, {marker.string()});
    ASSERT_FALSE(HasFailure());
    ASSERT_TRUE(wait_until([&] { return fs::exists(marker); }, 30s)) << window_output();
    expect_closed_cleanly_by(*window, SIGTERM);
}

TEST_F(TerminationSignals, UnfinishedTransfersAskNothing) {
    // A close by the user would ask whether to quit; the window's real box
    // would then wait for an answer that never comes.
    std::unique_ptr<WindowProcess> window = start_downloading({}, {"--unfinished"});
    ASSERT_FALSE(HasFailure());
    expect_closed_cleanly_by(*window, SIGTERM);
}

TEST_F(TerminationSignals, AHangupIgnoredAtTheStartStaysIgnored) {
    // nohup starts the program with SIGHUP ignored, so that it outlives the terminal.
    std::unique_ptr<WindowProcess> window = start_downloading({"/usr/bin/nohup"});
    ASSERT_FALSE(HasFailure());
    EXPECT_TRUE(in_signal_mask(window->pid(), "SigIgn", SIGHUP));
    EXPECT_FALSE(in_signal_mask(window->pid(), "SigCgt", SIGHUP));
    EXPECT_TRUE(in_signal_mask(window->pid(), "SigCgt", SIGTERM));
    EXPECT_TRUE(in_signal_mask(window->pid(), "SigCgt", SIGINT));
    expect_closed_cleanly_by(*window, SIGTERM);
}

}  // namespace
}  // namespace kestrin
