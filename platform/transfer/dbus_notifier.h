#pragma once

#include "transfer/notifications.h"

#include <QDBusConnection>
#include <QHash>
#include <QList>
#include <QObject>

#include <optional>

namespace transfer {

// org.freedesktop.Notifications over D-Bus. Calls are asynchronous; the id that the server
// answers is remembered so that later notifications of the same key replace the first. A
// server that renders markup in the body (capability "body-markup") gets the body escaped, so
// that a title such as "<b>Tom & Jerry</b>" shows as written; the summary is plain text there.
class DbusNotifier final : public Notifier {
public:
    // Uses the session bus, reached when the first notification is shown.
    explicit DbusNotifier(QString appName = QStringLiteral("Downloads"));
    explicit DbusNotifier(QDBusConnection connection, QString appName = QStringLiteral("Downloads"));

    void show(const QString &key, const QString &title, const QString &body, std::optional<int> percent,
              bool final) override;
    void close(const QString &key) override;

    // The text with markup's special characters written as entities.
    static QString escapeMarkup(const QString &text);

private:
    struct Shown {
        QString key, title, body;
        std::optional<int> percent;
        bool final = false;
    };
    enum class Markup { unknown, asking, plain, escaped };

    bool connected();
    void askCapabilities();
    void send(const Shown &shown);

    std::optional<QDBusConnection> m_connection;
    Markup m_markup = Markup::unknown;
    QList<Shown> m_waiting; // shown before the server's capabilities were known
    QString m_appName;
    QObject m_context;
    QHash<QString, uint> m_ids;
};

} // namespace transfer
