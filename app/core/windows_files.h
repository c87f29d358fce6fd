#pragma once

#include "core/windows_names.h"

#include <QString>

// The file-name rules on QString. The rules themselves live in windows_names.h, free of Qt so
// that the Windows toolchain builds and tests them alone; see there for what each one does.

inline constexpr qsizetype kMaxNameBytes = static_cast<qsizetype>(windows_names::maxNameBytes);

// The name under which a file is saved into Downloads (windows_names::windowsFileName).
QString windowsFileName(const QString &name);

// `name` with `marker` before its extension, fitted to kMaxNameBytes
// (windows_names::fittedFileName).
QString fittedFileName(const QString &name, const QString &marker = QString());

// Whether `name` fits the file systems the app writes to.
bool fitsFileSystem(const QString &name);

// Whether the path's extension is one of the media types the app saves
// (windows_names::isMediaFile).
bool isMediaFile(const QString &path);

// Whether an error text from a file operation ("... errno = N") reports a name longer than the
// file system accepts: ENAMETOOLONG of this platform, or Windows' ERROR_FILENAME_EXCED_RANGE.
// Fetching the file again under the same name cannot help then.
bool isNameTooLong(const QString &errorText);
