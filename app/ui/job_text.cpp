/*
 * Turns a DownloadRecord into the short English texts shown for a job, its percent and a local
 * date. jobStatusText() picks a line by state through _stateText(), which hands a running transfer
 * to downloadingText(), and puts a start-over line in front when startsOver() agrees. Every
 * percent goes through percentOf(), so the texts and jobPercent() round alike. Nothing is stored
 * between calls: the caller passes the time in, and the waiting countdown moves only when it asks
 * again with a later one.
 */
#include "ui/job_text.h"

#include "formats/format_logic.h"

#include <QDateTime>

#include <algorithm>
#include <cmath>
#include <limits>

namespace {

// floor(amount × 100 ÷ whole), clamped to 0..100, for whole > 0. Integer arithmetic, so that 29 of
// 100 reads 29 and not the 28 that 0.29 × 100 gives in floating point.
qint64 percentOf(qint64 amount, qint64 whole) {
    if (amount <= 0)
        return 0;
    // From here on amount is below whole, so a transfer that is not complete never reads 100: 999
    // of 1000 gives 99.
    if (amount >= whole)
        return 100;
    // As amount is below whole, amount * 100 cannot overflow once whole * 100 fits in 64 bits.
    // Larger totals take the floating-point path below.
    if (whole <= std::numeric_limits<qint64>::max() / 100)
        return amount * 100 / whole;
    return static_cast<qint64>(std::floor(static_cast<long double>(amount) * 100 / whole));
}

// Whole seconds from now until `targetMs`, rounded up.
qint64 secondsUntil(qint64 targetMs, qint64 nowMs) {
    const qint64 span = targetMs - nowMs;
    // Integer division drops the fraction, which already rounds a negative span up: -1500 ms gives
    // -1. A positive span needs the extra second below: 1500 ms gives 1 + 1 = 2.
    if (span <= 0)
        return -(-span / 1000);
    return span / 1000 + (span % 1000 != 0 ? 1 : 0);
}

QString percentText(qint64 percent) {
    return QString::number(percent) + QLatin1Char('%');
}

QString downloadingText(const DownloadRecord &record) {
    const bool progressKnown = record.totalBytes > 0;
    // Comes first because a reconnecting job keeps its byte counts and would otherwise read as a
    // running transfer.
    if (record.reconnecting) {
        QString text = QStringLiteral("Download interrupted");
        if (progressKnown && record.bytesDone >= 1)
            text += QStringLiteral(" at ") + percentText(percentOf(record.bytesDone, record.totalBytes));
        return text + QStringLiteral(". Trying again...");
    }
    if (!progressKnown) {
        if (record.bytesDone < 1)
            return QStringLiteral("Downloading...");
        return QStringLiteral("Downloading, ") + formatBytes(record.bytesDone);
    }
    QString text = percentText(percentOf(record.bytesDone, record.totalBytes)) + QStringLiteral(", ")
        + formatBytes(record.bytesDone) + QStringLiteral(" of ") + formatBytes(record.totalBytes);
    // Zero, negative and NaN speeds fail the first test and infinity the second, so the text then
    // ends after the sizes.
    if (record.speed > 0 && std::isfinite(record.speed))
        text += QStringLiteral(", ") + QString::number(record.speed, 'f', 1) + QStringLiteral(" MB/s");
    return text;
}

// True only while the job is still on its way to new data. A paused, saving or ended job drops the
// start-over line even if restarted is still set, and a reconnecting one has its own interruption
// text.
bool startsOver(const DownloadRecord &record) {
    if (!record.restarted || record.reconnecting)
        return false;
    switch (record.state) {
    case JobState::waiting:
    case JobState::starting:
    case JobState::queued:
    case JobState::preparing:
    case JobState::downloading:
        return true;
    default:
        return false;
    }
}

// The status line without the start-over line.
QString _stateText(const DownloadRecord &record, qint64 nowMs) {
    switch (record.state) {
    case JobState::waiting: {
        const qint64 seconds = secondsUntil(record.notBeforeMs, nowMs);
        // The countdown is written from 2 s up: 1001 ms left rounds up to 2 and is shown, while
        // 1000 ms left, or a time already past, reads as waiting in line.
        if (seconds <= 1)
            return QStringLiteral("Waiting in line");
        return QStringLiteral("Waiting for a free slot, trying again in ") + QString::number(seconds)
            + QLatin1Char('s');
    }
    case JobState::starting:
        return QStringLiteral("Starting...");
    case JobState::queued:
        return QStringLiteral("In the server queue...");
    case JobState::preparing:
        // Counts bytesPrepared, not bytesDone. The cap at 99 keeps a fully prepared file from
        // reading 100% while the job is still in this state.
        if (record.totalBytes > 0 && record.bytesPrepared > 0)
            return QStringLiteral("Preparing the file, ")
                + percentText(std::min<qint64>(percentOf(record.bytesPrepared, record.totalBytes), 99));
        return QStringLiteral("Preparing the file...");
    case JobState::downloading:
        return downloadingText(record);
    case JobState::paused:
        if (record.totalBytes <= 0)
            return QStringLiteral("Paused");
        return QStringLiteral("Paused at ") + percentText(percentOf(record.bytesDone, record.totalBytes));
    case JobState::saving:
        return QStringLiteral("Saving to Downloads...");
    case JobState::saved:
        return QStringLiteral("Saved to Downloads");
    case JobState::failed:
        if (!record.errorMessage || record.errorMessage->isEmpty())
            return QStringLiteral("This download failed.");
        return *record.errorMessage;
    case JobState::canceled:
        return QStringLiteral("Canceled");
    }
    return {};
}

} // namespace

QString jobStatusText(const DownloadRecord &record, qint64 nowMs) {
    const QString text = _stateText(record, nowMs);
    if (startsOver(record))
        return QStringLiteral("Couldn't continue, starting again.\n") + text;
    return text;
}

// Measures bytesDone in every state, so during preparing it can differ from the percent in the
// status line, which follows bytesPrepared.
std::optional<qint64> jobPercent(const DownloadRecord &record) {
    if (record.totalBytes <= 0)
        return std::nullopt;
    return percentOf(record.bytesDone, record.totalBytes);
}

QString jobSubtitle(const DownloadRecord &record) {
    QStringList parts{record.qualityLabel};
    const bool saved = record.state == JobState::saved;
    // Once saved, the transferred total is the real size; before, the listed size may be a guess.
    const std::optional<qint64> size = saved && record.totalBytes > 0 ? record.totalBytes : record.sizeBytes;
    // An unknown or zero size leaves the quality label alone. The ~ marks a size that is not
    // exact; a saved job never carries it.
    if (size && *size > 0)
        parts << (record.sizeExact || saved ? QString() : QStringLiteral("~")) + formatBytes(*size);
    return parts.join(QStringLiteral(" - "));
}

QString shortDate(qint64 msSinceEpoch) {
    // Fixed English names: the app's texts are English whatever the system's language.
    static const char *const months[] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                         "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const QDateTime time = QDateTime::fromMSecsSinceEpoch(msSinceEpoch, Qt::LocalTime);
    // An invalid date has month 0, which would read before the start of the months table below.
    if (!time.isValid() || !time.date().isValid())
        return {};
    const QDate date = time.date();
    const QTime clock = time.time();
    return QStringLiteral("%1 %2, %3:%4")
        .arg(QLatin1String(months[date.month() - 1]))
        .arg(date.day())
        .arg(clock.hour(), 2, 10, QLatin1Char('0'))
        .arg(clock.minute(), 2, 10, QLatin1Char('0'));
}
