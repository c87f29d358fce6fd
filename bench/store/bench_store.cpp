// The history store with a large history: how long loading takes, and what a write costs the GUI
// thread while three jobs report progress.
#include "bench_task.h"
#include "downloads/download_store.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#include <algorithm>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

constexpr int historySize = 10'000;
constexpr int progressJobs = 3;

using bench::finish;

DownloadRecord sampleRecord(int i) {
    const QString n = QString::number(i);
    DownloadRecord r;
    r.id = QStringLiteral("lq3x9k2") + n;
    r.pageUrl = QStringLiteral("https://videos.example/watch?v=dQw4w9WgXcQ&list=") + n;
    r.title = QStringLiteral("A fairly long video title of the kind people paste, number ") + n;
    r.thumbnailUrl = QStringLiteral("https://img.example/vi/") + n + QStringLiteral("/hqdefault.jpg");
    r.formatRef = QStringLiteral("{\"u\":\"https://videos.example/watch?v=") + n
                  + QStringLiteral("\",\"f\":\"137+140\",\"h\":1080,\"e\":\"mp4\",\"t\":1700000000}");
    r.qualityLabel = QStringLiteral("1080p60");
    r.ext = QStringLiteral("mp4");
    r.sizeBytes = 250'000'000 + i;
    r.sizeExact = i % 2 == 0;
    r.createdAt = 1'700'000'000'000 + i * 1000LL;
    r.state = JobState::saved;
    r.serverId = QStringLiteral("0123456789abcdef0123456789abcdef");
    r.downloadUrl = QStringLiteral("https://files.example/d/abcdefghijklmnopqrst") + n;
    r.bytesDone = r.totalBytes = r.bytesPrepared = *r.sizeBytes;
    r.filePath = QStringLiteral("C:\\Users\\someone\\Downloads\\Tarvik\\") + r.fileName();
    r.finishedAt = r.createdAt + 60'000;
    return r;
}

// A store holding `historySize` saved jobs, written as the engine would: calls issued back to
// back, awaited together.
struct FilledStore {
    QTemporaryDir dir;
    std::unique_ptr<SqliteDownloadStore> store = std::make_unique<SqliteDownloadStore>(dir.path());

    FilledStore() {
        auto fill = [](SqliteDownloadStore &s) -> QCoro::Task<> {
            std::vector<QCoro::Task<>> writes;
            writes.reserve(historySize);
            for (int i = 0; i < historySize; ++i)
                writes.push_back(s.upsert(sampleRecord(i)));
            for (auto &write : writes)
                co_await write;
        };
        finish(fill(*store));
    }
};

FilledStore &filledStore() {
    static FilledStore filled;
    return filled;
}

void BM_LoadAll(benchmark::State &state) {
    SqliteDownloadStore &store = *filledStore().store;
    for (auto _ : state) {
        const LoadedHistory history = finish(store.loadAll());
        if (history.records.size() != std::size_t(historySize))
            state.SkipWithError("the history is incomplete");
        benchmark::DoNotOptimize(history.records.data());
    }
    state.SetItemsProcessed(state.iterations() * historySize);
}
BENCHMARK(BM_LoadAll)->Unit(benchmark::kMillisecond)->UseRealTime();

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

// One progress tick of three running jobs: each job's row written, the calls issued back to back
// as the engine's throttled persisting does. `call` is how long each call kept the GUI thread,
// `done` how long until the awaited write resumed it.
void BM_UpsertWhileThreeJobsReportProgress(benchmark::State &state) {
    SqliteDownloadStore &store = *filledStore().store;
    std::vector<DownloadRecord> jobs;
    for (int j = 0; j < progressJobs; ++j) {
        DownloadRecord r = sampleRecord(historySize + j);
        r.state = JobState::downloading;
        r.bytesDone = 0;
        jobs.push_back(r);
    }
    std::vector<double> callUs;
    std::vector<double> doneUs;
    QElapsedTimer clock;
    clock.start();

    auto timed = [](QCoro::Task<> write, QElapsedTimer &c, qint64 issuedNs, std::vector<double> &done) -> QCoro::Task<> {
        co_await write;
        done.push_back(double(c.nsecsElapsed() - issuedNs) / 1000.0);
    };
    for (auto _ : state) {
        std::vector<QCoro::Task<>> waits;
        for (DownloadRecord &job : jobs) {
            job.bytesDone += 65'536;
            const qint64 issued = clock.nsecsElapsed();
            QCoro::Task<> write = store.upsert(job);
            callUs.push_back(double(clock.nsecsElapsed() - issued) / 1000.0);
            waits.push_back(timed(std::move(write), clock, issued, doneUs));
        }
        auto all = [](std::vector<QCoro::Task<>> &w) -> QCoro::Task<> {
            for (auto &t : w)
                co_await t;
        };
        finish(all(waits));
    }
    state.counters["call_p50_us"] = percentile(callUs, 0.50);
    state.counters["call_p99_us"] = percentile(callUs, 0.99);
    state.counters["call_max_us"] = percentile(callUs, 1.0);
    state.counters["done_p50_us"] = percentile(doneUs, 0.50);
    state.counters["done_p99_us"] = percentile(doneUs, 0.99);
    state.counters["done_max_us"] = percentile(doneUs, 1.0);
}
BENCHMARK(BM_UpsertWhileThreeJobsReportProgress)->Unit(benchmark::kMicrosecond)->UseRealTime();

} // namespace

int main(int argc, char **argv) {
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    benchmark::Shutdown();
    return 0;
}
