#pragma once

#include "ui/support/fake_app_services.h"

#include <QObject>
#include <QQmlEngine>

namespace testing_support {

// The set-up of every Qt Quick Test of the screens: the engine gets the app's style and module
// path, and tests build screens on `FakeServices` (import Tarvik.Testing).
class QuickTestSetup : public QObject {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine);
};

} // namespace testing_support
