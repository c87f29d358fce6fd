// The program's resources as Windows reads them from the executable: the version block that
// Explorer's Details tab shows, the icon at every size the task bar and Explorer ask for, and the
// manifest that sets the DPI awareness.

#include "test_folder.h"

#include <gtest/gtest.h>

#include <cstring>
#include <vector>

namespace {

// Reads the resources out of resource_probe.exe, which must lie in the same folder as the running
// test program, and compares them with the values the build was given. The version test hands the
// path to the file version functions, while the icon and manifest tests map the program through
// LoadedProbe and take copies of single resources from it. In the icon test the group comes first,
// because its entries hold the ids under which the images are then looked up. The probe itself is
// never run.
std::wstring probePath() {
    wchar_t self[MAX_PATH] = {};
    GetModuleFileNameW(nullptr, self, MAX_PATH);
    std::wstring path = self;
    // Adding 1 keeps the separator. With no separator at all, npos + 1 wraps to 0 and the bare
    // file name remains.
    return path.substr(0, path.find_last_of(L"\\/") + 1) + L"resource_probe.exe";
}

// Widens char by char, which is right for ASCII only; a UTF-8 sequence would fall apart into
// separate units.
std::wstring wideAscii(const char *text) {
    return std::wstring(text, text + std::strlen(text));
}

TEST(ResourcesTest, TheVersionBlockCarriesTheBuildsVersion) {
    const std::wstring program = probePath();
    DWORD ignored = 0;
    const DWORD size = GetFileVersionInfoSizeW(program.c_str(), &ignored);
    // The size is 0 when the file is missing or has no version block, so the test stops before it
    // asks for data.
    ASSERT_GT(size, 0u);
    std::vector<char> block(size);
    ASSERT_TRUE(GetFileVersionInfoW(program.c_str(), 0, size, block.data()));

    // VerQueryValueW() points this into block and copies nothing, so block must outlive each use
    // of it.
    VS_FIXEDFILEINFO *fixed = nullptr;
    UINT length = 0;
    ASSERT_TRUE(VerQueryValueW(block.data(), L"\\", reinterpret_cast<void **>(&fixed), &length));
    // The macro expands to a comma-separated list, and the checks below need four numbers from it.
    const unsigned numbers[] = {TARVIK_VERSION_NUMBERS};
    // Two 16-bit numbers share each DWORD, the earlier one in the high half: 1, 2, 3, 4 would give
    // 0x00010002 here and 0x00030004 below.
    EXPECT_EQ(fixed->dwFileVersionMS, (numbers[0] << 16) | numbers[1]);
    EXPECT_EQ(fixed->dwFileVersionLS, (numbers[2] << 16) | numbers[3]);
    EXPECT_EQ(fixed->dwProductVersionMS, fixed->dwFileVersionMS);
    EXPECT_EQ(fixed->dwProductVersionLS, fixed->dwFileVersionLS);

    const struct {
        const wchar_t *name;
        std::wstring expected;
    } texts[] = {
        {L"FileVersion", wideAscii(TARVIK_FULL_VERSION)},
        {L"ProductVersion", wideAscii(TARVIK_FULL_VERSION)},
        {L"ProductName", L"Tarvik"},
        {L"OriginalFilename", L"tarvik.exe"},
    };
    for (const auto &text : texts) {
        wchar_t *value = nullptr;
        // The strings are filed under language 0409, US English, and code page 04B0, Unicode. A
        // block compiled under another pair would not be found.
        const std::wstring query = std::wstring(L"\\StringFileInfo\\040904B0\\") + text.name;
        ASSERT_TRUE(VerQueryValueW(block.data(), query.c_str(), reinterpret_cast<void **>(&value), &length))
            << std::string(query.begin(), query.end());
        EXPECT_EQ(std::wstring(value), text.expected);
    }
}

// The icon group's directory entry, as the resource compiler lays it out.
#pragma pack(push, 2)
struct IconGroupEntry {
    // One byte cannot hold 256, so 0 stands for that size.
    BYTE width;
    BYTE height;
    BYTE colours;
    BYTE reserved;
    WORD planes;
    WORD bitCount;
    DWORD bytes;
    // Packed to two bytes, the entry ends here at 14 bytes. Default alignment would pad it to 16,
    // and the size check and the offsets in the icon test would no longer match.
    WORD id;
};
#pragma pack(pop)

class LoadedProbe {
public:
    // Loaded as data, the file is mapped without running its code. A failed load leaves a null
    // module, which the tests check before asking for bytes.
    LoadedProbe()
        : m_module(LoadLibraryExW(probePath().c_str(), nullptr,
                                  LOAD_LIBRARY_AS_DATAFILE | LOAD_LIBRARY_AS_IMAGE_RESOURCE)) {}
    ~LoadedProbe() {
        if (m_module)
            FreeLibrary(m_module);
    }
    HMODULE module() const { return m_module; }

    // A resource's bytes; empty when there is none.
    std::vector<BYTE> bytes(const wchar_t *name, const wchar_t *type) const {
        const HRSRC found = FindResourceW(m_module, name, type);
        if (!found)
            return {};
        // The pointer leads into the mapped module and needs no unlocking. The bytes are copied,
        // so the result stays valid after the module is freed.
        const auto *data = static_cast<const BYTE *>(LockResource(LoadResource(m_module, found)));
        return std::vector<BYTE>(data, data + SizeofResource(m_module, found));
    }

private:
    HMODULE m_module;
};

TEST(ResourcesTest, TheIconHasEverySizeAndEachDecodes) {
    const LoadedProbe probe;
    ASSERT_TRUE(probe.module());
    const std::vector<BYTE> group = probe.bytes(MAKEINTRESOURCEW(101), MAKEINTRESOURCEW(14)); // RT_GROUP_ICON
    ASSERT_GE(group.size(), 6u);
    WORD count = 0;
    // The group starts with three WORDs, and the last of them, at offset 4, is the number of
    // entries. Seven entries make 6 + 7 * 14 = 104 bytes.
    std::memcpy(&count, group.data() + 4, sizeof count);
    ASSERT_EQ(group.size(), 6 + count * sizeof(IconGroupEntry));

    std::vector<int> sizes;
    for (WORD i = 0; i < count; ++i) {
        IconGroupEntry entry{};
        // Copied rather than cast, since entries follow each other every 14 bytes from offset 6
        // and need not be aligned for a DWORD.
        std::memcpy(&entry, group.data() + 6 + i * sizeof entry, sizeof entry);
        const int side = entry.width == 0 ? 256 : entry.width;
        sizes.push_back(side);
        EXPECT_EQ(entry.bitCount, 32) << side;
        // Each image decodes into an icon at its size, as the shell would draw it.
        std::vector<BYTE> image = probe.bytes(MAKEINTRESOURCEW(entry.id), MAKEINTRESOURCEW(3)); // RT_ICON
        ASSERT_EQ(image.size(), entry.bytes) << side;
        const HICON icon = CreateIconFromResourceEx(image.data(), static_cast<DWORD>(image.size()), TRUE,
                                                    0x00030000, side, side, LR_DEFAULTCOLOR);
        EXPECT_TRUE(icon) << "the " << side << " pixel image does not decode";
        if (icon)
            DestroyIcon(icon);
    }
    // The order counts too: the group must list its images from smallest to largest.
    EXPECT_EQ(sizes, (std::vector<int>{16, 24, 32, 48, 64, 128, 256}));

    // The shell's own choice for the task bar (32) and for large Explorer views (256).
    for (const int side : {32, 256}) {
        // The function takes a non-const pointer, hence the cast, and returns 0 when it finds no
        // fitting image.
        const int id = LookupIconIdFromDirectoryEx(const_cast<BYTE *>(group.data()), TRUE, side, side, LR_DEFAULTCOLOR);
        EXPECT_GT(id, 0) << side;
    }
}

TEST(ResourcesTest, TheManifestAsksForPerMonitorDpiAndNoElevation) {
    const LoadedProbe probe;
    ASSERT_TRUE(probe.module());
    const std::vector<BYTE> manifest = probe.bytes(MAKEINTRESOURCEW(1), MAKEINTRESOURCEW(24)); // RT_MANIFEST
    const std::string text(manifest.begin(), manifest.end());
    // A plain text search, so the attribute, its quotes and the spacing must match the manifest
    // exactly.
    EXPECT_NE(text.find("<dpiAwareness xmlns=\"http://schemas.microsoft.com/SMI/2016/WindowsSettings\">PerMonitorV2"),
              std::string::npos);
    EXPECT_NE(text.find("requestedExecutionLevel level=\"asInvoker\""), std::string::npos);
}

} // namespace
