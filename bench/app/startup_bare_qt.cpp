// The peer: the least a Qt Widgets program does to show one window.
#include <QApplication>
#include <QWidget>
#include <cstdlib>

int main(int argc, char **argv) {
    QApplication app(argc, argv);
    auto *window = new QWidget;
    window->resize(1180, 720);
    window->show();
    QCoreApplication::processEvents();
    window->repaint();
    std::_Exit(0);
}
