#include "single_instance.h"

#include "core/debug_log.h"

#include <QDir>
#include <QElapsedTimer>
#include <QLocalServer>
#include <QLocalSocket>
#include <QLockFile>
#include <QStandardPaths>

#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace {

// A later start sends one line, "show" with its activation token if it has one; the instance
// answers with one line. A start that reads no answer in time takes the request as delivered.
constexpr char showRequest[] = "show";
constexpr char shownAnswer[] = "shown\n";
constexpr char quittingAnswer[] = "quitting\n";
constexpr qsizetype tokenLimit = 200;
// A request is one short line; a peer that sends more is no start of this program.
constexpr qint64 requestLimit = 256;

} // namespace

SingleInstance::SingleInstance(QString serverName, QObject *parent)
    : QObject(parent), m_serverName(std::move(serverName)) {}

void SingleInstance::setQuitting(std::function<bool()> isQuitting) {
    m_isQuitting = std::move(isQuitting);
}

bool SingleInstance::validActivationToken(const QByteArray &token) {
    if (token.isEmpty() || token.size() > tokenLimit)
        return false;
    return std::all_of(token.begin(), token.end(), [](char c) { return c > 0x20 && c < 0x7f; });
}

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

SingleInstance::Claim SingleInstance::claim(int limitMs, int quitLimitMs, const QByteArray &activationToken) {
    if (m_serverName.isEmpty())
        return Claim::failed;
    const QByteArray token = validActivationToken(activationToken) ? activationToken : QByteArray();
    // Two starts at the same moment must not both find nobody and then take the name one after
    // the other: the name is only ever taken under the lock. The lock of a crashed start is taken
    // over at once; one held longer than the limit belongs to a start that is about to listen.
    QLockFile lock(m_serverName + QStringLiteral(".lock"));
    if (!lock.tryLock(limitMs)) {
        const Peer peer = _askRunningInstance(limitMs, 0, token);
        if (peer == Peer::shown)
            return Claim::another;
        // The instance quits (or just ended): the start holding the lock waits for its end to
        // take over. Waiting as long for the lock, this one then finds whoever took it.
        const bool behindAWaitingStart =
            (peer == Peer::stillQuitting || peer == Peer::ended) && lock.tryLock(quitLimitMs);
        if (!behindAWaitingStart) {
            logFailure(QStringLiteral("taking the start lock ") + lock.fileName(),
                       lock.error() == QLockFile::LockFailedError ? QStringLiteral("another start holds it")
                                                                  : QStringLiteral("it cannot be written"));
            return Claim::failed;
        }
    }

    switch (_askRunningInstance(limitMs, quitLimitMs, token)) {
    case Peer::shown:
        return Claim::another;
    case Peer::stillQuitting:
        logFailure(QStringLiteral("waiting for the quitting instance to end"),
                   QStringLiteral("it still runs after %1 ms").arg(quitLimitMs));
        return Claim::failed;
    case Peer::ended:
    case Peer::none:
        break;
    }
    // Nobody answers: whatever socket file is there was left behind by a crash (or by an
    // instance that ended without its orderly stop).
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

SingleInstance::Peer SingleInstance::_askRunningInstance(int limitMs, int quitLimitMs, const QByteArray &activationToken) {
    QLocalSocket socket;
    socket.connectToServer(m_serverName);
    if (!socket.waitForConnected(limitMs))
        return Peer::none;
    // Someone listens: that instance runs, whether or not it takes the request in time.
    QByteArray request(showRequest);
    if (!activationToken.isEmpty())
        request += ' ' + activationToken;
    socket.write(request + '\n');
    if (!socket.waitForBytesWritten(limitMs))
        logFailure(QStringLiteral("asking the running instance to show its window"), socket.errorString());

    QElapsedTimer waited;
    waited.start();
    while (!socket.canReadLine() && socket.state() == QLocalSocket::ConnectedState && waited.elapsed() < limitMs)
        socket.waitForReadyRead(int(std::max<qint64>(1, limitMs - waited.elapsed())));
    const QByteArray answer = socket.canReadLine() ? socket.readLine(requestLimit) : QByteArray();
    const bool connected = socket.state() == QLocalSocket::ConnectedState;
    if (answer == shownAnswer || (answer.isEmpty() && connected))
        return Peer::shown; // an instance too busy to answer reads the request later
    if (answer != quittingAnswer && connected)
        return Peer::shown; // an answer of another kind: that instance runs, this start is not for it
    // Quitting (or gone without an answer, which is the same but later): the instance ends by
    // closing its socket, or the system closes it when the process ends in any other way.
    if (connected)
        debugLog(QStringLiteral("the running instance quits: waiting for its end"));
    if (connected && !socket.waitForDisconnected(quitLimitMs) && socket.state() == QLocalSocket::ConnectedState)
        return Peer::stillQuitting;
    return Peer::ended;
}

void SingleInstance::_acceptConnections() {
    while (QLocalSocket *socket = m_server->nextPendingConnection()) {
        connect(socket, &QLocalSocket::readyRead, this, [this, socket] { _read(socket); });
        connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
    }
}

void SingleInstance::_read(QLocalSocket *socket) {
    while (socket->canReadLine()) {
        QByteArray line = socket->readLine(requestLimit);
        if (!line.endsWith('\n'))
            break; // longer than any request: aborted below
        line.chop(1);
        const qsizetype space = line.indexOf(' ');
        if ((space < 0 ? line : line.first(space)) != showRequest)
            continue;
        QByteArray token = space < 0 ? QByteArray() : line.sliced(space + 1);
        if (!validActivationToken(token))
            token.clear();
        if (m_isQuitting && m_isQuitting()) {
            // The connection stays open: it closes as this instance ends, which the later start
            // waits for. Written at once: the event loop may not run again.
            socket->write(quittingAnswer);
            socket->flush();
            continue;
        }
        socket->write(shownAnswer);
        socket->flush();
        Q_EMIT showRequested(token);
    }
    if (socket->bytesAvailable() >= requestLimit)
        socket->abort();
}
