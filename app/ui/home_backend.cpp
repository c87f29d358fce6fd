/*
 * Turns typed, pasted or dropped text into a request for the Formats page, and decides which
 * banners show. A submit runs the field's text through extractUrl: a link goes to the app,
 * anything else sets the error text. All banner state is worked out in _rebuildBanners from the
 * services' remote config and the dismissals kept in the preferences, and it runs again when the
 * app, services, config or preferences object changes. A dismissal hides nothing by itself: it
 * starts a write, and the rebuild after that write reads the preferences again.
 */
#include "ui/home_backend.h"

#include "core/debug_log.h"
#include "core/preferences.h"
#include "core/url_utils.h"

#include <QClipboard>
#include <QGuiApplication>

#include <exception>

namespace {

QString systemClipboardText() {
    QClipboard *clipboard = QGuiApplication::clipboard();
    return clipboard ? clipboard->text() : QString();
}

} // namespace

// The page may be gone once the write lands: the value is stored all the same, but only a
// living page redraws its banners.
QCoro::Task<> HomeBackend::_storeUpdateDismissal(QPointer<HomeBackend> self, AppPreferences *preferences,
                                                 QString version) {
    // dismissUpdate drops the task it gets back, so a failed write has to be caught and logged
    // here.
    try {
        auto writing = preferences->dismissUpdate(std::move(version));
        co_await writing;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("storing the dismissed update"), QString::fromUtf8(error.what()));
    }
    if (self)
        self->_rebuildBanners();
}

QCoro::Task<> HomeBackend::_storeNoticeDismissal(QPointer<HomeBackend> self, AppPreferences *preferences, QString id) {
    try {
        auto writing = preferences->dismissNotice(std::move(id));
        co_await writing;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("storing the dismissed notice"), QString::fromUtf8(error.what()));
    }
    // Runs after a failed write too: the banner then shows whatever the preferences hold, not what
    // the click asked for.
    if (self)
        self->_rebuildBanners();
}

HomeBackend::HomeBackend(QObject *parent) : QObject(parent), m_readClipboard(systemClipboardText) {}

void HomeBackend::setApp(DownloaderApp *app) {
    if (m_app == app)
        return;
    // The old app's connection goes first, or its later signals would still reach this page.
    QObject::disconnect(m_servicesChanged);
    m_app = app;
    if (m_app)
        m_servicesChanged = connect(m_app, &DownloaderApp::servicesChanged, this, &HomeBackend::_watchServices);
    _watchServices();
    Q_EMIT appChanged();
}

// Reached from setApp and from the app's own signal. The config connection moves only when the
// services differ, but the banners are rebuilt either way.
void HomeBackend::_watchServices() {
    AppServices *services = m_app ? m_app->services() : nullptr;
    if (services != m_services) {
        QObject::disconnect(m_configChanged);
        m_services = services;
        if (m_services)
            m_configChanged = connect(m_services, &AppServices::remoteConfigChanged, this, &HomeBackend::_rebuildBanners);
        Q_EMIT servicesChanged();
    }
    _rebuildBanners();
}

void HomeBackend::setText(const QString &text) {
    if (m_text == text)
        return;
    m_text = text;
    Q_EMIT textChanged();
}

void HomeBackend::_setErrorText(const QString &text) {
    if (m_errorText == text)
        return;
    m_errorText = text;
    Q_EMIT errorTextChanged();
}

QString HomeBackend::sitesTip() const {
    if (!m_services)
        return {};
    return QStringLiteral("Works with %1 and more.").arg(m_services->brand().supportedSites);
}

bool HomeBackend::submit() {
    const std::optional<QString> link = extractUrl(m_text);
    if (!link) {
        _setErrorText(noLinkError());
        return false;
    }
    _setErrorText({});
    if (m_app)
        m_app->openFormats(*link);
    return true;
}

void HomeBackend::paste() {
    // Text of blanks alone counts as an empty clipboard, as does having no reader.
    const QString pasted = m_readClipboard ? m_readClipboard().trimmed() : QString();
    if (pasted.isEmpty()) {
        if (m_app)
            m_app->messages()->show(emptyClipboardMessage());
        return;
    }
    // Text without a link goes in as it is, so the user can correct it; an error from an earlier
    // submit is cleared.
    setText(extractUrl(pasted).value_or(pasted));
    _setErrorText({});
}

void HomeBackend::takeDrop(const QString &text) {
    setText(extractUrl(text).value_or(text));
    submit();
}

void HomeBackend::setPreferences(AppPreferences *preferences) {
    m_preferences = preferences;
    _rebuildBanners();
}

// Preferences given through setPreferences win over the services' own.
AppPreferences *HomeBackend::_preferences() const {
    if (m_preferences)
        return m_preferences;
    return m_services ? &m_services->preferences() : nullptr;
}

void HomeBackend::_rebuildBanners() {
    const AppPreferences *preferences = _preferences();
    const RemoteConfig config = m_services ? m_services->remoteConfig() : RemoteConfig{};
    const QString appVersion = m_services ? m_services->appVersion() : QString();

    // A dismissal covers one version: with "1.4" dismissed, a latest version of "1.4" stays hidden
    // and "1.5" shows. The text below reads latestVersion only when this came out true.
    m_updateShown = m_services && preferences && config.updateAvailable(appVersion) &&
                    config.latestVersion != preferences->dismissedUpdate();
    m_updateText = m_updateShown ? QStringLiteral("Version %1 is available.").arg(*config.latestVersion) : QString();
    m_updateLink = m_updateShown ? config.updateUrlText() : QString();

    // Notices are told apart by id alone, so new wording under a dismissed id stays hidden.
    m_noticeShown = preferences && config.notice && config.notice->id != preferences->dismissedNoticeId();
    m_noticeText = m_noticeShown ? config.notice->text : QString();
    m_noticeLink = m_noticeShown ? config.notice->urlText() : QString();
    Q_EMIT bannersChanged();
}

void HomeBackend::dismissUpdate() {
    AppPreferences *preferences = _preferences();
    if (!m_updateShown || !preferences || !m_services)
        return;
    _storeUpdateDismissal(this, preferences, m_services->remoteConfig().latestVersionText());
}

void HomeBackend::dismissNotice() {
    AppPreferences *preferences = _preferences();
    if (!m_noticeShown || !preferences || !m_services)
        return;
    _storeNoticeDismissal(this, preferences, m_services->remoteConfig().noticeValue().id);
}
