#pragma once

#include <QByteArray>
#include <QObject>
#include <QString>

#include <functional>

class QLocalServer;
class QLocalSocket;

// One running program per user: the first start listens on a local socket in a folder private to
// the user, a later start reaches it there and asks it to show its window. A socket file left by a
// crashed instance answers nobody; the next start removes it and takes the name over, always under
// a lock file beside the socket, so that two starts never both take it. An instance that is
// quitting says so: the later start waits for it to end and then becomes the instance itself.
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
    // start lock, then as long again for the running instance's answer, and up to `quitLimitMs`
    // for an instance that is quitting to end. `activationToken` (see validActivationToken) goes
    // to the running instance with the request to show its window.
    Claim claim(int limitMs = 3000, int quitLimitMs = 20'000, const QByteArray &activationToken = {});

    // Asked for every request of a later start: while it answers true, this instance tells later
    // starts that it is quitting instead of showing its window.
    void setQuitting(std::function<bool()> isQuitting);

    // The socket of this user's instance, from the system's runtime and data folders.
    static QString defaultServerName(const QString &productName);
    // "<runtime folder>/Tarvik-instance"; without a runtime folder, in "<data folder>/Tarvik/instance",
    // made private to the user (0700). Empty when that folder cannot be made private.
    static QString serverNameIn(const QString &runtimeFolder, const QString &dataFolder, const QString &productName);

    // A desktop's activation token or startup id as passed on: 1 to 200 visible ASCII characters
    // (no space: it ends the request line's word). Anything else is no token.
    static bool validActivationToken(const QByteArray &token);

Q_SIGNALS:
    // A later start asked this instance to show its window, with the token of its launch if the
    // desktop gave it one (empty otherwise).
    void showRequested(const QByteArray &activationToken);

private:
    enum class Peer {
        none,          // nobody listens
        shown,         // an instance took the request (or is too busy to answer yet)
        ended,         // the instance was quitting, or went away unanswered, and has ended now
        stillQuitting, // the instance was quitting and has not ended within the limit
    };

    static bool _makePrivateFolder(const QString &path);
    Peer _askRunningInstance(int limitMs, int quitLimitMs, const QByteArray &activationToken);
    void _acceptConnections();
    void _read(QLocalSocket *socket);

    QString m_serverName;
    QLocalServer *m_server = nullptr;
    std::function<bool()> m_isQuitting;
};
