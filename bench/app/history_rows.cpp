/*
 * Fills a download store with made-up jobs whose fields follow from their index alone, so each run
 * gets the same history. writeHistory() owns the store and blocks in bench::finish() while the
 * coroutine fill() builds the records, hands them to the store, waits for each write and closes it
 * last.
 */
#include "history_rows.h"

#include "bench_task.h"
#include "downloads/engine/download_record.h"
#include "downloads/engine/download_store.h"

#include <vector>

namespace {

DownloadRecord historyRecord(int i, const QString &savedFolder) {
    // Mostly saved files, some failures and cancels, in several qualities and both kinds.
    static const JobState states[] = {JobState::saved, JobState::saved, JobState::saved, JobState::saved,
                                      JobState::failed, JobState::saved, JobState::canceled};
    static const char *const qualities[] = {"1080p60", "720p", "480p", "2160p", "320k"};
    const QString n = QString::number(i);
    DownloadRecord r;
    // 32 hex digits, padded with zeros and different for each index, so that an upsert adds a job
    // and does not replace an earlier one.
    r.id = QStringLiteral("%1").arg(0x5eed0000 + i, 32, 16, QLatin1Char('0'));
    r.pageUrl = QStringLiteral("https://videos.example/watch?v=h") + n;
    r.title = QStringLiteral("Episode %1 of a series with a long title, as people paste them").arg(i);
    r.thumbnailUrl = QStringLiteral("/static/thumbs/h") + n + QStringLiteral(".bmp");
    r.formatRef = QStringLiteral("ref-") + n;
    r.qualityLabel = QString::fromLatin1(qualities[i % 5]);
    r.ext = i % 5 == 4 ? QStringLiteral("mp3") : QStringLiteral("mp4");
    // Index 100 gives 4,000,000 + 3 * 5,000,000 + 100 = 19,000,100 bytes.
    r.sizeBytes = 4'000'000 + qint64(i % 97) * 5'000'000 + i;
    r.sizeExact = i % 3 != 0;
    // The LL keeps the product out of 32-bit int, which 9,999 * 300,000 = 2,999,700,000 would
    // overflow.
    r.createdAt = 1'760'000'000'000 + i * 300'000LL;
    r.state = states[i % 7];
    r.attempts = 1 + i % 2;
    r.serverId = QStringLiteral("%1").arg(0xabc00000 + i, 32, 16, QLatin1Char('0'));
    if (r.state == JobState::saved) {
        r.bytesDone = r.totalBytes = *r.sizeBytes;
        r.filePath = savedFolder + QLatin1Char('/') + r.fileName();
        r.finishedAt = r.createdAt + 45'000 + (i % 13) * 1'000;
    } else if (r.state == JobState::failed) {
        r.bytesDone = *r.sizeBytes / 3;
        r.totalBytes = *r.sizeBytes;
        r.errorKind = QStringLiteral("network");
        r.errorMessage = QStringLiteral("The connection was lost.");
        r.retryable = true;
        r.finishedAt = r.createdAt + 30'000;
    } else {
        r.finishedAt = r.createdAt + 5'000;
    }
    return r;
}

QCoro::Task<> fill(SqliteDownloadStore &store, QString savedFolder, int count) {
    std::vector<QCoro::Task<>> writes;
    writes.reserve(std::size_t(count));
    // QCoro tasks start when called, so the writes are all under way before the first is awaited.
    for (int i = 0; i < count; ++i)
        writes.push_back(store.upsert(historyRecord(i, savedFolder)));
    for (auto &write : writes)
        co_await write;
    co_await store.close();
}

} // namespace

void writeHistory(const QString &folder, const QString &savedFolder, int count) {
    SqliteDownloadStore store(folder);
    bench::finish(fill(store, savedFolder, count));
}
