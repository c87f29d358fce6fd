#pragma once

#include "api/json.h"

#include <QHash>
#include <QMap>
#include <QSet>
#include <QString>
#include <QtGlobal>

#include <optional>

// What the file system holds at a path when it is a plain file (a link does not count).
struct PlainFile {
    qint64 length = 0;
    qint64 modified = 0; // last-modified time, ms since the epoch, rounded down
};

std::optional<PlainFile> lookAtPlainFile(const QString &path);

// One verified note: a finished transfer whose file passed the completion check, and how far
// saving it has got. Never changed in place; the copies below make the next state.
struct VerifiedFile {
    VerifiedFile(QString task, QString url, QString path, qint64 length, qint64 modified,
                 std::optional<qint64> moving = std::nullopt, std::optional<QString> target = std::nullopt,
                 std::optional<QString> saved = std::nullopt, std::optional<QString> part = std::nullopt,
                 std::optional<QString> reserving = std::nullopt)
        : task(std::move(task)), url(std::move(url)), path(std::move(path)), length(length),
          modified(modified), moving(moving), target(std::move(target)), saved(std::move(saved)),
          part(std::move(part)), reserving(std::move(reserving)) {}

    QString task; // the attempt id whose transfer produced the file
    QString url;
    QString path; // the finished file in the job's folder
    qint64 length = 0;
    qint64 modified = 0; // ms since the epoch, rounded down
    std::optional<qint64> moving;  // when the move into Downloads began, ms since the epoch
    std::optional<QString> target; // the destination reserved for that move
    std::optional<QString> saved;  // where the file was saved; empty: at a place not found
    std::optional<QString> part;   // the ".part" file that move copied into, once it reserved one
    std::optional<QString> reserving; // a name that move was about to create, before it was told where it goes

    bool operator==(const VerifiedFile &) const = default;

    // Keys in the order task, url, path, length, modified, then the present optional ones.
    Json toJson() const;
    // None unless the required members have the right types; optional members of the wrong
    // type count as absent.
    static std::optional<VerifiedFile> fromJson(const Json &json);

    // These look at the file system each time they are asked.
    bool isUnchanged() const;
    bool isGone() const;
    bool wasMoved() const;

    VerifiedFile startingMove(qint64 ms, const QString &target) const;
    VerifiedFile reservingName(qint64 ms, const QString &name) const;
    VerifiedFile savedAt(const QString &path) const;
};

// The verified notes of all jobs: dl/<job id>/.verified.json, with a cache of what this run
// wrote. Synchronous; file-system failures are logged and absorbed. Notes are written durably
// (a temporary file, synced, renamed). A job id that is no single path part ("", "..", "a/b")
// names no note: every operation on it is refused and logged, and `of` answers none.
class VerifiedFiles {
public:
    // The transport's `dl` folder; until it is set, notes live in the cache only.
    void setFolder(const QString &dl);

    // The cached note, else the one on disk (which is not cached).
    std::optional<VerifiedFile> of(const QString &id) const;
    // Every valid note on disk, keyed by its folder's name. The cache is not touched.
    QMap<QString, VerifiedFile> loadAll() const;

    // A newly verified file. When writing fails the note file goes too, so that no older note
    // outlives the new verification.
    void put(const QString &id, const VerifiedFile &note);
    // A change of an existing note. When writing fails the older note stays on disk.
    void mark(const QString &id, const VerifiedFile &note);
    void drop(const QString &id);
    void retain(const QSet<QString> &liveIds);

private:
    static bool isUsableId(const QString &id, const QString &what);
    std::optional<QString> notePath(const QString &id) const;
    std::optional<VerifiedFile> read(const QString &path) const;
    void deleteNoteFile(const QString &path) const;

    std::optional<QString> m_dl;
    QHash<QString, VerifiedFile> m_cache;
};
