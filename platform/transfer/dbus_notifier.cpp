/*
 * Sends desktop notifications as asynchronous D-Bus calls and learns two things from the replies:
 * whether the server renders markup, and which id it gave to a key. The first show() triggers the
 * capability question and is held in m_waiting; the answer settles m_markup for the object's life
 * and sends what was held. From then on show() goes straight to send(), which passes the
 * remembered id so that the server replaces the notification. Replies arrive through the event
 * loop, so the thread must run one.
 */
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

namespace {

QDBusMessage notificationsCall(const char *method) {
    QDBusMessage call = QDBusMessage::createMethodCall(
        QStringLiteral("org.freedesktop.Notifications"), QStringLiteral("/org/freedesktop/Notifications"),
        QStringLiteral("org.freedesktop.Notifications"), QString::fromLatin1(method));
    // Without an auto-start the call fails at once where no notification service runs.
    call.setAutoStartService(false);
    return call;
}

} // namespace

// Works character by character, so the ampersand of an entity just added is not escaped again, as
// it could be with one replace after another.
QString DbusNotifier::escapeMarkup(const QString &text) {
    QString escaped;
    escaped.reserve(text.size());
    for (const QChar c : text) {
        switch (c.unicode()) {
        case '&': escaped += QStringLiteral("&amp;"); break;
        case '<': escaped += QStringLiteral("&lt;"); break;
        case '>': escaped += QStringLiteral("&gt;"); break;
        case '"': escaped += QStringLiteral("&quot;"); break;
        case '\'': escaped += QStringLiteral("&#39;"); break;
        default: escaped += c;
        }
    }
    return escaped;
}

void DbusNotifier::show(const QString &key, const QString &title, const QString &body, std::optional<int> percent,
                        bool final) {
    if (!connected())
        return;
    const Shown shown{key, title, body, percent, final};
    if (m_markup == Markup::plain || m_markup == Markup::escaped) {
        send(shown);
        return;
    }
    // Whether the body must be escaped depends on the server: hold texts until it has said,
    // only the latest of each notification (a newer text replaces what was not shown).
    m_waiting.removeIf([&](const Shown &held) { return held.key == key; });
    m_waiting.append(shown);
    askCapabilities();
}

void DbusNotifier::askCapabilities() {
    if (m_markup != Markup::unknown)
        return;
    // Set before the reply comes, so that further show() calls wait instead of asking again.
    m_markup = Markup::asking;
    auto *watcher =
        new QDBusPendingCallWatcher(m_connection->asyncCall(notificationsCall("GetCapabilities")), &m_context);
    // m_context owns the watcher and is the connection's context object: once the notifier is
    // destroyed, the callback can no longer run with a dangling this.
    QObject::connect(watcher, &QDBusPendingCallWatcher::finished, &m_context, [this](QDBusPendingCallWatcher *self) {
        const QDBusPendingReply<QStringList> reply = *self;
        self->deleteLater();
        // A server that does not answer renders no markup, as far as anybody can tell.
        m_markup = reply.isValid() && reply.value().contains(QStringLiteral("body-markup")) ? Markup::escaped
                                                                                             : Markup::plain;
        for (const Shown &shown : std::exchange(m_waiting, {}))
            send(shown);
    });
}

void DbusNotifier::send(const Shown &shown) {
    QDBusMessage call = notificationsCall("Notify");
    QVariantMap hints;
    if (shown.percent)
        hints.insert(QStringLiteral("value"), *shown.percent);
    // Progress steps are marked transient, so a server need not keep them in its history; the
    // final one may stay there.
    hints.insert(QStringLiteral("transient"), !shown.final);
    const QString body = m_markup == Markup::escaped ? escapeMarkup(shown.body) : shown.body;
    // An id of 0 asks for a new notification. The last argument is the expiry time: 0 keeps a
    // running notification until it is replaced or closed, -1 leaves the time to the server.
    call << m_appName << m_ids.value(shown.key, 0u) << QString() << shown.title << body << QStringList() << hints
         << (shown.final ? -1 : 0);
    const QString key = shown.key;
    const bool final = shown.final;
    // Forgotten after the call was filled in: the final text still replaces the running one, and a
    // later show() with this key starts a new notification.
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
    m_waiting.removeIf([&](const Shown &shown) { return shown.key == key; }); // never shown: nothing to close
    // Also forgets the id, and answers 0 for a key that has none.
    const uint id = m_ids.take(key);
    if (id == 0 || !connected())
        return;
    QDBusMessage call = notificationsCall("CloseNotification");
    call << id;
    m_connection->asyncCall(call);
}

std::unique_ptr<Notifier> makeDesktopNotifier() {
    return std::make_unique<DbusNotifier>();
}

} // namespace transfer
