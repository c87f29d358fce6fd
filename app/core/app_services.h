#pragma once

#include "async/clock.h"
#include "brand/brand_config.h"
#include "downloads/files/folder_lookup.h"
#include "downloads/files/private_storage.h"
#include "net/http_client.h"
#include "remote_config/remote_config.h"

#include <QCoro/QCoroTask>
#include <QObject>
#include <QString>

#include <functional>
#include <memory>

class AppPreferences;
class DownloaderApi;
class DesktopShell;
class DownloadEngine;
class FileTransport;
class PlatformBridge;
class SqliteDownloadStore;
class RemoteConfigService;
class TarvikApi;
struct BackgroundTransportSettings;

// What the start-up takes from outside. The app passes nothing: the defaults are the real
// folders and network; tests point the preferences file and the app folder elsewhere and give
// the HTTP client its test seams (connect-to overrides, an extra CA file).
// What the file transport is made from.
struct TransportContext {
    QString appDataFolder; // empty: the platform gave none at start
    FolderLookup appDataLookup; // asks the platform again; set when it gave none at start
    PlatformBridge &platform;
    async::Clock &clock;
    net::HttpClientOptions networkSeams;   // the file host is reached with the same test seams
    std::optional<QString> downloadsFolder; // none: the platform's
};

struct AppEnvironment {
    using TransportMaker = std::function<std::unique_ptr<FileTransport>(const TransportContext &)>;

    QString preferencesFile;                   // empty: the platform's preferences store
    std::optional<QString> appDataFolder;      // none: ask the platform
    std::function<QString()> appDataLookup;    // test seam: asked instead of the platform
    net::HttpClientOptions networkSeams;       // the User-Agent is set by the start-up
    std::shared_ptr<async::Clock> clock;       // none: the real clock
    std::optional<QString> downloadsFolder;    // none: the platform's
    // Makes the file transport; none: the background transfer service's.
    TransportMaker transport;
    // What the engine and the screens ask the web service through; none: the service client.
    std::shared_ptr<DownloaderApi> api;
    // What opens files, folders and web pages; none: the system's.
    std::shared_ptr<const DesktopShell> desktopShell;
    // The main window's title; none: the product name.
    std::optional<QString> windowTitle;
};

// What the start-up hands to the download engine besides the services it builds itself.
struct DownloadsSetup {
    QString historyFolder; // where "downloads.db" lives; empty: the platform gave no folder
    FolderLookup appFolderLookup; // asked again by the store and the transport when it gave none
    AppEnvironment::TransportMaker makeTransport; // none: no file transport and no engine
    net::HttpClientOptions networkSeams;
    std::optional<QString> downloadsFolder;
    std::shared_ptr<DownloaderApi> api; // none: the service client
    std::shared_ptr<const DesktopShell> desktopShell; // none: the system's
};

// The object graph of the app, built once at start-up and kept for the life of the process.
class AppServices : public QObject {
    Q_OBJECT
    Q_PROPERTY(int tabIndex READ tabIndex WRITE setTabIndex NOTIFY tabIndexChanged)
    Q_PROPERTY(QString appVersion READ appVersion CONSTANT)
    Q_PROPERTY(RemoteConfig remoteConfig READ remoteConfig WRITE setRemoteConfig NOTIFY remoteConfigChanged)
public:
    static QCoro::Task<std::unique_ptr<AppServices>> create(AppEnvironment environment = {});
    static std::unique_ptr<AppServices> wire(std::unique_ptr<net::HttpClient> client, QString osVersion,
                                             std::unique_ptr<AppPreferences> preferences, PrivateFiles privateFiles,
                                             QString appVersion, std::shared_ptr<async::Clock> clock,
                                             DownloadsSetup downloads = {});
    ~AppServices() override;

    // Starts the services; called once, after the window is shown.
    QCoro::Task<> start();
    // Stops everything in order as the app quits: the engine (nothing more is written), the
    // transport and its transfer service (running transfers keep their place for the next
    // start), every wait on the clock, the HTTP client (answers in flight fail), then the
    // history (statements asked for so far land). No coroutine is left waiting afterwards.
    QCoro::Task<> shutdown();

    const BrandConfig &brand() const { return m_brand; }
    QString appVersion() const { return m_appVersion; }
    // The service client itself, and what the engine and the screens go through (the same
    // client unless a test put another in its place).
    TarvikApi &api() const { return *m_api; }
    DownloaderApi &downloaderApi() const;
    AppPreferences &preferences() const { return *m_preferences; }
    PlatformBridge &platform() const { return *m_platform; }
    // None only when the start-up was given no way to make a file transport.
    DownloadEngine *engine() const { return m_engine.get(); }
    FileTransport *transport() const { return m_transport.get(); }
    const PrivateFiles &privateFiles() const { return m_privateFiles; }
    net::HttpClient &httpClient() const { return *m_client; }
    const SqliteDownloadStore &historyStore() const { return *m_store; }
    async::Clock &clock() const { return *m_clock; }
    // For what may outlive the services (screens being torn down) and must not touch a gone clock.
    std::weak_ptr<async::Clock> clockHandle() const { return m_clock; }

    int tabIndex() const { return m_tabIndex; }
    void setTabIndex(int index);

    // The remote configuration shown now: empty, then the cached one, then the fresh one; a
    // successful manual update check sets it too.
    const RemoteConfig &remoteConfig() const { return m_remoteConfig; }
    void setRemoteConfig(const RemoteConfig &config);
    RemoteConfigService &remoteConfigService() const { return *m_remoteConfigService; }

    // The background transport's settings for the app's folders and network seams.
    static BackgroundTransportSettings backgroundTransportSettings(const TransportContext &context);

Q_SIGNALS:
    void tabIndexChanged();
    void remoteConfigChanged();

private:
    AppServices() = default;

    // Fetches a fresh remote configuration into remoteConfig; never fails.
    QCoro::Task<> _refreshRemote();

    static std::unique_ptr<TarvikApi> _createBrandApi(const QString &appVersion, net::HttpClient &client,
                                                      const QString &osVersion);
    // The application-support folder, or none after 8 s or any failure (logged). `lookup`
    // answers it (empty: none); it runs on a worker thread.
    static QCoro::Task<std::optional<QString>> _appFolder(async::Clock &clock, std::function<QString()> lookup);
    static PrivateFiles _privateFilesIn(const std::optional<QString> &appFolder);
    static std::unique_ptr<FileTransport> _makeBackgroundTransport(const TransportContext &context);

    const BrandConfig &m_brand = brandConfig();
    QString m_appVersion;
    std::shared_ptr<async::Clock> m_clock;
    std::unique_ptr<net::HttpClient> m_client;
    std::unique_ptr<AppPreferences> m_preferences;
    std::unique_ptr<TarvikApi> m_api;
    std::shared_ptr<DownloaderApi> m_otherApi;
    std::unique_ptr<PlatformBridge> m_platform;
    PrivateFiles m_privateFiles;
    std::unique_ptr<RemoteConfigService> m_remoteConfigService;
    // The engine goes first: it holds on to the store and the transport.
    std::unique_ptr<SqliteDownloadStore> m_store;
    std::unique_ptr<FileTransport> m_transport;
    std::unique_ptr<DownloadEngine> m_engine;
    RemoteConfig m_remoteConfig;
    int m_tabIndex = 0;
    bool m_shutDown = false;
};

// The running app's version text; the remote configuration compares against this same text.
QString appVersionText();
