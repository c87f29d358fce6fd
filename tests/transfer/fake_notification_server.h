#pragma once

#include <QObject>
#include <QStringList>
#include <QVariantMap>

#include <vector>

namespace transfer_test {

// Stands in for the desktop's notification service on a private bus and records every call.
class FakeNotificationServer : public QObject {
    Q_OBJECT
    Q_CLASSINFO("D-Bus Interface", "org.freedesktop.Notifications")
public:
    struct Call {
        uint replacesId = 0;
        QString summary, body;
        QVariantMap hints;
        int expireTimeout = 0;
    };
    std::vector<Call> calls;
    std::vector<uint> closed;
    QStringList capabilities{QStringLiteral("body"), QStringLiteral("body-markup")};

public Q_SLOTS:
    uint Notify(const QString &, uint replacesId, const QString &, const QString &summary, const QString &body,
                const QStringList &, const QVariantMap &hints, int expireTimeout) {
        calls.push_back({replacesId, summary, body, hints, expireTimeout});
        return 7;
    }
    void CloseNotification(uint id) { closed.push_back(id); }
    QStringList GetCapabilities() { return capabilities; }
    QString Ping() { return QStringLiteral("pong"); }
};

} // namespace transfer_test
