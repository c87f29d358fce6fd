#pragma once

#include "downloads/files/verified_files.h"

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

// A file that a save created under a name nothing held before (exclusively, O_EXCL), kept open
// until closed. What is written through it lands in that very file, even when the name was
// replaced meanwhile (say, by a link to some other file). Move-only; closes itself.
class ReservedFile {
public:
    ReservedFile(QString path, int descriptor);
    ReservedFile(ReservedFile &&other) noexcept;
    ReservedFile &operator=(ReservedFile &&other) noexcept;
    ReservedFile(const ReservedFile &) = delete;
    ReservedFile &operator=(const ReservedFile &) = delete;
    ~ReservedFile();

    const QString &path() const { return m_path; }
    // Copy seams that only care where the copy goes take the destination as a path.
    operator const QString &() const { return m_path; }

    bool isOpen() const { return m_descriptor >= 0; }
    // -1 once closed.
    int descriptor() const { return m_descriptor; }
    // Appends bytes through the handle. Throws FileSystemError carrying the OS error.
    void write(const char *data, qint64 size);
    // The file's length through the handle. Throws FileSystemError.
    qint64 length() const;
    // Makes the data written outlive a power cut. Throws FileSystemError.
    void sync() const;
    // Whether the name still leads to the file this save created: not a link, not another file
    // put in its place. Asked while the file is open; Windows keeps an open file from being
    // deleted or renamed, so there the name cannot have changed.
    bool isStillInPlace() const;
    void close();

private:
    QString m_path;
    int m_descriptor = -1;
};

// The file operations a save may need to replace in tests (a rename across drives fails; a copy
// can come out short). All throw FileSystemError. The copy runs on a worker thread.
struct FileOperations {
    std::function<void(const QString &from, const QString &to)> rename;
    // Fills `to`, a file the save reserved, from `from` through its handle. The save syncs it.
    std::function<void(const QString &from, ReservedFile &to)> copy;
    // Makes a file's data (before it is renamed into place) or a folder's entries (after a file
    // was renamed into it) outlive a power cut.
    std::function<void(const QString &path)> syncFile;
    std::function<void(const QString &folder)> syncFolder;

    static FileOperations real();
};

// Renames `from` onto `to`, replacing a file there.
void renameFile(const QString &from, const QString &to);
// Copies `from` into `to` through its handle.
void copyFile(const QString &from, ReservedFile &to);
// files::syncFile and files::syncFolder, throwing FileSystemError.
void syncFileData(const QString &path);
void syncFolderEntries(const QString &folder);

// Creates a new empty file for `name` in `folder`, or for "base (n).ext" when the name is
// taken, and answers it open. Never opens anything that exists. Every form of the name fits the
// file system: a long stem is cut to make room for " (n)" (fittedFileName). A name that is no
// single path part ("", "..", "a/b") is refused with a FileSystemError. `reserving` is told each
// form just before it is tried.
ReservedFile reserveFile(const QString &folder, const QString &name,
                         const std::function<void(QString)> &reserving = {});

// Moves `source` into `folder` under a free form of `name`, never overwriting anything.
// `starting` is told each destination just before it is used, `reserving` each name just before
// it is created; `onCopy` is awaited before a copy (when a rename is impossible) and may throw to
// refuse it. Answers the final path.
// The file's data is synced before a name in the folder leads to it, and the folder once the
// name is there. A copy goes through the ".part" file it reserved, never by name, and the
// source is deleted only after the copy and the folder were synced.
QCoro::Task<QString> moveWithoutOverwrite(QString source, QString folder, QString name,
                                          std::function<QCoro::Task<>()> onCopy,
                                          std::function<void(QString)> starting,
                                          FileOperations files = FileOperations::real(),
                                          std::function<void(QString)> reserving = {});

// For a note marked moving whose file is still in place: a save that was cut short. A ".part"
// file it was filling is deleted (the save starts again); a whole copy that already has its final
// name is answered, as the copy was finished and only the source was left to delete. A name it
// was creating, and one it created, that are still empty are deleted, as is the ".part" file of a
// copy that had not taken its name.
std::optional<QString> finishInterruptedSave(const VerifiedFile &note);

// Moves `source` into the app's own folder under a free form of `name`, synced like
// moveWithoutOverwrite; a copy goes into a file it creates exclusively.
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
    FileOperations files = FileOperations::real(), std::function<void(QString)> reserving = {});
