/*
 * Asks the shell for the path of one of two per-user folders, logging when it gets none.
 */
#include "core/windows_known_folders.h"

#ifdef _WIN32

#include <windows.h>
#include <knownfolders.h>
#include <shlobj.h>

std::optional<std::wstring> knownFolderPath(KnownFolder folder, const WindowsFailureLog &log) {
    const KNOWNFOLDERID &id = folder == KnownFolder::downloads ? FOLDERID_Downloads : FOLDERID_RoamingAppData;
    wchar_t *path = nullptr;
    // DONT_VERIFY returns the path without checking that the folder exists.
    const HRESULT result = SHGetKnownFolderPath(id, KF_FLAG_DONT_VERIFY, nullptr, &path);
    std::optional<std::wstring> found;
    if (SUCCEEDED(result) && path && *path)
        found = std::wstring(path);
    // The shell allocates the text even when the call fails.
    CoTaskMemFree(path);
    // A success code with an empty path counts as a failure too.
    if (!found)
        log(folder == KnownFolder::downloads ? "finding the Downloads folder" : "finding the application data folder",
            windowsErrorText(static_cast<unsigned long>(result)));
    return found;
}

#endif
