#pragma once

// Opening files and showing them in Explorer through the Windows shell. Free of Qt, so that it
// builds with the Windows toolchain alone; the path rules below are plain functions on UTF-16
// text and build everywhere.

#include "core/windows_free_space.h"

#include <string>

// The shell wants ordinary paths: forward slashes become backslashes, "\\?\C:\x" becomes
// "C:\x" and "\\?\UNC\server\share\x" becomes "\\server\share\x".
std::u16string normalizeWindowsShellPath(std::u16string path);

// The folder that holds `path` by Windows path rules ("C:\a\b.mp4" gives "C:\a", "C:\b.mp4"
// gives "C:\", "\\server\share\b.mp4" gives "\\server\share"). A root answers itself; a bare
// name without any folder answers the empty text.
std::u16string windowsParentFolder(const std::u16string &path);

#ifdef _WIN32

// The shell functions are loaded by name at first use, in three groups (COM set-up, ShellExecuteW,
// the folder-select calls), each once per run; a group that failed to load stays missing and the
// calls that need it answer false. COM is set up and torn down around each call on the calling
// thread, and left alone when the thread already runs it in another mode.
class WindowsShell {
public:
    explicit WindowsShell(WindowsFailureLog log);

    // Opens the file with its default program.
    bool openFile(const std::wstring &path) const;
    // Opens a web address (already checked) in the default browser, unchanged.
    bool openLink(const std::wstring &link) const;
    // Opens an Explorer window on the file's folder with the file selected.
    bool showInFolder(const std::wstring &path) const;

private:
    // ShellExecuteW's "open" on `target` as given.
    bool _open(const std::wstring &target) const;

    WindowsFailureLog _log;
};

#endif
