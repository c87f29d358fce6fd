#pragma once

#include <QObject>
#include <QString>

class QLocalServer;
class QLocalSocket;

// One running program per user: the first start listens on a local socket in a folder private to
// the user, a later start reaches it there and asks it to show its window. A socket file left by a
// crashed instance answers nobody; the next start removes it and takes the name over, always under
// a lock file beside the socket, so that two starts never both take it.
class SingleInstance : public QObject {
    Q_OBJECT

public:
    enum class Claim {
        first,   // this process is the instance: it listens for later starts
        another, // an instance runs and was asked to show its window
        failed,  // the name can be neither reached nor taken
    };

    // `serverName`: an absolute socket path in a folder only the user can enter; empty fails.
    explicit SingleInstance(QString serverName, QObject *parent = nullptr);
    ~SingleInstance() override;

    // Decides which of the two this process is. Blocks for a busy peer: at most `limitMs` for the
    // start lock, then as long again for the running instance.
    Claim claim(int limitMs = 3000);

    // The socket of this user's instance, from the system's runtime and data folders.
    static QString defaultServerName(const QString &productName);
    // "<runtime folder>/Tarvik-instance"; without a runtime folder, in "<data folder>/Tarvik/instance",
    // made private to the user (0700). Empty when that folder cannot be made private.
    static QString serverNameIn(const QString &runtimeFolder, const QString &dataFolder, const QString &productName);

Q_SIGNALS:
    // A later start asked this instance to show its window.
    void showRequested();

private:
    static bool _makePrivateFolder(const QString &path);
    bool _askRunningInstance(int limitMs);
    void _acceptConnections();
    void _read(QLocalSocket *socket);

    QString m_serverName;
    QLocalServer *m_server = nullptr;
};
