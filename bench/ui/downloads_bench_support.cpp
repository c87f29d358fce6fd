#include "downloads_bench_support.h"

#include "bench_task.h"
#include "downloads/engine/download_store.h"
#include "ui/downloader_app.h"
#include "ui/formats_backend.h"
#include "core/app_services.h"
#include "downloads/engine/download_engine.h"
#include "fake_service.h"

#include <QEventLoop>
#include <QTest>

#include <algorithm>

namespace bench {

DownloadRecord historyRecord(int i, const QString &downloads) {
    static const JobState states[] = {JobState::saved, JobState::saved, JobState::saved, JobState::failed,
                                      JobState::canceled};
    const QString n = QString::number(i);
    DownloadRecord r;
    r.id = QStringLiteral("hist") + n;
    r.pageUrl = QStringLiteral("https://videos.example/watch?v=") + n;
    r.title = QStringLiteral("A fairly long video title of the kind people paste, number ") + n;
    r.thumbnailUrl = QStringLiteral("/static/thumbs/t") + n + QStringLiteral(".bmp");
    r.formatRef = QStringLiteral("ref") + n;
    r.qualityLabel = QStringLiteral("1080p60");
    r.ext = QStringLiteral("mp4");
    r.sizeBytes = 250'000'000 + i;
    r.sizeExact = true;
    r.createdAt = 1'700'000'000'000 + i * 60'000LL;
    r.state = states[i % 5];
    if (r.state == JobState::saved) {
        r.bytesDone = r.totalBytes = *r.sizeBytes;
        r.filePath = downloads + QStringLiteral("/") + r.fileName();
        r.finishedAt = r.createdAt + 60'000;
    } else {
        r.errorKind = QStringLiteral("network");
        r.errorMessage = QStringLiteral("The connection was lost.");
        r.retryable = true;
        r.finishedAt = r.createdAt + 30'000;
    }
    return r;
}

void writeHistory(const QString &folder, const QString &downloads, int size) {
    SqliteDownloadStore store(folder);
    auto fill = [](SqliteDownloadStore &s, QString downloads, int size) -> QCoro::Task<> {
        std::vector<QCoro::Task<>> writes;
        writes.reserve(std::size_t(size));
        for (int i = 0; i < size; ++i)
            writes.push_back(s.upsert(historyRecord(i, downloads)));
        for (auto &write : writes)
            co_await write;
        co_await s.close();
    };
    finish(fill(store, downloads, size));
}

fake_service::Scenario runningDownloads(int count, const fake_service::FileSpec &file, std::vector<std::string> &links) {
    using namespace fake_service;
    Scenario scenario;
    for (int j = 0; j < count; ++j) {
        links.push_back("https://videos.example/watch?v=running" + std::to_string(j));
        scenario.lookups[links.back()] = {jsonAnswer(allShapesLookup("Running download " + std::to_string(j), links.back()))};
    }
    JobPlan plan;
    plan.steps = {JobStep::ready()};
    plan.file = file;
    scenario.defaultJob = plan;
    return scenario;
}

AppEnvironment appEnvironment(const QString &root, const fake_service::FakeTarvikService &service) {
    AppEnvironment environment;
    environment.preferencesFile = root + QStringLiteral("/prefs.ini");
    environment.appDataFolder = root + QStringLiteral("/data");
    environment.downloadsFolder = root + QStringLiteral("/Downloads");
    environment.networkSeams.connectTo = service.connectTo();
    environment.networkSeams.extraCaFile = service.caFile();
    return environment;
}

void startDownload(DownloaderApp &app, const std::string &link) {
    FormatsBackend formats;
    formats.setApp(&app);
    formats.setLink(QString::fromStdString(link));
    formats.load();
    if (!QTest::qWaitFor([&] { return !formats.loading(); }, 20'000) || !formats.canDownload())
        qFatal("the lookup of %s failed", link.c_str());
    const std::size_t before = app.services()->engine()->jobs().size();
    formats.download();
    if (!QTest::qWaitFor([&] { return app.services()->engine()->jobs().size() > before; }, 20'000))
        qFatal("the download of %s did not start (%s)", link.c_str(), qPrintable(formats.errorText()));
}

LagProbe::LagProbe() {
    m_timer.setTimerType(Qt::PreciseTimer);
    m_timer.setInterval(1);
    connect(&m_timer, &QTimer::timeout, this, [this] {
        const double since = double(m_last.nsecsElapsed()) / 1e6;
        lateness.push_back(std::max(0.0, since - 1.0));
        m_last.restart();
    });
}

void LagProbe::start() {
    lateness.clear();
    m_last.start();
    m_timer.start();
}

double percentile(std::vector<double> values, double p) {
    if (values.empty())
        return 0;
    std::sort(values.begin(), values.end());
    return values[std::min(values.size() - 1, std::size_t(p * double(values.size())))];
}

double longest(const std::vector<double> &values) {
    return values.empty() ? 0 : *std::max_element(values.begin(), values.end());
}

void runFor(int ms) {
    QEventLoop loop;
    QTimer::singleShot(ms, Qt::PreciseTimer, &loop, &QEventLoop::quit);
    loop.exec();
}

} // namespace bench
