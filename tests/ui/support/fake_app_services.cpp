/*
 * Runs the app's own services over a fake API, file transport and desktop shell, on a virtual
 * clock and a temporary folder. The constructor creates the services; a test may then store jobs
 * or cache a configuration before start(), and add downloading jobs or set a configuration after
 * it. Helpers that drive the engine block until its coroutine ends, then advance the clock so that
 * spaced-out notifications get through. The destructor shuts the services down.
 */
#include "ui/support/fake_app_services.h"

#include "core/key_value_store.h"
#include "core/preferences.h"
#include "downloads/engine/download_engine.h"
#include "remote_config/remote_config.h"
#include "downloads/engine/download_store.h"
#include "support/https_test_server.h"
#include "support/task_runner.h"

#include <QAccessible>
#include <QDir>
#include <QFile>
#include <nlohmann/json.hpp>
#include <QTest>
#include <QQmlEngine>

#include "ui/screens_window.h"

#include <stdexcept>

namespace testing_support {

// The path is recorded whatever the answer is, so a test can also see a request that was turned
// down.
QCoro::Task<bool> RecordingDesktopShell::openFile(QString path) const {
    opened << path;
    co_return answer;
}

QCoro::Task<bool> RecordingDesktopShell::showInFolder(QString path) const {
    shown << path;
    co_return answer;
}

QCoro::Task<bool> RecordingDesktopShell::openLink(QUrl link) const {
    links << link.toString();
    co_return answer;
}

namespace {

constexpr qint64 fileBytes = 10'000'000;

// Just the ref depends on the number, so the choices of two jobs differ there and agree in the
// rest.
FormatChoice choiceFor(int number) {
    FormatChoice choice;
    choice.ref = QStringLiteral("ref-%1").arg(number);
    choice.label = QStringLiteral("1080p");
    choice.height = 1080;
    choice.sizeBytes = 245'000'000;
    choice.ext = QStringLiteral("mp4");
    return choice;
}

} // namespace

namespace {

// Sends connections meant for the service's host to a local port that refuses them, so a
// configuration fetch fails quickly and does not leave the machine.
net::HttpClientOptions refusedService() {
    net::HttpClientOptions seams;
    seams.connectTo = {QStringLiteral("tarvik.example:443:127.0.0.1:%1").arg(refusedPort())};
    return seams;
}

} // namespace

FakeAppServices::FakeAppServices(QObject *parent) : FakeAppServices(refusedService(), parent) {}

FakeAppServices::FakeAppServices(net::HttpClientOptions seams, QObject *parent)
    : QObject(parent), m_clock(std::make_shared<async::VirtualClock>()),
      m_api(std::make_shared<FakeDownloaderApi>(m_clock.get())), m_shell(std::make_shared<RecordingDesktopShell>()) {
    // A status query that a test has not scripted reports a ready file, so a job can go on to its
    // transfer without further setup.
    m_api->statusAnswers.byDefault([] {
        DownloadStatus status;
        status.phase = JobPhase::ready;
        return status;
    }());
    AppEnvironment environment;
    environment.preferencesFile = m_dir.filePath(QStringLiteral("prefs.ini"));
    environment.appDataFolder = m_dir.filePath(QStringLiteral("data"));
    environment.downloadsFolder = downloadsFolder();
    environment.networkSeams = std::move(seams);
    environment.clock = m_clock;
    environment.api = m_api;
    environment.desktopShell = m_shell;
    environment.transport = [this](const TransportContext &) {
        auto made = std::make_unique<FakeFileTransport>(m_clock.get());
        // The services own the transport; this plain pointer lets tests script it and emit
        // progress, and is usable just as long as they keep it. If the factory runs again, it
        // points to the newest one.
        m_transport = made.get();
        return made;
    };
    m_services = runTask(AppServices::create(environment));
    // History writes land on the store's worker: virtual time moves on only once they have.
    m_clock->setSettledTest([this] { return !m_services || m_services->historyStore().pendingStatements() == 0; });
    // An exit request is counted and signalled here instead of ending the test process.
    m_services->platform().setExitAction([this] {
        ++m_exits;
        Q_EMIT exitsChanged();
    });
}

FakeAppServices::~FakeAppServices() {
    if (m_services)
        runTask(m_services->shutdown());
    // The test captures this object, and the clock is shared and may outlive it, so the callback
    // is removed before the members go. It stays in place during the shutdown above, where history
    // writes may still be landing.
    m_clock->setSettledTest({});
}

QString FakeAppServices::downloadsFolder() const {
    return m_dir.filePath(QStringLiteral("Downloads"));
}

QString FakeAppServices::addStoredJob(const QString &state, const QString &title, const QString &filePath,
                                      const QString &thumbnailUrl) {
    // A separate store on the services' data folder writes the row directly, past the engine, and
    // is closed again before the id is returned.
    SqliteDownloadStore store(m_dir.filePath(QStringLiteral("data")));
    DownloadRecord record;
    record.id = QStringLiteral("stored-%1").arg(++m_stored);
    record.pageUrl = QStringLiteral("https://videos.example/watch?v=%1").arg(m_stored);
    record.title = title;
    record.formatRef = QStringLiteral("ref");
    record.qualityLabel = QStringLiteral("720p");
    record.ext = QStringLiteral("mp4");
    record.sizeBytes = 52'400'000;
    // Jobs are dated from one hour ago, a minute apart: the first lies 59 minutes back, the second
    // 58. Those stored later are therefore newer, which gives lists a fixed order.
    record.createdAt = m_clock->nowMs() - 3'600'000 + m_stored * 60'000;
    record.state = parseJobState(state);
    if (!thumbnailUrl.isEmpty())
        record.thumbnailUrl = thumbnailUrl;
    if (record.state == JobState::saved) {
        record.totalBytes = *record.sizeBytes;
        record.bytesDone = record.totalBytes;
        record.finishedAt = record.createdAt + 30'000;
        // Without a path the member stays unset, which stands for a saved file that the app cannot
        // reach.
        if (!filePath.isEmpty())
            record.filePath = filePath;
    } else if (record.state == JobState::failed) {
        record.errorMessage = QStringLiteral("The server could not prepare this video.");
        record.finishedAt = record.createdAt + 30'000;
    }
    runTask(store.upsert(record));
    runTask(store.close());
    return record.id;
}

void FakeAppServices::start() {
    runTask(m_services->start());
    // The start asks for a fresh configuration without waiting for it; its (refused) answer
    // puts the cached one back when it lands. Let it land now, or it would undo a
    // configuration a test sets later.
    // While it runs, its time limit waits on the clock; nothing else does before a job starts.
    if (!QTest::qWaitFor([this] { return m_clock->pendingCount() == 0; }, 10'000))
        throw std::runtime_error("the configuration fetch at start never ended");
    m_clock->advance(async::Millis(0));
}

QString FakeAppServices::addDownloadingJob(const QString &title, double progress, const QString &thumbnailUrl) {
    DownloadEngine *engine = m_services->engine();
    const QString serverId = QStringLiteral("server-%1").arg(++m_serverJobs);
    // Queued before enqueue, which leads the engine to ask for it. The first call yields server-1
    // with ref-1 and a page address ending in d1. These numbers are separate from the job id
    // returned at the end.
    m_api->startDownloadAnswers.answer(StartedDownload{
        serverId, JobPhase::ready, QStringLiteral("https://files.tarvik.example/d/file-of-%1-0123456789").arg(serverId)});
    const Job job = runTask(engine->enqueue(choiceFor(m_serverJobs), [] {},
                                            QStringLiteral("https://videos.example/watch?v=d%1").arg(m_serverJobs),
                                            thumbnailUrl.isEmpty() ? std::nullopt : std::optional<QString>(thumbnailUrl),
                                            title));
    // Moves no time, but lets the work already due run, which must bring the job to downloading.
    // The check below stops the test with the API log if it did not.
    m_clock->advance(async::Millis(0));
    if (job->state != JobState::downloading)
        throw std::runtime_error("the fake job did not reach downloading: " + jobStateName(job->state).toStdString() +
                                 " " + job->errorMessage.value_or(QString()).toStdString() + " after " +
                                 m_api->log().join(QStringLiteral("; ")).toStdString());
    // The engine spaces its notifications, so the clock then moves by that spacing to let this
    // progress reach listeners before the call returns.
    m_transport->emitProgress(TransportProgressEvent(job->id, progress, fileBytes, 1.84));
    m_clock->advance(async::Millis(DownloadEngine::notifySpacingMs));
    return job->id;
}

void FakeAppServices::pauseJob(const QString &id) {
    // The transport's consent has to be waiting before the engine asks for it.
    m_transport->pauseAnswers.answer(true);
    if (!runTask(m_services->engine()->pause(id)))
        throw std::runtime_error("the fake job could not be paused");
    m_clock->advance(async::Millis(DownloadEngine::notifySpacingMs));
}

void FakeAppServices::cancelAll() {
    DownloadEngine *engine = m_services->engine();
    // Loops over a copy, because cancelling works on the engine's own list. Finished and paused
    // jobs are left as they are.
    for (const Job &job : std::vector<Job>(engine->jobs()))
        if (!isFinished(job->state) && job->state != JobState::paused)
            runTask(engine->cancel(job->id));
    m_clock->advance(async::Millis(DownloadEngine::notifySpacingMs));
}

void FakeAppServices::setRemoteConfig(const QString &minVersion, const QString &latestVersion,
                                      const QString &updateUrl) {
    // An empty text leaves its member unset, which is not the same as setting it to an empty
    // string.
    RemoteConfig config;
    if (!minVersion.isEmpty())
        config.minVersion = minVersion;
    if (!latestVersion.isEmpty())
        config.latestVersion = latestVersion;
    if (!updateUrl.isEmpty())
        config.updateUrl = updateUrl;
    // Takes effect directly, past cache and network. Call it after start(), whose failed fetch
    // would otherwise put the cached configuration back over it.
    m_services->setRemoteConfig(config);
}

void FakeAppServices::componentComplete() {
    // An object created from C++ has no QML engine, and then there is nowhere to install the
    // thumbnails.
    if (QQmlEngine *engine = qmlEngine(this))
        installThumbnails(*engine, *m_services);
}

namespace {

void collectFocusables(QQuickItem *item, const QString &path, QList<QPair<QString, QQuickItem *>> &found) {
    // A hidden item ends the walk here, so its whole subtree is left out.
    if (!item->isVisible())
        return;
    // The path is made of class names from the root down, such as /QQuickItem/QQuickText, so a
    // failing test can tell where an item sits.
    const QString here = path + QLatin1Char('/') + QString::fromUtf8(item->metaObject()->className());
    if (item->activeFocusOnTab())
        found.append({here, item});
    for (QQuickItem *child : item->childItems())
        collectFocusables(child, here, found);
}

} // namespace

QStringList FakeAppServices::unnamedFocusables(QQuickItem *root) const {
    QList<QPair<QString, QQuickItem *>> found;
    collectFocusables(root, QString(), found);
    QStringList unnamed;
    for (const auto &[path, item] : found) {
        QAccessibleInterface *face = QAccessible::queryAccessibleInterface(item);
        // An item counts as unnamed if it has no accessible interface, a name that is blank after
        // trimming, or no role.
        if (!face || face->text(QAccessible::Name).trimmed().isEmpty() || face->role() == QAccessible::NoRole)
            unnamed << path;
    }
    return unnamed;
}

// An empty list of unnamed items means little if the walk found nothing; this count lets a test
// rule that out.
int FakeAppServices::focusableCount(QQuickItem *root) const {
    QList<QPair<QString, QQuickItem *>> found;
    collectFocusables(root, QString(), found);
    return found.size();
}

void FakeAppServices::cacheRemoteConfig(const QString &minVersion, const QString &latestVersion,
                                        const QString &updateUrl) {
    cacheRemoteDocument(QString::fromStdString(remoteConfigDocument(minVersion, latestVersion, updateUrl)));
}

QString writeFile(const QString &folder, const QString &name) {
    // QFile does not create folders, so missing ones are made first. A file already there is
    // overwritten.
    QDir().mkpath(folder);
    const QString path = QDir(folder).filePath(name);
    QFile file(path);
    if (file.open(QIODevice::WriteOnly))
        file.write("media");
    return path;
}

std::string remoteConfigDocument(const QString &minVersion, const QString &latestVersion, const QString &updateUrl) {
    // Starts as an object so that three empty texts give {} for the platform and not null. With
    // just a minimum of 2.0 the entry is {"min_version":"2.0"}. The ordered type keeps members in
    // the order they are added.
    nlohmann::ordered_json entry = nlohmann::ordered_json::object();
    if (!latestVersion.isEmpty())
        entry["latest_version"] = latestVersion.toStdString();
    if (!minVersion.isEmpty())
        entry["min_version"] = minVersion.toStdString();
    if (!updateUrl.isEmpty())
        entry["apk_url"] = updateUrl.toStdString();
    nlohmann::ordered_json document;
    document["schema"] = 1;
    document["platforms"][remotePlatformName().toStdString()] = entry;
    return document.dump();
}

void FakeAppServices::cacheRemoteDocument(const QString &json) {
    // The text is stored as given, without parsing, so a test can also cache a malformed document.
    runTask(m_services->preferences().publicCache()->write(AppPreferences::remoteConfigKey, json));
}

void FakeAppServices::refuseToOpen() {
    // From here on the desktop shell answers false to files, folders and links alike. The
    // transport's openFile answers are scripted separately and do not change.
    m_shell->answer = false;
}

void FakeAppServices::advance(int ms) {
    m_clock->advance(async::Millis(ms));
}

} // namespace testing_support
