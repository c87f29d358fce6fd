#pragma once

#include <cstdint>
#include <optional>
#include <string>

namespace fake_service {

// The first range of a "Range: bytes=..." header, resolved against a file of `size` bytes.
struct ByteRange {
    std::int64_t first = 0;
    std::int64_t last = 0; // inclusive
    bool satisfiable = true;

    std::int64_t length() const { return last - first + 1; }
};

// None when the header is absent or not a byte range the file host understands (the whole
// file is sent then); a range with `satisfiable` false when it lies beyond the end.
std::optional<ByteRange> parseByteRange(const std::string &header, std::int64_t size);

} // namespace fake_service
