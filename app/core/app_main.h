#pragma once

#include "core/app_services.h"

#include <QByteArray>
#include <QCoro/QCoroTask>

#include <vector>

class QQuickWindow;

// The library's entry point. Builds the services, builds the screens on them into the window
// (which keeps both for the life of the process) and shows it, then starts the services once the
// window's first frame is drawn (or after a second without one). A
// failure while building is passed on: without services there is nothing to show. From then on
// closing the window is a request that the screens answer (they may ask first); when granted, and
// when the app is told to exit, the app quits in order. The app has no command-line options: of
// `arguments` (those after the program's name, as UTF-8 text) it only notes in the debug log that
// they are ignored.
QCoro::Task<> appMain(QQuickWindow &window, AppEnvironment environment = {}, std::vector<QByteArray> arguments = {});

// Quits the app in order: the services the window holds stop (transfers keep their place for
// the next start, history writes land), then the event loop ends. Runs once however often it is
// asked; without services it just ends the loop.
QCoro::Task<> appQuit(QQuickWindow &window);

// Whether the app in `window` has begun to quit (appQuit ran): from then on it ends.
bool appQuitting(const QQuickWindow &window);
