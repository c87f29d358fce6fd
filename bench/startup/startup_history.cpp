// Writes the history of the measured start: `startup_history FOLDER DOWNLOADS_FOLDER` leaves
// FOLDER/downloads.db with the sample history's first 10,000 jobs, written by the app's own
// store as the engine writes them.
#include "bench_task.h"
#include "downloads/engine/download_store.h"
#include "sample_history.h"
#include "startup_clock.h"

#include <QCoreApplication>
#include <QDir>

#include <cstdio>
#include <vector>

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    if (argc != 3) {
        std::fprintf(stderr, "usage: startup_history FOLDER DOWNLOADS_FOLDER\n");
        return 1;
    }
    const QString folder = QString::fromLocal8Bit(argv[1]);
    const QString downloads = QString::fromLocal8Bit(argv[2]);
    if (QFile::exists(QDir(folder).filePath(SqliteDownloadStore::fileName))) {
        std::fprintf(stderr, "startup_history: %s already holds a history\n", argv[1]);
        return 1;
    }
    SqliteDownloadStore store(folder);
    auto fill = [](SqliteDownloadStore &s, QString downloadsFolder) -> QCoro::Task<> {
        std::vector<QCoro::Task<>> writes;
        writes.reserve(startup_bench::historyRows);
        for (int i = 0; i < startup_bench::historyRows; ++i)
            writes.push_back(s.upsert(sampleRecord(i, downloadsFolder)));
        for (auto &write : writes)
            co_await write;
        // Closing lets the file go: its log is folded into it, so the file alone is the history.
        co_await s.close();
    };
    bench::finish(fill(store, downloads));
    return 0;
}
