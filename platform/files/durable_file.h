#pragma once

#include <QByteArray>
#include <QString>

// Writing small files so that they survive a power cut or a kernel crash: a reader finds the
// old content or the new one, never an empty or half file. Safe to call from any thread; every
// call blocks on the disk, so the GUI thread hands them to a worker.
namespace files {

// Writes `content` to "<path>.tmp", syncs it, renames it over `path` and syncs the folder.
// Answers the error's text, or an empty string when the file is in place. On failure the
// temporary file is gone and `path` is as it was.
QString writeDurably(const QString &path, const QByteArray &content);

// Syncs the data of an existing file (by path, or through an open descriptor). Empty on
// success, otherwise the error's text.
QString syncFile(const QString &path);
QString syncDescriptor(int fd);

// Syncs a folder, so that a rename or a new entry in it outlives a crash. Empty on success.
QString syncFolder(const QString &folder);

} // namespace files
