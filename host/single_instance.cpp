#include "single_instance.h"

#include "core/debug_log.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <unistd.h>

namespace {

constexpr char showRequest[] = "show\n";
// A request is one short line; a peer that sends more is no start of this program.
constexpr qint64 requestLimit = 64;

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent), m_serverName(std::move(serverName)) {}

// The server, a child, closes with the object and removes its socket file.
SingleInstance::~SingleInstance() = default;

QString SingleInstance::defaultServerName(const QString &productName) {
    const QString folder = QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation);
    if (!folder.isEmpty())
        return QDir(folder).filePath(productName + QStringLiteral("-instance"));
    // No private runtime folder: the shared temporary folder, with the user in the name.
    return QDir::temp().filePath(productName + QStringLiteral("-instance-") + QString::number(getuid()));
}

SingleInstance::Claim SingleInstance::claim(int limitMs) {
    // Two starts at the same moment must not both find nobody and then take the name one after
    // the other. A start stuck while holding the lock is waited for only so long; the lock of a
    // crashed one is taken over at once.
    QLockFile lock(m_serverName + QStringLiteral(".lock"));
    if (!lock.tryLock(limitMs))
        debugLog(QStringLiteral("single instance: going on without the start lock"));

    if (_askRunningInstance(limitMs))
        return Claim::another;
    // Nobody answers: whatever socket file is there was left behind by a crash.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    m_server->setSocketOptions(QLocalServer::UserAccessOption);
    connect(m_server, &QLocalServer::newConnection, this, &SingleInstance::_acceptConnections);
    if (!m_server->listen(m_serverName)) {
        logFailure(QStringLiteral("listening on ") + m_serverName, m_server->errorString());
        delete m_server;
        m_server = nullptr;
        return Claim::failed;
    }
    return Claim::first;
}

bool SingleInstance::_askRunningInstance(int limitMs) {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(limitMs))
        return false;
    // Someone listens: that instance runs, whether or not it takes the request in time.
    socket.write(showRequest);
    if (!socket.waitForBytesWritten(limitMs))
        debugLog(QStringLiteral("single instance: the running instance took no request"));
    socket.disconnectFromServer();
    return true;
}

void SingleInstance::_acceptConnections() {
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SingleInstance::_read(QLocalSocket *socket) {
    while (socket->canReadLine()) {
        if (socket->readLine(requestLimit) == showRequest)
            Q_EMIT showRequested();
    }
    if (socket->bytesAvailable() > requestLimit)
        socket->abort();
}
