/*
 * Turns a path or link into a shell call on Windows, and answers true only when the shell reports
 * success. The public methods fetch function pointers loaded on first use, bring paths into
 * backslash form, then run the call inside withCom, which frames it with COM set-up and teardown
 * on the calling thread. Path work is done on UTF-16 text and converted to wide strings just
 * before the call. The loaded pointers live in function-local statics and are shared by every
 * WindowsShell object, so only the log of the caller that triggers a load hears of its failure.
 */
#include "core/windows_shell.h"

#include <algorithm>

#ifdef _WIN32
#include <windows.h>
#include <shtypes.h>

#include <exception>
#include <memory>
#include <optional>
#endif

namespace {

bool isSeparator(char16_t c) {
    return c == u'\\' || c == u'/';
}

bool isAsciiLetter(char16_t c) {
    return (c >= u'a' && c <= u'z') || (c >= u'A' && c <= u'Z');
}

// Length of the root: "\" alone, "\\server\share" or "C:\".
std::size_t windowsRootLength(const std::u16string &path) {
    // An answer of zero means a relative path, which windowsParentFolder may cut down to nothing.
    if (path.empty())
        return 0;
    if (path[0] == u'/')
        return 1;
    if (path[0] == u'\\') {
        if (path.size() < 2 || path[1] != u'\\')
            return 1;
        // The search starts at 2, past the leading pair, and finds the end of the server name; the
        // second search finds the end of the share. For "\\server\share\b.mp4" these are 8 and 14,
        // so the root is 14 units long and excludes the separator after the share.
        auto index = path.find(u'\\', 2);
        if (index != std::u16string::npos) {
            index = path.find(u'\\', index + 1);
            if (index != std::u16string::npos)
                return index;
        }
        // With the server or share as the last part, the whole text is the root.
        return path.size();
    }
    // "C:name" has no separator after the colon and counts as having no root.
    if (path.size() < 3 || !isAsciiLetter(path[0]) || path[1] != u':' || !isSeparator(path[2]))
        return 0;
    return 3;
}

} // namespace

std::u16string normalizeWindowsShellPath(std::u16string path) {
    std::replace(path.begin(), path.end(), u'/', u'\\');
    // This longer prefix has to be tested by itself: its fifth unit is the U of UNC rather than a
    // drive letter, and the two backslashes that open a network path must be put back after the
    // eight units are dropped.
    if (path.starts_with(u"\\\\?\\UNC\\"))
        return u"\\\\" + path.substr(8);
    // In "\\?\C:\x" the colon is at index 5. Other "\\?\" forms, such as a volume name, have no
    // drive letter to fall back on and stay as they are.
    if (path.starts_with(u"\\\\?\\") && path.size() > 5 && path[5] == u':')
        return path.substr(4);
    return path;
}

std::u16string windowsParentFolder(const std::u16string &path) {
    const std::size_t root = windowsRootLength(path);
    // Trailing separators are skipped first, so "C:\a\b\" gives "C:\a", as "C:\a\b" does. None of
    // the loops goes below the root.
    std::size_t end = path.size();
    while (end > root && isSeparator(path[end - 1]))
        --end;
    std::size_t separator = end;
    while (separator > root && !isSeparator(path[separator - 1]))
        --separator;
    // No separator was found after the root, so the parent is the root itself: "C:\b.mp4" gives
    // "C:\", and "b.mp4" gives the empty text.
    if (separator == root)
        return path.substr(0, root);
    // For "C:\a\b.mp4" the separator position is 5, just after the backslash, so the end becomes 4
    // and "C:\a" remains. The loop below also drops doubled separators, as in "C:\a\\b.mp4".
    end = separator - 1;
    while (end > root && isSeparator(path[end - 1]))
        --end;
    return path.substr(0, end);
}

#ifdef _WIN32

namespace {

using CoInitializeExFn = HRESULT(WINAPI *)(void *, DWORD);
using CoUninitializeFn = void(WINAPI *)();
using ShellExecuteWFn = HINSTANCE(WINAPI *)(HWND, const wchar_t *, const wchar_t *, const wchar_t *, const wchar_t *,
                                            INT);
using ILCreateFromPathWFn = ITEMIDLIST *(WINAPI *)(const wchar_t *);
using ILFindLastIDFn = ITEMIDLIST *(WINAPI *)(const ITEMIDLIST *);
using ILFreeFn = void(WINAPI *)(ITEMIDLIST *);
using SHOpenFolderAndSelectItemsFn = HRESULT(WINAPI *)(const ITEMIDLIST *, UINT, const ITEMIDLIST **, DWORD);

struct ComCalls {
    CoInitializeExFn initialize;
    CoUninitializeFn uninitialize;
};

struct SelectCalls {
    ILCreateFromPathWFn createFromPath;
    ILFindLastIDFn findLastId;
    ILFreeFn free;
    SHOpenFolderAndSelectItemsFn openFolderAndSelect;
};

// The cast is unchecked: the alias must match the real function's signature and calling
// convention, and the index used by the caller must match the position of the name in its load
// list.
template<typename Fn>
Fn as(WindowsProc proc) {
    return reinterpret_cast<Fn>(proc);
}

// Each group is loaded once per run, at first use; none when loading failed.
const ComCalls *comCalls(const WindowsFailureLog &log) {
    // The static also remembers a failure as an empty optional, so a failed load is neither
    // repeated nor logged again. The pointer returned below stays valid because the optional lives
    // until the program ends.
    static const std::optional<ComCalls> loaded = [&]() -> std::optional<ComCalls> {
        WindowsProc procs[2] = {};
        std::wstring error;
        if (!loadWindowsFunctions(L"ole32.dll", {"CoInitializeEx", "CoUninitialize"}, procs, error)) {
            log("loading ole32 COM functions", error);
            return std::nullopt;
        }
        return ComCalls{as<CoInitializeExFn>(procs[0]), as<CoUninitializeFn>(procs[1])};
    }();
    return loaded ? &*loaded : nullptr;
}

ShellExecuteWFn shellExecuteW(const WindowsFailureLog &log) {
    static const ShellExecuteWFn loaded = [&]() -> ShellExecuteWFn {
        WindowsProc proc = nullptr;
        std::wstring error;
        if (!loadWindowsFunctions(L"shell32.dll", {"ShellExecuteW"}, &proc, error)) {
            log("loading ShellExecuteW", error);
            return nullptr;
        }
        return as<ShellExecuteWFn>(proc);
    }();
    return loaded;
}

const SelectCalls *selectCalls(const WindowsFailureLog &log) {
    static const std::optional<SelectCalls> loaded = [&]() -> std::optional<SelectCalls> {
        WindowsProc procs[4] = {};
        std::wstring error;
        if (!loadWindowsFunctions(L"shell32.dll",
                                  {"ILCreateFromPathW", "ILFindLastID", "ILFree", "SHOpenFolderAndSelectItems"}, procs,
                                  error)) {
            log("loading shell32 folder-select functions", error);
            return std::nullopt;
        }
        return SelectCalls{as<ILCreateFromPathWFn>(procs[0]), as<ILFindLastIDFn>(procs[1]), as<ILFreeFn>(procs[2]),
                           as<SHOpenFolderAndSelectItemsFn>(procs[3])};
    }();
    return loaded ? &*loaded : nullptr;
}

std::wstring hresultText(HRESULT result) {
    static const wchar_t digits[] = L"0123456789abcdef";
    // The signed code is made unsigned before shifting. Eight steps of four bits, from 28 down to
    // 0, keep leading zeros: E_FAIL gives "HRESULT 0x80004005".
    auto value = static_cast<unsigned long>(result);
    std::wstring hex;
    for (int shift = 28; shift >= 0; shift -= 4)
        hex.push_back(digits[(value >> shift) & 0xf]);
    return L"HRESULT 0x" + hex;
}

std::wstring toWide(const std::u16string &text) {
    // On Windows wchar_t is one UTF-16 unit, so copying unit by unit keeps surrogate pairs intact.
    return std::wstring(text.begin(), text.end());
}

std::u16string toU16(const std::wstring &text) {
    return std::u16string(text.begin(), text.end());
}

// Runs `action` with COM set up on this thread; a thread that already runs COM in another mode
// keeps it and the action runs all the same.
template<typename Action>
bool withCom(const WindowsFailureLog &log, Action action) {
    const ComCalls *com = comCalls(log);
    if (!com)
        return false;
    const HRESULT started = com->initialize(nullptr, COINIT_APARTMENTTHREADED | COINIT_DISABLE_OLE1DDE);
    if (FAILED(started) && started != RPC_E_CHANGED_MODE) {
        log("CoInitializeEx", hresultText(started));
        return false;
    }
    // The destructor balances a successful CoInitializeEx on every way out, exceptions included.
    // S_FALSE, given when COM is already running in this mode, is a success and needs the same
    // balance; RPC_E_CHANGED_MODE added no reference and must not be balanced.
    struct Teardown {
        const ComCalls *com;
        bool active;
        ~Teardown() {
            if (active)
                com->uninitialize();
        }
    } teardown{com, SUCCEEDED(started)};
    return action();
}

struct ItemListFree {
    ILFreeFn free;
    void operator()(ITEMIDLIST *list) const { free(list); }
};
using ItemList = std::unique_ptr<ITEMIDLIST, ItemListFree>;

} // namespace

WindowsShell::WindowsShell(WindowsFailureLog log) : _log(std::move(log)) {}

bool WindowsShell::openFile(const std::wstring &path) const {
    return _open(toWide(normalizeWindowsShellPath(toU16(path))));
}

bool WindowsShell::openLink(const std::wstring &link) const {
    // A web address goes as it is: path rules would turn its slashes into backslashes.
    return _open(link);
}

bool WindowsShell::_open(const std::wstring &target) const {
    const ShellExecuteWFn shellExecute = shellExecuteW(_log);
    if (!shellExecute)
        return false;
    try {
        return withCom(_log, [&] {
            const auto result = reinterpret_cast<INT_PTR>(
                shellExecute(nullptr, L"open", target.c_str(), nullptr, nullptr, SW_SHOWNORMAL));
            // ShellExecuteW returns a number dressed as an HINSTANCE: above 32 means success, and
            // anything else is an error code.
            if (result > 32)
                return true;
            _log("ShellExecuteW", L"error " + std::to_wstring(result));
            return false;
        });
    } catch (const std::exception &error) {
        _log("ShellExecuteW", widenAscii(error.what()));
        return false;
    }
}

bool WindowsShell::showInFolder(const std::wstring &path) const {
    const SelectCalls *calls = selectCalls(_log);
    if (!calls)
        return false;
    try {
        const std::u16string file = normalizeWindowsShellPath(toU16(path));
        const std::u16string folder = windowsParentFolder(file);
        // An empty folder means a bare name and an equal one means a root; neither leaves an item
        // to select inside a parent, so the answer is false without a log entry.
        if (folder.empty() || folder == file)
            return false;
        return withCom(_log, [&] {
            const ItemListFree free{calls->free};
            // The item lists are locals of the action, so they are freed before withCom tears COM
            // down. A null list is not passed to the free function.
            const ItemList folderList(calls->createFromPath(toWide(folder).c_str()), free);
            if (!folderList)
                return false;
            const ItemList fileList(calls->createFromPath(toWide(file).c_str()), free);
            if (!fileList)
                return false;
            // This pointer refers to the last item inside fileList and is not freed separately;
            // fileList must outlive the call below.
            const ITEMIDLIST *items[1] = {calls->findLastId(fileList.get())};
            if (!items[0])
                return false;
            const HRESULT result = calls->openFolderAndSelect(folderList.get(), 1, items, 0);
            if (SUCCEEDED(result))
                return true;
            _log("SHOpenFolderAndSelectItems", hresultText(result));
            return false;
        });
    } catch (const std::exception &error) {
        _log("SHOpenFolderAndSelectItems", widenAscii(error.what()));
        return false;
    }
}

#endif
