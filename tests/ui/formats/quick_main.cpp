#include "formats_script.h"
#include "ui/support/quick_test_setup.h"

#include <QtQuickTest>

namespace {

// The screens' set-up plus the lookup script of these tests.
class FormatsQuickSetup : public testing_support::QuickTestSetup {
    Q_OBJECT
public Q_SLOTS:
    void qmlEngineAvailable(QQmlEngine *engine) {
        testing_support::QuickTestSetup::qmlEngineAvailable(engine);
        qmlRegisterType<testing_support::FormatsScript>("Tarvik.FormatsTesting", 1, 0, "FormatsScript");
    }
};

} // namespace

QUICK_TEST_MAIN_WITH_SETUP(ui_formats, FormatsQuickSetup)

#include "quick_main.moc"
