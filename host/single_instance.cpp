#include "single_instance.h"

#include "core/debug_log.h"

#include <QDir>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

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
    return serverNameIn(QStandardPaths::writableLocation(QStandardPaths::RuntimeLocation),
                        QStandardPaths::writableLocation(QStandardPaths::GenericDataLocation), productName);
}

QString SingleInstance::serverNameIn(const QString &runtimeFolder, const QString &dataFolder,
                                     const QString &productName) {
    const QString socketName = productName + QStringLiteral("-instance");
    if (!runtimeFolder.isEmpty())
        return QDir(runtimeFolder).filePath(socketName);
    // No private runtime folder (Qt refuses one that another user holds): a folder of the user's
    // own, never the shared temporary folder, where anyone could take the name first.
    const QString folder = QDir(dataFolder).filePath(productName + QStringLiteral("/instance"));
    if (!_makePrivateFolder(folder))
        return {};
    return QDir(folder).filePath(socketName);
}

bool SingleInstance::_makePrivateFolder(const QString &path) {
    QDir().mkpath(QFileInfo(path).path());
    const QByteArray native = QFile::encodeName(path);
    if (::mkdir(native.constData(), 0700) != 0 && errno != EEXIST) {
        logFailure(QStringLiteral("creating ") + path, QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    // lstat: a link planted in the folder's place is refused, not followed.
    struct stat status {};
    if (::lstat(native.constData(), &status) != 0 || !S_ISDIR(status.st_mode) || status.st_uid != ::geteuid()) {
        logFailure(QStringLiteral("using ") + path, QStringLiteral("not a folder of this user"));
        return false;
    }
    if ((status.st_mode & 0077) != 0 && ::chmod(native.constData(), 0700) != 0) {
        logFailure(QStringLiteral("making ") + path + QStringLiteral(" private"),
                   QString::fromLocal8Bit(std::strerror(errno)));
        return false;
    }
    return true;
}

SingleInstance::Claim SingleInstance::claim(int limitMs) {
    if (m_serverName.isEmpty())
        return Claim::failed;
    // Two starts at the same moment must not both find nobody and then take the name one after
    // the other: the name is only ever taken under the lock. The lock of a crashed start is taken
    // over at once; one held longer than the limit belongs to a start that is about to listen.
    QLockFile lock(m_serverName + QStringLiteral(".lock"));
    if (!lock.tryLock(limitMs)) {
        if (_askRunningInstance(limitMs))
            return Claim::another;
        logFailure(QStringLiteral("taking the start lock ") + lock.fileName(),
                   lock.error() == QLockFile::LockFailedError ? QStringLiteral("another start holds it")
                                                              : QStringLiteral("it cannot be written"));
        return Claim::failed;
    }

    if (_askRunningInstance(limitMs))
        return Claim::another;
    // Nobody answers: whatever socket file is there was left behind by a crash.
    QLocalServer::removeServer(m_serverName);
    m_server = new QLocalServer(this);
    // The folder is the user's own: a plain bind, which fails against a live socket where the
    // access options would bind elsewhere and rename over it.
    m_server->setSocketOptions(QLocalServer::NoOptions);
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
        logFailure(QStringLiteral("asking the running instance to show its window"), socket.errorString());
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
