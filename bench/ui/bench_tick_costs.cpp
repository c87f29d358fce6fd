// What the app's work per progress report and at start costs as the history grows: 1,000,
// 10,000 and 100,000 jobs. The real services and screens run against the fake service on
// loopback, with the Downloads page shown (offscreen, software renderer) and three downloads
// running. Per size:
//  - the start: services created and the whole history loaded into the engine and the list;
//  - a progress report: the engine takes it, notifies, and the list and the cards redraw
//    (timed from the report to its return, only reports that reached the screens);
//  - a whole reading of the list, as after a job comes or goes;
//  - the list's update for one job's state change, which the engine names;
//  - a history write of a running job, as the engine makes every 2 s per job: the call on the
//    GUI thread, and until it is on disk.
// Costs per report must stay flat and the start must grow at most linearly with the history.

#include "bench_task.h"
#include "downloads_bench_support.h"
#include "core/app_services.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/download_store.h"
#include "fake_service.h"
#include "ui/downloader_app.h"
#include "ui/downloads_backend.h"
#include "ui/screens_window.h"

#include <QElapsedTimer>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>

#include <cstdio>
#include <memory>
#include <vector>

using namespace fake_service;
using bench::finish;
using bench::percentile;

namespace {

constexpr int runningJobs = 3;
constexpr int reports = 24;
constexpr qint64 fileSize = 96LL * 1024 * 1024;

struct Figures {
    int jobs = 0;
    double startMs = 0;
    double reportMedianMs = 0;
    double reportP90Ms = 0;
    double wholeReadingMs = 0;
    double stateChangeMs = 0;
    double writeCallUs = 0;
    double writeDoneMs = 0;
};

QObject *findByClass(QObject *root, const char *className) {
    for (QObject *child : root->findChildren<QObject *>())
        if (child->inherits(className))
            return child;
    return nullptr;
}

// The history writes the engine makes for a running job, against a history of `jobs` rows.
void measureWrites(const QString &folder, Figures &figures) {
    SqliteDownloadStore store(folder);
    std::vector<double> calls;
    std::vector<double> done;
    for (int i = 0; i < 40; ++i) {
        DownloadRecord running = bench::historyRecord(figures.jobs + i % runningJobs, QStringLiteral("/tmp"));
        running.state = JobState::downloading;
        running.bytesDone = i * 1'000'000LL;
        running.finishedAt.reset();
        QElapsedTimer timer;
        timer.start();
        QCoro::Task<> write = store.upsert(running);
        calls.push_back(double(timer.nsecsElapsed()) / 1e3);
        finish(std::move(write));
        done.push_back(double(timer.nsecsElapsed()) / 1e6);
    }
    for (int j = 0; j < runningJobs; ++j) // the app must find the history as written
        finish(store.deleteById(bench::historyRecord(figures.jobs + j, QString()).id));
    finish(store.close());
    figures.writeCallUs = percentile(calls, 0.5);
    figures.writeDoneMs = percentile(done, 0.5);
}

Figures measure(int jobs) {
    Figures figures;
    figures.jobs = jobs;
    // Files that hardly move: the reports measured are the bench's own, at its own pace.
    FileSpec file;
    file.size = fileSize;
    file.faults = {FaultRule::slow(64 * 1024, std::chrono::milliseconds(60'000))};
    std::vector<std::string> links;
    FakeTarvikService service(bench::runningDownloads(runningJobs, file, links));
    service.start();

    QTemporaryDir dir;
    const QString downloads = dir.filePath(QStringLiteral("Downloads"));
    const QString data = dir.filePath(QStringLiteral("data"));
    bench::writeHistory(data, downloads + QStringLiteral("/Tarvik"), jobs);
    measureWrites(data, figures);

    const AppEnvironment environment = bench::appEnvironment(dir.path(), service);

    QQuickWindow window;
    window.resize(960, 640);
    QElapsedTimer starting;
    starting.start();
    std::unique_ptr<AppServices> services = finish(AppServices::create(environment));
    finish(services->start());
    services->setTabIndex(1);
    DownloaderApp *app = showScreens(window, *services);
    window.show();
    DownloadsBackend *page = nullptr;
    const bool listed = QTest::qWaitFor([&] {
        if (!page)
            if (QQuickItem *root = window.contentItem()->childItems().value(0))
                page = qobject_cast<DownloadsBackend *>(findByClass(root, "DownloadsBackend"));
        return page && page->jobs()->count() >= jobs;
    }, 120'000);
    if (!listed)
        qFatal("the Downloads page does not list the history of %d jobs", jobs);
    figures.startMs = double(starting.nsecsElapsed()) / 1e6;

    for (const std::string &link : links)
        bench::startDownload(*app, link);
    DownloadEngine &engine = *services->engine();
    std::vector<Job> running;
    if (!QTest::qWaitFor([&] {
            running.clear();
            for (const Job &job : engine.jobs())
                if (job->state == JobState::downloading)
                    running.push_back(job);
            return running.size() == std::size_t(runningJobs);
        }, 30'000))
        qFatal("the three downloads did not start");

    int notified = 0;
    QObject::connect(&engine, &DownloadEngine::changed, &window, [&notified] { ++notified; });
    std::vector<double> times;
    for (int i = 0; times.size() < std::size_t(reports) && i < 4 * reports; ++i) {
        bench::runFor(int(DownloadEngine::notifySpacingMs) + 20);
        const Job &job = running[std::size_t(i) % running.size()];
        const qint64 total = job->totalBytes > 0 ? job->totalBytes : fileSize;
        const double progress = std::min(0.99, double(job->bytesDone) / double(total) + 0.001);
        auto report = std::make_shared<TransportProgressEvent>(job->id, progress, total, 4e6);
        const int before = notified;
        QElapsedTimer timer;
        timer.start();
        Q_EMIT services->transport()->events(report);
        const double ms = double(timer.nsecsElapsed()) / 1e6;
        if (notified > before)
            times.push_back(ms);
    }
    figures.reportMedianMs = percentile(times, 0.5);
    figures.reportP90Ms = percentile(times, 0.9);

    QElapsedTimer reading;
    reading.start();
    constexpr int readings = 10;
    for (int i = 0; i < readings; ++i)
        page->jobs()->refresh();
    figures.wholeReadingMs = double(reading.nsecsElapsed()) / 1e6 / readings;

    // A running job pauses and runs again, as the engine names it to the list.
    JobListModel *list = page->jobs();
    const Job &changing = running.front();
    const JobState was = changing->state;
    QElapsedTimer changes;
    changes.start();
    constexpr int stateChanges = 20;
    for (int i = 0; i < stateChanges; ++i) {
        changing->state = i % 2 == 0 ? JobState::paused : was;
        list->refreshJobs({changing->id});
    }
    figures.stateChangeMs = double(changes.nsecsElapsed()) / 1e6 / stateChanges;
    changing->state = was;

    engine.shutdown();
    window.close();
    return figures;
}

// How much faster than the history a cost grew from `small` to `large` jobs: 1 is linear.
double growth(double small, double large, int smallJobs, int largeJobs) {
    return small > 0 ? (large / small) / (double(largeJobs) / double(smallJobs)) : 0;
}

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication application(argc, argv);
    std::vector<int> sizes = {1'000, 10'000, 100'000};
    if (argc > 1) {
        sizes.clear();
        for (int i = 1; i < argc; ++i)
            sizes.push_back(std::atoi(argv[i]));
    }
    std::vector<Figures> all;
    for (int size : sizes) {
        all.push_back(measure(size));
        const Figures &f = all.back();
        std::printf("(%d jobs measured: start %.0f ms)\n", size, f.startMs);
    }

    std::printf("Costs as the history grows (three downloads running, Downloads page shown)\n");
    std::printf("%-52s", "history jobs");
    for (const Figures &f : all)
        std::printf(" %12d", f.jobs);
    std::printf("\n");
    auto row = [&all](const char *what, double Figures::*field, const char *unit) {
        std::printf("%-52s", what);
        for (const Figures &f : all)
            std::printf(" %9.3f %-2s", f.*field, unit);
        std::printf("\n");
    };
    row("start: services up, history listed", &Figures::startMs, "ms");
    row("progress report to screens: median", &Figures::reportMedianMs, "ms");
    row("progress report to screens: p90", &Figures::reportP90Ms, "ms");
    row("history write of a running job: GUI thread", &Figures::writeCallUs, "us");
    row("history write of a running job: on disk", &Figures::writeDoneMs, "ms");
    row("whole reading of the list (a job came or went)", &Figures::wholeReadingMs, "ms");
    row("list update for one job's state change", &Figures::stateChangeMs, "ms");

    // Growth against the history's: at most 1 (linear); per-report costs should stay near 0.1
    // per tenfold history (flat).
    std::printf("growth per tenfold history, relative to linear (goal <= 1.0; flat is 0.1)\n");
    for (std::size_t i = 1; i < all.size(); ++i) {
        const Figures &a = all[i - 1];
        const Figures &b = all[i];
        std::printf("  %d -> %d jobs: start %.2f, progress report %.2f, history write %.2f, whole reading %.2f, "
                    "state change %.2f\n",
                    a.jobs, b.jobs, growth(a.startMs, b.startMs, a.jobs, b.jobs),
                    growth(a.reportMedianMs, b.reportMedianMs, a.jobs, b.jobs),
                    growth(a.writeDoneMs, b.writeDoneMs, a.jobs, b.jobs),
                    growth(a.wholeReadingMs, b.wholeReadingMs, a.jobs, b.jobs),
                    growth(a.stateChangeMs, b.stateChangeMs, a.jobs, b.jobs));
    }
    return 0;
}
