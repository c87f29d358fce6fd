#include "ui/support/quick_test_setup.h"

#include "ui/screens_window.h"

#include <QTest>

#include <gtest/gtest.h>

namespace testing_support {
namespace {

// The fakes report a call nobody scripted as a GoogleTest failure; in a Qt Quick Test nothing
// would count it, so it fails the QML test function that is running.
class FakeFailuresFailTheTest : public testing::EmptyTestEventListener {
public:
    void OnTestPartResult(const testing::TestPartResult &result) override {
        if (result.failed())
            QTest::qFail(result.message(), result.file_name() ? result.file_name() : "", result.line_number());
    }
};

} // namespace

void QuickTestSetup::qmlEngineAvailable(QQmlEngine *engine) {
    static const bool listening = [] {
        testing::UnitTest::GetInstance()->listeners().Append(new FakeFailuresFailTheTest);
        return true;
    }();
    Q_UNUSED(listening);
    prepareScreensEngine(*engine);
    qmlRegisterType<FakeAppServices>("Tarvik.Testing", 1, 0, "FakeServices");
}

} // namespace testing_support
