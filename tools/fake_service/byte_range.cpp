/*
 * Turns the text of a Range header into inclusive offsets for a file of known size. Text that does
 * not parse gives none, while a well-formed range the file cannot satisfy comes back flagged.
 */
#include "byte_range.h"

#include <algorithm>
#include <charconv>

namespace fake_service {
namespace {

std::optional<std::int64_t> number(const std::string &text) {
    std::int64_t value = 0;
    // from_chars stops at the first non-digit, so the end check rejects "12x"; overflow comes back
    // as an error.
    const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
    if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0)
        return std::nullopt;
    return value;
}

} // namespace

std::optional<ByteRange> parseByteRange(const std::string &header, std::int64_t size) {
    const std::string prefix = "bytes=";
    if (header.rfind(prefix, 0) != 0)
        return std::nullopt;
    std::string spec = header.substr(prefix.size());
    spec = spec.substr(0, spec.find(',')); // only the first range is served
    const auto dash = spec.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const std::string from = spec.substr(0, dash), to = spec.substr(dash + 1);

    ByteRange range;
    if (from.empty()) { // the last N bytes
        const auto suffix = number(to);
        if (!suffix)
            return std::nullopt;
        // Of 1000 bytes, "-200" gives 800 to 999, and "-5000" is clamped to 0 to 999.
        range.first = std::max<std::int64_t>(0, size - *suffix);
        range.last = size - 1;
        range.satisfiable = *suffix > 0 && size > 0;
        return range;
    }
    const auto first = number(from);
    const auto last = to.empty() ? std::optional<std::int64_t>(size - 1) : number(to);
    // The order is checked only for a written end: "2000-" of 1000 bytes must come back
    // unsatisfiable, not as none.
    if (!first || !last || (!to.empty() && *last < *first))
        return std::nullopt;
    range.first = *first;
    range.last = std::min(*last, size - 1);
    range.satisfiable = *first < size;
    return range;
}

} // namespace fake_service
