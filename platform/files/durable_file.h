#pragma once

#include <QByteArray>
#include <QString>

// Writing small files so that they survive a power cut or a kernel crash: a reader finds the
// old content or the new one, never an empty or half file. Safe to call from any thread; every
// call blocks on the disk, so the GUI thread hands them to a worker.
//
// The pieces below writeDurably serve callers that hold their own bytes (a transfer's file, a
// copy from another disk) and want the same ending: data synced, then the name, then the folder.
namespace files {

// Writes `content` to temporaryPathFor(path), syncs it, renames it over `path` and syncs the
// folder. Answers the error's text, or an empty string when the file is in place. On failure the
// temporary file is gone and `path` is as it was.
QString writeDurably(const QString &path, const QByteArray &content);

// Where writeDurably keeps the new content until it takes the file's name: "<path>.tmp". A
// caller cleaning up after a failed write looks there.
QString temporaryPathFor(const QString &path);

// An errno as the functions here report it: "<system message> (errno = N)", empty for 0.
QString errnoText(int error);

// Syncs the data of an open file, again when a signal interrupted the sync. Answers 0 or the
// errno.
int syncData(int fd);

// Renames `source` over `target`, replacing a file there, then syncs the target's folder so that
// the new name outlives a crash. Answers 0 or the rename's errno; on failure `source` is where it
// was. A folder that cannot be synced is no failure: the file is in place either way.
int renameIntoPlace(const QString &source, const QString &target);

// Syncs the data of an existing file (by path, or through an open descriptor). Empty on
// success, otherwise the error's text.
QString syncFile(const QString &path);
QString syncDescriptor(int fd);

// Syncs a folder, so that a rename or a new entry in it outlives a crash. Empty on success.
QString syncFolder(const QString &folder);

} // namespace files
