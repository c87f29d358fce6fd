/*
 * Asks Windows for the free space on a folder's drive and turns failures into none.
 * WindowsDiskSpace::freeBytes obtains the system function, wraps it as a DiskFreeCall and passes
 * it to diskFreeBytes, which makes the call and reads the answer. That last step needs no Windows
 * header, so any callable of the same shape can stand in.
 */
#include "core/windows_free_space.h"

#include <exception>

#ifdef _WIN32
#include <windows.h>
#endif

std::wstring widenAscii(const char *text) {
    std::wstring wide;
    // Going through unsigned char keeps a byte such as 0xE9 at 0x00E9; a signed char would be
    // extended to 0xFFE9. A null text gives an empty string.
    for (const char *c = text; c && *c; ++c)
        wide.push_back(static_cast<wchar_t>(static_cast<unsigned char>(*c)));
    return wide;
}

std::optional<std::uint64_t> diskFreeBytes(const std::wstring &path, const DiskFreeCall &call,
                                           const WindowsFailureLog &log) {
    try {
        std::uint64_t freeToCaller = 0;
        // A refused call gives none without a log line; only an exception is logged here.
        if (call(path.c_str(), &freeToCaller, nullptr, nullptr) == 0)
            return std::nullopt;
        return freeToCaller;
    } catch (const std::exception &error) {
        log("GetDiskFreeSpaceExW", widenAscii(error.what()));
        return std::nullopt;
    }
}

#ifdef _WIN32

// Code 5 gives "error 5: Access is denied" on an English system, or just "error 5" when Windows
// has no text for it.
std::wstring windowsErrorText(unsigned long code) {
    std::wstring text = L"error " + std::to_wstring(code);
    wchar_t *message = nullptr;
    // With ALLOCATE_BUFFER, Windows stores a pointer to its own buffer in `message`, hence the
    // cast and the LocalFree below. IGNORE_INSERTS leaves placeholders such as %1 alone, as no
    // arguments are passed for them.
    const DWORD length = FormatMessageW(
        FORMAT_MESSAGE_ALLOCATE_BUFFER | FORMAT_MESSAGE_FROM_SYSTEM | FORMAT_MESSAGE_IGNORE_INSERTS, nullptr, code, 0,
        reinterpret_cast<wchar_t *>(&message), 0, nullptr);
    if (length > 0 && message) {
        std::wstring detail(message, length);
        // System messages usually end in a full stop and a line break, which would split the log
        // line.
        while (!detail.empty() && (detail.back() == L'\n' || detail.back() == L'\r' || detail.back() == L' ' ||
                                   detail.back() == L'.'))
            detail.pop_back();
        text += L": " + detail;
    }
    LocalFree(message);
    return text;
}

bool loadWindowsFunctions(const wchar_t *library, std::initializer_list<const char *> names, WindowsProc *out,
                          std::wstring &error) {
    // Only from the system folder: a copy planted next to the program is never picked up.
    const HMODULE module = LoadLibraryExW(library, nullptr, LOAD_LIBRARY_SEARCH_SYSTEM32);
    if (!module) {
        error = std::wstring(library) + L": " + windowsErrorText(GetLastError());
        return false;
    }
    // `out` needs room for one entry per name and is filled in their order. When a name is
    // missing, the entries before it have already been written.
    for (const char *name : names) {
        const FARPROC found = GetProcAddress(module, name);
        if (!found) {
            error = widenAscii(name) + L": " + windowsErrorText(GetLastError());
            return false;
        }
        // void (*)() is the function pointer type that any other converts through without a
        // cast-function-type warning.
        *out++ = reinterpret_cast<WindowsProc>(found);
    }
    return true;
}

namespace {

using GetDiskFreeSpaceExWFn = BOOL(WINAPI *)(LPCWSTR, PULARGE_INTEGER, PULARGE_INTEGER, PULARGE_INTEGER);

// Loaded once per run, at first use; none when loading failed.
GetDiskFreeSpaceExWFn getDiskFreeSpaceExW(const WindowsFailureLog &log) {
    // The static keeps the result, null included, so a failed load is logged once, through the log
    // of the caller that came first. Other threads wait while it is being set.
    static const GetDiskFreeSpaceExWFn loaded = [&]() -> GetDiskFreeSpaceExWFn {
        WindowsProc proc = nullptr;
        std::wstring error;
        if (!loadWindowsFunctions(L"kernel32.dll", {"GetDiskFreeSpaceExW"}, &proc, error)) {
            log("loading GetDiskFreeSpaceExW", error);
            return nullptr;
        }
        return reinterpret_cast<GetDiskFreeSpaceExWFn>(proc);
    }();
    return loaded;
}

} // namespace

WindowsDiskSpace::WindowsDiskSpace(WindowsFailureLog log) : _log(std::move(log)) {}

std::optional<std::uint64_t> WindowsDiskSpace::freeBytes(const std::wstring &folder) const {
    try {
        const GetDiskFreeSpaceExWFn function = getDiskFreeSpaceExW(_log);
        if (!function)
            return std::nullopt;
        const DiskFreeCall call = [function](const wchar_t *path, std::uint64_t *freeToCaller, std::uint64_t *total,
                                             std::uint64_t *totalFree) -> int {
            // The casts below let Windows write straight into the 64-bit integers, which needs
            // both types to have the same size.
            static_assert(sizeof(ULARGE_INTEGER) == sizeof(std::uint64_t));
            return function(path, reinterpret_cast<PULARGE_INTEGER>(freeToCaller),
                            reinterpret_cast<PULARGE_INTEGER>(total), reinterpret_cast<PULARGE_INTEGER>(totalFree));
        };
        return diskFreeBytes(folder, call, _log);
    } catch (const std::exception &error) {
        _log("asking Windows for the free space", widenAscii(error.what()));
        return std::nullopt;
    }
}

#endif
