#include "ui/support/quick_test_setup.h"

#include "ui/screens_window.h"

namespace testing_support {

void QuickTestSetup::qmlEngineAvailable(QQmlEngine *engine) {
    prepareScreensEngine(*engine);
    qmlRegisterType<FakeAppServices>("Tarvik.Testing", 1, 0, "FakeServices");
}

} // namespace testing_support
