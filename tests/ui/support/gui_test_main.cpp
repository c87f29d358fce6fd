#include <QGuiApplication>
#include <gtest/gtest.h>

// For tests that show windows: a GUI application object on the main thread (offscreen unless the
// environment says otherwise). Given as a source of the test, it stands in for the plain main of
// the shared test support.
int main(int argc, char **argv) {
    qputenv("QT_QPA_PLATFORM", qgetenv("QT_QPA_PLATFORM").isEmpty() ? "offscreen" : qgetenv("QT_QPA_PLATFORM"));
    QGuiApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
