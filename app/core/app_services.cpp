/*
 * Builds the app's services into one object, starts them and stops them. create() first gathers
 * what has to be waited for, the preferences and the application folder, and passes it to wire(),
 * which builds the services without waiting, each after the ones it is given by reference. start()
 * brings in the cached configuration and the engine's state before it asks for a fresh
 * configuration. shutdown() does its work once and ends with closing the history store; the
 * destructor only shuts the HTTP client down.
 */
#include "core/app_services.h"

#include "api/tarvik_api.h"
#include "async/real_clock.h"
#include "async/with_timeout.h"
#include "core/debug_log.h"
#include "core/platform_bridge.h"
#include "core/preferences.h"
#include "downloads/transport/background_transport.h"
#include "downloads/engine/download_engine.h"
#include "downloads/engine/download_store.h"
#include "downloads/transport/file_transport.h"
#include "remote_config/remote_config_service.h"

#include <QCoroFuture>
#include <QDir>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

constexpr auto appFolderLimit = 8s;

QString platformAppDataFolder() {
    return PlatformFolders::system().appData();
}

// The platform may have to ask a slow service for the folder: never on the GUI thread.
QCoro::Task<QString> onWorker(std::function<QString()> lookup) {
    auto looking = QtConcurrent::run(std::move(lookup));
    co_return co_await looking;
}

} // namespace

QString appVersionText() {
    return QStringLiteral(TARVIK_APP_VERSION);
}

// Without a shutdown first, requests still in flight fail here, while everything their callers
// use is still there.
AppServices::~AppServices() {
    if (m_client)
        m_client->shutdown();
}

DownloaderApi &AppServices::downloaderApi() const {
    if (m_otherApi)
        return *m_otherApi;
    return *m_api;
}

QCoro::Task<std::unique_ptr<AppServices>> AppServices::create(AppEnvironment environment) {
    std::shared_ptr<async::Clock> clock = environment.clock ? environment.clock : std::make_shared<async::RealClock>();
    const QString appVersion = appVersionText();
    const QString osVersion = PlatformBridge().osVersion();
    auto preferences = co_await AppPreferences::load(environment.preferencesFile);
    const QString userAgent = buildUserAgent(appVersion, osVersion);

    net::HttpClientOptions httpOptions = environment.networkSeams;
    // Set on a copy: the seams handed to the transport below do not carry this User-Agent.
    httpOptions.userAgent = userAgent.toUtf8();
    auto client = std::make_unique<net::HttpClient>(httpOptions);

    // A lookup from the environment wins over a fixed folder, and that over the platform. The
    // fixed folder is wrapped as a lookup too, so all three pass the same time limit and the same
    // check for an empty answer.
    std::function<QString()> lookup = &platformAppDataFolder;
    if (environment.appDataLookup)
        lookup = environment.appDataLookup;
    else if (environment.appDataFolder)
        lookup = [folder = *environment.appDataFolder] { return folder; };
    auto finding = _appFolder(*clock, lookup);
    const std::optional<QString> appFolder = co_await finding;

    DownloadsSetup downloads;
    downloads.historyFolder = appFolder.value_or(QString());
    // Only a failed first search hands on a way to ask again. The lambda holds its own share of
    // the clock, which therefore lives at least as long as the stored lookup.
    if (!appFolder)
        downloads.appFolderLookup = [clock, lookup] { return _appFolder(*clock, lookup); };
    downloads.makeTransport = environment.transport ? environment.transport : &_makeBackgroundTransport;
    downloads.networkSeams = environment.networkSeams;
    downloads.downloadsFolder = environment.downloadsFolder;
    downloads.api = environment.api;
    downloads.desktopShell = environment.desktopShell;
    co_return wire(std::move(client), osVersion, std::move(preferences), _privateFilesIn(appFolder), appVersion,
                   std::move(clock), std::move(downloads));
}

std::unique_ptr<AppServices> AppServices::wire(std::unique_ptr<net::HttpClient> client, QString osVersion,
                                               std::unique_ptr<AppPreferences> preferences,
                                               PrivateFiles privateFiles, QString appVersion,
                                               std::shared_ptr<async::Clock> clock, DownloadsSetup downloads) {
    // The constructor is private, so std::make_unique cannot reach it.
    std::unique_ptr<AppServices> services(new AppServices());
    // The API and the configuration service are given references to the client and the clock.
    // Moving the smart pointers further down changes the owner, not the address, so these
    // references stay good. The moves must stay below these lines: a pointer already moved from
    // would be null when dereferenced here.
    services->m_api = _createBrandApi(appVersion, *client, osVersion);
    services->m_otherApi = downloads.api;
    services->m_remoteConfigService = std::make_unique<RemoteConfigService>(
        services->m_brand.configUrl, *client, preferences->publicCache(), buildUserAgent(appVersion, osVersion),
        remotePlatformName(), *clock);
    services->m_appVersion = std::move(appVersion);
    services->m_clock = std::move(clock);
    services->m_client = std::move(client);
    services->m_preferences = std::move(preferences);
    // Free space is asked of the folders the app really uses.
    PlatformFolders folders = PlatformFolders::system();
    // Both overrides must be in place before the folders move into the bridge; without an override
    // the platform's own lookup stays.
    if (downloads.downloadsFolder)
        folders.downloads = [folder = *downloads.downloadsFolder] { return folder; };
    if (!downloads.historyFolder.isEmpty())
        folders.appData = [folder = downloads.historyFolder] { return folder; };
    services->m_platform = std::make_unique<PlatformBridge>(
        downloads.desktopShell ? downloads.desktopShell : systemDesktopShell(), std::move(folders));
    services->m_privateFiles = std::move(privateFiles);
    // Without a folder at start, the store and the transport ask again at their next operation.
    services->m_store = downloads.historyFolder.isEmpty() && downloads.appFolderLookup
                            ? std::make_unique<SqliteDownloadStore>(downloads.appFolderLookup)
                            : std::make_unique<SqliteDownloadStore>(downloads.historyFolder);
    if (downloads.makeTransport) {
        // The context refers to the bridge and the clock that the services own, so both must be
        // set before this point.
        services->m_transport = downloads.makeTransport(TransportContext{
            downloads.historyFolder, downloads.historyFolder.isEmpty() ? downloads.appFolderLookup : FolderLookup(),
            *services->m_platform, *services->m_clock, downloads.networkSeams, downloads.downloadsFolder});
    }
    if (services->m_transport) {
        // The setting is read through the pointer at each call, so a change counts without
        // building the engine again. The pointer stays good because m_engine is declared after
        // m_preferences and is therefore destroyed before it.
        AppPreferences *prefs = services->m_preferences.get();
        const int jobLimit = services->m_brand.maxActiveJobs;
        services->m_engine = std::make_unique<DownloadEngine>(DownloadEngineInputs{
            services->downloaderApi(), QStringLiteral("computer"),
            [] { return false; }, // finished files always go to the public Downloads folder
            [prefs] { return prefs->keepHistory(); }, [jobLimit] { return jobLimit; }, services->m_privateFiles,
            *services->m_store, *services->m_transport, *services->m_clock});
    }
    return services;
}

BackgroundTransportSettings AppServices::backgroundTransportSettings(const TransportContext &context) {
    BackgroundTransportSettings settings;
    settings.appDataFolder = context.appDataFolder;
    settings.appDataLookup = context.appDataLookup;
    settings.service.connectTo = context.networkSeams.connectTo;
    settings.service.extraCaFile = context.networkSeams.extraCaFile;
    if (context.downloadsFolder)
        settings.service.downloadsFolder = *context.downloadsFolder;
    // Captures a copy of the folder rather than the context, which may be gone by the time this is
    // called. Without a fixed folder the platform is asked anew at each call.
    settings.downloadsFolder = [folder = context.downloadsFolder] {
        return folder ? *folder : PlatformFolders::system().downloads();
    };
    return settings;
}

std::unique_ptr<FileTransport> AppServices::_makeBackgroundTransport(const TransportContext &context) {
    return std::make_unique<BackgroundFileTransport>(backgroundTransportSettings(context), context.clock,
                                                     context.platform);
}

std::unique_ptr<TarvikApi> AppServices::_createBrandApi(const QString &appVersion, net::HttpClient &client,
                                                        const QString &osVersion) {
    return std::make_unique<TarvikApi>(brandConfig(), client, appVersion, osVersion);
}

// Turns a timeout, an empty answer and an exception into the same result: a log entry and no
// folder. A lookup that takes 9 s loses against the 8 s limit, but it cannot be interrupted and
// still runs to its end on the worker. `lookup` is taken by value because the coroutine needs it
// after the caller's statement has ended; `clock` is only referred to and must outlive the wait.
QCoro::Task<std::optional<QString>> AppServices::_appFolder(async::Clock &clock, std::function<QString()> lookup) {
    try {
        auto racing = async::withTimeout(clock, appFolderLimit, onWorker(std::move(lookup)));
        auto found = co_await racing;
        if (!found)
            throw std::runtime_error("no answer within 8 seconds");
        if (found->isEmpty())
            throw std::runtime_error("the platform has no application folder");
        co_return *found;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("looking for the app folder"), QString::fromUtf8(error.what()));
    }
    co_return std::nullopt;
}

// Without an application folder there is no place for private files either; with "/home/u/app" it
// is "/home/u/app/saved".
PrivateFiles AppServices::_privateFilesIn(const std::optional<QString> &appFolder) {
    if (!appFolder)
        return PrivateFiles(std::nullopt, false);
    return PrivateFiles(QDir(*appFolder).filePath(QStringLiteral("saved")), false);
}

QCoro::Task<> AppServices::start() {
    m_platform->setRecentsHidden(m_preferences->hideRecents());
    // The cached configuration and the download history load side by side; both must be done
    // before the fresh configuration is fetched.
    auto cached = m_remoteConfigService->loadCached();
    // The lambda is a temporary that is gone after this statement, while its coroutine may still
    // be waiting. The engine is therefore a parameter, which the coroutine keeps for itself, and
    // not a capture, which would vanish with the lambda.
    auto reconciling = [](DownloadEngine *engine) -> QCoro::Task<> {
        if (!engine)
            co_return;
        auto starting = engine->init();
        co_await starting;
    }(m_engine.get());
    // Both tasks are already under way, so awaiting them in turn takes about as long as the slower
    // one. The cached configuration is published first, without waiting for the engine.
    setRemoteConfig(co_await cached);
    co_await reconciling;
    // Nobody waits for the network: the fresh configuration replaces the cached one when it comes.
    _refreshRemote();
}

QCoro::Task<> AppServices::shutdown() {
    // The flag is set before the first wait, so a second call returns at once, even while the
    // first is still stopping things.
    if (m_shutDown)
        co_return;
    m_shutDown = true;
    if (m_engine)
        m_engine->shutdown();
    if (m_transport) {
        auto stopping = m_transport->shutdown();
        co_await stopping;
    }
    // Runs parked on the clock or on an answer wake now and end at their next check.
    m_clock->shutdown();
    m_client->shutdown();
    auto closing = m_store->close();
    co_await closing;
}

QCoro::Task<> AppServices::_refreshRemote() {
    auto loading = m_remoteConfigService->load();
    setRemoteConfig(co_await loading);
}

void AppServices::setRemoteConfig(const RemoteConfig &config) {
    // A fresh configuration equal to the cached one raises no signal. Otherwise the member is
    // assigned before the signal, so that handlers read the new value.
    if (config == m_remoteConfig)
        return;
    m_remoteConfig = config;
    Q_EMIT remoteConfigChanged();
}

void AppServices::setTabIndex(int index) {
    // Ends the round trip when a view writes back the index it has just been given.
    if (index == m_tabIndex)
        return;
    m_tabIndex = index;
    Q_EMIT tabIndexChanged();
}
