#pragma once

// Free disk space through the Windows API. Free of Qt, so that it builds with the Windows
// toolchain alone; the app passes folders in and takes failures out through the log hook.

#include <cstdint>
#include <functional>
#include <initializer_list>
#include <optional>
#include <string>

// How the Windows units note a failure they absorbed: what failed and the error's text.
using WindowsFailureLog = std::function<void(const std::string &what, const std::wstring &error)>;

// The shape of GetDiskFreeSpaceExW: folder, bytes free to the caller, total bytes, total free
// bytes (each output may be null); answers 0 on failure.
using DiskFreeCall = std::function<int(const wchar_t *folder, std::uint64_t *freeToCaller, std::uint64_t *total,
                                       std::uint64_t *totalFree)>;

// The bytes free to the caller on the drive of `path` as `call` reports them; none when the call
// answers 0 or fails (the latter is logged).
std::optional<std::uint64_t> diskFreeBytes(const std::wstring &path, const DiskFreeCall &call,
                                           const WindowsFailureLog &log);

// An exception's text as a wide string (exception texts are ASCII).
std::wstring widenAscii(const char *text);

#ifdef _WIN32

// Shared by the Windows units.
std::wstring windowsErrorText(unsigned long code);
using WindowsProc = void (*)();
// Opens a system library and looks up each named function into `out`; answers false with
// `error` set when the library or any function is missing. The library stays loaded.
bool loadWindowsFunctions(const wchar_t *library, std::initializer_list<const char *> names, WindowsProc *out,
                          std::wstring &error);

// GetDiskFreeSpaceExW is loaded from kernel32.dll once per run, at first use; a failed load is
// not retried.
class WindowsDiskSpace {
public:
    explicit WindowsDiskSpace(WindowsFailureLog log);

    std::optional<std::uint64_t> freeBytes(const std::wstring &folder) const;

private:
    WindowsFailureLog _log;
};

#endif
