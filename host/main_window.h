#pragma once

#include <QByteArray>

struct BrandConfig;
class QQuickWindow;
class QWindow;

// The main window before its first frame: title, place and size in logical pixels, the smallest
// size the screens are laid out for, and the background it is painted in from the first frame.
void prepareMainWindow(QQuickWindow &window, const BrandConfig &brand);

// Shows a running window to the user again: restored when minimised, raised and activated, with
// the activation token of the launch that asked for it if there is one (see activation.h). A
// window not shown yet is left alone: it shows, in front, once its screens are built.
void bringToFront(QWindow &window, const QByteArray &activationToken = {});
