#pragma once

// The rules for the names of the files the app saves, on UTF-16 text. Free of Qt, so that they
// build with the Windows toolchain alone and can be tested there. Lengths and cuts count UTF-16
// units; letter case is compared for ASCII letters only, as Windows compares names.

#include <cstddef>
#include <string>
#include <string_view>

namespace windows_names {

// The longest file name, in bytes of UTF-8, that the file systems the app writes to accept
// (ext4, btrfs and xfs count 255 bytes; NTFS counts 255 UTF-16 units, and no name has more
// UTF-16 units than UTF-8 bytes, so a name within this fits both).
inline constexpr std::size_t maxNameBytes = 255;

// The name under which a file is saved into Downloads: never a Windows device name, never a
// program (anything that is not media gets ".download" appended), at most 100 UTF-16 units and
// at most maxNameBytes of UTF-8. A long name loses the end of its stem, never its
// " - quality" tail or its extension.
std::u16string windowsFileName(std::u16string_view name);

// `name` with `marker` between its stem and its extension ("clip.mp4" and " (2)" give
// "clip (2).mp4"; an empty marker leaves the name as it is), shortened like windowsFileName
// when needed so that it fits maxNameBytes: the stem's " - quality" tail, the marker and the
// extension stay whole, and the cut never splits a character.
std::u16string fittedFileName(std::u16string_view name, std::u16string_view marker = {});

// Whether `name` fits the file systems the app writes to.
bool fitsFileSystem(std::u16string_view name);

// Whether the path's extension (Windows path rules, any case of its ASCII letters) is one of
// the audio, video or image types the app saves.
bool isMediaFile(std::u16string_view path);

} // namespace windows_names
