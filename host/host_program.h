#pragma once

#include "core/app_services.h"

#include <QString>

#include <functional>
#include <memory>

class QQuickWindow;

// What a start of the program hands to the app once it knows it is the only instance.
struct HostStart {
    AppEnvironment environment;      // builds the services
    std::shared_ptr<void> keepAlive; // lives until the event loop has ended (e.g. a local service)
    // Runs once, after the main window's first frame was drawn.
    std::function<void(QQuickWindow &)> windowShown;
};

// One desktop program on the app library: `tarvik` and `tarvik-demo` differ only in these.
struct HostProgram {
    QString applicationName;  // names the preferences, the data folder and the one-instance lock
    QString desktopFileName;  // the installed desktop entry the window belongs to, without ".desktop"
    // Called once this process is the only instance, after the GUI application exists. Throwing
    // ends the program with 1.
    std::function<HostStart()> prepare;
};

// Runs the program: one instance per user (a later start shows the running window and ends with
// 0), the main window that the app fills, the event loop. Exit status: 0 after a normal run or
// when another instance was shown, 1 when the program cannot start.
int runHostProgram(int argc, char **argv, const HostProgram &program);
