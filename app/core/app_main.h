#pragma once

#include "core/app_services.h"

#include <QCoro/QCoroTask>

class QWindow;

// The library's entry point. Builds the services, hands them to the window (which keeps them
// for the life of the process) and shows it, then starts the services. A failure while building
// is passed on: without services there is nothing to show.
QCoro::Task<> appMain(QWindow &window, AppEnvironment environment = {});

// Quits the app in order: the services the window holds stop (transfers keep their place for
// the next start, history writes land), then the event loop ends. Called once, when the user
// closes the window; without services it just ends the loop.
QCoro::Task<> appQuit(QWindow &window);
