// The UI thread of the real main window during a large FTPS download at full
// speed from vsftpd, beside the same window idle in the same run: a 10 ms
// repeating timer and how late each timeout fires against its schedule. The
// download runs as a user starts it (the remote row selected, Download
// pressed), so every block posts its progress update to the UI thread.
// Also what each update costs the UI thread, and the process's peak resident
// size before and after each download, to show memory flat in the file's size.
// Then the 2000-file tree (20 folders of 100 files of 4 KiB) up and down
// through the transfer queue on the window's 4 transfer connections, the
// folder selected and Upload or Download pressed, the copies compared byte
// for byte.
#include "app/ui/kestrin.h"
#include "bench/transfers/bench_tools.h"
#include "fixtures/ftp_servers.h"
#include "fixtures/main_window_fixture.h"
#include "local/ui/local_pane.h"
#include "remote/ui/connection_bar.h"
#include "remote/ui/remote_pane.h"
#include "transfers/ui/transfer_progress.h"
#include "transfers/ui/transfers.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QItemSelectionModel>
#include <QLabel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using namespace kestrin;
using namespace kestrin::test;
using Clock = std::chrono::steady_clock;

namespace {

// How late each timeout of a 10 ms precise timer fires. The schedule is the
// timer's own: each timeout is due one interval after the one before, and
// one that fell behind is due one interval after it fired.
class LagProbe {
public:
    static constexpr std::chrono::milliseconds interval{10};

    LagProbe() {
        timer_.setTimerType(Qt::PreciseTimer);
        timer_.setInterval(interval);
        QObject::connect(&timer_, &QTimer::timeout, &timer_, [this] { fired(); });
    }
    // `keep`: the lags so far stay, for figures over several runs.
    void start(bool keep = false) {
        if (!keep)
            lags_.clear();
        due_ = Clock::now() + interval;
        timer_.start();
    }
    void stop() { timer_.stop(); }

    struct Figures {
        std::size_t count;
        double p50, p99, max;
    };
    Figures figures() const {
        std::vector<double> v = lags_;
        std::sort(v.begin(), v.end());
        auto at = [&](double q) { return v.empty() ? 0.0 : v[std::min(v.size() - 1, static_cast<std::size_t>(q * v.size()))]; };
        return {v.size(), at(0.50), at(0.99), v.empty() ? 0.0 : v.back()};
    }

private:
    void fired() {
        const auto now = Clock::now();
        lags_.push_back(std::max(0.0, std::chrono::duration<double, std::milli>(now - due_).count()));
        due_ += interval;
        if (due_ < now)
            due_ = now + interval;
    }
    QTimer timer_;
    Clock::time_point due_;
    std::vector<double> lags_;
};

// The peak resident size so far, in MiB (VmHWM).
double peak_rss_mib() {
    std::ifstream status("/proc/self/status");
    for (std::string line; std::getline(status, line);)
        if (line.rfind("VmHWM:", 0) == 0)
            return std::strtod(line.c_str() + 6, nullptr) / 1024.0;
    return 0;
}

// Written in pieces, so making the file does not itself raise the peak.
void write_big_file(const fs::path &file, std::uint64_t size) {
    std::mt19937_64 gen(7);
    std::vector<std::uint64_t> words(512 * 1024);  // 4 MiB
    for (auto &w : words)
        w = gen();
    std::ofstream out(file, std::ios::binary);
    const std::uint64_t piece = words.size() * sizeof(std::uint64_t);
    for (std::uint64_t written = 0; written < size; written += piece) {
        words[0] = written;  // no two pieces alike
        out.write(reinterpret_cast<const char *>(words.data()),
                  static_cast<std::streamsize>(std::min(piece, size - written)));
    }
}

// Runs the event loop until `done` holds or `limit` passes.
bool run_until(const std::function<bool()> &done, std::chrono::milliseconds limit) {
    QEventLoop loop;
    QTimer check;
    bool held = false;
    QObject::connect(&check, &QTimer::timeout, &loop, [&] {
        if (done()) {
            held = true;
            loop.quit();
        }
    });
    QTimer::singleShot(limit, &loop, &QEventLoop::quit);
    check.start(50);
    loop.exec();
    return held || done();
}

// Counts and times the posted calls run on one object (the transfers'
// updates): what each update costs the UI thread.
class TimingApp : public QApplication {
public:
    using QApplication::QApplication;
    QObject *watched = nullptr;
    std::uint64_t count = 0;
    double seconds = 0;
    bool notify(QObject *receiver, QEvent *event) override {
        if (receiver != watched || event->type() != QEvent::MetaCall)
            return QApplication::notify(receiver, event);
        const auto start = Clock::now();
        const bool handled = QApplication::notify(receiver, event);
        seconds += std::chrono::duration<double>(Clock::now() - start).count();
        ++count;
        return handled;
    }
};

bool log_has(FTPClientApp &w, const std::string &line) {
    const auto lines = log_lines(w);
    return std::find(lines.begin(), lines.end(), line) != lines.end();
}

void print_row(const char *label, const LagProbe::Figures &f) {
    std::printf("  %-34s %6zu timeouts  lag p50 %6.2f ms  p99 %6.2f ms  max %7.2f ms\n", label, f.count, f.p50,
                f.p99, f.max);
}

// Selects the row `name` of a pane's list.
template <typename Model>
void select_row(QTreeView &view, Model &model, const std::string &name) {
    QItemSelectionModel *sel = view.selectionModel();
    sel->clearSelection();
    for (int i = 0; i < model.row_count(); ++i)
        if (model.row_at(i).raw_name == name)
            sel->select(model.index(i, 0), QItemSelectionModel::Select | QItemSelectionModel::Rows);
}

template <typename Model>
bool has_row(Model &model, const std::string &name) {
    for (int i = 0; i < model.row_count(); ++i)
        if (model.row_at(i).raw_name == name)
            return true;
    return false;
}

struct Run {
    VsftpdServer &server;
    FTPClientApp &w;
    TempDir downloads;

    // Presses `button` with the probe running until the status line shows
    // `verb` "complete" or "stopped" (or "finished with failures"); the
    // seconds, or a negative figure when it did not complete.
    double press(QPushButton &button, const QString &verb, LagProbe &probe) {
        QLabel *status = w.transfer_progress()->status_label;
        auto &app = static_cast<TimingApp &>(*QCoreApplication::instance());
        app.count = 0;
        app.seconds = 0;
        app.watched = w.transfers();
        const auto start = Clock::now();
        probe.start(true);
        button.click();
        const bool ended = run_until(
            [&] {
                const QString s = status->text();
                return s == verb + QStringLiteral(" complete") || s == verb + QStringLiteral(" stopped") ||
                       s == verb + QStringLiteral(" finished with failures");
            },
            std::chrono::minutes(10));
        probe.stop();
        app.watched = nullptr;
        const double secs = std::chrono::duration<double>(Clock::now() - start).count();
        std::printf(
            "    %llu updates run on the UI thread (%.0f a second), %.1f us each, %.1f%% of its time\n",
            static_cast<unsigned long long>(app.count), app.count / secs,
            app.count ? app.seconds / app.count * 1e6 : 0.0, app.seconds / secs * 100.0);
        return ended && status->text() == verb + QStringLiteral(" complete") ? secs : -1;
    }

    // The tree `name` of the local folder `from` up into the remote root,
    // then down into `downloads`, through the queue; false unless both
    // copies are complete and the same.
    bool tree(const fs::path &from, const std::string &name, LagProbe &up, LagProbe &down) {
        LocalPane &local = *w.local_pane();
        RemotePane &remote = *w.remote_pane();
        local.set_path_text(from.string());
        local.refresh_local();
        run_until([&] { return has_row(*local.model, name); }, std::chrono::seconds(30));
        select_row(*local.local_tree, *local.model, name);
        std::printf("  %s up:\n", name.c_str());
        const double up_secs = press(*local.upload_button, QStringLiteral("Upload"), up);
        server.hand_over_files();
        const bool up_same = up_secs > 0 && kestrin::bench::same_tree(from / name, server.root() / name);
        std::printf("    %.2f s, %s\n", up_secs,
                    up_same ? "complete, the same bytes" : "NOT complete or differs");
        local.set_path_text(downloads.path().string());
        local.refresh_local();
        remote.refresh_remote();
        run_until([&] { return has_row(*remote.model, name); }, std::chrono::seconds(30));
        select_row(*remote.remote_tree, *remote.model, name);
        std::printf("  %s down:\n", name.c_str());
        const double down_secs = press(*remote.download_button, QStringLiteral("Download"), down);
        const bool down_same = down_secs > 0 && kestrin::bench::same_tree(from / name, downloads / name);
        std::printf("    %.2f s, %s\n", down_secs,
                    down_same ? "complete, the same bytes" : "NOT complete or differs");
        return up_same && down_same;
    }

    // Downloads `name` (already in the server's root) as a user does; false
    // if it did not complete.
    bool download(const std::string &name, std::uint64_t size, LagProbe &probe) {
        RemotePane &remote = *w.remote_pane();
        remote.refresh_remote();
        run_until([&] { return has_row(*remote.model, name); }, std::chrono::seconds(30));
        select_row(*remote.remote_tree, *remote.model, name);
        std::printf("  %s:\n", name.c_str());
        const double secs = press(*remote.download_button, QStringLiteral("Download"), probe);
        std::error_code ec;
        const bool ok = secs > 0 && fs::file_size(downloads / name, ec) == size;
        std::printf("    %.2f s, %.1f MiB/s, %s\n", secs, size / 1048576.0 / secs,
                    ok ? "complete" : "NOT complete");
        fs::remove(downloads / name, ec);
        return ok;
    }
};

}  // namespace

int main(int argc, char **argv) {
    if (!VsftpdServer::unavailable_reason().empty()) {
        std::printf("skipped: %s\n", VsftpdServer::unavailable_reason().c_str());
        return 0;
    }
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", QByteArray("offscreen:configfile=") + KESTRIN_FIXTURES_DIR "/offscreen_screen.json");
    TimingApp app(argc, argv);
    trust_test_ca();
    const bool only_tree = std::getenv("UI_LAG_ONLY_TREE") != nullptr;
    const bool with_2g = !only_tree && std::getenv("UI_LAG_SKIP_2G") == nullptr;

    VsftpdServer server;
    if (!only_tree)
        write_big_file(server.root() / "big1g.bin", 1ull << 30);
    if (with_2g)
        write_big_file(server.root() / "big2g.bin", 2ull << 30);
    server.hand_over_files();
    // A tree for each round, each going to new folders on both sides.
    const QByteArray rounds_env = qgetenv("UI_LAG_TREE_ROUNDS");
    const int tree_rounds = rounds_env.isEmpty() ? 3 : std::max(1, rounds_env.toInt());
    TempDir sources;
    for (int r = 0; r < tree_rounds; ++r)
        for (int d = 0; d < 20; ++d) {
            const fs::path folder = sources / ("tree" + std::to_string(r)) / ("d" + std::to_string(d));
            fs::create_directories(folder);
            for (int f = 0; f < 100; ++f)
                kestrin::bench::fill(folder / ("f" + std::to_string(f) + ".bin"), 4096,
                                     static_cast<unsigned>(r * 100000 + d * 1000 + f));
        }

    WindowEnv env;
    auto window = env.make_window();
    FTPClientApp &w = *window;
    w.show();
    Run run{server, w, {}};
    w.local_pane()->set_path_text(run.downloads.path().string());
    w.local_pane()->refresh_local();

    ConnectionBar &bar = *w.connection_bar();
    bar.host_entry->setText(QStringLiteral("127.0.0.1"));
    bar.port_entry->setText(QString::number(server.port()));
    bar.user_entry->setText(QString::fromStdString(server.user()));
    bar.pass_entry->setText(QString::fromStdString(server.password()));
    bar.secure_check->setChecked(true);
    w.connect();
    if (!run_until([&] { return log_has(w, "Remote list refreshed."); }, std::chrono::seconds(30))) {
        std::printf("could not connect to vsftpd\n");
        return 1;
    }

    std::printf("UI thread of the main window (offscreen), a %lld ms precise QTimer, against vsftpd FTPS\n",
                static_cast<long long>(LagProbe::interval.count()));
    LagProbe idle, busy1, busy2, tree_up, tree_down;
    idle.start();
    run_until([] { return false; }, std::chrono::seconds(5));
    idle.stop();
    const double rss_before = peak_rss_mib();
    bool ok = true;
    if (!only_tree)
        ok = run.download("big1g.bin", 1ull << 30, busy1);
    const double rss_1g = peak_rss_mib();
    double rss_2g = 0;
    if (with_2g) {
        ok = run.download("big2g.bin", 2ull << 30, busy2) && ok;
        rss_2g = peak_rss_mib();
    }
    std::printf("  the 2000-file tree through the queue on %d transfer connections, %d rounds\n",
                w.transfer_connections(), tree_rounds);
    for (int r = 0; r < tree_rounds; ++r)
        ok = run.tree(sources.path(), "tree" + std::to_string(r), tree_up, tree_down) && ok;
    print_row("idle window (5 s)", idle.figures());
    if (!only_tree)
        print_row("during the 1 GiB download", busy1.figures());
    if (with_2g)
        print_row("during the 2 GiB download", busy2.figures());
    print_row("during the 2000-file trees up", tree_up.figures());
    print_row("during the 2000-file trees down", tree_down.figures());
    if (!only_tree) {
        std::printf("  peak RSS: %.1f MiB before, %.1f MiB after 1 GiB", rss_before, rss_1g);
        if (with_2g)
            std::printf(", %.1f MiB after 2 GiB", rss_2g);
        std::printf("\n");
    }
    w.disconnect();
    return ok ? 0 : 1;
}
