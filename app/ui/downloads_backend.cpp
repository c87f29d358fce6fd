/*
 * Turns the card buttons into engine calls and keeps the countdown of waiting rows moving. The
 * slots start coroutines and do not wait for them; where the page has something to say afterwards,
 * the coroutine holds it through a QPointer and checks that first. Services arrive through the app
 * object: a change of either ends in _watchServices(), which moves the job list, the clock and the
 * tick over together. The tick is a one-shot timer that is armed again after each shot while a row
 * still waits.
 */
#include "ui/downloads_backend.h"

#include "core/debug_log.h"
#include "downloads/engine/download_engine.h"

#include <exception>

namespace {

// The engine lives as long as the services, longer than any page: an action the user chose is
// carried out whatever happens to the page; only the page's own words need the page.

QCoro::Task<> carryOut(QString what, QCoro::Task<> action) {
    // The slots drop the returned task, so a failure has no caller to reach and ends in the log.
    // Both parameters are taken by value, which keeps them in the coroutine frame during the wait.
    try {
        co_await action;
    } catch (const std::exception &error) {
        logFailure(what, QString::fromUtf8(error.what()));
    }
}

QCoro::Task<> removeIfConfirmed(QPointer<DownloaderApp> app, QPointer<DownloadEngine> engine, QString id) {
    auto asking = app->dialogs()->confirm(DownloadsBackend::deleteFileTitle(), DownloadsBackend::deleteFileMessage(),
                                          DownloadsBackend::deleteFileLabel());
    // The question can stay open for a long time, so the engine is checked again after it. A newer
    // question in the same dialog counts as a no, and the file stays.
    const bool confirmed = co_await asking;
    if (!confirmed || !engine)
        co_return;
    auto removing = carryOut(QStringLiteral("removing a download"), engine->remove(id));
    co_await removing;
}

} // namespace

QCoro::Task<> DownloadsBackend::_pauseOrSay(QPointer<DownloadsBackend> self, QPointer<DownloadEngine> engine,
                                            QString id) {
    // Stays false when pause() throws, so a failure shows the same message as a refusal, besides
    // being logged.
    bool paused = false;
    try {
        auto pausing = engine->pause(id);
        paused = co_await pausing;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("pausing a download"), QString::fromUtf8(error.what()));
    }
    if (!paused && self)
        self->_say(DownloadsBackend::pauseRefusedMessage());
}

QCoro::Task<> DownloadsBackend::_retryOrSay(QPointer<DownloadsBackend> self, QPointer<DownloadEngine> engine,
                                            QString id) {
    // Set only when retry() hands back a job, which is what brings up the message. After an
    // exception it is still empty, so a failed retry is logged but nothing is said on the page.
    Job twin;
    try {
        auto retrying = engine->retry(id);
        twin = co_await retrying;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("retrying a download"), QString::fromUtf8(error.what()));
    }
    if (twin && self)
        self->_say(DownloadsBackend::alreadyListedMessage());
}

DownloadsBackend::DownloadsBackend(QObject *parent) : QObject(parent) {
    connect(&m_jobs, &JobListModel::countChanged, this, &DownloadsBackend::emptyChanged);
    connect(&m_jobs, &JobListModel::finishedCountChanged, this, &DownloadsBackend::hasFinishedChanged);
    // Starts the tick when a first row begins to wait. When the count drops to 0 nothing is
    // canceled: the pending shot fires once more and is not armed again.
    connect(&m_jobs, &JobListModel::waitingCountChanged, this, &DownloadsBackend::_armTick);
}

// The pending shot captures `this`, so it has to be canceled before the object goes.
DownloadsBackend::~DownloadsBackend() {
    _stopTick();
}

void DownloadsBackend::setApp(DownloaderApp *app) {
    if (m_app == app)
        return;
    QObject::disconnect(m_servicesChanged);
    m_app = app;
    m_helpers.setApp(app);
    if (m_app)
        m_servicesChanged = connect(m_app, &DownloaderApp::servicesChanged, this, &DownloadsBackend::_watchServices);
    _watchServices();
    Q_EMIT appChanged();
}

void DownloadsBackend::_watchServices() {
    AppServices *services = m_app ? m_app->services() : nullptr;
    if (services == m_services)
        return;
    // Must come before m_clock is replaced: the timer id belongs to the clock that issued it, and
    // _stopTick() cancels on whichever clock is held at that moment.
    _stopTick();
    m_services = services;
    m_clock = services ? services->clockHandle() : std::weak_ptr<async::Clock>();
    m_jobs.setServices(services);
    _armTick();
}

DownloadEngine *DownloadsBackend::_engine() const {
    return m_services ? m_services->engine() : nullptr;
}

void DownloadsBackend::_say(const QString &text) {
    if (m_app)
        m_app->messages()->show(text);
}

void DownloadsBackend::_armTick() {
    // A nonzero id means a shot is already pending, so repeated count changes do not stack up
    // timers.
    if (m_tick || m_jobs.waitingCount() == 0)
        return;
    const auto clock = m_clock.lock();
    // A clock that has shut down never fires again: the app is quitting.
    if (!clock || clock->isShutDown())
        return;
    m_tick = clock->singleShot(async::Millis(tickMs), [this] {
        // Cleared before _tick(), because _armTick() returns early while an id is set; otherwise
        // the countdown would stop after one step.
        m_tick = 0;
        _tick();
    });
}

void DownloadsBackend::_stopTick() {
    const auto clock = m_clock.lock();
    if (clock && m_tick)
        clock->cancel(m_tick);
    m_tick = 0;
}

void DownloadsBackend::_tick() {
    m_jobs.refreshWaiting();
    _armTick();
}

void DownloadsBackend::cancel(const QString &jobId) {
    if (DownloadEngine *engine = _engine())
        carryOut(QStringLiteral("canceling a download"), engine->cancel(jobId));
}

void DownloadsBackend::pause(const QString &jobId) {
    if (DownloadEngine *engine = _engine())
        _pauseOrSay(this, engine, jobId);
}

void DownloadsBackend::resume(const QString &jobId) {
    if (DownloadEngine *engine = _engine())
        carryOut(QStringLiteral("resuming a download"), engine->resume(jobId));
}

void DownloadsBackend::retry(const QString &jobId) {
    if (DownloadEngine *engine = _engine())
        _retryOrSay(this, engine, jobId);
}

void DownloadsBackend::open(const QString &jobId) {
    m_helpers.openSavedJob(jobId);
}

void DownloadsBackend::showInFolder(const QString &jobId) {
    m_helpers.showSavedJob(jobId);
}

void DownloadsBackend::remove(const QString &jobId) {
    DownloadEngine *engine = _engine();
    const Job job = engine ? engine->byId(jobId) : nullptr;
    // An unknown id and a job that is still going are both ignored.
    if (!job || !isFinished(job->state))
        return;
    if (job->state == JobState::saved && engine->isPrivate(*job)) {
        // Without the app there is no dialog to ask through, so nothing is removed.
        if (m_app)
            removeIfConfirmed(m_app, engine, jobId);
        return;
    }
    carryOut(QStringLiteral("removing a download"), engine->remove(jobId));
}

void DownloadsBackend::clearFinished() {
    if (DownloadEngine *engine = _engine())
        carryOut(QStringLiteral("clearing finished downloads"), engine->clearFinished(true));
}
