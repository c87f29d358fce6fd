/*
 * Builds bytes that depend on the arguments alone, so a repeated call gives identical output. A
 * media file is a short format header followed by filler from a seeded generator. A thumbnail
 * takes its colours from the hash of a name, and the same hash serves as the public stable hash
 * and as the content part of entity tags. No state is kept between calls; changing the hash or the
 * generator changes the bytes and tags that callers see.
 */
#include "media_bytes.h"

#include <algorithm>
#include <cstdio>

namespace fake_service {
namespace {

void putBigEndian32(std::string &out, std::uint32_t value) {
    for (int shift = 24; shift >= 0; shift -= 8)
        out.push_back(static_cast<char>((value >> shift) & 0xff));
}

void putLittleEndian(std::string &out, std::uint32_t value, int bytes) {
    for (int i = 0; i < bytes; ++i)
        out.push_back(static_cast<char>((value >> (8 * i)) & 0xff));
}

std::uint64_t fnv1a(const std::string &bytes, std::uint64_t hash = 14695981039346656037ull) {
    for (unsigned char c : bytes) {
        hash ^= c;
        hash *= 1099511628211ull;
    }
    return hash;
}

// xorshift64*: cheap, and the same sequence on every machine.
class ByteStream {
public:
    // Xorshift never leaves a state of zero, so the added 1 matters for seed 0, which starts from
    // state 1.
    explicit ByteStream(std::uint64_t seed) : m_state(seed * 2685821657736338717ull + 1) {}
    char next() {
        m_state ^= m_state >> 12;
        m_state ^= m_state << 25;
        m_state ^= m_state >> 27;
        return static_cast<char>((m_state * 2685821657736338717ull) >> 56);
    }

private:
    std::uint64_t m_state;
};

std::string mediaHeader(const std::string &ext, std::int64_t size) {
    std::string header;
    if (ext == "mp3") {
        // The explicit length is needed because the literal holds zero bytes; without it the
        // string would end at the first one.
        header = std::string("ID3\x04\x00\x00\x00\x00\x00\x00", 10);
        header += std::string("\xff\xfb\x90\x64", 4);
        return header;
    }
    putBigEndian32(header, 24);
    header += "ftypisom";
    putBigEndian32(header, 0x200);
    header += "isomiso2";
    // A box's length counts its own eight header bytes, so this is the total less the 24 bytes of
    // 'ftyp'. For a size of 1024 it is 1000: 8 of header and 992 of filler.
    const std::int64_t mdat = size - 24;
    putBigEndian32(header, mdat > 0 && mdat <= 0xffffffff ? static_cast<std::uint32_t>(mdat) : 1);
    header += "mdat";
    return header;
}

} // namespace

std::string generatedMedia(const std::string &ext, std::int64_t size, std::uint64_t seed) {
    if (size <= 0)
        return {};
    std::string bytes = mediaHeader(ext, size);
    // A size below the header's length cuts the header, so the result still has exactly the size
    // asked for.
    bytes.resize(std::min<std::int64_t>(static_cast<std::int64_t>(bytes.size()), size));
    bytes.reserve(static_cast<std::size_t>(size));
    ByteStream stream(seed);
    while (static_cast<std::int64_t>(bytes.size()) < size)
        bytes.push_back(stream.next());
    return bytes;
}

std::string thumbnailBitmap(const std::string &name) {
    constexpr int width = 160;
    constexpr int height = 90;
    constexpr int rowBytes = width * 3; // already a multiple of 4
    const std::uint64_t hash = fnv1a(name);
    const int red = static_cast<int>(hash & 0xff), green = static_cast<int>((hash >> 8) & 0xff),
              blue = static_cast<int>((hash >> 16) & 0xff);

    std::string out = "BM";
    // The pixels start after 54 bytes of headers, 14 for the file and 40 for the picture. With 480
    // * 90 = 43200 pixel bytes the file is 43254 bytes long.
    putLittleEndian(out, 54 + rowBytes * height, 4);
    putLittleEndian(out, 0, 4);
    putLittleEndian(out, 54, 4);
    putLittleEndian(out, 40, 4);
    putLittleEndian(out, width, 4);
    // A positive height means that rows are stored bottom-up, so y = 0 below is the bottom row.
    putLittleEndian(out, height, 4);
    putLittleEndian(out, 1, 2);
    putLittleEndian(out, 24, 2);
    putLittleEndian(out, 0, 4);
    putLittleEndian(out, rowBytes * height, 4);
    for (int i = 0; i < 4; ++i)
        putLittleEndian(out, 0, 4);
    for (int y = 0; y < height; ++y) {
        for (int x = 0; x < width; ++x) {
            // A diagonal gradient between the name's colour and its complement.
            const int mix = (x + y) * 255 / (width + height);
            // The two weights add up to 255, which keeps the result within a byte: c = 200 with
            // mix = 51 gives (200 * 204 + 55 * 51) / 255 = 171.
            auto channel = [mix](int c) { return static_cast<char>((c * (255 - mix) + (255 - c) * mix) / 255); };
            // BMP stores the channels of a 24-bit pixel as blue, green, red.
            out.push_back(channel(blue));
            out.push_back(channel(green));
            out.push_back(channel(red));
        }
    }
    return out;
}

std::uint64_t stableHash(const std::string &bytes) {
    return fnv1a(bytes);
}

std::string entityTag(const std::string &bytes, int version) {
    char text[64];
    std::snprintf(text, sizeof text, "\"%016llx-%d\"", static_cast<unsigned long long>(fnv1a(bytes)), version);
    return text;
}

} // namespace fake_service
