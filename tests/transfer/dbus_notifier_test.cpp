// Desktop notifications over a private D-Bus session bus with a stand-in notification service.
#include "transfer/dbus_notifier.h"
#include "transfer/fake_notification_server.h"

#include <QDBusPendingCallWatcher>
#include <QEventLoop>
#include <QProcess>
#include <QStandardPaths>
#include <QTimer>

#include <gtest/gtest.h>

#include <functional>

namespace transfer_test {
namespace {

using namespace transfer;

bool spinUntil(const std::function<bool()> &done) {
    QEventLoop loop;
    QTimer poll;
    QObject::connect(&poll, &QTimer::timeout, &loop, [&] {
        if (done())
            loop.quit();
    });
    poll.start(5);
    QTimer::singleShot(10'000, &loop, &QEventLoop::quit);
    if (!done())
        loop.exec();
    return done();
}

class DbusNotifierTest : public ::testing::Test {
protected:
    void SetUp() override {
        if (QStandardPaths::findExecutable(QStringLiteral("dbus-daemon")).isEmpty())
            GTEST_SKIP() << "dbus-daemon is not installed";
        daemon.start(QStringLiteral("dbus-daemon"),
                     {QStringLiteral("--session"), QStringLiteral("--nofork"), QStringLiteral("--print-address=1")});
        ASSERT_TRUE(daemon.waitForReadyRead(10'000));
        address = QString::fromUtf8(daemon.readLine()).trimmed();
        ASSERT_FALSE(address.isEmpty());
    }
    void TearDown() override {
        QDBusConnection::disconnectFromBus(QStringLiteral("notify-client"));
        QDBusConnection::disconnectFromBus(QStringLiteral("notify-server"));
        if (daemon.state() != QProcess::NotRunning) {
            daemon.terminate();
            daemon.waitForFinished(5'000);
        }
    }

    QDBusConnection connect(const QString &name) { return QDBusConnection::connectToBus(address, name); }

    // Waits until every reply that the client connection received so far has been handled.
    void settle(QDBusConnection client) {
        auto ping = QDBusMessage::createMethodCall(QStringLiteral("org.freedesktop.Notifications"),
                                                   QStringLiteral("/org/freedesktop/Notifications"),
                                                   QStringLiteral("org.freedesktop.Notifications"),
                                                   QStringLiteral("Ping"));
        QDBusPendingCallWatcher watcher(client.asyncCall(ping));
        ASSERT_TRUE(spinUntil([&] { return watcher.isFinished(); }));
    }

    // Puts `server` on the bus as the desktop's notification service.
    void serve(FakeNotificationServer &server) {
        QDBusConnection serverBus = connect(QStringLiteral("notify-server"));
        ASSERT_TRUE(serverBus.registerObject(QStringLiteral("/org/freedesktop/Notifications"), &server,
                                             QDBusConnection::ExportAllSlots));
        ASSERT_TRUE(serverBus.registerService(QStringLiteral("org.freedesktop.Notifications")));
    }

    QProcess daemon;
    QString address;
};

TEST_F(DbusNotifierTest, ShowsThenReplacesItsNotification) {
    FakeNotificationServer server;
    ASSERT_NO_FATAL_FAILURE(serve(server));
    QDBusConnection client = connect(QStringLiteral("notify-client"));
    DbusNotifier notifier(client);

    notifier.show(QStringLiteral("t1"), QStringLiteral("Clip"), QStringLiteral("Downloading 42%"), 42, false);
    ASSERT_TRUE(spinUntil([&] { return server.calls.size() == 1; }));
    settle(client);
    notifier.show(QStringLiteral("t1"), QStringLiteral("Clip"), QStringLiteral("Download finished"), std::nullopt,
                  true);
    ASSERT_TRUE(spinUntil([&] { return server.calls.size() == 2; }));

    EXPECT_EQ(server.calls[0].replacesId, 0u);
    EXPECT_EQ(server.calls[0].summary, "Clip");
    EXPECT_EQ(server.calls[0].hints.value("value").toInt(), 42);
    EXPECT_EQ(server.calls[1].replacesId, 7u);
    EXPECT_EQ(server.calls[1].body, "Download finished");
    EXPECT_FALSE(server.calls[1].hints.contains("value"));
}

TEST_F(DbusNotifierTest, ClosesTheNotificationOfACanceledTask) {
    FakeNotificationServer server;
    ASSERT_NO_FATAL_FAILURE(serve(server));
    QDBusConnection client = connect(QStringLiteral("notify-client"));
    DbusNotifier notifier(client);
    notifier.show(QStringLiteral("t1"), QStringLiteral("Clip"), QString(), 1, false);
    ASSERT_TRUE(spinUntil([&] { return server.calls.size() == 1; }));
    settle(client);
    notifier.close(QStringLiteral("t1"));
    ASSERT_TRUE(spinUntil([&] { return server.closed.size() == 1; }));
    EXPECT_EQ(server.closed[0], 7u);
}

TEST_F(DbusNotifierTest, IsSilentWhereNoNotificationServiceRuns) {
    QDBusConnection client = connect(QStringLiteral("notify-client"));
    DbusNotifier notifier(client);
    notifier.show(QStringLiteral("t1"), QStringLiteral("Clip"), QString(), 1, false);
    notifier.close(QStringLiteral("t1"));
    DbusNotifier unconnected(QDBusConnection(QStringLiteral("no such connection")));
    unconnected.show(QStringLiteral("t1"), QStringLiteral("Clip"), QString(), 1, false);
    settle(client); // the failed call's reply has been handled without harm
}

// Where the server renders markup in the body, a title there shows as written.
struct MarkupCase {
    const char *name;
    QStringList capabilities;
    const char *body;
};

class NotifierMarkup : public DbusNotifierTest, public ::testing::WithParamInterface<MarkupCase> {};

TEST_P(NotifierMarkup, EscapesTheBodyOnlyWhereMarkupApplies) {
    FakeNotificationServer server;
    server.capabilities = GetParam().capabilities;
    ASSERT_NO_FATAL_FAILURE(serve(server));
    QDBusConnection client = connect(QStringLiteral("notify-client"));
    DbusNotifier notifier(client);
    const QString title = QStringLiteral("Tom & Jerry <b>\"1\"</b> 'x'");
    notifier.show(QStringLiteral("t1"), title, QStringLiteral("Saved ") + title, 5, false);
    notifier.show(QStringLiteral("t2"), title, QStringLiteral("a<b"), std::nullopt, true);
    ASSERT_TRUE(spinUntil([&] { return server.calls.size() == 2; }));
    EXPECT_EQ(server.calls[0].summary, title); // plain text everywhere
    EXPECT_EQ(server.calls[0].body, QString::fromUtf8(GetParam().body));
    EXPECT_EQ(server.calls[1].summary, title);
}

INSTANTIATE_TEST_SUITE_P(
    Transfer, NotifierMarkup,
    ::testing::Values(
        MarkupCase{"body_markup",
                   {QStringLiteral("body"), QStringLiteral("body-markup")},
                   "Saved Tom &amp; Jerry &lt;b&gt;&quot;1&quot;&lt;/b&gt; &#39;x&#39;"},
        MarkupCase{"plain_body", {QStringLiteral("body")}, "Saved Tom & Jerry <b>\"1\"</b> 'x'"},
        MarkupCase{"no_capabilities", {}, "Saved Tom & Jerry <b>\"1\"</b> 'x'"}),
    [](const auto &info) { return std::string(info.param.name); });

TEST(NotifierMarkupText, EscapesEveryCharacterMarkupGivesMeaningTo) {
    EXPECT_EQ(DbusNotifier::escapeMarkup(QStringLiteral("a&b<c>d\"e'f&amp;")),
              QStringLiteral("a&amp;b&lt;c&gt;d&quot;e&#39;f&amp;amp;"));
    EXPECT_EQ(DbusNotifier::escapeMarkup(QStringLiteral("plain é")), QStringLiteral("plain é"));
}

} // namespace
} // namespace transfer_test
