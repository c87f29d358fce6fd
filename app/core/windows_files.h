#pragma once

#include <QString>

// The longest file name, in bytes of UTF-8, that the file systems the app writes to accept
// (ext4, btrfs and xfs count 255 bytes; NTFS counts 255 UTF-16 units, and no name has more
// UTF-16 units than UTF-8 bytes, so a name within this fits both).
inline constexpr qsizetype kMaxNameBytes = 255;

// The name under which a file is saved into Downloads: never a Windows device name, never a
// program (anything that is not media gets ".download" appended), at most 100 UTF-16 units and
// at most kMaxNameBytes of UTF-8. A long name loses the end of its stem, never its
// " - quality" tail or its extension.
QString windowsFileName(const QString &name);

// `name` with `marker` between its stem and its extension ("clip.mp4" and " (2)" give
// "clip (2).mp4"; an empty marker leaves the name as it is), shortened like windowsFileName
// when needed so that it fits kMaxNameBytes: the stem's " - quality" tail, the marker and the
// extension stay whole, and the cut never splits a character.
QString fittedFileName(const QString &name, const QString &marker = QString());

// Whether `name` fits the file systems the app writes to.
bool fitsFileSystem(const QString &name);

// Whether the path's extension (Windows path rules, any letter case) is one of the audio, video
// or image types the app saves.
bool isMediaFile(const QString &path);

// Whether an error text from a file operation ("... errno = N") reports a name longer than the
// file system accepts: ENAMETOOLONG of this platform, or Windows' ERROR_FILENAME_EXCED_RANGE.
// Fetching the file again under the same name cannot help then.
bool isNameTooLong(const QString &errorText);
