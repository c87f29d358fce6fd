#pragma once

#include "async/virtual_clock.h"
#include "core/app_services.h"
#include "core/platform_bridge.h"
#include "downloads/support/fake_downloader_api.h"
#include "downloads/support/fake_file_transport.h"

#include <QObject>
#include <QQmlParserStatus>
#include <QQuickItem>
#include <QStringList>
#include <QTemporaryDir>

#include <memory>

namespace testing_support {

// Records what would have been opened or shown; launches nothing.
class RecordingDesktopShell : public DesktopShell {
public:
    QCoro::Task<bool> openFile(QString path) const override;
    QCoro::Task<bool> showInFolder(QString path) const override;
    QCoro::Task<bool> openLink(QUrl link) const override;

    mutable QStringList opened;
    mutable QStringList shown;
    mutable QStringList links;
    bool answer = true;
};

// The real services of the app on fake neighbours, for building screens in tests and for the
// screenshots: a virtual clock, a scripted web service, a scripted file transport, a desktop
// shell that opens nothing, and preferences and history in a temporary folder. The remote
// configuration's fetch is refused at once. QML tests create it as `FakeServices`.
class FakeAppServices : public QObject, public QQmlParserStatus {
    Q_OBJECT
    Q_INTERFACES(QQmlParserStatus)
    Q_PROPERTY(AppServices *services READ services CONSTANT)
    Q_PROPERTY(int exits READ exits NOTIFY exitsChanged)
    Q_PROPERTY(QStringList openedLinks READ openedLinks)
public:
    // The web service is refused at once.
    explicit FakeAppServices(QObject *parent = nullptr);
    // The web service and the file host are reached through `seams` (a loopback test server).
    explicit FakeAppServices(net::HttpClientOptions seams, QObject *parent = nullptr);
    ~FakeAppServices() override;

    AppServices *services() const { return m_services.get(); }
    async::VirtualClock &clock() const { return *m_clock; }
    FakeDownloaderApi &api() const { return *m_api; }
    FakeFileTransport &transport() const { return *m_transport; }
    RecordingDesktopShell &shell() const { return *m_shell; }
    int exits() const { return m_exits; }
    QStringList openedLinks() const { return m_shell->links; }

    // A finished job in the history, found at start(); call before start().
    // A saved job's file is `filePath` (none when empty: saved where the app cannot reach it).
    Q_INVOKABLE QString addStoredJob(const QString &state, const QString &title, const QString &filePath = {},
                                     const QString &thumbnailUrl = {});
    // The Downloads folder the services save into (a temporary folder).
    QString downloadsFolder() const;
    // Loads the history (reconciling it) and the cached configuration.
    Q_INVOKABLE void start();
    // A new job whose transfer runs, at `progress` (0..1) of 10 MB; after start().
    Q_INVOKABLE QString addDownloadingJob(const QString &title, double progress = 0.45,
                                          const QString &thumbnailUrl = {});
    Q_INVOKABLE void pauseJob(const QString &id);
    Q_INVOKABLE void cancelAll();
    // The remote configuration now shown; empty texts leave a member out.
    Q_INVOKABLE void setRemoteConfig(const QString &minVersion, const QString &latestVersion, const QString &updateUrl);
    // The configuration the last run kept, found by start(); call before start().
    Q_INVOKABLE void cacheRemoteConfig(const QString &minVersion, const QString &latestVersion,
                                       const QString &updateUrl);
    // From now on the desktop refuses to open files, folders and links.
    Q_INVOKABLE void refuseToOpen();
    // The raw remote document the last run kept (notice, platforms…); call before start().
    Q_INVOKABLE void cacheRemoteDocument(const QString &json);
    // Moves virtual time on, firing what falls due.
    Q_INVOKABLE void advance(int ms);
    // What a screen reader would call each item under `root` that Tab can reach: the paths of
    // those without a name (empty when every one has one).
    Q_INVOKABLE QStringList unnamedFocusables(QQuickItem *root) const;
    // How many items under `root` Tab can reach.
    Q_INVOKABLE int focusableCount(QQuickItem *root) const;

    void classBegin() override {}
    void componentComplete() override;

Q_SIGNALS:
    void exitsChanged();

private:
    QTemporaryDir m_dir;
    std::shared_ptr<async::VirtualClock> m_clock;
    std::shared_ptr<FakeDownloaderApi> m_api;
    std::shared_ptr<RecordingDesktopShell> m_shell;
    FakeFileTransport *m_transport = nullptr;
    std::unique_ptr<AppServices> m_services;
    int m_exits = 0;
    int m_stored = 0;
    int m_serverJobs = 0;
};

// A small file at `folder`/`name`, the folder made when missing; answers its path.
QString writeFile(const QString &folder, const QString &name);
// The remote configuration document (schema 1) for the platform the app runs on; empty texts
// leave a member out.
std::string remoteConfigDocument(const QString &minVersion, const QString &latestVersion, const QString &updateUrl);

} // namespace testing_support
