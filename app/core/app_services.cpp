#include "core/app_services.h"

#include "api/tarvik_api.h"
#include "async/real_clock.h"
#include "async/with_timeout.h"
#include "core/debug_log.h"
#include "core/platform_bridge.h"
#include "core/preferences.h"
#include "remote_config/remote_config_service.h"

#include <QCoroFuture>
#include <QDir>
#include <QStandardPaths>
#include <QtConcurrent/QtConcurrentRun>

#include <stdexcept>

using namespace std::chrono_literals;

namespace {

constexpr auto appFolderLimit = 8s;

QString platformAppDataFolder() {
    return QStandardPaths::writableLocation(QStandardPaths::AppDataLocation);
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

AppServices::~AppServices() = default;

QCoro::Task<std::unique_ptr<AppServices>> AppServices::create(AppEnvironment environment) {
    std::shared_ptr<async::Clock> clock = environment.clock ? environment.clock : std::make_shared<async::RealClock>();
    const QString appVersion = appVersionText();
    const QString osVersion = PlatformBridge().osVersion();
    auto preferences = co_await AppPreferences::load(environment.preferencesFile);
    const QString userAgent = buildUserAgent(appVersion, osVersion);

    net::HttpClientOptions httpOptions = environment.networkSeams;
    httpOptions.userAgent = userAgent.toUtf8();
    auto client = std::make_unique<net::HttpClient>(httpOptions);

    std::function<QString()> lookup = &platformAppDataFolder;
    if (environment.appDataFolder)
        lookup = [folder = *environment.appDataFolder] { return folder; };
    PrivateFiles privateFiles = co_await _privateFiles(*clock, std::move(lookup));

    co_return wire(std::move(client), osVersion, std::move(preferences), std::move(privateFiles), appVersion,
                   std::move(clock));
}

std::unique_ptr<AppServices> AppServices::wire(std::unique_ptr<net::HttpClient> client, QString osVersion,
                                               std::unique_ptr<AppPreferences> preferences,
                                               PrivateFiles privateFiles, QString appVersion,
                                               std::shared_ptr<async::Clock> clock) {
    std::unique_ptr<AppServices> services(new AppServices());
    services->m_api = _createBrandApi(appVersion, *client, osVersion);
    services->m_remoteConfigService = std::make_unique<RemoteConfigService>(
        services->m_brand.configUrl, *client, preferences->publicCache(), buildUserAgent(appVersion, osVersion),
        remotePlatformName(), *clock);
    services->m_appVersion = std::move(appVersion);
    services->m_clock = std::move(clock);
    services->m_client = std::move(client);
    services->m_preferences = std::move(preferences);
    services->m_platform = std::make_unique<PlatformBridge>();
    services->m_privateFiles = std::move(privateFiles);
    return services;
}

std::unique_ptr<TarvikApi> AppServices::_createBrandApi(const QString &appVersion, net::HttpClient &client,
                                                        const QString &osVersion) {
    return std::make_unique<TarvikApi>(brandConfig(), client, appVersion, osVersion);
}

QCoro::Task<PrivateFiles> AppServices::_privateFiles(async::Clock &clock, std::function<QString()> lookup) {
    try {
        auto found = co_await async::withTimeout(clock, appFolderLimit, onWorker(std::move(lookup)));
        if (!found)
            throw std::runtime_error("no answer within 8 seconds");
        if (found->isEmpty())
            throw std::runtime_error("the platform has no application folder");
        co_return PrivateFiles(QDir(*found).filePath(QStringLiteral("saved")), false);
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("looking for the app folder"), QString::fromUtf8(error.what()));
    }
    co_return PrivateFiles(std::nullopt, false);
}

QCoro::Task<> AppServices::start() {
    m_platform->setRecentsHidden(m_preferences->hideRecents());
    // The cached configuration first, so that the screens have it at once. The engine's history
    // reconciliation (engine.init) runs alongside this load, both awaited here, once it lands.
    auto cached = m_remoteConfigService->loadCached();
    setRemoteConfig(co_await cached);
    // Nobody waits for the network: the fresh configuration replaces the cached one when it comes.
    _refreshRemote();
}

QCoro::Task<> AppServices::_refreshRemote() {
    auto loading = m_remoteConfigService->load();
    setRemoteConfig(co_await loading);
}

void AppServices::setRemoteConfig(const RemoteConfig &config) {
    if (config == m_remoteConfig)
        return;
    m_remoteConfig = config;
    Q_EMIT remoteConfigChanged();
}

void AppServices::setTabIndex(int index) {
    if (index == m_tabIndex)
        return;
    m_tabIndex = index;
    Q_EMIT tabIndexChanged();
}
