#pragma once

#include "api/json.h"
#include "files/serial_file_writer.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <memory>
#include <optional>

// One partial note: the bytes kept so far of the file at `url` lie in the transfer service's
// temporary file `path`, and the transfer continues at byte `start`.
struct PartialFile {
    QString url;
    QString path;
    qint64 start = 0;
    std::optional<QString> etag; // as the file host sent it, quotes included

    // {"url":…,"path":…,"start":…,"etag":…} in that order; etag null when absent.
    Json toJson() const;
    // None unless url and path are texts, start an integer and etag a text or null.
    static std::optional<PartialFile> fromJson(const Json &json);

    bool operator==(const PartialFile &) const = default;
};

// Only a strong tag lets the file host tell us that the kept bytes still belong to its file:
// present, longer than 2 and quoted at both ends (a weak tag begins with W/).
bool isStrongETag(const std::optional<QString> &etag);

// Why a finished transfer did not produce a complete media file, or none when it did. `size`
// is none when no plain file is there; header names are in lower case.
std::optional<QString> completionProblem(std::optional<qint64> size,
                                         std::optional<QMap<QString, QString>> headers,
                                         std::optional<QString> mimeType,
                                         std::optional<int> statusCode);

// The partial notes of the jobs (dl/<job id>/.partial.json) and the transfer service's
// temporary files they name. Notes are written for good (temporary file, sync, rename) on a
// worker, so that the frequent captures of a running transfer never wait for the disk; what
// this store answers is always the latest state, written or not. Other file-system failures are
// logged and absorbed. A temporary file is used or deleted only when its name carries the
// service's prefix and it lies in the service's temporary folder, so a damaged note never makes
// us touch anything else. Job ids that could not name one folder below dl are refused (logged).
class PartialStore {
public:
    static constexpr char noteName[] = ".partial.json";

    // `tempFilePrefix`: how the transfer service begins the names of its temporary files.
    // `write`: how notes reach the disk (a seam for tests; files::writeDurably by default).
    explicit PartialStore(QString tempFilePrefix, files::SerialFileWriter::Write write = {});
    ~PartialStore(); // pending notes are written first

    // The folder of the jobs' folders ("dl"); until it is set, notes live in memory only.
    void setFolder(QString folder);
    const std::optional<QString> &folder() const { return m_folder; }
    // The service's temporary folder; until it is set, no temporary file is used or deleted.
    void setTempFolder(QString folder);

    // Records new resume state of job `id`; keeps it only while it can serve a resume.
    void capture(const QString &id, const PartialFile &note);
    // The job's note when it can continue a transfer of exactly `url`.
    std::optional<PartialFile> usable(const QString &id, const QString &url) const;
    // Deletes the job's temporary file and note; `close` also refuses later captures.
    void discard(const QString &id, bool close = false);
    // Accepts captures for the job again.
    void open(const QString &id);
    bool isClosed(const QString &id) const { return m_closed.contains(id); }

    // Start-up: drops the notes (and temporary files) of jobs that are not live.
    void prune(const QSet<QString> &liveIds);
    // Start-up: deletes the service's temporary files in `folder` that no kept job's usable
    // note names, that are not among `keepPaths` and that were last written at or before
    // `startedAt` (ms since the Unix epoch).
    void pruneTempOrphans(const QString &folder, const QSet<QString> &keepIds,
                          const QSet<QString> &keepPaths, qint64 startedAt);
    // The temporary-file paths that any note names, usable or not.
    QSet<QString> notedPaths() const;

    // The cached note, else the one on disk (not cached); none when absent, forgotten in this
    // run or unreadable.
    std::optional<PartialFile> readNote(const QString &id) const;
    // Drops the cached note and deletes the note file.
    void forgetNote(const QString &id);
    // Deletes `path` only when it is one of the service's temporary files.
    void deleteTempFile(const QString &path) const;
    bool hasTempPrefix(const QString &fileName) const;
    // Whether `path` names a file directly in the service's temporary folder with its prefix.
    bool isTempFilePath(const QString &path) const;
    // dl/<id>/.partial.json; none before set-up or for an id that is not a plain name.
    std::optional<QString> notePath(const QString &id) const;

    // Waits until the job's note writes have reached the disk (before its folder goes).
    void settle(const QString &id);
    // Waits until every note write so far has reached the disk.
    void flush();

private:
    void writeNote(const QString &id, const PartialFile &note);
    QSet<QString> candidatesOnDisk() const;

    const QString m_tempFilePrefix;
    std::optional<QString> m_folder;
    std::optional<QString> m_tempFolder;
    QHash<QString, PartialFile> m_cache;
    QSet<QString> m_forgotten; // notes deleted in this run, whatever the disk still holds
    QSet<QString> m_closed;
    std::unique_ptr<files::SerialFileWriter> m_writer;
};
