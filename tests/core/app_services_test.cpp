/*
 * Builds the application's services from an AppEnvironment and checks their wiring, start-up and
 * fallbacks, along with the brand constants and the private-folder path test. The tests fill the
 * environment with temporary folders and, as needed, a clock, a redirected network and a fake
 * transport. create() settles the folder and builds the engine; start() then loads the history and
 * the cached configuration, while the fresh configuration arrives later by itself. With an
 * undriven VirtualClock, pendingCount() shows whether that fetch is still running.
 */
#include "core/app_services.h"

#include "api/tarvik_api.h"
#include "async/real_clock.h"
#include "async/virtual_clock.h"
#include "core/key_value_store.h"
#include "core/preferences.h"
#include "downloads/transport/background_transport.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/download_store.h"
#include "downloads/support/fake_file_transport.h"
#include "remote_config/remote_config_printer.h"
#include "remote_config/remote_config_service.h"

#include "support/https_test_server.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QSignalSpy>
#include <QTemporaryDir>
#include <QTest>

#include <atomic>
#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using testing_support::runTask;

// The expected addresses are spelled out rather than derived from brand.origin: a changed origin
// or path then fails here instead of changing both sides alike.
TEST(BrandConfig, AddressesComeFromTheCompiledInOrigin) {
    const BrandConfig &brand = brandConfig();
    EXPECT_EQ(brand.productName, "Tarvik");
    EXPECT_EQ(brand.origin, QUrl("https://tarvik.example"));
    EXPECT_EQ(brand.configUrl, QUrl("https://tarvik.example/static/app/config.json"));
    EXPECT_EQ(brand.privacyUrl, QUrl("https://tarvik.example/privacy"));
    EXPECT_EQ(brand.termsUrl, QUrl("https://tarvik.example/terms"));
    EXPECT_EQ(brand.downloadHosts, (QStringList{"tarvik.example", "files.tarvik.example"}));
    EXPECT_EQ(brand.userAgentProduct, "Tarvik-App");
    EXPECT_EQ(brand.maxActiveJobs, 3);
    EXPECT_EQ(brand.colors.accent, 0xFF6366F1u);
    EXPECT_EQ(brand.colors.onAccent, 0xFFFFFFFFu);
}

TEST(AppServices, CreateWiresOneClientWithTheAppUserAgent) {
    QTemporaryDir dir;
    AppEnvironment environment;
    environment.preferencesFile = dir.filePath("prefs.ini");
    environment.appDataFolder = dir.filePath("data");
    const auto services = runTask(AppServices::create(environment));

    EXPECT_EQ(services->appVersion(), appVersionText());
    // The client, the API and, further down, the configuration service are compared with one
    // another, because they must all announce the same user agent; only its beginning is checked
    // as text.
    EXPECT_EQ(QString::fromUtf8(services->httpClient().userAgent()), services->api().userAgent());
    EXPECT_TRUE(services->api().userAgent().startsWith("Tarvik-App/" + appVersionText() + " ("));
    EXPECT_EQ(services->privateFiles().folder(), dir.filePath("data/saved"));
    EXPECT_TRUE(services->preferences().keepHistory());

    QSignalSpy tabs(services.get(), &AppServices::tabIndexChanged);
    EXPECT_EQ(services->tabIndex(), 0);
    services->setTabIndex(1);
    // Setting 1 twice gives one signal: the first call moves the index from 0 to 1, the second
    // changes nothing.
    services->setTabIndex(1);
    EXPECT_EQ(tabs.count(), 1);
    EXPECT_EQ(services->remoteConfigService().configUrl(), services->brand().configUrl);
    EXPECT_EQ(services->remoteConfigService().userAgent(), services->api().userAgent());
}

// Everything the start-up needs besides the application-support folder, none of it from the
// platform: the folder comes from `lookup` alone.
AppEnvironment environmentAskingFor(const QTemporaryDir &dir, std::function<QString()> lookup,
                                    std::shared_ptr<async::Clock> clock = {}) {
    AppEnvironment environment;
    environment.preferencesFile = dir.filePath("prefs.ini");
    environment.appDataLookup = std::move(lookup);
    environment.clock = std::move(clock);
    // Sends connections meant for the site to a port on this machine that refuses them, so the
    // configuration fetch ends quickly and without the real network.
    environment.networkSeams.connectTo = {
        QStringLiteral("tarvik.example:443:127.0.0.1:%1").arg(testing_support::refusedPort())};
    environment.transport = [](const TransportContext &) {
        return std::make_unique<testing_support::FakeFileTransport>();
    };
    return environment;
}

TEST(AppServices, AppFolderLookupGivesUpAfterEightSecondsOrOnNoAnswer) {
    QTemporaryDir dir;
    // A lookup that hangs: the virtual clock reaches the limit while the worker still waits.
    auto clock = std::make_shared<async::VirtualClock>();
    // Blocks the lookup until the test opens it. The flag is set under the same mutex the waiting
    // predicate reads it under, so a wake-up cannot be missed, and opening before the wait begins
    // lets the lookup straight through.
    struct Gate {
        std::mutex mutex;
        std::condition_variable released;
        bool release = false;
        void open() {
            {
                std::lock_guard lock(mutex);
                release = true;
            }
            released.notify_all();
        }
    };
    auto gate = std::make_shared<Gate>(); // shared: the worker may outlive this test's frame
    // Opened however the test ends, so the pool thread never stays blocked.
    const std::unique_ptr<Gate, void (*)(Gate *)> opener(gate.get(), [](Gate *g) { g->open(); });
    std::unique_ptr<AppServices> services;
    // Starts create() without blocking on it, because the test must go on to drive the clock
    // itself. The environment is taken by value, so the suspended coroutine keeps it in its own
    // frame after the temporary argument is gone.
    auto run = [](AppEnvironment environment, std::unique_ptr<AppServices> &out) -> QCoro::Task<> {
        auto creating = AppServices::create(std::move(environment));
        out = co_await creating;
    };
    const qint64 start = clock->nowMs();
    run(environmentAskingFor(dir,
                             [gate] {
                                 std::unique_lock lock(gate->mutex);
                                 gate->released.wait(lock, [&] { return gate->release; });
                                 return QStringLiteral("/late");
                             },
                             clock),
        services);
    // Moves virtual time on to the limit while the lookup is still blocked, so the 8000 ms pass on
    // the clock only.
    ASSERT_TRUE(clock->runUntil([&] { return services != nullptr; }));
    EXPECT_EQ(clock->nowMs() - start, 8000);
    // Giving up does not make create() fail: the services exist, just without a private folder.
    EXPECT_EQ(services->privateFiles().folder(), std::nullopt);
    EXPECT_FALSE(services->privateFiles().systemDataPaths());

    // An answer before the limit is used; an empty one means there is no folder. Real time here:
    // a parked virtual limit would always beat the worker's answer.
    const QString appFolder = dir.filePath("data");
    EXPECT_EQ(runTask(AppServices::create(environmentAskingFor(dir, [appFolder] { return appFolder; })))
                  ->privateFiles()
                  .folder(),
              dir.filePath("data/saved"));
    EXPECT_EQ(runTask(AppServices::create(environmentAskingFor(dir, [] { return QString(); })))->privateFiles().folder(),
              std::nullopt);
}

TEST(PrivateFiles, ContainsOnlyPathsBelowTheFolder) {
    const PrivateFiles files(QStringLiteral("/data/Tarvik/saved"), false);
    struct Case {
        std::optional<QString> path;
        bool expected;
    };
    // Paths are judged by where they lead: saved/a/../b.mp4 comes to saved/b.mp4 and counts, while
    // saved/../clip.mp4 lands beside the folder and does not. The folder is not below itself, and
    // saved-other merely begins with the same text, which a bare prefix comparison would accept. A
    // missing or empty path is not contained either.
    for (const Case &c : {Case{"/data/Tarvik/saved/clip.mp4", true}, Case{"/data/Tarvik/saved/a/../b.mp4", true},
                          Case{"/data/Tarvik/saved", false}, Case{"/data/Tarvik/saved-other/clip.mp4", false},
                          Case{"/data/Tarvik/saved/../clip.mp4", false}, Case{std::nullopt, false},
                          Case{QString(), false}}) {
        EXPECT_EQ(files.contains(c.path), c.expected) << (c.path ? c.path->toStdString() : "none");
    }
    EXPECT_FALSE(PrivateFiles().contains(QStringLiteral("/data/Tarvik/saved/clip.mp4")));
}

TEST(AppServicesStart, NoCacheAndNoNetworkLeaveTheRemoteConfigurationEmpty) {
    QTemporaryDir dir;
    AppEnvironment environment;
    environment.preferencesFile = dir.filePath("prefs.ini");
    environment.appDataFolder = dir.filePath("data");
    environment.networkSeams.connectTo = {
        QStringLiteral("tarvik.example:443:127.0.0.1:%1").arg(testing_support::refusedPort())};
    // The virtual clock is never driven here: the refused connection ends the fetch by itself,
    // and the fetch's parked time limit tells when it has.
    auto clock = std::make_shared<async::VirtualClock>();
    environment.clock = clock;
    const auto services = runTask(AppServices::create(environment));
    QSignalSpy changes(services.get(), &AppServices::remoteConfigChanged);

    runTask(services->start());
    EXPECT_EQ(clock->pendingCount(), 1); // the fresh fetch runs, nobody waits for it
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->pendingCount() == 0; }, 5000));
    EXPECT_EQ(services->remoteConfig(), RemoteConfig{});
    // A failed fetch stays silent: the configuration keeps its empty default and no change is
    // signalled.
    EXPECT_EQ(changes.count(), 0);
}

TEST(AppServicesStart, ShowsTheCachedConfigurationThenTheFreshOne) {
    testing_support::HttpsTestServer server;
    // Both platforms get the same version, so the expected result does not depend on which of them
    // runs the test. This answer has no notice, so the cached one must disappear when the fresh
    // configuration replaces it.
    server.server().Get("/static/app/config.json", [](const httplib::Request &, httplib::Response &response) {
        response.set_content(R"({"schema":1,"platforms":{"windows":{"latest_version":"2.0.0"},)"
                             R"("linux":{"latest_version":"2.0.0"}}})",
                             "application/json");
    });
    server.start();
    QTemporaryDir dir;
    {
        // Fills the cache through the same preferences file that create() opens below; the block
        // lets go of these preferences before that second opening.
        const auto earlier = runTask(AppPreferences::load(dir.filePath("prefs.ini")));
        runTask(earlier->publicCache()->write(
            AppPreferences::remoteConfigKey,
            R"({"schema":1,"notice":{"text":"Hi."},"platforms":{"windows":{"latest_version":"1.5.0"},)"
            R"("linux":{"latest_version":"1.5.0"}}})"));
    }
    AppEnvironment environment;
    environment.preferencesFile = dir.filePath("prefs.ini");
    environment.appDataFolder = dir.filePath("data");
    environment.networkSeams.connectTo = server.connectTo();
    environment.networkSeams.extraCaFile = server.caFile();
    const auto services = runTask(AppServices::create(environment));
    EXPECT_EQ(services->remoteConfig(), RemoteConfig{});
    QSignalSpy changes(services.get(), &AppServices::remoteConfigChanged);

    runTask(services->start());
    // The cached 1.5.0 is in place when start() returns, which makes one change so far. The
    // second, with 2.0.0, needs the event loop and is awaited below.
    ASSERT_EQ(changes.count(), 1);
    const RemoteConfig cached{"1.5.0", std::nullopt, std::nullopt, RemoteNotice{"Hi.", "Hi.", std::nullopt}};
    EXPECT_EQ(services->remoteConfig(), cached);

    ASSERT_TRUE(changes.wait(5000));
    EXPECT_EQ(services->remoteConfig(), (RemoteConfig{"2.0.0", std::nullopt, std::nullopt, std::nullopt}));
    ASSERT_EQ(server.requests().size(), 1u);
    EXPECT_EQ(server.requests()[0].path, "/static/app/config.json");
}

// A history in `folder` holding one saved job, as an earlier run left it.
void storeSavedJob(const QString &folder, const QString &id) {
    SqliteDownloadStore earlier(folder);
    DownloadRecord record;
    record.id = id;
    record.pageUrl = QStringLiteral("https://videos.example/watch?v=1");
    record.title = QStringLiteral("Clip");
    record.formatRef = QStringLiteral("ref");
    record.qualityLabel = QStringLiteral("720p");
    record.ext = QStringLiteral("mp4");
    record.createdAt = 1;
    record.state = JobState::saved;
    // runTask() waits for the write to end and the local store is destroyed on return, so the
    // history is complete before the services open the same folder.
    runTask(earlier.upsert(record));
}

TEST(AppServicesStart, LoadsTheDownloadHistoryFromTheAppFolderWithTheTransport) {
    QTemporaryDir dir;
    const QString appFolder = dir.filePath("data");
    storeSavedJob(appFolder, QStringLiteral("kept"));
    AppEnvironment environment;
    environment.preferencesFile = dir.filePath("prefs.ini");
    environment.appDataFolder = appFolder;
    environment.networkSeams.connectTo = {
        QStringLiteral("tarvik.example:443:127.0.0.1:%1").arg(testing_support::refusedPort())};
    auto clock = std::make_shared<async::VirtualClock>();
    environment.clock = clock;
    testing_support::FakeFileTransport *transport = nullptr;
    QString transportFolder;
    environment.transport = [&](const TransportContext &context) {
        transportFolder = context.appDataFolder;
        auto made = std::make_unique<testing_support::FakeFileTransport>();
        // A plain pointer is kept because ownership leaves with the return value; it may be used
        // only while the services that receive the transport are alive.
        transport = made.get();
        return made;
    };
    const auto services = runTask(AppServices::create(environment));
    ASSERT_TRUE(services->engine());
    EXPECT_EQ(transportFolder, appFolder);
    EXPECT_TRUE(services->engine()->jobs().empty()) << "nothing is loaded before start";

    runTask(services->start());
    ASSERT_EQ(services->engine()->jobs().size(), 1u);
    EXPECT_EQ(services->engine()->jobs().front()->id, QStringLiteral("kept"));
    // The order matters: the transport is initialised before leftovers are pruned. The full log
    // also shows that loading a saved job starts no transfer.
    EXPECT_EQ(transport->log(), (QStringList{QStringLiteral("init"), QStringLiteral("prunePartials")}));
    EXPECT_EQ(transport->subscriberCount(), 1);
    // The fresh configuration's fetch ends by itself on the refused connection.
    ASSERT_TRUE(QTest::qWaitFor([&] { return clock->pendingCount() == 0; }, 5000));
}

// The platform may answer late or not at all at start: the history then asks again at its
// next operation instead of failing for the whole session, and so does the transport.
TEST(AppServicesStart, AnAppFolderMissingAtStartIsAskedForAgain) {
    QTemporaryDir dir;
    const QString appFolder = dir.filePath("data");
    storeSavedJob(appFolder, QStringLiteral("kept"));
    std::atomic<int> asked = 0;
    AppEnvironment environment;
    environment.preferencesFile = dir.filePath("prefs.ini");
    // The first call answers empty and later ones give the folder. The counter is atomic because
    // the lookup can run on a worker thread, and appFolder is copied into the lambda.
    environment.appDataLookup = [&asked, appFolder] { return ++asked == 1 ? QString() : appFolder; };
    environment.networkSeams.connectTo = {
        QStringLiteral("tarvik.example:443:127.0.0.1:%1").arg(testing_support::refusedPort())};
    FolderLookup transportLookup;
    // Starts as a non-empty text, so finding it empty later proves that the factory ran and was
    // given no folder.
    QString transportFolder = QStringLiteral("unset");
    environment.transport = [&](const TransportContext &context) {
        transportFolder = context.appDataFolder;
        transportLookup = context.appDataLookup;
        return std::make_unique<testing_support::FakeFileTransport>();
    };
    const auto services = runTask(AppServices::create(environment));
    ASSERT_TRUE(services->engine());
    // One question so far: create() accepts the empty answer and still builds the engine.
    EXPECT_EQ(asked, 1);
    EXPECT_EQ(transportFolder, QString());
    ASSERT_TRUE(transportLookup) << "the transport can ask again";

    runTask(services->start());
    ASSERT_EQ(services->engine()->jobs().size(), 1u) << "the history was read once the folder was found";
    EXPECT_EQ(services->engine()->jobs().front()->id, QStringLiteral("kept"));
    EXPECT_EQ(runTask(transportLookup()), std::optional<QString>(appFolder));
    // On real time there is no pendingCount() to tell when the fetch has ended, so the services
    // are shut down explicitly.
    runTask(services->shutdown());
}

TEST(AppServicesStart, TheAppDownloadsThroughTheBackgroundTransferService) {
    QTemporaryDir dir;
    AppEnvironment environment;
    environment.preferencesFile = dir.filePath("prefs.ini");
    environment.appDataFolder = dir.filePath("data");
    // With environment.transport left unset, create() picks the transport itself, and the cast
    // below checks its concrete type. Without start(), no history is loaded.
    const auto services = runTask(AppServices::create(environment));
    ASSERT_TRUE(services->engine());
    EXPECT_TRUE(dynamic_cast<BackgroundFileTransport *>(services->transport()));
}
