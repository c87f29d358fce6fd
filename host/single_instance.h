#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One running program per user: the first start listens on a local socket in the user's runtime
// folder, a later start reaches it there and asks it to show its window. A socket file left by a
// crashed instance answers nobody; the next start removes it and takes the name over.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        first,   // this process is the instance: it listens for later starts
        another, // an instance runs and was asked to show its window
        failed,  // the name can be neither reached nor taken
    };

    // `serverName`: an absolute socket path or a plain name (for the system's socket folder).
    explicit SingleInstance(QString serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Decides which of the two this process is. Blocks at most `limitMs` for a busy peer.
    Claim claim(int limitMs = 3000);

    // The socket of this user's instance: "<runtime folder>/Tarvik-instance".
    static QString defaultServerName(const QString &productName);

Q_SIGNALS:
    // A later start asked this instance to show its window.
    void showRequested();

private:
    bool _askRunningInstance(int limitMs);
    void _acceptConnections();
    void _read(QLocalSocket *socket);

    QString m_serverName;
    QLocalServer *m_server = nullptr;
};
