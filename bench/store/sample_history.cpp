/*
 * Builds made-up download records from a job number and a folder, with no clock or random source
 * involved. Remainders of the number pick state, quality and topic from fixed lists, while the
 * number itself goes into links, ids, size and creation time to keep jobs apart. A closing switch
 * then fills in what the chosen state calls for: progress, file, error or resume limit.
 */
#include "sample_history.h"

#include <array>

namespace {

struct Quality {
    const char *label;
    const char *ext;
    qint64 bytes;
};

constexpr std::array<Quality, 6> qualities = {{{"1080p60", "mp4", 250'000'000},
                                               {"720p", "mp4", 90'000'000},
                                               {"2160p", "webm", 1'400'000'000},
                                               {"480p", "mp4", 40'000'000},
                                               {"MP3 320", "mp3", 9'000'000},
                                               {"M4A 128", "m4a", 4'000'000}}};

constexpr std::array<const char *, 8> topics = {
    "Live at the Jazz Café",      "Cooking pasta from scratch", "Daily news roundup",
    "Lo-fi beats to study to",    "How bridges are built",      "Street food tour: Tōkyō",
    "Guitar lesson for beginners", "Highlights | Final, 2nd half"};

} // namespace

// `i` must not be negative: its remainders index the arrays below, and a negative one would fall
// outside them.
DownloadRecord sampleRecord(int i, const QString &downloadsFolder) {
    const QString n = QString::number(i);
    // 85 saved, 8 failed, 5 canceled, 2 paused in every hundred.
    const int slot = i % 100;
    const JobState state = slot < 85 ? JobState::saved
                           : slot < 93 ? JobState::failed
                           : slot < 98 ? JobState::canceled
                                       : JobState::paused;
    // 7 leaves 1 when divided by 6, so the qualities follow list order: job 8 gives 56 % 6 = 2,
    // the 2160p entry.
    const Quality &quality = qualities[std::size_t(i * 7 % int(qualities.size()))];
    // The unsigned product wraps instead of overflowing, and the plain `i` at the end keeps ids
    // distinct even where the scrambled parts coincide.
    const QString videoId = QStringLiteral("v%1x%2").arg(i * 2654435761u % 100'000'000u, 8, 36, QLatin1Char('0')).arg(i);

    DownloadRecord r;
    r.id = QStringLiteral("lq3x9k2") + n;
    r.pageUrl = QStringLiteral("https://videos.example/watch?v=") + videoId + QStringLiteral("&list=PL") + n;
    r.title = QString::fromUtf8(topics[std::size_t(i % int(topics.size()))]) + QStringLiteral(" — part ") + n;
    r.thumbnailUrl = QStringLiteral("https://img.example/vi/") + videoId + QStringLiteral("/hqdefault.jpg");
    r.formatRef = QStringLiteral("{\"u\":\"https://videos.example/watch?v=") + videoId + QStringLiteral("\",\"f\":\"")
                  + QLatin1String(quality.label) + QStringLiteral("\",\"e\":\"") + QLatin1String(quality.ext)
                  + QStringLiteral("\",\"t\":1700000000}");
    r.qualityLabel = QLatin1String(quality.label);
    r.ext = QLatin1String(quality.ext);
    r.sizeBytes = quality.bytes + i;
    r.sizeExact = i % 3 != 0;
    // The LL factor forces 64-bit arithmetic: job 100,000 adds 6,000,000,000 ms, more than an int
    // holds.
    r.createdAt = 1'700'000'000'000 + i * 60'000LL;
    r.state = state;
    r.serverId = QStringLiteral("%1").arg(quint64(i) * 0x9E3779B97F4A7C15ull, 16, 16, QLatin1Char('0'))
                 + QStringLiteral("0123456789abcdef");
    r.downloadUrl = QStringLiteral("https://files.example/d/") + r.serverId.value() + QStringLiteral("/file.")
                    + r.ext;
    r.totalBytes = *r.sizeBytes;
    r.bytesPrepared = *r.sizeBytes;
    switch (state) {
    case JobState::saved:
        r.bytesDone = r.totalBytes;
        r.filePath = downloadsFolder + QLatin1Char('/') + r.fileName();
        r.finishedAt = r.createdAt + 45'000;
        break;
    case JobState::failed:
        // Job 85 has 90,000,085 bytes in all, so it stopped at 30,000,028.
        r.bytesDone = r.totalBytes / 3;
        r.errorKind = QStringLiteral("network");
        r.errorMessage = QStringLiteral("The connection was lost. Check your internet connection and try again.");
        r.retryable = true;
        r.attempts = 1;
        break;
    case JobState::canceled:
        r.bytesDone = r.totalBytes / 2;
        break;
    default: // paused by the user
        r.bytesDone = r.totalBytes / 4;
        r.paused = true;
        // Milliseconds become seconds here, plus one day: job 98 gets 1,700,005,880 + 86,400 =
        // 1,700,092,280.
        r.resumableUntil = r.createdAt / 1000 + 86'400;
        break;
    }
    return r;
}
