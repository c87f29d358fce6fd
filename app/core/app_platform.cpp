/*
 * Opens files, links and folders by starting xdg-open or by asking the file manager over D-Bus,
 * and measures free disk space. Opening a file and the fallback for showing one share a helper
 * that passes the path on as a file URL. A true answer means that the program started or that the
 * file manager replied without an error, not that anything appeared on screen.
 */
#include "core/app_platform.h"

#include "core/debug_log.h"

#include <QCoroDBus>
#include <QDBusConnection>
#include <QDBusMessage>
#include <QDBusPendingCall>
#include <QFile>
#include <QFileInfo>
#include <QProcess>
#include <QUrl>

#include <sys/statvfs.h>

#include <cerrno>
#include <limits>

namespace {

// A file manager that is there answers at once; one that hangs must not hold the action up.
constexpr int kShowItemsLimitMs = 3000;

QString fileUrl(const QString &path) {
    return QUrl::fromLocalFile(path).toString(QUrl::FullyEncoded);
}

} // namespace

bool startDetachedProcess(const QString &program, const QStringList &arguments) {
    return QProcess::startDetached(program, arguments);
}

XdgDesktopShell::XdgDesktopShell(StartDetached start) : _start(std::move(start)) {}

bool XdgDesktopShell::_openWithDefaultProgram(const QString &path) const {
    if (_start(QStringLiteral("xdg-open"), {fileUrl(path)}))
        return true;
    logFailure(QStringLiteral("starting xdg-open"), QStringLiteral("it could not be started"));
    return false;
}

QCoro::Task<bool> XdgDesktopShell::openFile(QString path) const {
    co_return _openWithDefaultProgram(path);
}

QCoro::Task<bool> XdgDesktopShell::openLink(QUrl link) const {
    if (_start(QStringLiteral("xdg-open"), {link.toString(QUrl::FullyEncoded)}))
        co_return true;
    logFailure(QStringLiteral("starting xdg-open"), QStringLiteral("it could not be started"));
    co_return false;
}

QCoro::Task<bool> XdgDesktopShell::showInFolder(QString path) const {
    QDBusConnection bus = QDBusConnection::sessionBus();
    if (bus.isConnected()) {
        QDBusMessage message = QDBusMessage::createMethodCall(
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("/org/freedesktop/FileManager1"),
            QStringLiteral("org.freedesktop.FileManager1"), QStringLiteral("ShowItems"));
        message << QStringList{fileUrl(path)} << QString();
        const QDBusPendingCall call = bus.asyncCall(message, kShowItemsLimitMs);
        const QDBusMessage reply = co_await call;
        if (reply.type() != QDBusMessage::ErrorMessage)
            co_return true;
        logFailure(QStringLiteral("ShowItems"), reply.errorMessage());
    } else {
        logFailure(QStringLiteral("connecting to the session bus"), bus.lastError().message());
    }
    // Reached without a bus and after an error reply, a timeout included. It opens the parent
    // folder, so the file itself is not selected.
    co_return _openWithDefaultProgram(QFileInfo(path).absolutePath());
}

std::optional<qint64> statvfsFreeBytes(const QString &folder) {
    if (folder.isEmpty())
        return std::nullopt;
    QString existing = QFileInfo(folder).absoluteFilePath();
    // Climbs one level at a time: for "/data/a/b" with only "/data" present it stops at "/data".
    // The root is its own parent, which ends the loop there.
    while (!QFileInfo::exists(existing)) {
        const QString parent = QFileInfo(existing).path();
        if (parent == existing)
            break;
        existing = parent;
    }
    struct statvfs stats {};
    if (::statvfs(QFile::encodeName(existing).constData(), &stats) != 0) {
        logFailure(QStringLiteral("asking the system for the free space"), qt_error_string(errno));
        return std::nullopt;
    }
    // Available blocks times the fragment size, as 1000 * 4096 = 4096000 bytes. The cast comes
    // first so that the product is computed in 64 bits.
    const auto bytes = static_cast<unsigned long long>(stats.f_bavail) * stats.f_frsize;
    // Capped, because a larger unsigned value would turn negative in qint64.
    return static_cast<qint64>(std::min<unsigned long long>(bytes, std::numeric_limits<qint64>::max()));
}
