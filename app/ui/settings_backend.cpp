/*
 * Backs the settings for download history and the update check, and supplies the app version and
 * legal links. setApp() and the app's servicesChanged signal both lead to _watchServices(), which
 * keeps the preferences connection on the current services. The request methods check their
 * objects and start coroutines that go on after the method returns; after a wait, these test the
 * guarded pointers they still need. Results reach the page through change signals, or the user
 * through the app's message center.
 */
#include "ui/settings_backend.h"

#include "core/debug_log.h"
#include "core/preferences.h"
#include "downloads/engine/download_engine.h"

#include <exception>

namespace {

// The services outlive every page: what the user decided is carried out even when the page is
// gone by the time the question is answered; only what the page shows needs it alive.

QCoro::Task<> keepHistoryOn(QPointer<AppServices> services) {
    // The first use of services needs no test: requestKeepHistory() has just made it, and a QCoro
    // task runs at once up to its first wait.
    try {
        auto storing = services->preferences().setKeepHistory(true);
        co_await storing;
        // The services or their engine may have gone during the wait. The preference has been
        // stored by then; only applying it to the engine is given up.
        if (!services || !services->engine())
            co_return;
        auto applying = services->engine()->applyKeepHistory();
        co_await applying;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("turning the history on"), QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> keepHistoryOff(QPointer<DownloaderApp> app, QPointer<AppServices> services) {
    auto asking = app->dialogs()->confirm(
        QStringLiteral("Turn off history?"),
        QStringLiteral("Your current download history is cleared. Finished downloads will only be listed until "
                       "you close the app. Files already saved are not deleted."),
        QStringLiteral("Turn off"));
    const bool confirmed = co_await asking;
    // Declining leaves both the preference and the history as they were.
    if (!confirmed || !services)
        co_return;
    try {
        // The preference is stored before anything is cleared, so a store that throws skips the
        // clearing and the history stays.
        auto storing = services->preferences().setKeepHistory(false);
        co_await storing;
        if (!services || !services->engine())
            co_return;
        auto clearing = services->engine()->clearFinished(false);
        co_await clearing;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("turning the history off"), QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> clearAll(QPointer<SettingsBackend> self, QPointer<DownloaderApp> app, QPointer<AppServices> services) {
    // Asks only when private files would be deleted too; otherwise the history is cleared without
    // a question.
    if (services->engine()->hasPrivateFiles()) {
        auto asking = app->dialogs()->confirm(
            QStringLiteral("Clear history?"),
            QStringLiteral("Files kept inside the app (Hide downloads from Gallery) are deleted too. Files in "
                           "Downloads stay."),
            QStringLiteral("Clear"));
        const bool confirmed = co_await asking;
        if (!confirmed || !services || !services->engine())
            co_return;
    }
    try {
        auto clearing = services->engine()->clearFinished(true);
        co_await clearing;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("clearing the history"), QString::fromUtf8(error.what()));
        // Leaves here so that the message below is never shown for a clearing that failed.
        co_return;
    }
    if (self && app)
        app->messages()->show(SettingsBackend::historyClearedMessage());
}

} // namespace

QCoro::Task<> SettingsBackend::_runCheck(QPointer<SettingsBackend> self, QPointer<AppServices> services) {
    auto checking = services->remoteConfigService().checkNow();
    const UpdateCheckResult result = co_await checking;
    // The whole app follows a successful check (banners, the update gate), page or no page.
    if (const auto *success = std::get_if<UpdateCheckSuccess>(&result); success && services)
        services->setRemoteConfig(success->config);
    // Comes after the new configuration is handed to the services, so that is already in place
    // when the page announces its result.
    if (self)
        self->_finishCheck(result);
}

SettingsBackend::SettingsBackend(QObject *parent) : QObject(parent) {}

void SettingsBackend::setApp(DownloaderApp *app) {
    if (m_app == app)
        return;
    // Without this, a servicesChanged signal from the previous app would still call
    // _watchServices().
    QObject::disconnect(m_servicesChanged);
    m_app = app;
    if (m_app)
        m_servicesChanged = connect(m_app, &DownloaderApp::servicesChanged, this, &SettingsBackend::_watchServices);
    // The new app may already have services, or there may be no app at all; no servicesChanged
    // signal would tell of either.
    _watchServices();
    Q_EMIT appChanged();
}

void SettingsBackend::_watchServices() {
    AppServices *services = m_app ? m_app->services() : nullptr;
    if (services == m_services)
        return;
    QObject::disconnect(m_preferencesChanged);
    m_services = services;
    if (m_services)
        m_preferencesChanged = connect(&m_services->preferences(), &AppPreferences::changed, this,
                                       &SettingsBackend::keepHistoryChanged);
    // The version, links and history setting are read through m_services, so they may all differ
    // now. When setApp() brings new services, appChanged goes out here and again there.
    Q_EMIT appChanged();
    Q_EMIT keepHistoryChanged();
}

bool SettingsBackend::keepHistory() const {
    // Without services the history counts as on.
    return m_services ? m_services->preferences().keepHistory() : true;
}

QString SettingsBackend::appVersion() const {
    return m_services ? m_services->appVersion() : QString();
}

QString SettingsBackend::privacyUrl() const {
    return m_services ? m_services->brand().privacyUrl.toString() : QString();
}

QString SettingsBackend::termsUrl() const {
    return m_services ? m_services->brand().termsUrl.toString() : QString();
}

void SettingsBackend::requestKeepHistory(bool keep) {
    // A request for the value already in force ends here, so turning off a history that is off
    // asks no question.
    if (!m_services || !m_services->engine() || !m_app || keep == keepHistory())
        return;
    if (keep)
        keepHistoryOn(m_services);
    else
        keepHistoryOff(m_app, m_services);
}

void SettingsBackend::checkForUpdates() {
    // One check at a time: m_checking stays set until _finishCheck(), and further requests are
    // ignored meanwhile.
    if (m_checking || !m_services)
        return;
    m_checking = true;
    // The previous result is cleared before the signal, so it is not shown beside a running check.
    m_updateStatus.clear();
    m_updateLink.clear();
    Q_EMIT updateCheckChanged();
    _runCheck(this, m_services);
}

void SettingsBackend::_finishCheck(const UpdateCheckResult &result) {
    m_checking = false;
    // Only the branch for an available update sets a link again; a failed check or a current
    // version leaves it empty.
    m_updateLink.clear();
    const auto *success = std::get_if<UpdateCheckSuccess>(&result);
    if (!success) {
        m_updateStatus = checkFailedText();
    } else if (success->config.updateAvailable(appVersion())) {
        m_updateStatus = QStringLiteral("Version %1 is available.").arg(success->config.latestVersionText());
        m_updateLink = success->config.updateUrlText();
    } else {
        m_updateStatus = upToDateText();
    }
    Q_EMIT updateCheckChanged();
}

void SettingsBackend::clearHistory() {
    if (!m_services || !m_services->engine() || !m_app)
        return;
    clearAll(this, m_app, m_services);
}
