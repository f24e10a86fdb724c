// Start-up as the program does it, on the program folder and home given by
// the bench script, ending as soon as the window is shown with its folder
// listed. Usage: bench_startup_kestrin PROGRAM_FOLDER HOME
#include "app/ui/kestrin.h"

#include <QApplication>
#include <cstdlib>

int main(int argc, char **argv) {
    if (argc < 3)
        return 2;
    QApplication app(argc, argv);
    const kestrin::AppPaths paths = kestrin::AppPaths::for_program_folder(argv[1], argv[2]);
    kestrin::make_data_dir(paths);
    auto *window = new kestrin::FTPClientApp(nullptr, paths);
    window->show();
    // The constructor has listed the folder; one turn of the loop paints it.
    QCoreApplication::processEvents();
    window->repaint();
    std::_Exit(0);
}
