// The yardstick of the start-up benchmark: an empty Qt Quick Controls window in the Material
// style (dark, as the app's), the size of the app's window. At its first frame it prints the
// time and quits.
#include "startup_clock.h"

#include <QGuiApplication>
#include <QQmlApplicationEngine>
#include <QQuickStyle>
#include <QQuickWindow>

int main(int argc, char **argv) {
    QGuiApplication app(argc, argv);
    QQuickStyle::setStyle(QStringLiteral("Material"));
    QQmlApplicationEngine engine;
    engine.loadData(R"(
import QtQuick
import QtQuick.Controls
import QtQuick.Controls.Material

ApplicationWindow {
    width: 960
    height: 640
    visible: true
    Material.theme: Material.Dark
}
)");
    auto *window = qobject_cast<QQuickWindow *>(engine.rootObjects().value(0));
    if (!window)
        return 1;
    QObject::connect(
        window, &QQuickWindow::frameSwapped, window,
        [] {
            startup_bench::report("first_frame", startup_bench::monotonicNs());
            QCoreApplication::quit();
        },
        Qt::SingleShotConnection);
    return app.exec();
}
