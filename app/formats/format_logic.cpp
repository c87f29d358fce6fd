/*
 * Turns the raw formats of a lookup into the rows the user picks from, and renders sizes and
 * durations as text. Each item with a reference becomes a row through choiceOf, which fills gaps
 * in the data from the label; the rows are then sorted best first and thinned to one per visible
 * text. The sort has to come before the thinning, because the first row of each look is the one
 * kept, and preselect relies on the same order. The functions keep no state between calls apart
 * from constant patterns.
 */
#include "formats/format_logic.h"

#include <QRegularExpression>
#include <QSet>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

constexpr int maxLabelLength = 40;

// First capture of `pattern` in `text` as an integer; 0 when there is none or it does not fit.
int firstNumber(const QRegularExpression &pattern, const QString &text) {
    const auto match = pattern.match(text);
    if (!match.hasMatch())
        return 0;
    bool ok = false;
    const int value = match.capturedView(1).toInt(&ok);
    return ok ? value : 0;
}

// A stated height wins over the label. The pattern is not anchored, so "Video 1080p60" gives 1080,
// while a label without three or four digits directly before a "p" gives 0.
int heightOf(const FormatItem &item) {
    static const QRegularExpression inLabel(QStringLiteral("(\\d{3,4})p"));
    return item.height ? *item.height : firstNumber(inLabel, item.label);
}

// Reads "128k", "128 K" and "128 kbps" as 128. The word boundary keeps other units out: in "48
// kHz" the k runs on into another letter, so nothing matches and the result is 0.
int bitrateOf(const FormatItem &item) {
    static const QRegularExpression inLabel(QStringLiteral("(\\d+)\\s*k(?:bps)?\\b"),
                                            QRegularExpression::CaseInsensitiveOption);
    return item.bitrate ? *item.bitrate : firstNumber(inLabel, item.label);
}

// Only high frame rates are worth showing; a rate that is not a sane number counts as unknown.
int fpsOf(const FormatItem &item) {
    // The finite test matters because NaN would pass the comparison with 30. A rate of 29.97 gives
    // 0 and 59.94 gives 60.
    if (!item.fps || !std::isfinite(*item.fps) || *item.fps <= 30)
        return 0;
    const double rounded = std::round(*item.fps);
    // The range is tested before the cast, since converting a double that does not fit an int is
    // undefined behaviour.
    return rounded <= std::numeric_limits<int>::max() ? static_cast<int>(rounded) : 0;
}

// The first characters of a label, without leaving half of a surrogate pair at the end.
QString cutLabel(const QString &label) {
    if (label.size() <= maxLabelLength)
        return label;
    qsizetype length = maxLabelLength;
    // Position 39 is the last unit kept. If it is the first half of a pair, its partner at 40
    // would be cut off, so the label ends one unit earlier.
    if (label.at(length - 1).isHighSurrogate())
        --length;
    return label.left(length);
}

// A known height replaces the service's wording, which lets differently worded rows of one height
// share a repeatKey.
QString labelOf(const FormatItem &item, int height) {
    if (height >= 1)
        return QString::number(height) + QLatin1Char('p');
    if (item.label.isEmpty())
        return QStringLiteral("Original");
    return cutLabel(item.label);
}

// The limits run downwards and the first one reached wins, so 1080 gives "Full HD" and 1079 gives
// "HD". The plain comparison with "mp3" works because the extension has already been lower-cased
// by cleanExt.
QString badgeOf(bool isVideo, const QString &ext, int height) {
    if (!isVideo && ext == QLatin1String("mp3"))
        return QStringLiteral("MP3");
    if (height >= 2160)
        return QStringLiteral("4K");
    if (height >= 1440)
        return QStringLiteral("2K");
    if (height >= 1080)
        return QStringLiteral("Full HD");
    if (height >= 720)
        return QStringLiteral("HD");
    return {};
}

// The order of steps counts: the label needs the height, and the badge needs both the height and
// the cleaned extension.
FormatChoice choiceOf(const FormatItem &item) {
    FormatChoice choice;
    choice.ref = item.ref;
    choice.height = heightOf(item);
    choice.bitrate = bitrateOf(item);
    if (item.sizeBytes && *item.sizeBytes >= 1)
        choice.sizeBytes = item.sizeBytes;
    choice.sizeExact = item.sizeKind == SizeKind::exact;
    choice.fps = fpsOf(item);
    choice.isVideo = item.isVideo;
    choice.ext = cleanExt(item.ext, item.isVideo);
    choice.label = labelOf(item, choice.height);
    choice.badge = badgeOf(choice.isVideo, choice.ext, choice.height);
    return choice;
}

// True when `a` is listed before `b`: video first, best quality first, the larger file first.
bool listedBefore(const FormatChoice &a, const FormatChoice &b) {
    // Equal rows compare false in both directions, as the sort requires. An unknown size counts as
    // 0 and so comes last among rows of equal rank.
    if (a.isVideo != b.isVideo)
        return a.isVideo;
    const int rankA = a.isVideo ? a.height : a.bitrate;
    const int rankB = b.isVideo ? b.height : b.bitrate;
    if (rankA != rankB)
        return rankA > rankB;
    return a.sizeBytes.value_or(0) > b.sizeBytes.value_or(0);
}

// Rows that look the same to the user; the frame rate is digits only, so the key is unambiguous.
QString repeatKey(const FormatChoice &choice) {
    // A 1080p video at 60 frames gives "v60|1080p". Extension and size are left out, so an mp4 and
    // a webm with the same key collapse into one row.
    return (choice.isVideo ? QLatin1Char('v') : QLatin1Char('a')) + QString::number(choice.fps)
        + QLatin1Char('|') + choice.label;
}

bool isExtensionChar(QChar c) {
    return (c >= QLatin1Char('a') && c <= QLatin1Char('z'))
        || (c >= QLatin1Char('0') && c <= QLatin1Char('9'));
}

} // namespace

QString FormatChoice::title() const {
    return fps > 30 ? label + QString::number(fps) : label;
}

std::vector<FormatChoice> normalizeFormats(const std::vector<FormatItem> &items) {
    std::vector<FormatChoice> rows;
    rows.reserve(items.size());
    for (const auto &item : items) {
        if (!item.ref.isEmpty())
            rows.push_back(choiceOf(item));
    }
    // Stable, so rows that tie on type, rank and size stay in the order the service sent them.
    std::stable_sort(rows.begin(), rows.end(), listedBefore);

    std::vector<FormatChoice> kept;
    kept.reserve(rows.size());
    QSet<QString> seen;
    seen.reserve(static_cast<qsizetype>(rows.size()));
    for (auto &row : rows) {
        const QString key = repeatKey(row);
        if (seen.contains(key))
            continue;
        seen.insert(key);
        // The key was built before this move, and the emptied row is not read again.
        kept.push_back(std::move(row));
    }
    return kept;
}

std::optional<FormatChoice> preselect(const std::vector<FormatChoice> &choices) {
    if (choices.empty())
        return std::nullopt;
    return choices.front();
}

QString cleanExt(const QString &ext, bool isVideo) {
    // Checked character by character: a pattern's "$" would also accept a trailing line break.
    const QString lower = ext.toLower();
    // "MP4" becomes "mp4", whereas ".mp4" fails on its dot and yields the default for the media
    // type.
    const bool usable = lower.size() >= 2 && lower.size() <= 5
        && std::all_of(lower.cbegin(), lower.cend(), isExtensionChar);
    if (usable)
        return lower;
    return isVideo ? QStringLiteral("mp4") : QStringLiteral("m4a");
}

QString formatBytes(qint64 bytes) {
    // 2,500,000,000 bytes are 2500 megabytes and show as "2.50 GB"; 123,400,000 show as "123 MB".
    const double megabytes = static_cast<double>(bytes) / 1000000.0;
    if (megabytes >= 1000)
        return QString::number(megabytes / 1000.0, 'f', 2) + QStringLiteral(" GB");
    if (megabytes >= 100)
        return QString::number(std::llround(megabytes)) + QStringLiteral(" MB");
    return QString::number(megabytes, 'f', 1) + QStringLiteral(" MB");
}

QString formatSize(const FormatChoice &choice) {
    if (!choice.sizeBytes)
        return {};
    const QString text = formatBytes(*choice.sizeBytes);
    return choice.sizeExact ? text : QLatin1Char('~') + text;
}

QString formatDuration(std::optional<double> seconds) {
    const double value = seconds.value_or(0);
    if (!std::isfinite(value))
        return {};
    // Rounds down, so 59.9 seconds show as "0:59". Absent, zero and negative values all end in the
    // empty text below.
    const double whole = std::floor(value);
    if (whole < 1)
        return {};
    // Real arithmetic, so that absurdly long values cannot overflow an integer.
    const double withinHour = std::fmod(whole, 3600.0);
    // For 3725 seconds, withinHour is 125, which gives 1 hour, 2 minutes and a rest of 5:
    // "1:02:05". Both casts below are in range because their values stay under 60.
    const double hours = (whole - withinHour) / 3600.0;
    const int minutes = static_cast<int>(withinHour / 60.0);
    const int rest = static_cast<int>(std::fmod(whole, 60.0));
    const QString restText = QStringLiteral("%1").arg(rest, 2, 10, QLatin1Char('0'));
    if (hours < 1)
        return QString::number(minutes) + QLatin1Char(':') + restText;
    return QString::number(hours, 'f', 0) + QLatin1Char(':')
        + QStringLiteral("%1").arg(minutes, 2, 10, QLatin1Char('0')) + QLatin1Char(':') + restText;
}
