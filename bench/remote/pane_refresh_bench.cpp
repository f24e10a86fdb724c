// The remote pane's Refresh of a folder of 100 000 entries beside the time
// the MLSD listing itself takes to arrive (the engine's bare listing, and
// curl's), all against one pyftpdlib server started by the test fixtures.
// The pane's figure runs from the button to the rows painted in a shown
// window, so it holds PWD, the listing, parsing, sorting and showing.
#include "remote/ui/connection_bar.h"
#include "fixtures/ftp_servers.h"
#include "fixtures/main_window_fixture.h"
#include "remote/ftp_connect.h"
#include "remote/ui/remote_pane.h"
#include "remote/ui/remote_pane_rows.h"
#include "remote/remote_rows.h"

#include <QApplication>
#include <QCheckBox>
#include <QElapsedTimer>
#include <QLineEdit>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>
#include <unistd.h>

namespace fs = std::filesystem;
using namespace kestrin;
using Clock = std::chrono::steady_clock;

namespace {

constexpr int entries = 100000;
constexpr int runs = 3;

double since(Clock::time_point start) {
    return std::chrono::duration<double>(Clock::now() - start).count();
}

void fill_folder(const fs::path &root) {
    for (int i = 0; i < entries; ++i) {
        // Mixed case and a folder every 50 entries, so the sort has work to do.
        if (i % 50 == 0)
            fs::create_directory(root / ("Dir_" + std::to_string(i)));
        else
            std::ofstream(root / ((i % 3 ? "File_" : "file_") + std::to_string((i * 7919) % entries) + ".html"))
                << "x";
    }
}

double run_curl(const test::FtpTestServer &server) {
    const std::string url = "ftp://127.0.0.1:" + std::to_string(server.port()) + "/";
    const std::string user = server.user() + ":" + server.password();
    auto start = Clock::now();
    pid_t pid = fork();
    if (pid == 0) {
        execlp("curl", "curl", "-s", "-S", "--user", user.c_str(), "-X", "MLSD", "-o", "/dev/null", url.c_str(),
               static_cast<char *>(nullptr));
        _exit(127);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    if (!WIFEXITED(status) || WEXITSTATUS(status) != 0)
        std::fprintf(stderr, "  (curl exited with status %d)\n", WEXITSTATUS(status));
    return since(start);
}

struct PaneFigures {
    double total = 0;        // button to rows painted
    double longest_step = 0;  // the longest single turn of the event loop: how long the UI froze
};

PaneFigures refresh_pane(FTPClientApp &w) {
    RemotePane &pane = *w.remote_pane();
    PaneFigures f;
    auto start = Clock::now();
    pane.refresh_remote();
    // The clear is posted first; wait for it, then for the whole listing.
    const auto deadline = start + std::chrono::minutes(2);
    bool cleared = false;
    while (Clock::now() < deadline) {
        auto step = Clock::now();
        QCoreApplication::processEvents();
        f.longest_step = std::max(f.longest_step, since(step));
        if (!cleared)
            cleared = pane.model->row_count() < entries;
        if (cleared && pane.model->row_count() >= entries)
            break;
        std::this_thread::sleep_for(std::chrono::microseconds(200));
    }
    auto paint = Clock::now();
    pane.remote_tree->viewport()->repaint();
    f.longest_step = std::max(f.longest_step, since(paint));
    f.total = since(start);
    return f;
}

}  // namespace

int main(int argc, char **argv) {
    if (qEnvironmentVariableIsEmpty("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const std::string why = test::PyftpdServer::unavailable_reason();
    if (!why.empty()) {
        std::printf("skipped: %s\n", why.c_str());
        return 0;
    }
    test::PyftpdServer server(false);
    fill_folder(server.root());

    // The listing alone, as the engine receives it.
    auto session = remote::FtpSession::create();
    auto ftp = remote::connect(*session, {"127.0.0.1", static_cast<std::uint16_t>(server.port()), server.user(),
                                          server.password(), false})
                   .connection;
    double engine_best = 1e9, curl_best = 1e9;
    std::vector<std::string> listing;
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        listing = ftp->mlsd();
        engine_best = std::min(engine_best, since(start));
        curl_best = std::min(curl_best, run_curl(server));
    }
    remote::quit_quietly(ftp);
    const std::size_t lines = listing.size();

    // The steps after the listing, one by one, on the same lines.
    double parse_sort = 1e9, texts = 1e9, show = 1e9;
    test::WindowEnv steps_env;
    auto steps_window = steps_env.make_window();
    for (int i = 0; i < runs; ++i) {
        auto start = Clock::now();
        auto rows = remote::rows_from_mlsd(listing);
        parse_sort = std::min(parse_sort, since(start));
        start = Clock::now();
        auto pending = pending_rows(rows);
        texts = std::min(texts, since(start));
        start = Clock::now();
        steps_window->remote_pane()->model->set_rows(
            listing_rows(std::move(pending), steps_window->file_icons()));
        show = std::min(show, since(start));
    }
    steps_window.reset();

    test::WindowEnv env;
    auto w = env.make_window();
    w->show();
    auto &bar = *w->connection_bar();
    bar.host_entry->setText("127.0.0.1");
    bar.port_entry->setText(QString::number(server.port()));
    bar.user_entry->setText(QString::fromStdString(server.user()));
    bar.pass_entry->setText(QString::fromStdString(server.password()));
    bar.secure_check->setChecked(false);
    w->connect();
    const auto deadline = Clock::now() + std::chrono::minutes(2);
    while (Clock::now() < deadline && w->remote_pane()->model->row_count() < entries) {
        QCoreApplication::processEvents();
        std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    if (w->remote_pane()->model->row_count() < entries) {
        std::printf("the pane never showed the listing\n");
        return 1;
    }

    PaneFigures best{1e9, 1e9};
    for (int i = 0; i < runs; ++i) {
        PaneFigures f = refresh_pane(*w);
        if (f.total < best.total)
            best = f;
    }
    std::printf("Remote pane refresh of a folder of %d entries (%zu MLSD lines) from pyftpdlib, best of %d\n",
                entries, lines, runs);
    std::printf("listing arrives: engine %.3f s | curl %.3f s\n", engine_best, curl_best);
    std::printf("pane refresh:    %.3f s, button to rows painted (PWD, listing, parse, sort, show)\n", best.total);
    std::printf("added by parse + sort + show: %.3f s (%.0f%% of the listing's own %.3f s); longest UI freeze %.3f s\n",
                best.total - engine_best, 100.0 * (best.total - engine_best) / engine_best, engine_best,
                best.longest_step);
    std::printf("the steps alone: parse + sort %.3f s, row texts (worker) %.3f s, icons + model insert (UI) %.3f s\n",
                parse_sort, texts, show);
    std::fflush(stdout);
    // As the program does: the process ends without waiting on anything.
    std::_Exit(0);
}
