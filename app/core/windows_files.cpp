#include "core/windows_files.h"

#include <QRegularExpression>
#include <QSet>
#include <QStringView>

#include <cerrno>
#include <utility>

namespace {

constexpr qsizetype kMaxNameLength = 100;
constexpr qsizetype kMaxTailLength = 30;

// The last component's extension with its dot, by Windows path rules; a leading dot of the
// component (".profile") does not start an extension.
QString windowsExtension(const QString &path) {
    const qsizetype separator = qMax(path.lastIndexOf(u'/'), path.lastIndexOf(u'\\'));
    const qsizetype dot = path.lastIndexOf(u'.');
    if (dot <= separator + 1)
        return {};
    return path.mid(dot);
}

const QString &downloadSuffix() {
    static const QString suffix = QStringLiteral(".download");
    return suffix;
}

bool isDeviceName(const QString &name) {
    static const QRegularExpression device(
        QStringLiteral("^(CON|PRN|AUX|NUL|CLOCK\\$|CONIN\\$|CONOUT\\$|(COM|LPT)[0-9\u00B9\u00B2\u00B3]) *(\\.|$)"),
        QRegularExpression::CaseInsensitiveOption);
    return device.match(name).hasMatch();
}

QString withoutTrailingSpace(QString text) {
    qsizetype end = text.size();
    while (end > 0 && text.at(end - 1).isSpace())
        --end;
    text.truncate(end);
    return text;
}

// The UTF-16 units and UTF-8 bytes of the character that starts at `at`; a lone surrogate
// counts as the replacement character that UTF-8 gets in its place.
std::pair<qsizetype, qsizetype> characterAt(QStringView text, qsizetype at) {
    const char16_t unit = text[at].unicode();
    if (QChar::isHighSurrogate(unit) && at + 1 < text.size() && text[at + 1].isLowSurrogate())
        return {2, 4};
    return {1, unit < 0x80 ? 1 : unit < 0x800 ? 2 : 3};
}

qsizetype utf8Length(QStringView text) {
    qsizetype bytes = 0;
    for (qsizetype at = 0; at < text.size();) {
        const auto [units, size] = characterAt(text, at);
        at += units;
        bytes += size;
    }
    return bytes;
}

bool fits(QStringView text, qsizetype maxUnits) {
    return text.size() <= maxUnits && utf8Length(text) <= kMaxNameBytes;
}

// The longest start of `text` within both limits that ends between two characters.
QString leadingPart(const QString &text, qsizetype maxUnits, qsizetype maxBytes) {
    qsizetype units = 0;
    qsizetype bytes = 0;
    while (units < text.size()) {
        const auto [width, size] = characterAt(text, units);
        if (units + width > maxUnits || bytes + size > maxBytes)
            break;
        units += width;
        bytes += size;
    }
    return text.left(units);
}

// A short " - 1080p" style ending of the stem, which tells the saved qualities apart.
QString qualityTail(const QString &stem) {
    if (stem.size() < 3)
        return {};
    const qsizetype at = stem.lastIndexOf(QStringLiteral(" - "), stem.size() - 3);
    if (at >= 0 && stem.size() - at <= kMaxTailLength)
        return stem.mid(at);
    return {};
}

// stem + marker + extension within `maxUnits` and kMaxNameBytes, cutting the stem before its
// tail. Only an ending too long to leave room for any stem gives up the tail; an extension
// that does not fit at all is cut itself, and the marker still ends the name, so that the
// numbered forms stay distinct.
QString shortened(const QString &stem, const QString &marker, const QString &extension, qsizetype maxUnits) {
    const QString tail = qualityTail(stem);
    for (const QString &kept : {tail, QString()}) {
        const QString ending = kept + marker + extension;
        if (!fits(ending, maxUnits))
            continue;
        const QString head = leadingPart(stem.left(stem.size() - kept.size()), maxUnits - ending.size(),
                                         kMaxNameBytes - utf8Length(ending));
        return withoutTrailingSpace(head) + ending;
    }
    return leadingPart(stem + extension, maxUnits - marker.size(), kMaxNameBytes - utf8Length(marker)) + marker;
}

} // namespace

bool isMediaFile(const QString &path) {
    static const QSet<QString> media = {
        QStringLiteral("mp4"), QStringLiteral("m4v"), QStringLiteral("mov"), QStringLiteral("mkv"),
        QStringLiteral("webm"), QStringLiteral("avi"), QStringLiteral("flv"), QStringLiteral("ts"),
        QStringLiteral("3gp"), QStringLiteral("mpg"), QStringLiteral("mpeg"), QStringLiteral("ogv"),
        QStringLiteral("m4a"), QStringLiteral("mp3"), QStringLiteral("aac"), QStringLiteral("ogg"),
        QStringLiteral("oga"), QStringLiteral("opus"), QStringLiteral("wav"), QStringLiteral("flac"),
        QStringLiteral("weba"), QStringLiteral("jpg"), QStringLiteral("jpeg"), QStringLiteral("png"),
        QStringLiteral("gif"), QStringLiteral("webp"), QStringLiteral("avif"),
    };
    const QString extension = windowsExtension(path);
    return !extension.isEmpty() && media.contains(extension.mid(1).toLower());
}

QString windowsFileName(const QString &name) {
    QString result = name;
    if (!isMediaFile(result) && !result.endsWith(downloadSuffix()))
        result += downloadSuffix();
    if (isDeviceName(result))
        result.prepend(u'_');
    if (fits(result, kMaxNameLength))
        return result;
    const QString extension = windowsExtension(result);
    return shortened(result.left(result.size() - extension.size()), QString(), extension, kMaxNameLength);
}

QString fittedFileName(const QString &name, const QString &marker) {
    const QString extension = windowsExtension(name);
    const QString stem = name.left(name.size() - extension.size());
    const QString whole = stem + marker + extension;
    if (fits(whole, kMaxNameBytes))
        return whole;
    return shortened(stem, marker, extension, kMaxNameBytes);
}

bool fitsFileSystem(const QString &name) {
    return fits(name, kMaxNameBytes);
}

bool isNameTooLong(const QString &errorText) {
    // ENAMETOOLONG is 36 on Linux and 38 in the Windows C runtime; 206 is the Win32 code.
    static const QRegularExpression tooLong(
        QStringLiteral("errno = (%1|206)\\b").arg(ENAMETOOLONG));
    return tooLong.match(errorText).hasMatch();
}
