#include "transfer/dbus_notifier.h"

#include <QDBusMessage>
#include <QDBusPendingCallWatcher>
#include <QDBusPendingReply>
#include <QVariantMap>

namespace transfer {

DbusNotifier::DbusNotifier(QString appName) : m_appName(std::move(appName)) {}

DbusNotifier::DbusNotifier(QDBusConnection connection, QString appName)
    : m_connection(std::move(connection)), m_appName(std::move(appName)) {}

bool DbusNotifier::connected() {
    if (!m_connection)
        m_connection = QDBusConnection::sessionBus();
    return m_connection->isConnected();
}

void DbusNotifier::show(const QString &key, const QString &title, const QString &body, std::optional<int> percent,
                        bool final) {
    if (!connected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("Notify"));
    QVariantMap hints;
    if (percent)
        hints.insert(QStringLiteral("value"), *percent);
    hints.insert(QStringLiteral("transient"), !final);
    call << m_appName << m_ids.value(key, 0u) << QString() << title << body << QStringList() << hints
         << (final ? -1 : 0);
    // Without an auto-start the call fails at once where no notification service runs.
    call.setAutoStartService(false);
    if (final)
        m_ids.remove(key);
    auto *watcher = new QDBusPendingCallWatcher(m_connection->asyncCall(call), &m_context);
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_context,
                     [this, key, final](QDBusPendingCallWatcher *self) {
                         const QDBusPendingReply<uint> reply = *self;
                         if (!final && reply.isValid())
                             m_ids.insert(key, reply.value());
                         self->deleteLater();
                     });
}

void DbusNotifier::close(const QString &key) {
    const uint id = m_ids.take(key);
    if (id == 0 || !connected())
        return;
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("CloseNotification"));
    call << id;
    call.setAutoStartService(false);
    m_connection->asyncCall(call);
}

std::unique_ptr<Notifier> makeDesktopNotifier() {
    return std::make_unique<DbusNotifier>();
}

} // namespace transfer
