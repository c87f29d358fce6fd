#include "core/windows_files.h"

#include <QRegularExpression>
#include <QSet>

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

// Cuts the stem, keeping a short " - quality" style ending and the extension intact.
QString shortened(const QString &name) {
    const QString extension = windowsExtension(name);
    const QString stem = name.left(name.size() - extension.size());
    QString tail;
    if (stem.size() >= 3) {
        const qsizetype at = stem.lastIndexOf(QStringLiteral(" - "), stem.size() - 3);
        if (at >= 0 && stem.size() - at <= kMaxTailLength)
            tail = stem.mid(at);
    }
    QString head = stem.left(qMax<qsizetype>(0, kMaxNameLength - extension.size() - tail.size()));
    // A lone high surrogate would make the name invalid UTF-16.
    if (!head.isEmpty() && head.back().isHighSurrogate())
        head.chop(1);
    return withoutTrailingSpace(head) + tail + extension;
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
    if (result.size() <= kMaxNameLength)
        return result;
    return shortened(result);
}
