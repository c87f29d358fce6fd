/*
 * Holds the state the screens share and derives it from the services. setServices() moves the
 * signal connections to the new services and then recomputes the update gate and the active job
 * count, which are cached here and announced only when they differ. The tab index and app version
 * are read through from the services instead, with 0 and an empty string when there are none. A
 * close request runs as a coroutine from requestExit() through _onExitRequested(), which may ask
 * through the dialog center first.
 */
#include "ui/downloader_app.h"

#include "core/debug_log.h"
#include "core/platform_bridge.h"
#include "downloads/engine/download_engine.h"

DownloaderApp::DownloaderApp(QObject *parent) : QObject(parent) {}

DownloaderApp::~DownloaderApp() = default;

void DownloaderApp::setServices(AppServices *services) {
    if (m_services == services)
        return;
    // Removes every connection from the old services to this object, so a late signal from them
    // cannot trigger a recount or tab change here.
    if (m_services)
        m_services->disconnect(this);
    if (m_engine)
        m_engine->disconnect(this);
    m_services = services;
    m_engine = services ? services->engine() : nullptr;
    m_messages.setClock(services ? services->clockHandle() : std::weak_ptr<async::Clock>());
    if (services) {
        connect(services, &AppServices::remoteConfigChanged, this, &DownloaderApp::_readUpdateGate);
        connect(services, &AppServices::tabIndexChanged, this, &DownloaderApp::tabIndexChanged);
    }
    if (m_engine)
        connect(m_engine, &DownloadEngine::changed, this, &DownloaderApp::_countActiveJobs);
    // The connections report later changes only, so both values are read once now, before
    // servicesChanged() tells listeners to look. With null services they fall back to no required
    // update and 0 jobs.
    _readUpdateGate();
    _countActiveJobs();
    Q_EMIT servicesChanged();
    Q_EMIT tabIndexChanged();
}

void DownloaderApp::setPagesReady(bool ready) {
    if (m_pagesReady == ready)
        return;
    m_pagesReady = ready;
    Q_EMIT pagesReadyChanged();
}

QString DownloaderApp::appVersion() const {
    return m_services ? m_services->appVersion() : QString();
}

int DownloaderApp::tabIndex() const {
    return m_services ? m_services->tabIndex() : 0;
}

void DownloaderApp::setTabIndex(int index) {
    if (m_services)
        m_services->setTabIndex(index);
}

void DownloaderApp::_readUpdateGate() {
    bool required = false;
    QString link;
    if (m_services) {
        const RemoteConfig &config = m_services->remoteConfig();
        required = config.updateRequired(m_services->appVersion());
        link = config.updateUrl.value_or(QString());
    }
    // Both values share one signal, so a new link alone is announced even when the requirement
    // stays the same.
    if (required == m_updateRequired && link == m_updateUrl)
        return;
    m_updateRequired = required;
    m_updateUrl = link;
    Q_EMIT updateChanged();
}

void DownloaderApp::_countActiveJobs() {
    if (m_engine && m_engine->changedJobs() && !m_engine->changedStates())
        return; // progress alone: no job started or finished
    const int count = m_engine ? static_cast<int>(m_engine->activeJobs().size()) : 0;
    if (count == m_activeJobs)
        return;
    m_activeJobs = count;
    Q_EMIT activeJobsChanged();
}

void DownloaderApp::_setAsking(bool asking) {
    if (m_asking == asking)
        return;
    m_asking = asking;
    Q_EMIT askingChanged();
}

QCoro::Task<bool> DownloaderApp::_onExitRequested() {
    // A second question would make the dialog center answer the first one false, so the request is
    // refused here before it gets that far.
    if (m_asking)
        co_return false;
    if (!m_engine || !m_engine->hasUnfinishedDownloads())
        co_return true;
    // Checked after the downloads: with nothing unfinished the app may close even before the pages
    // are built.
    if (!m_pagesReady)
        co_return false;
    _setAsking(true);
    // This object may be destroyed while the question is open, so after the wait its members are
    // touched only through this guard.
    QPointer<DownloaderApp> self(this);
    bool close = false;
    try {
        auto asking = m_dialogs.confirm(QStringLiteral("Downloads are still running"), QStringLiteral("Close anyway?"),
                                        QStringLiteral("Close"));
        close = co_await asking;
    } catch (...) {
        // The flag is cleared on failure too; left set, it would make each later close request
        // answer false at the first check.
        if (self)
            _setAsking(false);
        throw;
    }
    if (self)
        _setAsking(false);
    co_return close;
}

// The lambda captures nothing and takes the guard as a parameter: parameters live in the coroutine
// frame, while captures would be gone with the temporary lambda once this function returns.
void DownloaderApp::requestExit() {
    // The window stays open unless the answer is exit; an error while asking keeps it open too.
    [](QPointer<DownloaderApp> self) -> QCoro::Task<> {
        bool exit = false;
        try {
            auto answering = self->_onExitRequested();
            exit = co_await answering;
        } catch (const std::exception &error) {
            logFailure(QStringLiteral("asking before closing"), QString::fromUtf8(error.what()));
        }
        if (exit && self)
            Q_EMIT self->exitGranted();
    }(QPointer<DownloaderApp>(this));
}

bool DownloaderApp::backOnFrame() {
    if (!m_services || m_services->tabIndex() == 0)
        return false;
    m_services->setTabIndex(0);
    return true;
}

void DownloaderApp::exitApp() {
    if (m_services)
        m_services->platform().exitApp();
}

void DownloaderApp::openFormats(const QString &link) {
    Q_EMIT formatsRequested(link);
}

void DownloaderApp::closePages() {
    Q_EMIT pagesCloseRequested();
}

void DownloaderApp::dropText(const QString &text) {
    // The tab moves to 0 before the text is announced; without services the text is still sent.
    if (m_services)
        m_services->setTabIndex(0);
    Q_EMIT textDropped(text);
}
