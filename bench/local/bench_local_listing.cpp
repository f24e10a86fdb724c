// Lists a folder of many files into the local pane of a real main window
// (offscreen), beside `ls -l` of the same folder, and prints both medians.
// Usage: bench_local_listing FOLDER RUNS
#include "app/ui/kestrin.h"
#include "local/ui/local_pane.h"
#include "silent_prompts.h"

#include <QApplication>
#include <QTreeView>
#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

static double median(std::vector<double> v) {
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}

static double ms_since(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

int main(int argc, char **argv) {
    if (argc < 3) {
        std::fprintf(stderr, "usage: %s FOLDER RUNS\n", argv[0]);
        return 2;
    }
    qputenv("QT_QPA_PLATFORM", "offscreen");
    QApplication app(argc, argv);
    const fs::path folder = argv[1];
    const int runs = std::max(1, std::atoi(argv[2]));

    // A window of its own: program and home folders beside the listed one.
    const fs::path scratch = folder.parent_path() / "bench-window";
    fs::create_directories(scratch / "program");
    fs::create_directories(scratch / "home");
    kestrin::AppPaths paths = kestrin::AppPaths::for_program_folder(scratch / "program", scratch / "home");
    kestrin::make_data_dir(paths);
    kestrin::bench::SilentPrompts prompts;
    kestrin::FTPClientApp window(&prompts, paths);
    window.show();
    QCoreApplication::processEvents();

    std::vector<double> pane_ms, ls_ms;
    int rows = 0;
    for (int i = 0; i < runs; ++i) {
        window.local_pane()->set_path_text(scratch.string());
        window.local_pane()->refresh_local();
        QCoreApplication::processEvents();

        auto start = Clock::now();
        window.local_pane()->set_path_text(folder.string());
        window.local_pane()->refresh_local();
        // Until the view has laid out and painted the first screen of rows.
        window.local_pane()->local_tree->repaint();
        QCoreApplication::processEvents();
        pane_ms.push_back(ms_since(start));
        rows = window.local_pane()->model->row_count();

        const std::string ls = "ls -l '" + folder.string() + "' > /dev/null";
        start = Clock::now();
        if (std::system(ls.c_str()) != 0)
            std::fprintf(stderr, "ls failed\n");
        ls_ms.push_back(ms_since(start));
    }
    const double pane = median(pane_ms), ls = median(ls_ms);
    std::printf("local listing of %d rows (median of %d runs)\n", rows, runs);
    std::printf("  Kestrin local pane : %8.1f ms\n", pane);
    std::printf("  ls -l              : %8.1f ms\n", ls);
    std::printf("  ratio              : %8.2f x (target: within 5 x)\n", pane / ls);
    std::fflush(stdout);
    std::_Exit(0);
}
