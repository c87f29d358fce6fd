// The Downloads page with a large history: how long the app takes to show it, the longest frame
// while the list is scrolled from top to bottom, and the longest frame and event-loop stall
// while three downloads report progress. The real app's services and screens run against the
// fake service on loopback; the window renders offscreen with the software renderer.

#include "bench_task.h"
#include "downloads_bench_support.h"
#include "core/app_services.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/download_store.h"
#include "fake_service.h"
#include "ui/downloader_app.h"
#include "ui/downloads_backend.h"
#include "ui/formats_backend.h"
#include "ui/screens_window.h"

#include <QElapsedTimer>
#include <QEventLoop>
#include <QGuiApplication>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTemporaryDir>
#include <QTest>
#include <QTimer>

#include <algorithm>
#include <cstdio>
#include <memory>
#include <vector>

using namespace fake_service;

namespace {

constexpr int historySize = 10'000;
constexpr int runningJobs = 3;
constexpr int frameGoalMs = 16;

using bench::finish;
using bench::LagProbe;
using bench::longest;
using bench::percentile;
using bench::runFor;
using bench::startDownload;

// Frame times on the GUI thread: from the start of a frame's synchronisation to its swap.
class FrameMeter : public QObject {
public:
    explicit FrameMeter(QQuickWindow &window) {
        connect(&window, &QQuickWindow::beforeSynchronizing, this, [this] { m_frame.start(); }, Qt::DirectConnection);
        connect(&window, &QQuickWindow::frameSwapped, this, [this] {
            if (m_frame.isValid())
                frames.push_back(double(m_frame.nsecsElapsed()) / 1e6);
            ++swapped;
        }, Qt::DirectConnection);
    }
    std::vector<double> frames;
    int swapped = 0;

private:
    QElapsedTimer m_frame;
};

bool waitForFrame(QQuickWindow &window, FrameMeter &meter, int timeoutMs = 5000) {
    const int before = meter.swapped;
    QEventLoop loop;
    QObject::connect(&window, &QQuickWindow::frameSwapped, &loop, &QEventLoop::quit, Qt::QueuedConnection);
    QTimer::singleShot(timeoutMs, &loop, &QEventLoop::quit);
    loop.exec();
    return meter.swapped > before;
}

QObject *findByClass(QObject *root, const char *className) {
    for (QObject *child : root->findChildren<QObject *>()) {
        if (child->inherits(className))
            return child;
    }
    return nullptr;
}

QQuickItem *jobList(QQuickItem *root) {
    for (QQuickItem *item : root->findChildren<QQuickItem *>()) {
        if (item->inherits("QQuickListView") && item->property("count").toInt() >= historySize)
            return item;
    }
    return nullptr;
}

void report(const char *what, double value, const char *unit, const char *goal = "") {
    std::printf("%-64s %9.1f %s %s\n", what, value, unit, goal);
}

} // namespace

int main(int argc, char *argv[]) {
    qputenv("QT_QUICK_BACKEND", "software");
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    QGuiApplication application(argc, argv);

    // Large files that drip in, so that the three jobs report progress for the whole measurement.
    FileSpec file;
    file.size = 96LL * 1024 * 1024;
    file.faults = {FaultRule::slow(128 * 1024, std::chrono::milliseconds(25))};
    std::vector<std::string> links;
    FakeTarvikService service(bench::runningDownloads(runningJobs, file, links));
    service.start();

    QTemporaryDir dir;
    const QString downloads = dir.filePath(QStringLiteral("Downloads"));
    const QString data = dir.filePath(QStringLiteral("data"));
    QElapsedTimer writing;
    writing.start();
    bench::writeHistory(data, downloads + QStringLiteral("/Tarvik"), historySize);
    std::printf("(history of %d jobs written in %.0f ms)\n", historySize, double(writing.elapsed()));

    const AppEnvironment environment = bench::appEnvironment(dir.path(), service);

    QElapsedTimer showing;
    showing.start();
    std::unique_ptr<AppServices> services = finish(AppServices::create(environment));
    finish(services->start());
    const double startMs = double(showing.nsecsElapsed()) / 1e6;
    std::printf("(services started in %.0f ms)\n", startMs);
    if (services->engine()->jobs().size() != std::size_t(historySize))
        qFatal("the history holds %zu jobs", services->engine()->jobs().size());
    services->setTabIndex(1);

    QQuickWindow window;
    window.resize(960, 640);
    FrameMeter meter(window);
    DownloaderApp *app = showScreens(window, *services);
    window.show();
    if (!waitForFrame(window, meter, 30'000))
        qFatal("no frame");
    const double shownMs = double(showing.nsecsElapsed()) / 1e6;
    QQuickItem *root = window.contentItem()->childItems().value(0);
    QQuickItem *list = root ? jobList(root) : nullptr;
    if (!list)
        qFatal("the Downloads page shows no list of the history");

    // Away and back: the page exists already, the tab only switches.
    services->setTabIndex(0);
    waitForFrame(window, meter);
    QElapsedTimer switching;
    switching.start();
    services->setTabIndex(1);
    waitForFrame(window, meter);
    const double switchMs = double(switching.nsecsElapsed()) / 1e6;

    // Top to bottom, a page per frame: every frame shows cards that were not there before.
    meter.frames.clear();
    std::vector<double> scrollSteps;
    const double step = list->height();
    QElapsedTimer stepping;
    for (;;) {
        const double contentY = list->property("contentY").toDouble();
        const double bottom = list->property("contentHeight").toDouble() - list->height()
                              + list->property("originY").toDouble();
        if (contentY >= bottom - 1)
            break;
        stepping.start();
        list->setProperty("contentY", std::min(bottom, contentY + step));
        if (!waitForFrame(window, meter))
            break;
        scrollSteps.push_back(double(stepping.nsecsElapsed()) / 1e6);
    }
    const std::vector<double> scrollFrames = meter.frames;
    const auto thumbnailsFetched = service.requests("/static/thumbs").size();
    std::printf("(scrolled through %zu frames)\n", scrollSteps.size());

    // Three downloads at the top of the list while the view stays there; first the same time
    // with nothing running, to tell the machine's own scheduling noise from the app's work.
    list->setProperty("contentY", list->property("originY"));
    waitForFrame(window, meter);
    LagProbe idle;
    idle.start();
    runFor(5000);
    idle.stop();
    for (const std::string &link : links)
        startDownload(*app, link);
    const bool allRunning = QTest::qWaitFor([&] {
        int downloading = 0;
        for (const Job &job : services->engine()->jobs())
            downloading += job->state == JobState::downloading && job->bytesDone > 0 ? 1 : 0;
        return downloading == runningJobs;
    }, 30'000);
    if (!allRunning)
        qFatal("the three downloads did not start");
    // What a whole reading of the list costs (a job started, ended or went): every row compared.
    auto *downloadsPage = qobject_cast<DownloadsBackend *>(findByClass(root, "DownloadsBackend"));
    if (!downloadsPage)
        qFatal("the Downloads page has no backend");
    QElapsedTimer updating;
    updating.start();
    constexpr int updates = 50;
    for (int i = 0; i < updates; ++i)
        downloadsPage->jobs()->refresh();
    const double updateMs = double(updating.nsecsElapsed()) / 1e6 / updates;

    LagProbe probe;
    meter.frames.clear();
    const int swappedBefore = meter.swapped;
    probe.start();
    runFor(5000);
    probe.stop();
    const std::vector<double> progressFrames = meter.frames;
    const int progressFrameCount = meter.swapped - swappedBefore;

    std::printf("Downloads page, %d jobs in the history (960 x 640, software renderer)\n", historySize);
    report("start-up: services created and history loaded", startMs, "ms");
    report("first frame of the Downloads page after start", shownMs, "ms");
    report("switching from Home back to Downloads (next frame)", switchMs, "ms");
    report("scroll top to bottom: frames", double(scrollSteps.size()), "");
    report("scroll: longest step (scroll to frame swapped)", longest(scrollSteps), "ms", "(goal <= 16 ms)");
    report("scroll: p99 step", percentile(scrollSteps, 0.99), "ms");
    report("scroll: median step", percentile(scrollSteps, 0.5), "ms");
    report("scroll: longest frame (sync to swap)", longest(scrollFrames), "ms");
    report("thumbnails fetched while scrolling past 10,000 cards", double(thumbnailsFetched), "");
    report("idle, 5 s: longest event-loop stall (the machine's noise)", longest(idle.lateness), "ms");
    report("idle, 5 s: p99 event-loop lateness", percentile(idle.lateness, 0.99), "ms");
    report("job list: a whole reading (after a state change)", updateMs, "ms");
    report("3 downloads reporting, 5 s: frames drawn", double(progressFrameCount), "");
    report("3 downloads reporting: longest frame (sync to swap)", longest(progressFrames), "ms", "(goal <= 16 ms)");
    report("3 downloads reporting: longest event-loop stall", longest(probe.lateness), "ms", "(goal <= 16 ms)");
    report("3 downloads reporting: p99 event-loop lateness", percentile(probe.lateness, 0.99), "ms");

    bool ok = longest(scrollSteps) <= frameGoalMs && longest(progressFrames) <= frameGoalMs
              && longest(probe.lateness) <= frameGoalMs;
    std::printf("%s\n", ok ? "within the frame goal" : "OVER the frame goal");

    // Quit as the app does: the engine stops, then the screens go before the services.
    services->engine()->shutdown();
    window.close();
    return 0;
}
