#include "core/platform_bridge.h"

#include "core/debug_log.h"
#include "core/windows_files.h"

#include <QCoreApplication>
#include <QCoroFuture>
#include <QFileInfo>
#include <QRegularExpression>
#include <QStandardPaths>

#include <exception>
#include <limits>

#ifdef Q_OS_WIN
#include "core/windows_free_space.h"
#include "core/windows_known_folders.h"
#include "core/windows_shell.h"

#include <QDir>
#include <QOperatingSystemVersion>
#else
#include "core/app_platform.h"

#include <QSysInfo>
#endif

#include <QtConcurrent/QtConcurrentRun>

namespace {

// Follows links; empty when nothing is there or what is there is not a plain file.
QString resolvedPlainFile(const QString &path) {
    const QString resolved = QFileInfo(path).canonicalFilePath();
    if (resolved.isEmpty() || !QFileInfo(resolved).isFile())
        return {};
    return resolved;
}

#ifdef Q_OS_WIN

void logWindowsFailure(const std::string &what, const std::wstring &error) {
    logFailure(QString::fromStdString(what), QString::fromStdWString(error));
}

// The shell calls are synchronous Windows calls, made on the calling thread.
class ExplorerShell final : public DesktopShell {
public:
    QCoro::Task<bool> openFile(QString path) const override {
        co_return WindowsShell(logWindowsFailure).openFile(path.toStdWString());
    }
    QCoro::Task<bool> showInFolder(QString path) const override {
        co_return WindowsShell(logWindowsFailure).showInFolder(path.toStdWString());
    }
    // ShellExecuteW's "open" hands a web address to the default browser.
    QCoro::Task<bool> openLink(QUrl link) const override {
        co_return WindowsShell(logWindowsFailure).openLink(link.toString(QUrl::FullyEncoded).toStdWString());
    }
};

// A folder of the user's as the shell gives it, written as Qt writes paths; empty when the shell
// gives none (logged).
QString knownFolder(KnownFolder folder) {
    const std::optional<std::wstring> path = knownFolderPath(folder, logWindowsFailure);
    return path ? QDir::fromNativeSeparators(QString::fromStdWString(*path)) : QString();
}

// The application's data folder below the roaming one, named as Qt names it: the organization's
// folder (when the application has one), then the application's.
QString windowsAppDataFolder() {
    QString folder = knownFolder(KnownFolder::roamingAppData);
    if (folder.isEmpty())
        return folder;
    for (const QString &name : {QCoreApplication::organizationName(), QCoreApplication::applicationName()}) {
        if (!name.isEmpty())
            folder += u'/' + name;
    }
    return folder;
}

#endif

} // namespace

bool isWebLink(const QUrl &link) {
    const QString scheme = link.scheme().toLower();
    return link.isValid() && (scheme == QStringLiteral("https") || scheme == QStringLiteral("http")) &&
           !link.host().isEmpty();
}

PlatformFolders PlatformFolders::system() {
#ifdef Q_OS_WIN
    // Downloads wherever the user moved it, even before that folder exists again.
    return {[] { return knownFolder(KnownFolder::downloads); }, windowsAppDataFolder};
#else
    return {
        [] { return QStandardPaths::writableLocation(QStandardPaths::DownloadLocation); },
        [] { return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation); },
    };
#endif
}

std::shared_ptr<const DesktopShell> systemDesktopShell() {
#ifdef Q_OS_WIN
    return std::make_shared<ExplorerShell>();
#else
    return std::make_shared<XdgDesktopShell>();
#endif
}

PlatformBridge::PlatformBridge() : PlatformBridge(systemDesktopShell(), PlatformFolders::system()) {}

PlatformBridge::PlatformBridge(std::shared_ptr<const DesktopShell> shell, PlatformFolders folders)
    : _shell(std::move(shell)), _folders(std::move(folders)) {}

std::optional<qint64> PlatformBridge::_freeBytesNow(const PlatformFolders &folders, bool shared) {
    QString folder;
    if (shared) {
        folder = folders.downloads();
        if (folder.isEmpty())
            logFailure(QStringLiteral("finding the Downloads folder"), QStringLiteral("the system gives none"));
    }
    if (folder.isEmpty())
        folder = folders.appData();
    if (folder.isEmpty())
        return std::nullopt;
#ifdef Q_OS_WIN
    const std::optional<std::uint64_t> bytes = WindowsDiskSpace(logWindowsFailure).freeBytes(folder.toStdWString());
    if (!bytes)
        return std::nullopt;
    return static_cast<qint64>(std::min<std::uint64_t>(*bytes, std::numeric_limits<qint64>::max()));
#else
    return statvfsFreeBytes(folder);
#endif
}

QCoro::Task<std::optional<qint64>> PlatformBridge::freeBytes(bool shared) const {
    // The worker holds its own copy of the folders: the bridge may be gone when a hung drive
    // finally answers.
    const std::function<std::optional<qint64>()> asking = [folders = _folders, shared] {
        return _freeBytesNow(folders, shared);
    };
    auto answer = QtConcurrent::run(asking);
    co_return co_await answer;
}

QCoro::Task<bool> PlatformBridge::openFile(QString path) const {
    const QString resolved = resolvedPlainFile(path);
    // Only media files reach the shell: the app never starts a program through this call.
    if (resolved.isEmpty() || !isMediaFile(resolved))
        co_return false;
    const auto shell = _shell;
    try {
        auto opening = shell->openFile(resolved);
        co_return co_await opening;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("openFile"), QString::fromLocal8Bit(error.what()));
        co_return false;
    }
}

QCoro::Task<bool> PlatformBridge::showInFolder(QString path) const {
    const QString resolved = resolvedPlainFile(path);
    if (resolved.isEmpty())
        co_return false;
    const auto shell = _shell;
    try {
        auto showing = shell->showInFolder(resolved);
        co_return co_await showing;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("showInFolder"), QString::fromLocal8Bit(error.what()));
        co_return false;
    }
}

QCoro::Task<bool> PlatformBridge::openLink(QUrl link) const {
    if (!isWebLink(link))
        co_return false;
    const auto shell = _shell;
    try {
        auto opening = shell->openLink(link);
        co_return co_await opening;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("openLink"), QString::fromLocal8Bit(error.what()));
        co_return false;
    }
}

void PlatformBridge::exitApp() const {
    if (_exitAction)
        _exitAction();
    else
        QCoreApplication::quit();
}

bool PlatformBridge::setRecentsHidden(bool hidden) const {
    Q_UNUSED(hidden);
    return false;
}

QString PlatformBridge::osVersion() const {
#ifdef Q_OS_WIN
    const QOperatingSystemVersion current = QOperatingSystemVersion::current();
    return windowsVersion(QStringLiteral("%1.%2 (Build %3)")
                              .arg(current.majorVersion())
                              .arg(current.minorVersion())
                              .arg(current.microVersion()));
#else
    return QSysInfo::kernelVersion().trimmed();
#endif
}

QString windowsVersion(const QString &text) {
    static const QRegularExpression version(QStringLiteral("(\\d+\\.\\d+)\\s*\\(Build\\s+(\\d+)\\)"));
    const QRegularExpressionMatch match = version.match(text);
    if (!match.hasMatch())
        return {};
    return match.captured(1) + u'.' + match.captured(2);
}
