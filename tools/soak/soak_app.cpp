// tarvik-soak-app: the real app, offscreen, for runs that kill it at any moment and start it
// again. Its folders are those of --root; it talks to a fake service program on --port (trusting
// --ca). On the first start it looks up each link of the soak and downloads it, as the Formats
// page does; a link is noted in <root>/enqueued once its job is in the history. Later starts
// take up the links not noted yet and otherwise only start: the app's own recovery carries the
// jobs on. Once every link has a job and every job has ended, it prints one line per job and
// quits in order.
//
// Every step it sees goes to stdout as "step <name> <detail>", so that a kill can be placed
// (the last step printed before it). TARVIK_SOAK_KILL_AFTER="<step>:<ms>" makes it kill itself
// with SIGKILL up to <ms> (random) after it first sees that step.
//
// --expected prints what the service serves ("file <link> <size> <sha256>") and the file name
// the clash pair shares ("clash <name>"), without starting anything.

#include "soak_steps.h"

#include "core/app_main.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/download_store.h"
#include "fake_service.h"
#include "host_program.h"
#include "named_scenarios.h"
#include "ui/downloader_app.h"
#include "ui/formats_backend.h"

#include <QCoro/QCoroTask>
#include <QCoro/QCoroTimer>
#include <QCryptographicHash>
#include <QDir>
#include <QElapsedTimer>
#include <QFile>
#include <QPointer>
#include <QQuickItem>
#include <QQuickWindow>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <set>
#include <string>
#include <unistd.h>

using namespace std::chrono_literals;

namespace {

const char *const usage = "usage: tarvik-soak-app --root DIR --port N --ca FILE\n"
                          "       tarvik-soak-app --expected\n";

// Every start gives up after this long and says so: the supervisor counts it as a fault.
constexpr auto startLimit = 240s;

struct Options {
    QString root;
    int port = 0;
    QString caFile;
};

int printExpected() {
    std::map<std::string, int> titles;
    for (const fake_service::SoakFile &file : fake_service::soakFiles()) {
        const QByteArray hash = QCryptographicHash::hash(QByteArray::fromStdString(*file.bytes), QCryptographicHash::Sha256);
        std::printf("file %s %zu %s\n", file.link.c_str(), file.bytes->size(), hash.toHex().constData());
        if (++titles[file.title] == 2)
            std::printf("clash %s\n", qPrintable(buildFileName(QString::fromStdString(file.title), QStringLiteral("720p"),
                                                               QStringLiteral("mp4"))));
    }
    return 0;
}

QStringList enqueuedLinks(const QString &root) {
    QFile file(QDir(root).filePath(QStringLiteral("enqueued")));
    if (!file.open(QIODevice::ReadOnly))
        return {};
    return QString::fromUtf8(file.readAll()).split(QLatin1Char('\n'), Qt::SkipEmptyParts);
}

void noteEnqueued(const QString &root, const QString &link) {
    QFile file(QDir(root).filePath(QStringLiteral("enqueued")));
    if (!file.open(QIODevice::Append) || file.write((link + QLatin1Char('\n')).toUtf8()) < 0 || !file.flush() ||
        ::fsync(file.handle()) != 0)
        qFatal("cannot note %s in %s", qPrintable(link), qPrintable(file.fileName()));
}

std::vector<Job> jobsOf(const DownloadEngine &engine, const QString &link) {
    std::vector<Job> found;
    for (const Job &job : engine.jobs())
        if (job->pageUrl == link)
            found.push_back(job);
    return found;
}

QCoro::Task<bool> waitUntil(std::function<bool()> done, std::chrono::milliseconds limit) {
    QElapsedTimer waited;
    waited.start();
    while (!done()) {
        if (waited.elapsed() > limit.count())
            co_return false;
        auto pause = QCoro::sleepFor(20ms);
        co_await pause;
    }
    co_return true;
}

// Looks the link up and downloads its preselected format, as the Formats page does; true once
// the job is in the history.
QCoro::Task<bool> download(DownloaderApp *app, QString link, SoakSteps *steps) {
    auto *formats = new FormatsBackend(app);
    formats->setApp(app);
    formats->setLink(link);
    steps->seen(QStringLiteral("lookup"), link);
    formats->load();
    auto looking = waitUntil([formats] { return !formats->loading(); }, 60s);
    if (!co_await looking || !formats->canDownload()) {
        std::printf("error the lookup of %s failed: %s\n", qPrintable(link), qPrintable(formats->errorText()));
        co_return false;
    }
    DownloadEngine *engine = app->services()->engine();
    // The engine has answered (a new job, or the one an earlier start left for this link) when
    // the Formats page closes itself.
    auto answered = std::make_shared<bool>(false);
    const auto closing = QObject::connect(app, &DownloaderApp::pagesCloseRequested, formats, [answered] { *answered = true; });
    formats->download();
    const SqliteDownloadStore &store = app->services()->historyStore();
    auto enqueuing = waitUntil(
        [&] { return *answered && !jobsOf(*engine, link).empty() && store.pendingStatements() == 0; }, 60s);
    const bool enqueued = co_await enqueuing;
    QObject::disconnect(closing);
    if (!enqueued) {
        std::printf("error the download of %s did not start (answered %d, jobs %zu, history writes pending %d): %s\n",
                    qPrintable(link), *answered ? 1 : 0, jobsOf(*engine, link).size(), store.pendingStatements(),
                    qPrintable(formats->errorText()));
        co_return false;
    }
    steps->seen(QStringLiteral("enqueued"), link);
    formats->deleteLater();
    co_return true;
}

void printJobs(const DownloadEngine &engine, const QStringList &links) {
    for (const Job &job : engine.jobs()) {
        if (!links.contains(job->pageUrl))
            continue;
        QString error = job->errorMessage.value_or(QString());
        error.replace(QLatin1Char('\t'), QLatin1Char(' ')).replace(QLatin1Char('\n'), QLatin1Char(' '));
        std::printf("job\t%s\t%s\t%s\t%s\t%d\t%s\n", qPrintable(job->id), qPrintable(job->pageUrl),
                    qPrintable(jobStateName(job->state)), qPrintable(job->filePath.value_or(QString())),
                    job->retryable ? 1 : 0, qPrintable(error));
    }
}

QCoro::Task<> drive(QQuickWindow &window, QString root, int *status) {
    QQuickItem *item = window.contentItem()->childItems().value(0);
    QPointer<DownloaderApp> app = item ? item->property("app").value<DownloaderApp *>() : nullptr;
    if (!app || !app->services() || !app->services()->engine()) {
        std::printf("error the window holds no app\n");
        appQuit(window);
        co_return;
    }
    DownloadEngine *engine = app->services()->engine();
    SoakSteps steps(*engine, qgetenv("TARVIK_SOAK_KILL_AFTER"));
    steps.seen(QStringLiteral("started"), root);

    QStringList links;
    for (const fake_service::SoakFile &file : fake_service::soakFiles())
        links << QString::fromStdString(file.link);
    QElapsedTimer running;
    running.start();
    for (const QString &link : links) {
        if (enqueuedLinks(root).contains(link))
            continue;
        auto downloading = download(app, link, &steps);
        if (!co_await downloading) {
            printJobs(*engine, links);
            appQuit(window);
            co_return;
        }
        noteEnqueued(root, link);
    }

    const auto allEnded = [engine, &links] {
        for (const QString &link : links) {
            const std::vector<Job> jobs = jobsOf(*engine, link);
            if (jobs.empty())
                return false;
            for (const Job &job : jobs)
                if (!isFinished(job->state))
                    return false;
        }
        return true;
    };
    auto ending = waitUntil(allEnded, std::chrono::duration_cast<std::chrono::milliseconds>(startLimit) -
                                          std::chrono::milliseconds(running.elapsed()));
    const bool ended = co_await ending;
    printJobs(*engine, links);
    if (ended) {
        std::printf("done\n");
        *status = 0;
    } else {
        std::printf("error not every job ended within %lld s\n", static_cast<long long>(startLimit.count()));
        *status = 3;
    }
    appQuit(window);
}

} // namespace

int main(int argc, char **argv) {
    std::setvbuf(stdout, nullptr, _IOLBF, 0);
    if (argc == 2 && std::strcmp(argv[1], "--expected") == 0)
        return printExpected();
    Options options;
    for (int i = 1; i + 1 < argc; i += 2) {
        if (std::strcmp(argv[i], "--root") == 0)
            options.root = QString::fromLocal8Bit(argv[i + 1]);
        else if (std::strcmp(argv[i], "--port") == 0)
            options.port = std::atoi(argv[i + 1]);
        else if (std::strcmp(argv[i], "--ca") == 0)
            options.caFile = QString::fromLocal8Bit(argv[i + 1]);
    }
    if (options.root.isEmpty() || options.port <= 0 || options.caFile.isEmpty() || argc != 7) {
        std::fputs(usage, stderr);
        return 2;
    }
    if (!qEnvironmentVariableIsSet("QT_QPA_PLATFORM"))
        qputenv("QT_QPA_PLATFORM", "offscreen");

    int status = 1;
    HostProgram program;
    program.applicationName = QStringLiteral("Tarvik Soak");
    program.desktopFileName = QStringLiteral("tarvik");
    program.prepare = [&options, &status] {
        const QDir root(options.root);
        HostStart start;
        start.environment.preferencesFile = root.filePath(QStringLiteral("prefs.ini"));
        start.environment.appDataFolder = root.filePath(QStringLiteral("data"));
        start.environment.downloadsFolder = root.filePath(QStringLiteral("Downloads"));
        for (const std::string &host : {fake_service::defaultOriginHost(), fake_service::defaultFileHost()})
            start.environment.networkSeams.connectTo
                << QStringLiteral("%1:443:127.0.0.1:%2").arg(QString::fromStdString(host)).arg(options.port);
        start.environment.networkSeams.extraCaFile = options.caFile;
        start.windowShown = [root = options.root, &status](QQuickWindow &window) { drive(window, root, &status); };
        return start;
    };
    const int exitCode = runHostProgram(1, argv, program);
    return exitCode == 0 ? status : exitCode;
}
