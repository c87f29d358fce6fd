#include "main_window.h"

#include "brand/brand_config.h"

#include <QColor>
#include <QQuickWindow>

void prepareMainWindow(QQuickWindow &window, const BrandConfig &brand) {
    // The colour is the scene's clear colour: set before the first expose, no frame is white.
    window.setColor(QColor::fromRgba(brand.colors.background));
    window.setTitle(brand.productName);
    window.resize(960, 640);
    window.setFramePosition(QPoint(10, 10));
    window.setMinimumSize(QSize(420, 560));
}

void bringToFront(QWindow &window) {
    if (!window.isVisible())
        return;
    if (window.windowStates() & Qt::WindowMinimized)
        window.setWindowStates(window.windowStates() & ~Qt::WindowMinimized);
    window.raise();
    window.requestActivate();
}
