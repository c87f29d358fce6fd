#include "downloads/files/desktop_save.h"

#include "async/error_text.h"
#include "core/debug_log.h"
#include "core/windows_files.h"
#include "downloads/transport/file_transport.h"
#include "downloads/files/path_part.h"
#include "files/durable_file.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <utility>
#include <fcntl.h>

#include <sys/stat.h>

#ifdef Q_OS_WIN
#include <io.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kMaxCandidates = 10000;
constexpr qint64 kCopyMargin = 10'000'000; // bytes kept free beyond the file on a copy
constexpr qsizetype kCopyChunk = 1 << 20;

fs::path fsPath(const QString &path) {
#ifdef Q_OS_WIN
    return fs::path(path.toStdWString());
#else
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

using async::errorText;

// Whether anything, a dangling link included, is at the path.
bool somethingAt(const QString &path) {
    std::error_code ec;
    const auto status = fs::symlink_status(fsPath(path), ec);
    return !ec && status.type() != fs::file_type::not_found;
}

void createFolder(const QString &folder) {
    std::error_code ec;
    fs::create_directories(fsPath(folder), ec);
    if (ec)
        throw FileSystemError(QStringLiteral("cannot create the folder"), folder, ec);
}

qint64 fileLength(const QString &path) {
    std::error_code ec;
    const auto length = fs::file_size(fsPath(path), ec);
    if (ec)
        throw FileSystemError(QStringLiteral("cannot read the file's length"), path, ec);
    return qint64(length);
}

std::error_code lastError() {
    return std::error_code(errno, std::generic_category());
}

// Creates an empty file and keeps it open, failing when anything (a link included) is at the path.
ReservedFile createNewFile(const QString &path) {
#ifdef Q_OS_WIN
    const int fd = ::_wopen(path.toStdWString().c_str(), _O_CREAT | _O_EXCL | _O_RDWR | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
#else
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_RDWR | O_CLOEXEC, 0666);
#endif
    if (fd < 0)
        throw FileSystemError(QStringLiteral("cannot create the file"), path, lastError());
    return ReservedFile(path, fd);
}

// A name becomes one entry of the folder, never a way to another place.
void requireFileName(const QString &name, const QString &folder) {
    if (!isSafePathPart(name))
        throw FileSystemError(QStringLiteral("not a file name: '") + name + QLatin1Char('\''), folder);
}

void removeFile(const QString &path) {
    std::error_code ec;
    fs::remove(fsPath(path), ec);
    if (ec)
        throw FileSystemError(QStringLiteral("cannot delete the file"), path, ec);
}

void deleteLogged(const QString &path) {
    try {
        if (somethingAt(path))
            removeFile(path);
    } catch (const FileSystemError &error) {
        logFailure(QStringLiteral("deleting a file"), errorText(error));
    }
}

// Only a name this save reserved and nothing has filled may go.
void deleteReservedIfEmpty(const QString &path) {
    try {
        std::error_code ec;
        const auto status = fs::symlink_status(fsPath(path), ec);
        if (ec || status.type() != fs::file_type::regular || fileLength(path) != 0)
            return;
        removeFile(path);
    } catch (const FileSystemError &error) {
        logFailure(QStringLiteral("deleting a reserved name"), errorText(error));
    }
}

// A ".part" file a save reserved itself; no copy of the file is longer than the file.
void deleteCopyIfNoLonger(const QString &part, qint64 length) {
    std::error_code ec;
    const auto status = fs::symlink_status(fsPath(part), ec);
    if (ec || status.type() != fs::file_type::regular)
        return;
    const auto size = fs::file_size(fsPath(part), ec);
    if (!ec && qint64(size) <= length)
        deleteLogged(part);
}

// An empty file a save created under a name it noted first. One made before the move began is
// not the save's (file times may lag the clock a little).
void deleteEmptySince(const QString &path, qint64 movingSinceMs) {
    const QFileInfo info(path);
    if (info.exists() && info.lastModified().toMSecsSinceEpoch() >= movingSinceMs - 2000)
        deleteReservedIfEmpty(path);
}

// The n-th form of a name, "clip (2).mp4" for n = 2, cut to fit the file system.
QString numberedName(const QString &name, int n) {
    return fittedFileName(name, n == 1 ? QString() : QStringLiteral(" (") + QString::number(n) + QLatin1Char(')'));
}

// Runs blocking file work (a copy, a sync) on a worker, so that a large file never blocks the GUI
// thread; its failure is rethrown here.
QCoro::Task<> onWorker(std::function<void()> work) {
    auto running = QtConcurrent::run([work = std::move(work)]() -> std::exception_ptr {
        try {
            work();
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr failure = co_await running;
    if (failure)
        std::rethrow_exception(failure);
}

void requireInPlace(const ReservedFile &file) {
    if (!file.isStillInPlace())
        throw FileSystemError(QStringLiteral("the reserved file was replaced"), file.path());
}

QCoro::Task<> syncFileOnWorker(std::function<void(const QString &)> sync, QString path) {
    QCoro::Task<> syncing = onWorker([sync = std::move(sync), path] { sync(path); });
    co_await syncing;
}

// The file is in its place either way; a folder that cannot be synced is only logged. Answers
// whether the folder's entries are on the disk.
QCoro::Task<bool> syncedFolder(std::function<void(const QString &)> sync, QString folder) {
    try {
        QCoro::Task<> syncing = onWorker([sync = std::move(sync), folder] { sync(folder); });
        co_await syncing;
        co_return true;
    } catch (const FileSystemError &error) {
        logFailure(QStringLiteral("syncing the folder"), errorText(error));
    }
    co_return false;
}

QCoro::Task<> refuseWithoutRoom(std::function<QCoro::Task<std::optional<qint64>>()> freeBytes, qint64 length) {
    if (!freeBytes)
        co_return;
    QCoro::Task<std::optional<qint64>> asking = freeBytes();
    const std::optional<qint64> free = co_await asking;
    const qint64 needed = length + kCopyMargin;
    if (free && *free < needed)
        throw NotEnoughSpaceException(needed - *free);
}

} // namespace

FileSystemError::FileSystemError(const QString &message, const QString &path, std::error_code osError)
    : std::runtime_error([&] {
          QString text = message + QStringLiteral(", path = '") + path + QLatin1Char('\'');
          if (osError)
              text += QStringLiteral(" (OS Error: ") + QString::fromLocal8Bit(osError.message())
                      + QStringLiteral(", errno = ") + QString::number(osError.value()) + QLatin1Char(')');
          return text.toStdString();
      }()),
      message(message), path(path), osError(osError) {}

ReservedFile::ReservedFile(QString path, int descriptor) : m_path(std::move(path)), m_descriptor(descriptor) {}

ReservedFile::ReservedFile(ReservedFile &&other) noexcept
    : m_path(std::move(other.m_path)), m_descriptor(std::exchange(other.m_descriptor, -1)) {}

ReservedFile &ReservedFile::operator=(ReservedFile &&other) noexcept {
    if (this != &other) {
        close();
        m_path = std::move(other.m_path);
        m_descriptor = std::exchange(other.m_descriptor, -1);
    }
    return *this;
}

ReservedFile::~ReservedFile() {
    close();
}

void ReservedFile::close() {
    if (m_descriptor < 0)
        return;
#ifdef Q_OS_WIN
    ::_close(m_descriptor);
#else
    ::close(m_descriptor);
#endif
    m_descriptor = -1;
}

void ReservedFile::write(const char *data, qint64 size) {
    while (size > 0) {
#ifdef Q_OS_WIN
        const qint64 written = ::_write(m_descriptor, data, unsigned(qMin<qint64>(size, 1 << 30)));
#else
        const qint64 written = ::write(m_descriptor, data, size_t(size));
        if (written < 0 && errno == EINTR)
            continue;
#endif
        if (written < 0)
            throw FileSystemError(QStringLiteral("cannot write the file"), m_path, lastError());
        if (written == 0)
            throw FileSystemError(QStringLiteral("cannot write the file"), m_path);
        data += written;
        size -= written;
    }
}

qint64 ReservedFile::length() const {
#ifdef Q_OS_WIN
    struct _stat64 status;
    if (::_fstat64(m_descriptor, &status) != 0)
#else
    struct stat status;
    if (::fstat(m_descriptor, &status) != 0)
#endif
        throw FileSystemError(QStringLiteral("cannot read the file's length"), m_path, lastError());
    return qint64(status.st_size);
}

void ReservedFile::sync() const {
    const QString error = files::syncDescriptor(m_descriptor);
    if (!error.isEmpty())
        throw FileSystemError(QStringLiteral("cannot sync the file: ") + error, m_path);
}

bool ReservedFile::isStillInPlace() const {
    if (!isOpen())
        return false;
#ifdef Q_OS_WIN
    return true;
#else
    struct stat held;
    struct stat named;
    if (::fstat(m_descriptor, &held) != 0 || ::lstat(QFile::encodeName(m_path).constData(), &named) != 0)
        return false;
    return S_ISREG(named.st_mode) && named.st_dev == held.st_dev && named.st_ino == held.st_ino;
#endif
}

void renameFile(const QString &from, const QString &to) {
    std::error_code ec;
    fs::rename(fsPath(from), fsPath(to), ec);
    if (ec)
        throw FileSystemError(QStringLiteral("cannot rename the file to '") + to + QLatin1Char('\''), from, ec);
}

void copyFile(const QString &from, ReservedFile &to) {
    QFile in(from);
    if (!in.open(QIODevice::ReadOnly))
        throw FileSystemError(QStringLiteral("cannot open the file to copy: ") + in.errorString(), from);
    QByteArray buffer(kCopyChunk, Qt::Uninitialized);
    for (;;) {
        const qint64 got = in.read(buffer.data(), buffer.size());
        if (got < 0)
            throw FileSystemError(QStringLiteral("cannot read the file to copy: ") + in.errorString(), from);
        if (got == 0)
            break;
        to.write(buffer.constData(), got);
    }
}

void syncFileData(const QString &path) {
    const QString error = files::syncFile(path);
    if (!error.isEmpty())
        throw FileSystemError(QStringLiteral("cannot sync the file: ") + error, path);
}

void syncFolderEntries(const QString &folder) {
    const QString error = files::syncFolder(folder);
    if (!error.isEmpty())
        throw FileSystemError(QStringLiteral("cannot sync the folder: ") + error, folder);
}

FileOperations FileOperations::real() {
    return FileOperations{renameFile, copyFile, syncFileData, syncFolderEntries};
}

ReservedFile reserveFile(const QString &folder, const QString &name, const std::function<void(QString)> &reserving) {
    requireFileName(name, folder);
    const QDir dir(folder);
    for (int n = 1; n <= kMaxCandidates; ++n) {
        const QString candidate = dir.filePath(numberedName(name, n));
        if (reserving)
            reserving(candidate);
        try {
            return createNewFile(candidate);
        } catch (const FileSystemError &) {
            // Nothing there: the folder is the problem, and no other name would do better.
            if (!somethingAt(candidate))
                throw;
        }
    }
    throw FileSystemError(QStringLiteral("no free name"), dir.filePath(name));
}

QCoro::Task<QString> moveWithoutOverwrite(QString source, QString folder, QString name,
                                          std::function<QCoro::Task<>()> onCopy,
                                          std::function<void(QString)> starting,
                                          FileOperations files, std::function<void(QString)> reserving) {
    requireFileName(name, folder);
    createFolder(folder);
    // The data is on the disk before any name in Downloads leads to it.
    QCoro::Task<> syncing = syncFileOnWorker(files.syncFile, source);
    co_await syncing;
    // The note names each name before it exists, so that a save cut short finds what it made.
    ReservedFile reserved = reserveFile(folder, name, reserving);
    reserved.close(); // the rename replaces it, and Windows renames nothing onto an open file
    starting(reserved.path());
    bool renamed = false;
    try {
        files.rename(source, reserved.path());
        renamed = true;
    } catch (const FileSystemError &error) {
        debugLog(QStringLiteral("renaming into the folder failed, copying instead: ") + errorText(error));
    }
    if (renamed) {
        QCoro::Task<bool> syncingFolder = syncedFolder(files.syncFolder, folder);
        co_await syncingFolder;
        co_return reserved.path();
    }
    deleteReservedIfEmpty(reserved.path());
    QCoro::Task<> allowing = onCopy();
    co_await allowing;

    ReservedFile part = reserveFile(folder, name + QStringLiteral(".part"), reserving);
    // The note names the ".part" file while it fills, so a save cut short can clear it away.
    starting(part.path());
    std::optional<QString> destination;
    std::exception_ptr failure;
    try {
        const qint64 length = fileLength(source);
        ReservedFile *const filling = &part;
        QCoro::Task<> copying = onWorker([fill = files.copy, source, filling] {
            fill(source, *filling);
            requireInPlace(*filling);
            filling->sync();
        });
        co_await copying;
        if (part.length() != length)
            throw FileSystemError(QStringLiteral("the copy is incomplete"), part.path());
        ReservedFile named = reserveFile(folder, name, reserving);
        named.close();
        destination = named.path();
        starting(*destination);
        part.close();
        files.rename(part.path(), *destination);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // Whatever took the ".part" name's place is not this save's to delete.
        const bool ours = !part.isOpen() || part.isStillInPlace();
        part.close(); // Windows deletes no open file
        if (ours)
            deleteLogged(part.path());
        if (destination)
            deleteReservedIfEmpty(*destination);
        std::rethrow_exception(failure);
    }
    // Until the folder holds the copy's name for sure, the source is the only safe whole file.
    QCoro::Task<bool> syncingFolder = syncedFolder(files.syncFolder, folder);
    if (co_await syncingFolder)
        deleteLogged(source);
    co_return *destination;
}

std::optional<QString> finishInterruptedSave(const VerifiedFile &note) {
    if (!note.moving)
        return std::nullopt;
    if (note.reserving)
        deleteEmptySince(*note.reserving, *note.moving);
    if (!note.target)
        return std::nullopt;
    const QString &target = *note.target;
    if (target.endsWith(QStringLiteral(".part"))) {
        deleteCopyIfNoLonger(target, note.length);
        return std::nullopt;
    }
    std::error_code ec;
    const auto status = fs::symlink_status(fsPath(target), ec);
    const bool regular = !ec && status.type() == fs::file_type::regular;
    const auto size = regular ? fs::file_size(fsPath(target), ec) : 0;
    const std::optional<qint64> length = regular && !ec ? std::optional<qint64>(qint64(size)) : std::nullopt;
    if (length && *length == note.length && *length > 0)
        return target;
    // The copy did not take its name: its ".part" file goes (once the name was taken, that name
    // may be another save's by now), and so does the name it reserved if nothing filled it.
    if (note.part)
        deleteCopyIfNoLonger(*note.part, note.length);
    if (length == 0)
        deleteEmptySince(target, *note.moving);
    return std::nullopt;
}

QCoro::Task<QString> moveIntoPrivateFolder(QString source, QString folder, QString name,
                                           std::function<void(QString)> starting,
                                           FileOperations files) {
    requireFileName(name, folder);
    createFolder(folder);
    const QDir dir(folder);
    QString candidate = dir.filePath(numberedName(name, 1));
    for (int n = 2; somethingAt(candidate); ++n)
        candidate = dir.filePath(numberedName(name, n));
    QCoro::Task<> syncing = syncFileOnWorker(files.syncFile, source);
    co_await syncing;
    starting(candidate);
    bool renamed = false;
    try {
        files.rename(source, candidate);
        renamed = true;
    } catch (const FileSystemError &error) {
        debugLog(QStringLiteral("renaming into the folder failed, copying instead: ") + errorText(error));
    }
    if (renamed) {
        QCoro::Task<bool> syncingFolder = syncedFolder(files.syncFolder, folder);
        co_await syncingFolder;
        co_return candidate;
    }
    std::optional<ReservedFile> copy;
    std::exception_ptr failure;
    try {
        // Created exclusively: a file that appeared under the name meanwhile is left alone.
        copy.emplace(createNewFile(candidate));
        const qint64 length = fileLength(source);
        ReservedFile *const filling = &*copy;
        QCoro::Task<> copying = onWorker([fill = files.copy, source, filling] {
            fill(source, *filling);
            requireInPlace(*filling);
            filling->sync();
        });
        co_await copying;
        // The source goes only when the copy is whole.
        if (copy->length() != length)
            throw FileSystemError(QStringLiteral("the copy is incomplete"), candidate);
        copy->close();
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        const bool ours = copy && copy->isStillInPlace();
        copy.reset();
        if (ours)
            deleteLogged(candidate);
        std::rethrow_exception(failure);
    }
    QCoro::Task<bool> syncingFolder = syncedFolder(files.syncFolder, folder);
    if (co_await syncingFolder)
        deleteLogged(source);
    co_return candidate;
}

QCoro::Task<std::optional<QString>> saveIntoDownloads(
    VerifiedFile note, QString fileName, std::optional<QString> downloadsFolder,
    std::function<QCoro::Task<std::optional<qint64>>()> freeBytes,
    std::function<void(QString)> starting, std::function<bool(QString)> isOutOfSpace,
    FileOperations files, std::function<void(QString)> reserving) {
    if (!downloadsFolder || downloadsFolder->isEmpty())
        co_return std::nullopt;
    const QString folder = QDir(*downloadsFolder).filePath(QStringLiteral("Tarvik"));
    const qint64 length = note.length;
    std::function<QCoro::Task<>()> onCopy = [freeBytes, length] { return refuseWithoutRoom(freeBytes, length); };
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> moving = moveWithoutOverwrite(note.path, folder, windowsFileName(fileName),
                                                           std::move(onCopy), std::move(starting), std::move(files),
                                                           std::move(reserving));
        const QString path = co_await moving;
        co_return path;
    } catch (const NotEnoughSpaceException &) {
        throw;
    } catch (const std::logic_error &) {
        throw; // a programming error, not a failed save
    } catch (const std::exception &) {
        failure = std::current_exception();
    }
    QString text;
    try {
        std::rethrow_exception(failure);
    } catch (const std::exception &error) {
        text = errorText(error);
    }
    logFailure(QStringLiteral("saving into Downloads"), text);
    if (isOutOfSpace && isOutOfSpace(text))
        throw NotEnoughSpaceException(length);
    co_return std::nullopt;
}
