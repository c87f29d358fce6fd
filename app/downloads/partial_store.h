#pragma once

#include "api/json.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QtGlobal>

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
// temporary files they name. Synchronous: notes are tiny. File-system failures are logged and
// absorbed. A temporary file is deleted only when its name carries the service's prefix, so a
// damaged note never makes us delete anything else.
class PartialStore {
public:
    static constexpr char noteName[] = ".partial.json";

    // `tempFilePrefix`: how the transfer service begins the names of its temporary files.
    explicit PartialStore(QString tempFilePrefix);

    // The folder of the jobs' folders ("dl"); until it is set, notes live in memory only.
    void setFolder(QString folder);
    const std::optional<QString> &folder() const { return m_folder; }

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

    // The cached note, else the one on disk (not cached); none when absent or unreadable.
    std::optional<PartialFile> readNote(const QString &id) const;
    // Drops the cached note and deletes the note file.
    void forgetNote(const QString &id);
    // Deletes `path` only when its name begins with the service's prefix.
    void deleteTempFile(const QString &path) const;
    bool hasTempPrefix(const QString &fileName) const;
    // dl/<id>/.partial.json; none before set-up or for an id that is not a plain name.
    std::optional<QString> notePath(const QString &id) const;

private:
    void writeNote(const QString &id, const PartialFile &note) const;
    QSet<QString> candidatesOnDisk() const;

    const QString m_tempFilePrefix;
    std::optional<QString> m_folder;
    QHash<QString, PartialFile> m_cache;
    QSet<QString> m_closed;
};
