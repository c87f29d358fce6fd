// The history store with a large history: how long loading takes at 1,000, 10,000 and 100,000
// jobs (and whether the time per job stays flat), what the first load on a new store costs, and
// what a write costs the GUI thread while three jobs report progress.
#include "bench_task.h"
#include "downloads/engine/download_store.h"
#include "sample_history.h"

#include <QCoreApplication>
#include <QElapsedTimer>
#include <QEventLoop>
#include <QTemporaryDir>

#include <benchmark/benchmark.h>

#ifdef __GLIBC__
#include <malloc.h>
#endif
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <functional>
#include <iterator>
#include <limits>
#include <map>
#include <memory>
#include <optional>
#include <type_traits>
#include <vector>

namespace {

constexpr int historySize = 10'000;
constexpr int progressJobs = 3;
constexpr int curveSizes[] = {1'000, 10'000, 100'000};

using bench::finish;

QString downloadsFolder() {
    return QStringLiteral("/home/someone/Downloads/Tarvik");
}

// A store holding `rows` jobs of the sample history, written as the engine would: calls issued
// back to back, awaited together.
struct FilledStore {
    QTemporaryDir dir;
    std::unique_ptr<SqliteDownloadStore> store = std::make_unique<SqliteDownloadStore>(dir.path());

    explicit FilledStore(int rows) {
        auto fill = [](SqliteDownloadStore &s, int count) -> QCoro::Task<> {
            std::vector<QCoro::Task<>> writes;
            writes.reserve(std::size_t(count));
            for (int i = 0; i < count; ++i)
                writes.push_back(s.upsert(sampleRecord(i, downloadsFolder())));
            for (auto &write : writes)
                co_await write;
        };
        finish(fill(*store, rows));
    }
};

FilledStore &filledStore(int rows) {
    static std::map<int, std::unique_ptr<FilledStore>> filled;
    std::unique_ptr<FilledStore> &slot = filled[rows];
    if (!slot)
        slot = std::make_unique<FilledStore>(rows);
    return *slot;
}

// Seconds of every measured load, by history size: the curve is drawn from their medians.
std::map<int, std::vector<double>> &loadSeconds() {
    static std::map<int, std::vector<double>> seconds;
    return seconds;
}

long minorFaults() {
    rusage usage{};
    getrusage(RUSAGE_SELF, &usage);
    return usage.ru_minflt;
}

// Loads the history and answers how long it took; what it loaded is let go afterwards, untimed.
double loadOnce(benchmark::State &state, const std::function<SqliteDownloadStore &()> &store, int rows) {
    const auto started = std::chrono::steady_clock::now();
    const LoadedHistory history = finish(store().loadAll());
    const std::chrono::duration<double> took = std::chrono::steady_clock::now() - started;
    if (history.records.size() != std::size_t(rows) || !history.rejectedRows.isEmpty())
        state.SkipWithError("the history is incomplete");
    benchmark::DoNotOptimize(history.records.data());
    return took.count();
}

// The history of `rows` jobs loaded on a store that has loaded it before (the connection open,
// its statement prepared).
void BM_LoadAll(benchmark::State &state) {
    const int rows = int(state.range(0));
    SqliteDownloadStore &store = *filledStore(rows).store;
    finish(store.loadAll()); // opened and prepared before the clock runs
    std::vector<double> &seconds = loadSeconds()[rows];
    const long faultsBefore = minorFaults();
    for (auto _ : state) {
        seconds.push_back(loadOnce(state, [&]() -> SqliteDownloadStore & { return store; }, rows));
        state.SetIterationTime(seconds.back());
    }
    state.SetItemsProcessed(state.iterations() * rows);
    state.counters["faults_per_row"] = double(minorFaults() - faultsBefore) / double(state.iterations() * rows);
}
BENCHMARK(BM_LoadAll)
    ->Arg(curveSizes[0])
    ->Arg(curveSizes[1])
    ->Arg(curveSizes[2])
    ->Unit(benchmark::kMillisecond)
    ->UseManualTime();

// The first load on a new store, as at a start: its worker, the opening, the schema check and
// the statement come on top of the load. (The memory comes from the process's heap as the other
// benchmarks left it; what fresh pages cost at a start shows in bench/startup.)
void BM_LoadAllOnANewStore(benchmark::State &state) {
    const int rows = int(state.range(0));
    const QString folder = filledStore(rows).dir.path();
    for (auto _ : state) {
        std::optional<SqliteDownloadStore> store;
        state.SetIterationTime(loadOnce(state, [&]() -> SqliteDownloadStore & { return store.emplace(folder); }, rows));
    }
    state.SetItemsProcessed(state.iterations() * rows);
}
BENCHMARK(BM_LoadAllOnANewStore)->Arg(historySize)->Unit(benchmark::kMillisecond)->UseManualTime();

double median(std::vector<double> values) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    const std::size_t middle = values.size() / 2;
    return values.size() % 2 ? values[middle] : (values[middle - 1] + values[middle]) / 2;
}

// Time per row at each size (medians of the loads measured) and how it grows with the history.
void printLoadCurve() {
    const auto &seconds = loadSeconds();
    if (seconds.empty())
        return;
    std::printf("\nhistory load, median per size:\n%10s %10s %14s\n", "rows", "ms", "us per row");
    std::map<int, double> perRow;
    for (const auto &[rows, values] : seconds) {
        const double total = median(values);
        perRow[rows] = total / rows;
        std::printf("%10d %10.2f %14.3f\n", rows, total * 1e3, total / rows * 1e6);
    }
    for (std::size_t i = 1; i < std::size(curveSizes); ++i) {
        const int small = curveSizes[i - 1];
        const int large = curveSizes[i];
        if (perRow.count(small) && perRow.count(large))
            std::printf("time per row %dk/%dk: %.2f (goal <= 1.2)\n", large / 1000, small / 1000,
                        perRow[large] / perRow[small]);
    }
}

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
    SqliteDownloadStore &store = *filledStore(historySize).store;
    std::vector<DownloadRecord> jobs;
    for (int j = 0; j < progressJobs; ++j) {
        DownloadRecord r = sampleRecord(historySize + j, downloadsFolder());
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
#ifdef __GLIBC__
    // Memory a load frees stays with the process and serves the next one, at every size: the
    // load curve then shows the store's own work, not how often the system hands out fresh pages
    // (very slow on some virtual machines).
    mallopt(M_MMAP_MAX, 0);
    mallopt(M_TRIM_THRESHOLD, std::numeric_limits<int>::max());
#endif
    QCoreApplication app(argc, argv);
    benchmark::Initialize(&argc, argv);
    if (benchmark::ReportUnrecognizedArguments(argc, argv))
        return 1;
    benchmark::RunSpecifiedBenchmarks();
    printLoadCurve();
    benchmark::Shutdown();
    return 0;
}
