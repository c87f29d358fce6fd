#pragma once

#include "downloads/verified_files.h"

#include <QString>
#include <QtGlobal>
#include <QCoro/QCoroTask>

#include <functional>
#include <optional>
#include <stdexcept>
#include <system_error>

// A file-system operation failed. The text names the path and, when the operating system gave
// one, its error code as "errno = <code>", which is how a full disk is recognised.
class FileSystemError : public std::runtime_error {
public:
    FileSystemError(const QString &message, const QString &path, std::error_code osError = {});

    QString message;
    QString path;
    std::error_code osError;
};

// The file operations a save may need to replace in tests (a rename across drives fails; a copy
// can come out short). Both throw FileSystemError. The copy runs on a worker thread.
struct FileOperations {
    std::function<void(const QString &from, const QString &to)> rename;
    std::function<void(const QString &from, const QString &to)> copy;

    static FileOperations real();
};

// Renames `from` onto `to`, replacing a file there.
void renameFile(const QString &from, const QString &to);
// Copies `from` onto `to`, replacing a file there.
void copyFile(const QString &from, const QString &to);

// Creates a new empty file for `name` in `folder`, or for "base (n).ext" when the name is
// taken, and answers its path. Never opens anything that exists.
QString reserveFile(const QString &folder, const QString &name);

// Moves `source` into `folder` under a free form of `name`, never overwriting anything.
// `starting` is told each destination just before it is used; `onCopy` is awaited before a copy
// (when a rename is impossible) and may throw to refuse it. Answers the final path.
QCoro::Task<QString> moveWithoutOverwrite(QString source, QString folder, QString name,
                                          std::function<QCoro::Task<>()> onCopy,
                                          std::function<void(QString)> starting,
                                          FileOperations files = FileOperations::real());

// For a note marked moving whose file is still in place: a save that was cut short. A ".part"
// file it was filling is deleted (the save starts again); a whole copy that already has its final
// name is answered, as the copy was finished and only the source was left to delete.
std::optional<QString> finishInterruptedSave(const VerifiedFile &note);

// Moves `source` into the app's own folder under a free form of `name`.
QCoro::Task<QString> moveIntoPrivateFolder(QString source, QString folder, QString name,
                                           std::function<void(QString)> starting,
                                           FileOperations files = FileOperations::real());

// Saves the note's file into <Downloads>/Tarvik under the Windows-safe form of `fileName`.
// None: no Downloads folder, or the move failed for now. Throws NotEnoughSpaceException when
// the drive is known to be too small before a copy, or the failure's text (`isOutOfSpace`)
// reports a full disk.
QCoro::Task<std::optional<QString>> saveIntoDownloads(
    VerifiedFile note, QString fileName, std::optional<QString> downloadsFolder,
    std::function<QCoro::Task<std::optional<qint64>>()> freeBytes,
    std::function<void(QString)> starting, std::function<bool(QString)> isOutOfSpace,
    FileOperations files = FileOperations::real());
