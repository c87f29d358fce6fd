/*
 * Replaces a file's content in a fixed order: write a temporary file beside it, sync the data,
 * rename it over the target, sync the folder. Syncing before the rename keeps the final name from
 * pointing at data that has not reached the disk. writeDurably() runs the whole chain and stops at
 * the first error. The integer functions answer 0 or an errno, the string ones an empty string or
 * a text, and errnoText() turns the first form into the second.
 */
#include "files/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>

#include <cerrno>
#include <cstring>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <fcntl.h>
#include <unistd.h>
#endif

namespace files {

QString temporaryPathFor(const QString &path) {
    return path + QStringLiteral(".tmp");
}

QString errnoText(int error) {
    if (error == 0)
        return {};
    return QString::fromLocal8Bit(std::strerror(error)) + QStringLiteral(" (errno = ") + QString::number(error) +
           QLatin1Char(')');
}

int syncData(int fd) {
#ifdef Q_OS_WIN
    if (::_commit(fd) != 0)
        return errno;
#else
    while (::fdatasync(fd) != 0) {
        if (errno != EINTR)
            return errno;
    }
#endif
    return 0;
}

int renameIntoPlace(const QString &source, const QString &target) {
    if (::rename(QFile::encodeName(source).constData(), QFile::encodeName(target).constData()) != 0)
        return errno;
    syncFolder(QFileInfo(target).absolutePath());
    return 0;
}

QString syncDescriptor(int fd) {
    return errnoText(syncData(fd));
}

QString syncFile(const QString &path) {
#ifdef Q_OS_WIN
    QFile file(path);
    if (!file.open(QIODevice::ReadWrite))
        return file.errorString();
    return syncDescriptor(file.handle());
#else
    // O_NOFOLLOW makes the open fail when the last part of the path is a symbolic link, instead of
    // syncing the file it points to.
    const int fd = ::open(QFile::encodeName(path).constData(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW);
    if (fd < 0)
        return errnoText(errno);
    const QString error = syncDescriptor(fd);
    ::close(fd);
    return error;
#endif
}

QString syncFolder(const QString &folder) {
#ifdef Q_OS_WIN
    Q_UNUSED(folder); // NTFS journals its folder entries; there is no handle to sync
    return {};
#else
    const int fd = ::open(QFile::encodeName(folder).constData(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (fd < 0)
        return errnoText(errno);
    QString error;
    while (::fsync(fd) != 0) {
        if (errno == EINTR)
            continue;
        // Some file systems (network mounts, a few FUSE ones) cannot sync a folder: nothing more
        // can be done there, and the rename itself has happened.
        if (errno != EINVAL && errno != ENOTSUP)
            error = errnoText(errno);
        break;
    }
    ::close(fd);
    return error;
#endif
}

QString writeDurably(const QString &path, const QByteArray &content) {
    const QString temporary = temporaryPathFor(path);
    QFile file(temporary);
    if (!file.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return file.errorString();
    QString error;
    // flush() hands QFile's own buffer to the system; without it the sync below would miss bytes
    // still held in the process. A short write counts as a failure too.
    if (file.write(content) != content.size() || !file.flush())
        error = file.errorString();
    if (error.isEmpty())
        error = syncDescriptor(file.handle());
    file.close();
    if (error.isEmpty() && !QFile::exists(temporary))
        error = QStringLiteral("the temporary file vanished");
    if (error.isEmpty())
        error = errnoText(renameIntoPlace(temporary, path));
    if (!error.isEmpty()) {
        // The rename is the last step that can set an error, so on this path the target has not
        // been replaced and only the temporary file needs removing.
        QFile::remove(temporary);
        return error;
    }
    return {};
}

} // namespace files
