#pragma once

#include "core/app_services.h"

#include <QCoro/QCoroTask>

class QWindow;

// The library's entry point. Builds the services, hands them to the window (which keeps them
// for the life of the process) and shows it, then starts the services. A failure while building
// is passed on: without services there is nothing to show.
QCoro::Task<> appMain(QWindow &window, AppEnvironment environment = {});
