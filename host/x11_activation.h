#pragma once

#include <QByteArray>

class QWindow;

// On X11 (the xcb platform), after Qt asked to activate `window`: ends the launch feedback of the
// later start whose startup id this is, and asks the window manager again to activate the window,
// this time with the user's time of that launch, which a focus-stealing prevention accepts where
// it refuses the older time of this process's last input. Does nothing on other platforms.
void activateWithStartupId(QWindow &window, const QByteArray &startupId);
