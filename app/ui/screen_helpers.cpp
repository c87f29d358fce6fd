/*
 * Carries out link and file requests for a screen and puts a message up when one fails. The public
 * methods look up the app, services and job first, and do nothing when one is missing. The slow
 * part then runs in a coroutine that goes on after the method returns, holding the screen's object
 * through a QPointer that it tests before reporting.
 */
#include "ui/screen_helpers.h"

#include "core/platform_bridge.h"
#include "downloads/engine/download_engine.h"

#include <QUrl>

namespace {

// Every wait below may outlive the screen: its helpers object is the sign that it is still shown.
QCoro::Task<> openLinkOrSay(QPointer<ScreenHelpers> self, AppServices *services, QUrl link) {
    // Stays false for a link that is no web link, so a refused link and a failed opening end in
    // the same message.
    bool opened = false;
    if (isWebLink(link)) {
        auto opening = services->platform().openLink(link);
        opened = co_await opening;
    }
    if (!opened && self)
        self->showMessage(ScreenHelpers::linkFailedMessage());
}

QCoro::Task<> openFileOrSay(QPointer<ScreenHelpers> self, DownloadEngine *engine, Job job) {
    auto opening = engine->openFile(job);
    const bool opened = co_await opening;
    if (!opened && self)
        self->showMessage(ScreenHelpers::noAppMessage());
}

// The path is taken by value, so the coroutine keeps its own copy for the whole wait.
QCoro::Task<> showFileOrSay(QPointer<ScreenHelpers> self, AppServices *services, QString path) {
    auto showing = services->platform().showInFolder(path);
    const bool shown = co_await showing;
    if (!shown && self)
        self->showMessage(ScreenHelpers::fileMissingMessage());
}

} // namespace

ScreenHelpers::ScreenHelpers(QObject *parent) : QObject(parent) {}

void ScreenHelpers::setApp(DownloaderApp *app) {
    if (m_app == app)
        return;
    m_app = app;
    Q_EMIT appChanged();
}

void ScreenHelpers::showMessage(const QString &text) {
    if (m_app)
        m_app->messages()->show(text);
}

void ScreenHelpers::openExternal(const QString &link) {
    if (link.trimmed().isEmpty() || !m_app || !m_app->services())
        return;
    // Strict parsing leaves a malformed link invalid instead of repairing it into some other
    // address.
    openLinkOrSay(this, m_app->services(), QUrl(link, QUrl::StrictMode));
}

void ScreenHelpers::openSavedJob(const QString &jobId) {
    DownloadEngine *engine = m_app && m_app->services() ? m_app->services()->engine() : nullptr;
    const Job job = engine ? engine->byId(jobId) : nullptr;
    if (!job || job->state != JobState::saved)
        return;
    // A saved job may have no path to open; the user is then told where the file is.
    if (!job->filePath) {
        showMessage(savedElsewhereMessage());
        return;
    }
    openFileOrSay(this, engine, job);
}

void ScreenHelpers::showSavedJob(const QString &jobId) {
    DownloadEngine *engine = m_app && m_app->services() ? m_app->services()->engine() : nullptr;
    const Job job = engine ? engine->byId(jobId) : nullptr;
    if (!job)
        return;
    if (!job->filePath) {
        showMessage(savedElsewhereMessage());
        return;
    }
    showFileOrSay(this, m_app->services(), *job->filePath);
}
