// The program's main window as start-up makes it, with a download under way:
// the child process that the termination signal tests start and signal.
// It connects to a local FTP server (plain), downloads FILE into HOME, and
// then runs the event loop until its window closes. With MARKER, a message
// box is opened over the window as well, and MARKER is written once it shows.
// With --unfinished, the window holds unfinished transfers, so that a close
// by the user would ask before it quits.
// Usage: download_window PROGRAM_DIR HOME PORT USER PASSWORD FILE [--unfinished] [MARKER]
#include "app/ui/kestrin.h"
#include "app/ui/termination_signals.h"
#include "core/ui/prompts.h"
#include "remote/ui/connection_bar.h"
#include "remote/ui/remote_pane.h"
#include "fixtures/window_program.h"

#include <QApplication>
#include <QCheckBox>
#include <QItemSelectionModel>
#include <QLineEdit>
#include <QPushButton>
#include <QTimer>
#include <QTreeView>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>

using namespace kestrin;
using test::row_of;
using test::run_until;

int main(int argc, char **argv) {
    const bool unfinished = argc > 7 && std::string(argv[7]) == "--unfinished";
    const int marker_at = unfinished ? 8 : 7;
    if (argc < 7 || argc > marker_at + 1) {
        std::fprintf(
            stderr,
            "usage: download_window PROGRAM_DIR HOME PORT USER PASSWORD FILE [--unfinished] [MARKER]\n");
        return 2;
    }
    QApplication app(argc, argv);
    const AppPaths paths = AppPaths::for_program_folder(argv[1], argv[2]);
    const std::string file = argv[6];
    // As app/main.cpp makes it.
    make_config_dir(paths);
    auto *window = new FTPClientApp(nullptr, paths);
    window->setAttribute(Qt::WA_DeleteOnClose);
    if (unfinished)
        window->set_unfinished_transfers([] { return true; });
    QObject::connect(window, &QObject::destroyed, &app, &QApplication::quit);
    close_on_termination_signals(*window);
    window->show();

    ConnectionBar &bar = *window->connection_bar();
    bar.host_entry->setText(QStringLiteral("127.0.0.1"));
    bar.port_entry->setText(QString::fromUtf8(argv[3]));
    bar.user_entry->setText(QString::fromUtf8(argv[4]));
    bar.pass_entry->setText(QString::fromUtf8(argv[5]));
    bar.secure_check->setChecked(false);
    window->connect();
    RemotePane &pane = *window->remote_pane();
    if (!run_until([&] { return row_of(pane, file) >= 0; }, std::chrono::seconds(30))) {
        std::fprintf(stderr, "download_window: no %s listed after connecting\n", file.c_str());
        return 1;
    }
    const QModelIndex row = pane.model->index(row_of(pane, file), 0);
    pane.remote_tree->selectionModel()->select(
        row, QItemSelectionModel::ClearAndSelect | QItemSelectionModel::Rows);
    pane.remote_tree->setCurrentIndex(row);
    pane.download_button->click();

    if (argc == marker_at + 1) {
        const std::string marker = argv[marker_at];
        QTimer::singleShot(0, window, [window, marker] {
            auto *shown = new QTimer(window);
            QObject::connect(shown, &QTimer::timeout, shown, [shown, marker] {
                if (!QApplication::activeModalWidget())
                    return;
                std::ofstream(marker) << "shown";
                shown->stop();
            });
            shown->start(20);
            window->prompts().show_info(window, QStringLiteral("Kestrin"),
                                        QStringLiteral("A box over the window."));
        });
    }
    const int code = app.exec();
    std::_Exit(code);
}
