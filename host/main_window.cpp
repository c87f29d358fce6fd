#include "main_window.h"

#include "brand/brand_config.h"

#include <QColor>
#include <QGuiApplication>
#include <QQuickWindow>

#ifndef Q_OS_WIN
#include "x11_activation.h"
#endif

void prepareMainWindow(QQuickWindow &window, const BrandConfig &brand) {
    // The colour is the scene's clear colour: set before the first expose, no frame is white.
    window.setColor(QColor::fromRgba(brand.colors.background));
    window.setTitle(brand.productName);
    window.resize(960, 640);
    window.setFramePosition(QPoint(10, 10));
    window.setMinimumSize(QSize(420, 560));
}

void bringToFront(QWindow &window, const QByteArray &activationToken) {
    if (!window.isVisible())
        return;
    if (window.windowStates() & Qt::WindowMinimized)
        window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.raise();
    // Wayland: Qt 6.4's xdg-shell activates with the token in XDG_ACTIVATION_TOKEN (and removes it
    // from the environment); without one the compositor may only mark the window as wanting
    // attention. X11: Qt activates with the time of this process's last input, so the startup
    // id's own time follows below. Windows: the later start hands the foreground on itself.
    if (!activationToken.isEmpty() && QGuiApplication::platformName() == QLatin1String("wayland"))
        qputenv("XDG_ACTIVATION_TOKEN", activationToken);
    window.requestActivate();
#ifndef Q_OS_WIN
    activateWithStartupId(window, activationToken);
#endif
}
