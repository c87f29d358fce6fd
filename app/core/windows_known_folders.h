#pragma once

// The user's folders as the Windows shell knows them. Free of Qt, so that it builds with the
// Windows toolchain alone.

#include "core/windows_free_space.h"

#include <optional>
#include <string>

#ifdef _WIN32

enum class KnownFolder {
    downloads,      // where the user's browsers save (the Downloads folder, wherever it was moved)
    roamingAppData, // the applications' data that follows the user (%APPDATA%)
};

// The folder's path for the current user as the shell gives it, without checking or creating
// it (a moved Downloads folder on a drive not mounted yet is still the user's choice); none,
// logged, when the shell gives none.
std::optional<std::wstring> knownFolderPath(KnownFolder folder, const WindowsFailureLog &log);

#endif
