// How late the GUI thread of the real app runs a precise timer while three downloads go at full
// speed on loopback, the Downloads tab shows them and the history holds 10,000 jobs.
//
// The app starts as `tarvik-demo` starts it (runHostProgram, its main window and QML screens) in
// private HOME and XDG folders, on a fake service that serves large files without pacing: in this
// process on threads of its own, or (--service) as a separate program at a lower priority, so that
// on a machine with few cores its encryption competes with the app as little as a remote
// service's would. Once the window has drawn its first frame, the drive switches to the
// Downloads tab, starts three downloads through the formats backend (lookup, enqueue, status
// polls, transfer, progress, history writes and list updates all run), and measures while all
// three transfer.

#include "bench_task.h"
#include "downloads/engine/download_engine.h"
#include "fake_service.h"
#include "history_rows.h"
#include "host_program.h"
#include "lag_probe.h"
#include "named_scenarios.h"
#include "ui/downloader_app.h"
#include "ui/downloads_backend.h"
#include "ui/job_list_model.h"
#include "ui/formats_backend.h"

#include "core/app_main.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QDir>
#include <QElapsedTimer>
#include <QGuiApplication>
#include <QPointer>
#include <QProcess>
#include <QQuickItem>
#include <QQuickWindow>
#include <QSGRendererInterface>
#include <QStandardPaths>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <memory>
#include <stdexcept>
#include <string>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>
#include <vector>

using namespace std::chrono_literals;

namespace {

// writeHistory() creates this many jobs, and drive() waits until the engine lists at least as
// many, so a store left with fewer would end the run at the 120 s limit. The usage text spells the
// number out by hand and has to be changed with it.
constexpr int historySize = 10'000;
// The two goals decide only whether the report says "met" or "NOT met". A miss leaves the exit
// status at 0, because the status tells whether the measurement ran through.
constexpr double p99GoalMs = 4;
constexpr double maxGoalMs = 16;

const char *const usage =
    "usage: bench_event_loop [--file-mb N] [--cap-s N] [--interval-ms N] [--service PROGRAM [--service-nice N]]\n"
    "Runs the real app with a history of 10,000 jobs, downloads three files of N MiB (default 2048)\n"
    "at full speed from a fake service on loopback, and prints how late a precise timer on the GUI\n"
    "thread fired while all three ran (at most --cap-s seconds, default 60). Renders offscreen\n"
    "unless QT_QPA_PLATFORM says otherwise. --service runs the service as that program\n"
    "(tarvik-fake-service) under `nice -n N` (default 10) instead of in this process.\n";

struct Options {
    // The usage text repeats these defaults as plain words, so both have to change together.
    qint64 fileMiB = 2048;
    int capSeconds = 60;
    int intervalMs = 1;
    QString serviceProgram; // empty: the service runs in this process
    // Takes effect only together with serviceProgram, as the number handed to `nice -n`.
    int serviceNice = 10;
};

bool parseOptions(int argc, char **argv, Options &options) {
    for (int i = 1; i < argc; ++i) {
        // An option given last, without its value, matches no branch below and is refused like an
        // unknown one.
        const bool hasValue = i + 1 < argc;
        if (std::strcmp(argv[i], "--file-mb") == 0 && hasValue)
            options.fileMiB = std::atoll(argv[++i]);
        else if (std::strcmp(argv[i], "--cap-s") == 0 && hasValue)
            options.capSeconds = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--interval-ms") == 0 && hasValue)
            options.intervalMs = std::atoi(argv[++i]);
        else if (std::strcmp(argv[i], "--service") == 0 && hasValue)
            options.serviceProgram = QString::fromLocal8Bit(argv[++i]);
        else if (std::strcmp(argv[i], "--service-nice") == 0 && hasValue)
            options.serviceNice = std::atoi(argv[++i]);
        else
            return false;
    }
    // atoi() and atoll() turn text without a leading number into 0, so "--cap-s abc" is refused
    // here and main() prints the usage. The interval must not be 0 for another reason:
    // LagProbe::start() divides by it to size its vector.
    return options.fileMiB > 0 && options.capSeconds > 0 && options.intervalMs > 0;
}

// HOME, the XDG folders and the runtime folder (the one-instance lock) of this run only.
QString privateHome() {
    // mkdtemp() writes the name it picks over the X's, so it needs a writable array here and not a
    // pointer to a literal.
    char pattern[] = "/tmp/tarvik-lag-XXXXXX";
    if (!mkdtemp(pattern))
        return {};
    const QString root = QString::fromLocal8Bit(pattern);
    // Creates the folder first and then points the variable at it. The variables belong to this
    // process, so main() has to call privateHome() before QStandardPaths is asked for any folder;
    // a service program started through QProcess inherits them as well. The runtime folder also
    // gets mode 0700 below, which the XDG rules demand of it.
    const auto set = [&](const char *name, const QString &sub) {
        const QString path = QDir(root).filePath(sub);
        QDir().mkpath(path);
        qputenv(name, path.toLocal8Bit());
    };
    set("HOME", QStringLiteral("home"));
    set("XDG_CONFIG_HOME", QStringLiteral("home/.config"));
    set("XDG_DATA_HOME", QStringLiteral("home/.local/share"));
    set("XDG_CACHE_HOME", QStringLiteral("home/.cache"));
    set("XDG_RUNTIME_DIR", QStringLiteral("runtime"));
    ::chmod(QDir(root).filePath(QStringLiteral("runtime")).toLocal8Bit().constData(), 0700);
    return root;
}

// The service as a program of its own; stopped (SIGTERM) when the app is done with it.
struct ServiceProcess {
    QProcess process;
    int port = 0;
    QString caFile;

    ~ServiceProcess() {
        // `nice` replaces itself with the service program, so the signal reaches the service and
        // not a wrapper around it. If it has not ended after ten seconds it is killed, and the
        // second wait collects it before the QProcess goes away.
        process.terminate();
        if (!process.waitForFinished(10'000)) {
            process.kill();
            process.waitForFinished();
        }
    }
};

// Starts the service program with the large-files scenario and waits until it listens (it
// prints "port <n>" and "ca-file <path>" then).
std::shared_ptr<ServiceProcess> startServiceProcess(const Options &options) {
    auto service = std::make_shared<ServiceProcess>();
    // The service's error output goes straight to this program's stderr, while its standard output
    // stays readable here for the two lines awaited below.
    service->process.setProcessChannelMode(QProcess::ForwardedErrorChannel);
    service->process.start(QStringLiteral("nice"),
                           {QStringLiteral("-n"), QString::number(options.serviceNice), options.serviceProgram,
                            QStringLiteral("--scenario"), QStringLiteral("large-files"), QStringLiteral("--file-mb"),
                            QString::number(options.fileMiB)});
    // The two lines may come in either order, and both are needed: the port to redirect the app's
    // connections, the certificate file to have them accepted. A port that is not a number
    // converts to 0 and keeps the loop waiting.
    while (service->port == 0 || service->caFile.isEmpty()) {
        // canReadLine() is asked first because a whole line may already sit in the buffer, and
        // waitForReadyRead() would then block for data that need not come. The limit holds for
        // each wait, not for the whole start. When the exception leaves, the shared pointer
        // destroys the ServiceProcess, which stops a program that is still running.
        if (!service->process.canReadLine() && !service->process.waitForReadyRead(120'000))
            throw std::runtime_error("the service program did not start: " +
                                     service->process.errorString().toStdString());
        while (service->process.canReadLine()) {
            const QString line = QString::fromLocal8Bit(service->process.readLine()).trimmed();
            // The prefix is cut off by its length, space included: "port 8443" gives "8443" from
            // position 5, and a path after "ca-file " starts at position 8.
            if (line.startsWith(QLatin1String("port ")))
                service->port = line.mid(5).toInt();
            else if (line.startsWith(QLatin1String("ca-file ")))
                service->caFile = line.mid(8);
        }
    }
    return service;
}

// Frames drawn while measuring, and the longest stretch from a frame's synchronisation to its swap.
struct FrameCount {
    QElapsedTimer frame;
    int swapped = 0;
    double totalMs = 0;
    double longestMs = 0;
};

// What reaches the GUI thread while measuring: the engine's notifications and the rows of the
// Downloads list they change.
struct Traffic {
    int notifications = 0;
    int rowUpdates = 0;
};

// Scans the whole job list and returns the first match. Without one the result is null, which
// startDownload() reads as "not enqueued yet".
Job jobOf(DownloadEngine &engine, const std::string &pageUrl) {
    for (const Job &job : engine.jobs())
        if (job->pageUrl == QString::fromStdString(pageUrl))
            return job;
    return {};
}

// Polls `done` on the calling thread and returns to the event loop for 50 ms between tests, so the
// app keeps running meanwhile. The first test comes before any pause, and the result is false only
// when the limit has passed. The end of a condition is therefore noticed up to about 50 ms late.
// `done` is taken by value and lives in the coroutine's frame, but whatever it captured by
// reference must outlive the wait.
QCoro::Task<bool> waitUntil(std::function<bool()> done, std::chrono::milliseconds limit) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limit.count())
            co_return false;
        auto pause = QCoro::sleepFor(50ms);
        co_await pause;
    }
    co_return true;
}

// Looks the link up and downloads its preselected format, as the Formats page does.
QCoro::Task<bool> startDownload(DownloaderApp *app, std::string pageUrl) {
    auto *formats = new FormatsBackend(app);
    formats->setApp(app);
    formats->setLink(QString::fromStdString(pageUrl));
    formats->load();
    // waitUntil() tests at once, so this relies on load() having raised loading() before it
    // returns; otherwise the wait would end before the lookup began.
    auto looking = waitUntil([formats] { return !formats->loading(); }, 30s);
    const bool looked = co_await looking;
    if (!looked || !formats->canDownload()) {
        std::printf("the lookup of %s failed: %s\n", pageUrl.c_str(), qPrintable(formats->errorText()));
        co_return false;
    }
    formats->download();
    DownloadEngine *engine = app->services()->engine();
    // Any state of the job ends this wait. That bytes really flow is checked later, in drive(),
    // for the three jobs together.
    auto enqueued = waitUntil([engine, pageUrl] { return jobOf(*engine, pageUrl) != nullptr; }, 30s);
    const bool started = co_await enqueued;
    if (!started)
        std::printf("the download of %s did not start: %s\n", pageUrl.c_str(), qPrintable(formats->errorText()));
    co_return started;
}

void printSummary(const char *what, const LagSummary &s) {
    std::printf("%-34s samples %6zu  lateness p50 %6.3f  p99 %6.3f  max %7.2f ms;  own CPU between firings p99 %6.3f  "
                "max %6.2f ms\n",
                what, s.count, s.p50Ms, s.p99Ms, s.maxMs, s.busyP99Ms, s.busyMaxMs);
}

// Runs the measurement from start to end as one coroutine on the GUI thread, the thread whose
// lateness it measures. Each early exit prints its reason and calls appQuit(), without which the
// app would go on running, and leaves *status at the 1 that main() put there. `options` is a copy
// because the coroutine goes on after its caller has returned; `window` and `status` have to
// outlive it.
QCoro::Task<> drive(QQuickWindow &window, Options options, int *status) {
    QQuickItem *root = window.contentItem()->childItems().value(0);
    QPointer<DownloaderApp> app = root ? root->property("app").value<DownloaderApp *>() : nullptr;
    if (!app || !app->services()) {
        std::printf("the window holds no app\n");
        appQuit(window);
        co_return;
    }
    DownloadEngine *engine = app->services()->engine();
    // The history loads once the services have started, after the first frame.
    auto loading = waitUntil([engine] { return engine->jobs().size() >= std::size_t(historySize); }, 120s);
    if (!co_await loading) {
        std::printf("the history never loaded (%zu jobs)\n", engine->jobs().size());
        appQuit(window);
        co_return;
    }
    const QSGRendererInterface *renderer = window.rendererInterface();
    // The render loop matters for reading the figures: with Qt's basic loop the frames are drawn
    // on the GUI thread and show up as lateness, with the threaded loop they are drawn on a thread
    // of their own.
    const QByteArray loop = qgetenv("QSG_RENDER_LOOP");
    std::printf("platform %s, scene graph API %d (1 software, 3 OpenGL), render loop %s, history %zu jobs\n",
                qPrintable(QGuiApplication::platformName()), renderer ? int(renderer->graphicsApi()) : -1,
                loop.isEmpty() ? "Qt's choice" : loop.constData(), engine->jobs().size());
    app->setTabIndex(1);
    auto settling = QCoro::sleepFor(2s); // the tab's first frames and thumbnails
    co_await settling;

    // The machine's own noise first: the same probe with the Downloads tab shown and nothing running.
    LagProbe idle(options.intervalMs);
    // Three seconds at the default interval give about 3,000 samples at most, enough for a p99
    // that rests on some thirty values.
    idle.start();
    auto idling = QCoro::sleepFor(3s);
    co_await idling;
    idle.stop();

    // The downloads start one after the other, yet all three must overlap later. The files have to
    // be large enough for the first to be still transferring when the third begins: 2048 MiB at
    // 200 MB/s last about 10.7 s.
    for (int j = 0; j < 3; ++j) {
        auto starting = startDownload(app, fake_service::largeFileLink(j));
        if (!co_await starting) {
            appQuit(window);
            co_return;
        }
    }
    std::vector<Job> jobs;
    for (int j = 0; j < 3; ++j)
        jobs.push_back(jobOf(*engine, fake_service::largeFileLink(j)));
    // Serves twice: as the condition to begin measuring and, negated, as the one to stop. A job in
    // the downloading state without a byte yet does not count as running. The test reads the kept
    // Job pointers again each time, so it depends on the engine updating these same objects.
    auto transferring = [&jobs] {
        for (const Job &job : jobs)
            if (job->state != JobState::downloading || job->bytesDone <= 0)
                return false;
        return true;
    };
    auto allRunning = waitUntil(transferring, 60s);
    if (!co_await allRunning) {
        std::printf("the three downloads never ran at once\n");
        appQuit(window);
        co_return;
    }

    FrameCount frames;
    // A direct connection runs the lambda in the thread that emits the signal. The times are thus
    // taken when the frame is synchronised and swapped, not when the GUI thread gets round to a
    // queued call.
    const auto syncing = QObject::connect(&window, &QQuickWindow::beforeSynchronizing, &window,
                                          [&frames] { frames.frame.start(); }, Qt::DirectConnection);
    const auto swapping = QObject::connect(&window, &QQuickWindow::frameSwapped, &window, [&frames] {
        ++frames.swapped;
        // The first swap may belong to a frame that synchronised before the connection was made;
        // it is counted but has no start time to measure from.
        if (frames.frame.isValid()) {
            const double ms = double(frames.frame.nsecsElapsed()) / 1e6;
            frames.totalMs += ms;
            frames.longestMs = std::max(frames.longestMs, ms);
        }
    }, Qt::DirectConnection);
    auto *downloadsPage = root->findChild<DownloadsBackend *>();
    if (!downloadsPage) {
        std::printf("the Downloads page has no backend\n");
        appQuit(window);
        co_return;
    }
    JobListModel *list = downloadsPage->jobs();
    Traffic traffic;
    const auto notifying = QObject::connect(engine, &DownloadEngine::changed, &window, [&traffic] { ++traffic.notifications; });
    const auto updating = QObject::connect(list, &JobListModel::dataChanged, &window, [&traffic] { ++traffic.rowUpdates; });
    // The jobs already hold bytes from before the probe, so the rate comes from the difference
    // between two sums, one taken on each side of the measurement.
    qint64 bytesBefore = 0;
    for (const Job &job : jobs)
        bytesBefore += job->bytesDone;
    LagProbe probe(options.intervalMs);
    // The probe's start on the system's monotonic clock, read just before start(), places a stall
    // in a profile recorded with the same clock: a start at 5000.250 s and a stall at 12.500 s
    // mean 5012.750 s.
    timespec monotonic{};
    ::clock_gettime(CLOCK_MONOTONIC, &monotonic);
    probe.start();
    auto running = waitUntil([&] { return !transferring(); }, std::chrono::seconds(options.capSeconds));
    // waitUntil() gives false when its limit passes, which here means that all three were still
    // transferring at the cap.
    const bool capped = !co_await running;
    probe.stop();
    QObject::disconnect(syncing);
    QObject::disconnect(swapping);
    // The counters must stop before the refresh() passes further down, or rows these report as
    // changed would count as traffic of the transfers.
    QObject::disconnect(notifying);
    QObject::disconnect(updating);
    // Read right after stop(), because stop() ends the timer but not the probe's clock; a later
    // reading would stretch the time and lower each rate derived from it.
    const double seconds = probe.elapsedMs() / 1000;
    qint64 bytesAfter = 0;
    for (const Job &job : jobs)
        bytesAfter += job->bytesDone;

    // What one full pass of the job list over every row costs, while the transfers still run.
    constexpr int passes = 20;
    QElapsedTimer passing;
    // The passes run back to back on the GUI thread without returning to the event loop, which is
    // why the probe has to be stopped before them. 46 ms for all 20 would be reported as 2.30 ms.
    passing.start();
    for (int i = 0; i < passes; ++i)
        list->refresh();
    const double refreshMs = double(passing.nsecsElapsed()) / 1e6 / passes;

    // The idle run needs only its percentiles and maxima, so it asks for no worst samples; the
    // busy run keeps up to eight for the list of stalls.
    const LagSummary quiet = summarise(idle.samples(), 0);
    const LagSummary busy = summarise(probe.samples(), 8);
    std::printf("GUI thread %d; probe started at %.3f s CLOCK_MONOTONIC, every %d ms, for %.1f s (%s)\n",
                int(::gettid()), double(monotonic.tv_sec) + double(monotonic.tv_nsec) / 1e9, options.intervalMs, seconds,
                capped ? "cap reached" : "until the first transfer ended");
    printSummary("idle, Downloads tab, 3 s", quiet);
    printSummary("3 transfers at full speed", busy);
    std::printf("goals: p99 <= %.0f ms, max <= %.0f ms: %s\n", p99GoalMs, maxGoalMs,
                busy.p99Ms <= p99GoalMs && busy.maxMs <= maxGoalMs ? "met" : "NOT met");
    // MB are millions of bytes here, unlike the MiB of --file-mb, and 3e6 divides by the three
    // transfers as well: 3,000,000,000 bytes in 10 s print as 300.0 together and 100.0 each.
    std::printf("transfers: %.1f MB/s together (%.1f MB/s each on average)\n",
                double(bytesAfter - bytesBefore) / 1e6 / seconds, double(bytesAfter - bytesBefore) / 3e6 / seconds);
    std::printf("frames: %d drawn, %.1f per s, sync-to-swap %.2f ms on average, longest %.2f ms\n", frames.swapped,
                frames.swapped / seconds, frames.swapped ? frames.totalMs / frames.swapped : 0.0, frames.longestMs);
    std::printf("engine notifications %.1f per s, list rows updated %.1f per s; one full pass of the job list over "
                "%d rows %.2f ms\n",
                traffic.notifications / seconds, traffic.rowUpdates / seconds, list->rowCount(), refreshMs);
    // A virtual machine may count time its core was taken away by the host as the thread's own.
    std::printf("GUI thread CPU time while measuring: %.0f ms, %.1f%% of one core\n", busy.busyTotalMs,
                busy.busyTotalMs / 10 / seconds);
    std::printf("worst stalls (lateness, of it the thread's own CPU time, time since the probe started):\n");
    for (const LagProbe::Sample &sample : busy.worst)
        std::printf("  %7.2f ms  own %6.2f ms  at %8.3f s\n", sample.latenessMs, sample.busyMs, sample.atMs / 1000);
    // The main figures once more on a single line of key=value pairs.
    std::printf("RESULT samples=%zu p50=%.3f p99=%.3f max=%.2f busyp99=%.3f busymax=%.2f idlep99=%.3f idlemax=%.2f "
                "mbps=%.1f notes=%.1f pass=%.2f\n",
                busy.count, busy.p50Ms, busy.p99Ms, busy.maxMs, busy.busyP99Ms, busy.busyMaxMs, quiet.p99Ms,
                quiet.maxMs, double(bytesAfter - bytesBefore) / 1e6 / seconds, traffic.notifications / seconds, refreshMs);
    *status = 0;
    appQuit(window);
}

} // namespace

int main(int argc, char **argv) {
    Options options;
    if (!parseOptions(argc, argv, options)) {
        std::fputs(usage, stderr);
        return 2;
    }
    // Line buffering makes each line appear as it is printed, even when the output goes to a pipe
    // or a file.
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    // Qt picks its platform plugin when the application object is created, so the default must be
    // in place before runHostProgram().
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");
    const QString home = privateHome();
    if (home.isEmpty()) {
        std::fputs("no private folder for the run\n", stderr);
        return 1;
    }

    // Stays 1 unless drive() reaches its end, so a run that stops early is reported as failed even
    // if the app itself quits normally.
    int status = 1;
    HostProgram program;
    program.applicationName = QStringLiteral("Tarvik Lag Bench");
    program.desktopFileName = QStringLiteral("tarvik");
    program.prepare = [&options, &status] {
        QElapsedTimer preparing;
        preparing.start();
        // These paths lie under the private folders because privateHome() has already set the
        // variables. The history is written to the same folder that the app gets as appDataFolder
        // below, where its services then find it.
        const QString data = QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
        const QString config = QStandardPaths::writableLocation(QStandardPaths::AppConfigLocation);
        const QString downloads = QStandardPaths::writableLocation(QStandardPaths::DownloadLocation);
        writeHistory(data, downloads + QStringLiteral("/Tarvik"), historySize);
        HostStart start;
        start.environment.preferencesFile = QDir(config).filePath(QStringLiteral("Tarvik Lag Bench.conf"));
        start.environment.appDataFolder = data;
        if (options.serviceProgram.isEmpty()) {
            // The service is held by keepAlive once this block ends; its connection data must be
            // read before the pointer is moved there.
            auto service = std::make_shared<fake_service::FakeTarvikService>(
                fake_service::largeFilesScenario(options.fileMiB << 20));
            service->start();
            start.environment.networkSeams.connectTo = service->connectTo();
            start.environment.networkSeams.extraCaFile = service->caFile();
            start.keepAlive = std::move(service);
        } else {
            auto service = startServiceProcess(options);
            // Each entry sends connections meant for port 443 of a host to the service's port on
            // loopback, so the app keeps using its normal host names.
            for (const std::string &host : {fake_service::defaultOriginHost(), fake_service::defaultFileHost()})
                start.environment.networkSeams.connectTo << QStringLiteral("%1:443:127.0.0.1:%2")
                                                                .arg(QString::fromStdString(host))
                                                                .arg(service->port);
            start.environment.networkSeams.extraCaFile = service->caFile;
            start.keepAlive = std::move(service);
        }
        std::printf("history of %d jobs and %lld MiB of file bytes made in %.1f s; the service runs %s\n",
                    historySize, static_cast<long long>(options.fileMiB), double(preparing.elapsed()) / 1000,
                    options.serviceProgram.isEmpty()
                        ? "in this process"
                        : qPrintable(QStringLiteral("as a program under nice -n %1").arg(options.serviceNice)));
        // The closure copies `options` and refers to main()'s `status`, which lives until
        // runHostProgram() returns. The task that drive() returns is dropped on purpose: a QCoro
        // task starts when called and runs on without its Task object.
        start.windowShown = [options, &status](QQuickWindow &window) { drive(window, options, &status); };
        return start;
    };
    // Only the program name is passed on, so the app does not see the options of the bench.
    const int exitCode = runHostProgram(argc > 0 ? 1 : 0, argv, program);
    QDir(home).removeRecursively();
    // An error code from the app takes precedence over the status of the measurement.
    return exitCode == 0 ? status : exitCode;
}
