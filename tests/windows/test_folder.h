#pragma once

// A fresh folder of the test's own in the user's temporary folder, removed with what it holds.

#include <windows.h>

#include <cstdio>
#include <string>

class TestFolder {
public:
    TestFolder() {
        wchar_t temp[MAX_PATH + 1] = {};
        GetTempPathW(MAX_PATH + 1, temp);
        m_path = std::wstring(temp) + L"tarvik-" + std::to_wstring(GetCurrentProcessId()) + L"-" +
                 std::to_wstring(++s_count);
        CreateDirectoryW(m_path.c_str(), nullptr);
    }
    ~TestFolder() { remove(m_path); }
    TestFolder(const TestFolder &) = delete;
    TestFolder &operator=(const TestFolder &) = delete;

    const std::wstring &path() const { return m_path; }
    std::wstring file(const std::wstring &name) const { return m_path + L"\\" + name; }

    // Makes an empty file; answers the system's error, 0 when made.
    static DWORD create(const std::wstring &path) {
        const HANDLE file = CreateFileW(path.c_str(), GENERIC_WRITE, 0, nullptr, CREATE_NEW, FILE_ATTRIBUTE_NORMAL,
                                        nullptr);
        if (file == INVALID_HANDLE_VALUE)
            return GetLastError();
        CloseHandle(file);
        return 0;
    }

    // A file's bytes; empty when it cannot be read.
    static std::string read(const std::wstring &path) {
        std::string bytes;
        if (FILE *in = _wfopen(path.c_str(), L"rb")) {
            char buffer[4096];
            for (std::size_t got; (got = std::fread(buffer, 1, sizeof buffer, in)) > 0;)
                bytes.append(buffer, got);
            std::fclose(in);
        }
        return bytes;
    }

    // The one name in the folder as the file system lists it; empty when there is none.
    std::wstring onlyName() const {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW((m_path + L"\\*").c_str(), &found);
        std::wstring name;
        if (search == INVALID_HANDLE_VALUE)
            return name;
        do {
            const std::wstring entry = found.cFileName;
            if (entry != L"." && entry != L"..")
                name = entry;
        } while (FindNextFileW(search, &found));
        FindClose(search);
        return name;
    }

private:
    static void remove(const std::wstring &folder) {
        WIN32_FIND_DATAW found{};
        const HANDLE search = FindFirstFileW((folder + L"\\*").c_str(), &found);
        if (search != INVALID_HANDLE_VALUE) {
            do {
                const std::wstring entry = found.cFileName;
                if (entry == L"." || entry == L"..")
                    continue;
                const std::wstring path = folder + L"\\" + entry;
                if (found.dwFileAttributes & FILE_ATTRIBUTE_DIRECTORY)
                    remove(path);
                else
                    DeleteFileW(path.c_str());
            } while (FindNextFileW(search, &found));
            FindClose(search);
        }
        RemoveDirectoryW(folder.c_str());
    }

    static inline int s_count = 0;
    std::wstring m_path;
};

// UTF-16 as the names units take it and as Windows takes it: the same units.
inline std::wstring wide(std::u16string_view text) {
    return std::wstring(text.begin(), text.end());
}
inline std::u16string utf16(std::wstring_view text) {
    return std::u16string(text.begin(), text.end());
}
