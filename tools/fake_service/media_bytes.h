#pragma once

#include <cstdint>
#include <string>

namespace fake_service {

// Deterministic bytes that look like a media file of that extension: an MP4 starts with an
// 'ftyp' box and carries the rest in an 'mdat' box, an MP3 starts with an ID3 tag and frame
// headers. Another `seed` gives other bytes of the same size.
std::string generatedMedia(const std::string &ext, std::int64_t size, std::uint64_t seed);

// A small 24-bit BMP picture whose colours follow from `name` (thumbnails of the demo).
std::string thumbnailBitmap(const std::string &name);

// A hash of the bytes that is the same in every run and on every machine (FNV-1a, 64 bits).
std::uint64_t stableHash(const std::string &bytes);

// A strong entity tag, quotes included, for these bytes in that version of the file.
std::string entityTag(const std::string &bytes, int version);

} // namespace fake_service
