#include "app/ui/kestrin.h"
#include "app/ui/termination_signals.h"

#include <QApplication>
#include <cstdlib>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    // Ties the windows to the installed desktop entry (its name and icon).
    QGuiApplication::setDesktopFileName(QStringLiteral("example.kestrin.Kestrin"));
    const kestrin::AppPaths paths = kestrin::AppPaths::for_this_program();
    try {
        kestrin::make_config_dir(paths);
    } catch (const std::exception &) {
        // The window runs without it; each save then reports why it failed.
    }
    auto *window = new kestrin::FTPClientApp(nullptr, paths);
    window->setAttribute(Qt::WA_DeleteOnClose);
    // The program ends with its main window, even while other windows are open.
    QObject::connect(window, &QObject::destroyed, &app, &QApplication::quit);
    // A termination signal closes it the same way, with its clean-up.
    kestrin::close_on_termination_signals(*window);
    window->show();
    const int code = app.exec();
    // Workers still running are abandoned: no destructors run under their feet.
    std::_Exit(code);
}
