// `tarvik` as host/main.cpp runs it, on the history the launcher put in its data folder (of
// STARTUP_HISTORY_ROWS jobs, 10,000 unless set; 0 for a start without history). It prints the
// time of the first frame, then the time of the first frame drawn once the whole history is
// loaded (the engine's job list holds every job, and the screens that show jobs at start, the
// Home screen's recent downloads, were told), and then quits in order as a closed window does.
// Quitting only then makes the peak RSS include the history as the start shows it. The
// Downloads list is made when its tab first shows, so a start does not build it.
//
// The history is seen through the engine's `jobs` and `changed`, as the screens see it: the app
// needs no hook for it.
#include "core/app_main.h"
#include "core/app_services.h"
#include "host_program.h"
#include "startup_clock.h"
#include "downloads/engine/download_engine.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickWindow>
#include <QTimer>

namespace {

constexpr int historyLimitMs = 120'000;

// The jobs the history holds: STARTUP_HISTORY_ROWS, or the benchmark's history size.
int expectedRows() {
    bool ok = false;
    const int rows = qEnvironmentVariableIntValue("STARTUP_HISTORY_ROWS", &ok);
    return ok ? rows : startup_bench::historyRows;
}

void fail(const char *why) {
    std::fprintf(stderr, "startup_tarvik: %s\n", why);
    QCoreApplication::exit(2);
}

// The next frame drawn after the list holds every job is the one that shows the history.
void reportNextFrame(QQuickWindow &window) {
    QObject::connect(
        &window, &QQuickWindow::frameSwapped, &window,
        [&window] {
            startup_bench::report("history_shown", startup_bench::monotonicNs());
            appQuit(window);
        },
        Qt::SingleShotConnection);
    window.update();
}

void waitForHistory(QQuickWindow &window) {
    // The app's services are the window's child (see appMain); the engine holds the jobs.
    auto *services = window.findChild<AppServices *>(QString(), Qt::FindDirectChildrenOnly);
    DownloadEngine *engine = services ? services->engine() : nullptr;
    if (!engine)
        return fail("no download engine in the window");
    const int rows = expectedRows();
    if (int(engine->jobs().size()) >= rows) {
        // Already loaded when the first frame was drawn: that frame showed it.
        startup_bench::report("history_shown", startup_bench::monotonicNs());
        appQuit(window);
        return;
    }
    const QPointer<DownloadEngine> watched = engine;
    auto *seen = new QMetaObject::Connection;
    // Connected after the screens' own models: when this runs they hold the jobs too.
    *seen = QObject::connect(engine, &DownloadEngine::changed, &window, [&window, watched, seen, rows] {
        if (!watched || int(watched->jobs().size()) < rows)
            return;
        QObject::disconnect(*seen);
        delete seen;
        reportNextFrame(window);
    });
    QTimer::singleShot(historyLimitMs, &window, [] { fail("the history did not show within 120 s"); });
}

} // namespace

int main(int argc, char *argv[]) {
    return runHostProgram(argc, argv, HostProgram{QStringLiteral("Tarvik"), QStringLiteral("tarvik"), [] {
                                                      HostStart start{};
                                                      start.windowShown = [](QQuickWindow &window) {
                                                          startup_bench::report("first_frame",
                                                                                startup_bench::monotonicNs());
                                                          waitForHistory(window);
                                                      };
                                                      return start;
                                                  }});
}
