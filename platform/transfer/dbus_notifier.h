#pragma once

#include "transfer/notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QObject>

#include <optional>

namespace transfer {

// org.freedesktop.Notifications over D-Bus. Calls are asynchronous; the id that the server
// answers is remembered so that later notifications of the same key replace the first.
class DbusNotifier final : public Notifier {
public:
    // Uses the session bus, reached when the first notification is shown.
    explicit DbusNotifier(QString appName = QStringLiteral("Downloads"));
    explicit DbusNotifier(QDBusConnection connection, QString appName = QStringLiteral("Downloads"));

    void show(const QString &key, const QString &title, const QString &body, std::optional<int> percent,
              bool final) override;
    void close(const QString &key) override;

private:
    bool connected();

    std::optional<QDBusConnection> m_connection;
    QString m_appName;
    QObject m_context;
    QHash<QString, uint> m_ids;
};

} // namespace transfer
