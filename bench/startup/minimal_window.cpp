// The peer of the start-up benchmark: the least a Qt Widgets program does to show a window of the
// tool's size with one label, built with the tool's flags.
#include <QApplication>
#include <QLabel>
#include <QWidget>

#include "app/window/main/FirstPaintProbe.h"

int main(int argc, char* argv[]) {
    QApplication application(argc, argv);
    QWidget window;
    window.setFixedSize(266, 303);
    QLabel label(QStringLiteral("当前版本"), &window);
    label.move(8, 240);
    qubrelo::FirstPaintProbe probe;
    if (qubrelo::FirstPaintProbe::Wanted()) {
        window.installEventFilter(&probe);
    }
    window.show();
    return application.exec();
}
