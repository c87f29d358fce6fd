// The main window as the host prepares it, and how it comes back to the front when a later start
// asks for it.

#include "brand/brand_config.h"
#include "main_window.h"

#include <QGuiApplication>
#include <QQuickWindow>
#include <QTest>

#include <gtest/gtest.h>

namespace {

TEST(MainWindow, IsPreparedInTheBackgroundColourAtItsPlaceAndSize) {
    QQuickWindow window;
    prepareMainWindow(window, brandConfig());
    EXPECT_EQ(window.title(), QStringLiteral("Tarvik"));
    EXPECT_EQ(window.color(), QColor::fromRgba(brandConfig().colors.background));
    EXPECT_EQ(window.size(), QSize(960, 640));
    EXPECT_EQ(window.minimumSize(), QSize(420, 560));
    EXPECT_FALSE(window.isVisible()) << "the app shows it once its screens are built";
    window.show();
    EXPECT_EQ(window.framePosition(), QPoint(10, 10));
}

// One pair of windows serves all rows, so each row depends on the focus being moved away from the
// main window first.
TEST(MainWindow, ComesBackRestoredRaisedAndActive) {
    QWindow other;
    QWindow main;
    const struct {
        Qt::WindowStates before;
        // Only the minimized flag may go: a window minimized while maximized comes back maximized,
        // not at its normal size.
        Qt::WindowStates after;
    } rows[] = {
        {Qt::WindowMinimized, Qt::WindowNoState},
        {Qt::WindowMinimized | Qt::WindowMaximized, Qt::WindowMaximized},
        {Qt::WindowNoState, Qt::WindowNoState},
    };
    main.show();
    other.show();
    for (const auto &row : rows) {
        // Without this step and its wait, the main window would still hold the focus from the row
        // before, and the last check would pass even if bringToFront activated nothing.
        other.requestActivate();
        ASSERT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &other; }, 5000));
        main.setWindowStates(row.before);
        bringToFront(main);
        EXPECT_EQ(main.windowStates(), row.after) << row.before;
        EXPECT_TRUE(QTest::qWaitFor([&] { return QGuiApplication::focusWindow() == &main; }, 5000)) << row.before;
    }
}

// A request that comes before the first show must not reveal a window whose screens are still
// being built.
TEST(MainWindow, NotShownYetStaysHidden) {
    QWindow starting;
    bringToFront(starting);
    EXPECT_FALSE(starting.isVisible());
}

} // namespace
