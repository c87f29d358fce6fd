// `tarvik` as host/main.cpp runs it, on the history the launcher put in its data folder. It
// prints the time of the first frame, then the time of the first frame drawn once the Downloads
// list holds the whole history, and then quits in order as a closed window does. Quitting only
// then makes the peak RSS include the history as the screens show it.
//
// The history is seen through what the screens themselves show: the Downloads screen's list
// model (objectName "downloadsScreen", its backend's `jobs`), so the app needs no hook for it.
#include "core/app_main.h"
#include "host_program.h"
#include "startup_clock.h"
#include "ui/downloads_backend.h"
#include "ui/job_list_model.h"

#include <QCoreApplication>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>
#include <QTimer>

namespace {

constexpr int historyLimitMs = 120'000;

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

// The screens hang in the window's item tree, not among its objects.
QQuickItem *findItem(QQuickItem *item, const QString &name) {
    if (item->objectName() == name)
        return item;
    for (QQuickItem *child : item->childItems()) {
        if (QQuickItem *found = findItem(child, name))
            return found;
    }
    return nullptr;
}

void waitForHistory(QQuickWindow &window) {
    QQuickItem *screen = findItem(window.contentItem(), QStringLiteral("downloadsScreen"));
    auto *backend = screen ? screen->property("backend").value<DownloadsBackend *>() : nullptr;
    JobListModel *jobs = backend ? backend->jobs() : nullptr;
    if (!jobs)
        return fail("no Downloads list in the window");
    if (jobs->count() >= startup_bench::historyRows) {
        // Already in the list when the first frame was drawn: that frame showed it.
        startup_bench::report("history_shown", startup_bench::monotonicNs());
        appQuit(window);
        return;
    }
    const QPointer<JobListModel> watched = jobs;
    auto *seen = new QMetaObject::Connection;
    *seen = QObject::connect(jobs, &JobListModel::countChanged, &window, [&window, watched, seen] {
        if (!watched || watched->count() < startup_bench::historyRows)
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
