/*
 * Brings a downloaded file into a destination folder by renaming it, or by copying it on a worker
 * thread when the rename fails. For Downloads the destination is first claimed as an empty file,
 * so what the rename or copy replaces is a name this code made itself; a copy fills a ".part" name
 * and gets its final name last. Each path goes to `starting` before data reaches it, and
 * finishInterruptedSave judges from the path in a note how far a save had come. Failed file
 * operations travel as FileSystemError, and after a copy the source is deleted only once the
 * lengths agree.
 */
#include "downloads/desktop_save.h"

#include "core/debug_log.h"
#include "core/windows_files.h"
#include "downloads/file_transport.h"

#include <QCoroFuture>
#include <QDir>
#include <QFile>
#include <QtConcurrent/QtConcurrentRun>

#include <cerrno>
#include <exception>
#include <filesystem>
#include <fcntl.h>

#ifdef Q_OS_WIN
#include <io.h>
#include <sys/stat.h>
#else
#include <unistd.h>
#endif

namespace fs = std::filesystem;

namespace {

constexpr int kMaxCandidates = 10000;
constexpr qint64 kCopyMargin = 10'000'000; // bytes kept free beyond the file on a copy

fs::path fsPath(const QString &path) {
#ifdef Q_OS_WIN
    // Windows paths are UTF-16, so the wide form keeps every character; a narrow string would be
    // read in the code page.
    return fs::path(path.toStdWString());
#else
    // encodeName gives the same bytes that createNewFile passes to open(), so both routes name the
    // same file.
    return fs::path(QFile::encodeName(path).toStdString());
#endif
}

QString errorText(const std::exception &error) {
    return QString::fromUtf8(error.what());
}

// Whether anything, a dangling link included, is at the path.
bool somethingAt(const QString &path) {
    // symlink_status looks at the link itself, not at its target. An error counts as nothing
    // there, which makes reserveFile give up instead of trying further names.
    std::error_code ec;
    const auto status = fs::symlink_status(fsPath(path), ec);
    return !ec && status.type() != fs::file_type::not_found;
}

void createFolder(const QString &folder) {
    std::error_code ec;
    // A folder that already exists is no error here, and missing parents are created too.
    fs::create_directories(fsPath(folder), ec);
    if (ec)
        throw FileSystemError(QStringLiteral("cannot create the folder"), folder, ec);
}

// Throws instead of answering some special number, so a file that has vanished cannot pass for an
// empty one.
qint64 fileLength(const QString &path) {
    std::error_code ec;
    const auto length = fs::file_size(fsPath(path), ec);
    if (ec)
        throw FileSystemError(QStringLiteral("cannot read the file's length"), path, ec);
    return qint64(length);
}

// Creates an empty file, failing when anything is at the path.
void createNewFile(const QString &path) {
#ifdef Q_OS_WIN
    const int fd = ::_wopen(path.toStdWString().c_str(), _O_CREAT | _O_EXCL | _O_WRONLY | _O_BINARY,
                            _S_IREAD | _S_IWRITE);
    if (fd < 0)
        throw FileSystemError(QStringLiteral("cannot create the file"), path, std::error_code(errno, std::generic_category()));
    ::_close(fd);
#else
    // O_EXCL makes the check and the creation one step, so of two programs after the same name
    // only one gets it. The umask still narrows 0666, and O_CLOEXEC keeps the descriptor out of
    // programs started meanwhile.
    const int fd = ::open(QFile::encodeName(path).constData(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0666);
    if (fd < 0)
        throw FileSystemError(QStringLiteral("cannot create the file"), path, std::error_code(errno, std::generic_category()));
    ::close(fd);
#endif
}

void removeFile(const QString &path) {
    std::error_code ec;
    // A file that is already gone sets no error, so deleting it twice is harmless.
    fs::remove(fsPath(path), ec);
    if (ec)
        throw FileSystemError(QStringLiteral("cannot delete the file"), path, ec);
}

// For clean-up whose caller already has a result or an error to deliver: a failed delete goes to
// the log and must not take its place.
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
        // The length tells a reservation from data: should content have arrived under the name
        // after all, it stays. So does a link or folder that has taken the name's place.
        if (ec || status.type() != fs::file_type::regular || fileLength(path) != 0)
            return;
        removeFile(path);
    } catch (const FileSystemError &error) {
        logFailure(QStringLiteral("deleting a reserved name"), errorText(error));
    }
}

// "clip.mp4" → ("clip", ".mp4"); a name that only begins with a dot has no extension.
std::pair<QString, QString> splitName(const QString &name) {
    // The last dot counts: "a.tar.gz" gives "a.tar" and ".gz". Without a dot the index is -1, and
    // the name stays whole just as it does for index 0.
    const qsizetype dot = name.lastIndexOf(u'.');
    if (dot <= 0)
        return {name, QString()};
    return {name.left(dot), name.mid(dot)};
}

// For n = 2 "clip.mp4" becomes "clip (2).mp4" and "clip.mp4.part" becomes "clip.mp4 (2).part". The
// ending survives the number, and finishInterruptedSave relies on that to recognise a partial
// copy.
QString numberedName(const QString &name, int n) {
    if (n == 1)
        return name;
    const auto [base, extension] = splitName(name);
    return base + QStringLiteral(" (") + QString::number(n) + QLatin1Char(')') + extension;
}

// Runs the copy on a worker so that a large file never blocks the GUI thread.
QCoro::Task<> copyOnWorker(std::function<void(const QString &, const QString &)> copy, QString from, QString to) {
    // The worker hands a failure back as a value. QtConcurrent would replace an exception that is
    // not a QException with QUnhandledException, and the error text saveIntoDownloads examines
    // would be lost.
    auto copying = QtConcurrent::run([copy = std::move(copy), from, to]() -> std::exception_ptr {
        try {
            copy(from, to);
            return nullptr;
        } catch (...) {
            return std::current_exception();
        }
    });
    const std::exception_ptr failure = co_await copying;
    if (failure)
        std::rethrow_exception(failure);
}

// Only a known shortage refuses the copy; without a function to ask, or without an answer, it goes
// ahead. A file of 50,000,000 bytes needs 60,000,000 free, so with 45,000,000 free the exception
// carries 15,000,000.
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

// The base class is built before the members, so the lambda must work from the constructor's
// parameters, which hide the members of the same names.
FileSystemError::FileSystemError(const QString &message, const QString &path, std::error_code osError)
    : std::runtime_error([&] {
          QString text = message + QStringLiteral(", path = '") + path + QLatin1Char('\'');
          if (osError)
              text += QStringLiteral(" (OS Error: ") + QString::fromLocal8Bit(osError.message())
                      + QStringLiteral(", errno = ") + QString::number(osError.value()) + QLatin1Char(')');
          return text.toStdString();
      }()),
      message(message), path(path), osError(osError) {}

void renameFile(const QString &from, const QString &to) {
    std::error_code ec;
    // A file at the target is replaced, which lets a move land on the empty file it reserved.
    // Across drives this fails, and the callers take the failure as their cue to copy.
    fs::rename(fsPath(from), fsPath(to), ec);
    if (ec)
        throw FileSystemError(QStringLiteral("cannot rename the file to '") + to + QLatin1Char('\''), from, ec);
}

void copyFile(const QString &from, const QString &to) {
    std::error_code ec;
    // The target is usually a reserved, empty file, so without overwrite_existing the copy would
    // fail on the save's own reservation.
    fs::copy_file(fsPath(from), fsPath(to), fs::copy_options::overwrite_existing, ec);
    if (ec)
        throw FileSystemError(QStringLiteral("cannot copy the file to '") + to + QLatin1Char('\''), from, ec);
}

FileOperations FileOperations::real() {
    return FileOperations{renameFile, copyFile};
}

QString reserveFile(const QString &folder, const QString &name) {
    const QDir dir(folder);
    for (int n = 1; n <= kMaxCandidates; ++n) {
        const QString candidate = dir.filePath(numberedName(name, n));
        try {
            // Creating the file is itself the test for a free name; looking first would leave a
            // gap in which another program could take it.
            createNewFile(candidate);
            return candidate;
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
                                          FileOperations files) {
    createFolder(folder);
    const QString reserved = reserveFile(folder, name);
    // Told after the reservation and before the rename, so the path can be recorded before any
    // data is there.
    starting(reserved);
    try {
        files.rename(source, reserved);
        co_return reserved;
    } catch (const FileSystemError &error) {
        debugLog(QStringLiteral("renaming into the folder failed, copying instead: ") + errorText(error));
    }
    // The name is given back before the wait, because onCopy may throw and would leave an empty
    // file behind. The final name is reserved afresh after the copy and may then carry another
    // number.
    deleteReservedIfEmpty(reserved);
    QCoro::Task<> allowing = onCopy();
    co_await allowing;

    const QString part = reserveFile(folder, name + QStringLiteral(".part"));
    // The note names the ".part" file while it fills, so a save cut short can clear it away.
    starting(part);
    // Stays empty until the final name is reserved, so the failure path knows whether there is a
    // second reservation to withdraw.
    std::optional<QString> destination;
    std::exception_ptr failure;
    try {
        const qint64 length = fileLength(source);
        QCoro::Task<> copying = copyOnWorker(files.copy, source, part);
        co_await copying;
        // A copy can end without an error and still be short, so the lengths must agree before the
        // part gets its final name.
        if (fileLength(part) != length)
            throw FileSystemError(QStringLiteral("the copy is incomplete"), part);
        // The final name appears only now, so the save puts nothing but an empty reservation or
        // the whole copy under it.
        destination = reserveFile(folder, name);
        starting(*destination);
        files.rename(part, *destination);
    } catch (...) {
        failure = std::current_exception();
    }
    // The source has not been touched on this path, so the save can be tried again from the start.
    if (failure) {
        deleteLogged(part);
        if (destination)
            deleteReservedIfEmpty(*destination);
        std::rethrow_exception(failure);
    }
    // The file is saved by now, so a source that cannot be deleted is only logged and does not
    // turn the save into a failure.
    deleteLogged(source);
    co_return *destination;
}

std::optional<QString> finishInterruptedSave(const VerifiedFile &note) {
    if (!note.moving || !note.target)
        return std::nullopt;
    const QString &target = *note.target;
    std::error_code ec;
    const auto status = fs::symlink_status(fsPath(target), ec);
    if (ec || status.type() != fs::file_type::regular)
        return std::nullopt;
    const auto size = fs::file_size(fsPath(target), ec);
    if (ec)
        return std::nullopt;
    const qint64 length = qint64(size);
    if (target.endsWith(QStringLiteral(".part"))) {
        // The save reserved this name itself; no copy of the file is longer than the file.
        if (length <= note.length)
            deleteLogged(target);
        return std::nullopt;
    }
    // Zero bytes mean a bare reservation, never a finished copy. For a note of 5,000,000 bytes, a
    // target of exactly that length is answered; an empty or shorter one gives none.
    if (length == note.length && length > 0)
        return target;
    return std::nullopt;
}

// Looks for a free name without reserving it, so it counts on being the folder's only writer
// between the check and the move. A copy goes straight to the final name, with no ".part" stage
// and no question about free space.
QCoro::Task<QString> moveIntoPrivateFolder(QString source, QString folder, QString name,
                                           std::function<void(QString)> starting,
                                           FileOperations files) {
    createFolder(folder);
    const QDir dir(folder);
    QString candidate = dir.filePath(name);
    for (int n = 2; somethingAt(candidate); ++n)
        candidate = dir.filePath(numberedName(name, n));
    starting(candidate);
    try {
        files.rename(source, candidate);
        co_return candidate;
    } catch (const FileSystemError &error) {
        debugLog(QStringLiteral("renaming into the folder failed, copying instead: ") + errorText(error));
    }
    std::exception_ptr failure;
    try {
        const qint64 length = fileLength(source);
        QCoro::Task<> copying = copyOnWorker(files.copy, source, candidate);
        co_await copying;
        // The source goes only when the copy is whole.
        if (fileLength(candidate) != length)
            throw FileSystemError(QStringLiteral("the copy is incomplete"), candidate);
    } catch (...) {
        failure = std::current_exception();
    }
    if (failure) {
        // The copy was written under the final name, so a short one has to go before the error is
        // passed on.
        deleteLogged(candidate);
        std::rethrow_exception(failure);
    }
    deleteLogged(source);
    co_return candidate;
}

QCoro::Task<std::optional<QString>> saveIntoDownloads(
    VerifiedFile note, QString fileName, std::optional<QString> downloadsFolder,
    std::function<QCoro::Task<std::optional<qint64>>()> freeBytes,
    std::function<void(QString)> starting, std::function<bool(QString)> isOutOfSpace,
    FileOperations files) {
    if (!downloadsFolder || downloadsFolder->isEmpty())
        co_return std::nullopt;
    const QString folder = QDir(*downloadsFolder).filePath(QStringLiteral("Tarvik"));
    const qint64 length = note.length;
    // Runs only after a failed rename: a rename needs no second copy's worth of room, so free
    // space is not asked about before that.
    std::function<QCoro::Task<>()> onCopy = [freeBytes, length] { return refuseWithoutRoom(freeBytes, length); };
    std::exception_ptr failure;
    try {
        QCoro::Task<QString> moving = moveWithoutOverwrite(note.path, folder, windowsFileName(fileName),
                                                           std::move(onCopy), std::move(starting), std::move(files));
        const QString path = co_await moving;
        co_return path;
    } catch (const NotEnoughSpaceException &) {
        // Handlers are tried in order, so a known shortage leaves here with its own byte count and
        // is not answered as none below.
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
    // The failure text carries the errno that isOutOfSpace can look for. How much was missing is
    // unknown at this point, so the whole length is reported.
    if (isOutOfSpace && isOutOfSpace(text))
        throw NotEnoughSpaceException(length);
    co_return std::nullopt;
}
