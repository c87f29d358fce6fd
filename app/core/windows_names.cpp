#include "core/windows_names.h"

#include <algorithm>
#include <array>
#include <cstddef>
#include <initializer_list>
#include <utility>

namespace windows_names {
namespace {

// Signed, because the room left for a cut falls below zero when the marker alone is too long.
using Size = std::ptrdiff_t;

constexpr Size kMaxBytes = static_cast<Size>(maxNameBytes);
constexpr Size kMaxNameLength = 100;
constexpr Size kMaxTailLength = 30;
constexpr std::u16string_view kDownloadSuffix = u".download";
constexpr std::size_t kNone = std::u16string_view::npos;

Size sizeOf(std::u16string_view text) {
    return static_cast<Size>(text.size());
}

std::u16string joined(std::initializer_list<std::u16string_view> parts) {
    std::u16string result;
    for (const std::u16string_view part : parts)
        result += part;
    return result;
}

char16_t asciiLower(char16_t c) {
    return c >= u'A' && c <= u'Z' ? static_cast<char16_t>(c - u'A' + u'a') : c;
}

bool startsWithAsciiCaseless(std::u16string_view text, std::u16string_view start) {
    const auto same = [](char16_t a, char16_t b) { return asciiLower(a) == asciiLower(b); };
    return text.size() >= start.size() && std::equal(start.begin(), start.end(), text.begin(), same);
}

bool isHighSurrogate(char16_t c) {
    return c >= 0xD800 && c <= 0xDBFF;
}

bool isLowSurrogate(char16_t c) {
    return c >= 0xDC00 && c <= 0xDFFF;
}

// Unicode's white space within one UTF-16 unit: the separators (Zs, Zl, Zp), the controls from
// tab to carriage return, and next line. The same set QChar::isSpace takes, so names cut here
// and in the Qt code end alike.
bool isSpace(char16_t c) {
    return (c >= 0x09 && c <= 0x0D) || c == 0x20 || c == 0x85 || c == 0xA0 || c == 0x1680 ||
           (c >= 0x2000 && c <= 0x200A) || c == 0x2028 || c == 0x2029 || c == 0x202F || c == 0x205F ||
           c == 0x3000;
}

// The last component's extension with its dot, by Windows path rules; a leading dot of the
// component (".profile") does not start an extension.
std::u16string_view windowsExtension(std::u16string_view path) {
    const std::size_t separator = path.find_last_of(u"/\\");
    const std::size_t dot = path.rfind(u'.');
    const Size start = separator == kNone ? 0 : static_cast<Size>(separator) + 1;
    if (dot == kNone || static_cast<Size>(dot) <= start)
        return {};
    return path.substr(dot);
}

// Windows reserves these names in every folder, with any extension and spaces before it.
bool isDeviceName(std::u16string_view name) {
    const auto endsName = [name](std::size_t at) {
        while (at < name.size() && name[at] == u' ')
            ++at;
        // A final line feed counts as the end too, as it did when this rule was a regular
        // expression; no valid Windows name holds one.
        return at == name.size() || name[at] == u'.' || (at + 1 == name.size() && name[at] == u'\n');
    };
    static constexpr std::array<std::u16string_view, 7> words = {u"CON",    u"PRN",    u"AUX",    u"NUL",
                                                                  u"CLOCK$", u"CONIN$", u"CONOUT$"};
    for (const std::u16string_view word : words) {
        if (startsWithAsciiCaseless(name, word) && endsName(word.size()))
            return true;
    }
    if (!startsWithAsciiCaseless(name, u"COM") && !startsWithAsciiCaseless(name, u"LPT"))
        return false;
    if (name.size() < 4)
        return false;
    const char16_t port = name[3];
    const bool isPort = (port >= u'0' && port <= u'9') || port == u'\u00B9' || port == u'\u00B2' || port == u'\u00B3';
    return isPort && endsName(4);
}

std::u16string_view withoutTrailingSpace(std::u16string_view text) {
    while (!text.empty() && isSpace(text.back()))
        text.remove_suffix(1);
    return text;
}

// The UTF-16 units and UTF-8 bytes of the character that starts at `at`; a lone surrogate
// counts as the replacement character that UTF-8 gets in its place.
std::pair<Size, Size> characterAt(std::u16string_view text, std::size_t at) {
    const char16_t unit = text[at];
    if (isHighSurrogate(unit) && at + 1 < text.size() && isLowSurrogate(text[at + 1]))
        return {2, 4};
    return {1, unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3};
}

Size utf8Length(std::u16string_view text) {
    Size bytes = 0;
    for (std::size_t at = 0; at < text.size();) {
        const auto [units, size] = characterAt(text, at);
        at += static_cast<std::size_t>(units);
        bytes += size;
    }
    return bytes;
}

bool fits(std::u16string_view text, Size maxUnits) {
    return sizeOf(text) <= maxUnits && utf8Length(text) <= kMaxBytes;
}

// The longest start of `text` within both limits that ends between two characters.
std::u16string_view leadingPart(std::u16string_view text, Size maxUnits, Size maxBytes) {
    Size units = 0;
    Size bytes = 0;
    while (units < sizeOf(text)) {
        const auto [width, size] = characterAt(text, static_cast<std::size_t>(units));
        if (units + width > maxUnits || bytes + size > maxBytes)
            break;
        units += width;
        bytes += size;
    }
    return text.substr(0, static_cast<std::size_t>(units));
}

// A short " - 1080p" style ending of the stem, which tells the saved qualities apart.
std::u16string_view qualityTail(std::u16string_view stem) {
    const std::size_t at = stem.rfind(u" - ");
    if (at != kNone && sizeOf(stem) - static_cast<Size>(at) <= kMaxTailLength)
        return stem.substr(at);
    return {};
}

// stem + marker + extension within `maxUnits` and maxNameBytes, cutting the stem before its
// tail. Only an ending too long to leave room for any stem gives up the tail; an extension
// that does not fit at all is cut itself, and the marker still ends the name, so that the
// numbered forms stay distinct. Lengths are taken of the joined text: a lone surrogate at the
// end of one part and one at the start of the next make one character.
std::u16string shortened(std::u16string_view stem, std::u16string_view marker, std::u16string_view extension,
                         Size maxUnits) {
    const std::u16string_view tail = qualityTail(stem);
    for (const std::u16string_view kept : {tail, std::u16string_view()}) {
        const std::u16string ending = joined({kept, marker, extension});
        if (!fits(ending, maxUnits))
            continue;
        const std::u16string_view head = leadingPart(stem.substr(0, stem.size() - kept.size()),
                                                     maxUnits - sizeOf(ending), kMaxBytes - utf8Length(ending));
        return joined({withoutTrailingSpace(head), ending});
    }
    const std::u16string whole = joined({stem, extension});
    return joined({leadingPart(whole, maxUnits - sizeOf(marker), kMaxBytes - utf8Length(marker)), marker});
}

} // namespace

bool isMediaFile(std::u16string_view path) {
    static constexpr std::array<std::u16string_view, 27> media = {
        u"mp4", u"m4v", u"mov",  u"mkv",  u"webm", u"avi",  u"flv", u"ts",   u"3gp",
        u"mpg", u"mpeg", u"ogv", u"m4a",  u"mp3",  u"aac",  u"ogg", u"oga",  u"opus",
        u"wav", u"flac", u"weba", u"jpg", u"jpeg", u"png",  u"gif", u"webp", u"avif",
    };
    const std::u16string_view extension = windowsExtension(path);
    if (extension.empty())
        return false;
    std::u16string type(extension.substr(1));
    std::transform(type.begin(), type.end(), type.begin(), asciiLower);
    return std::find(media.begin(), media.end(), type) != media.end();
}

std::u16string windowsFileName(std::u16string_view name) {
    std::u16string result(name);
    if (!isMediaFile(result) && !result.ends_with(kDownloadSuffix))
        result += kDownloadSuffix;
    if (isDeviceName(result))
        result.insert(result.begin(), u'_');
    if (fits(result, kMaxNameLength))
        return result;
    const std::u16string_view whole = result;
    const std::u16string_view extension = windowsExtension(whole);
    return shortened(whole.substr(0, whole.size() - extension.size()), {}, extension, kMaxNameLength);
}

std::u16string fittedFileName(std::u16string_view name, std::u16string_view marker) {
    const std::u16string_view extension = windowsExtension(name);
    const std::u16string_view stem = name.substr(0, name.size() - extension.size());
    std::u16string whole = joined({stem, marker, extension});
    if (fits(whole, kMaxBytes))
        return whole;
    return shortened(stem, marker, extension, kMaxBytes);
}

bool fitsFileSystem(std::u16string_view name) {
    return fits(name, kMaxBytes);
}

} // namespace windows_names
