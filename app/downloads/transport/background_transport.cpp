// Set-up, attempts and the small operations of the file transport.
#include "downloads/transport/background_transport.h"

#include "async/error_text.h"
#include "async/with_timeout.h"
#include "core/debug_log.h"
#include "core/platform_bridge.h"
#include "core/windows_files.h"
#include "downloads/transport/capturing_storage.h"
#include "downloads/transport/partial_store.h"
#include "downloads/files/path_part.h"
#include "downloads/files/verified_files.h"
#include "files/durable_file.h"
#include "transfer/file_task_storage.h"
#include "transfer/transfer_run.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>

#include <coroutine>

namespace {

// Resumes the awaiting coroutine from the event loop: a yield, so that what was posted before
// runs first.
struct YieldToEventLoop {
    // The resume runs in this object's thread. If the object is destroyed first, Qt drops the
    // queued call and the coroutine is not resumed.
    QObject *context;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        QMetaObject::invokeMethod(context, [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

using async::errorText;

} // namespace

BackgroundFileTransport::BackgroundFileTransport(BackgroundTransportSettings settings, async::Clock &clock,
                                                 PlatformBridge &platform, QObject *parent)
    : FileTransport(parent), m_settings(std::move(settings)), m_clock(clock), m_platform(platform),
      m_partials(std::make_unique<PartialStore>(QString::fromLatin1(transfer::tempFilePrefix))),
      m_verified(std::make_unique<VerifiedFiles>()), m_notes(std::make_unique<files::SerialFileWriter>()) {}

BackgroundFileTransport::~BackgroundFileTransport() = default;

bool BackgroundFileTransport::isOutOfSpace(const QString &text) {
    // The closing \b keeps longer numbers out: "errno = 28," matches, "errno = 280" does not.
    static const QRegularExpression diskFull(QStringLiteral("errno = (28|39|112|122)\\b"));
    return diskFull.match(text).hasMatch();
}

// True means the caller must stop: the id would otherwise become part of a path. The refusal is
// already logged under `what`.
bool BackgroundFileTransport::_refused(const QString &id, const QString &what) {
    if (isSafePathPart(id))
        return false;
    logFailure(what, QStringLiteral("the job id '%1' cannot name a folder").arg(id));
    return true;
}

void BackgroundFileTransport::flushNotes() {
    m_notes->flush();
    m_partials->flush();
}

// ---- set-up ----

QCoro::Task<std::optional<QString>> BackgroundFileTransport::_lookUpAppFolder() {
    // Without a lookup function the fixed folder from the settings is used, and an empty one is an
    // error just like a lookup that finds nothing.
    if (!m_settings.appDataLookup) {
        if (m_settings.appDataFolder.isEmpty())
            throw std::runtime_error("there is no application-support folder");
        const QString folder = m_settings.appDataFolder; // never move out of a member
        co_return folder;
    }
    auto asking = async::withTimeout(m_clock, m_settings.setUpStepLimit, m_settings.appDataLookup());
    // Two levels of none: the outer one means that the time ran out, the inner one that the lookup
    // answered but found no folder.
    const std::optional<std::optional<QString>> answer = co_await asking;
    if (!answer)
        throw std::runtime_error("the application-support folder was not found in time");
    if (!*answer || (*answer)->isEmpty())
        throw std::runtime_error("there is no application-support folder");
    co_return **answer;
}

// Memoised: callers that come while the folder is looked up wait for the same answer. A failure
// leaves nothing memoised, so the next operation asks again.
QCoro::Task<> BackgroundFileTransport::_setUp() {
    if (m_setUp)
        co_return;
    if (m_shutDown)
        throw std::runtime_error("the transport has stopped");
    // Only the first caller does the work. The others park here and, once woken, judge by m_setUp
    // whether it succeeded; on failure they throw the first caller's error text.
    if (m_settingUp) {
        co_await m_setUpWaiters.park();
        if (!m_setUp)
            throw std::runtime_error(m_setUpError.toStdString());
        co_return;
    }
    m_settingUp = true;
    QString error;
    try {
        auto looking = _lookUpAppFolder();
        const std::optional<QString> folder = co_await looking;
        if (m_shutDown) // the app quit while the folder was looked up: start nothing now
            throw std::runtime_error("the transport has stopped");
        _setUpIn(*folder);
    } catch (const std::exception &failure) {
        error = errorText(failure);
    }
    // The outcome is stored before the waiters are woken, since they read m_setUp and
    // m_setUpError. Clearing m_settingUp lets the next call after a failure start a new lookup
    // instead of parking with nobody left to wake it.
    m_settingUp = false;
    m_setUpError = error;
    m_setUpWaiters.resumeAll();
    // Thrown only after the waiters were released; an exception leaving earlier would keep them
    // parked.
    if (!error.isEmpty())
        throw std::runtime_error(error.toStdString());
}

// Everything here answers at once, so concurrent callers cannot interleave with it.
void BackgroundFileTransport::_setUpIn(const QString &appFolder) {
    const QDir app(appFolder);
    m_app = appFolder;
    m_dl = app.filePath(QStringLiteral("dl"));
    m_tmp = app.filePath(QStringLiteral("tmp"));
    m_attemptsFolder = app.filePath(QStringLiteral("attempts"));
    // The folders must be set before _loadAttemptNotes, which lists m_attemptsFolder and m_dl and
    // loads the verified notes. The attempts in turn must be known before the service exists,
    // because the staleness test compares tasks with them.
    m_partials->setFolder(m_dl);
    m_partials->setTempFolder(m_tmp);
    m_verified->setFolder(m_dl);
    _loadAttemptNotes();

    // If a later step throws, m_setUp stays false and the next operation runs this method again.
    // The storage and service made the first time are then kept, so the signals are not connected
    // twice.
    if (!m_service) {
        m_storage = std::make_unique<CapturingStorage>(
            std::make_unique<transfer::FileTaskStorage>(app.filePath(QStringLiteral("transfer"))));
        // Both hooks are in place before the service gets the storage, so no record can pass
        // through it unchecked.
        m_storage->setCaptureHook([this](const transfer::ResumeData &record) { _captureResumeData(record); });
        m_storage->setStalenessTest([this](const transfer::Task &task) { return _isStale(task); });
        transfer::TransferServiceOptions options = m_settings.service;
        options.temporaryFolder = m_tmp;
        m_service = std::make_unique<transfer::TransferService>(*m_storage, m_clock, options);
        connect(m_service.get(), &transfer::TransferService::statusChanged, this,
                [this](const transfer::TaskStatusUpdate &update) { _onStatus(update); });
        connect(m_service.get(), &transfer::TransferService::progressChanged, this,
                [this](const transfer::TaskProgressUpdate &update) { _onProgress(update); });
    }
    m_service->setTemporaryFolder(m_tmp);
    transfer::GroupNotifications notifications;
    notifications.running = {QStringLiteral("{displayName}"), QStringLiteral("Downloading {progress} - {networkSpeed}")};
    notifications.complete = {QStringLiteral("{displayName}"), QStringLiteral("Download finished")};
    notifications.error = {QStringLiteral("{displayName}"), QStringLiteral("Download failed")};
    notifications.progressBar = true;
    notifications.tapOpensFile = false;
    m_service->configureNotifications(group, notifications);
    m_setUp = true;

    // Started once per transport and not awaited here. It runs up to its yield before this method
    // returns; init waits for the rest through _awaitReplay.
    if (!m_replayStarted) {
        m_replayStarted = true;
        _replay();
    }
}

// Nobody awaits this task, so an exception must not leave it: the text is kept for _awaitReplay to
// throw.
QCoro::Task<> BackgroundFileTransport::_replay() {
    try {
        m_service->trackTasks(true);
        m_service->deliverStoredUpdates();
        // Gives handlers that the delivery queued on the event loop their turn before the replay
        // counts as done.
        co_await YieldToEventLoop{this};
    } catch (const std::exception &error) {
        m_replayError = errorText(error);
    }
    // Set after a failure too, or callers parked in _awaitReplay would wait forever.
    m_replayDone = true;
    m_replayWaiters.resumeAll();
}

QCoro::Task<> BackgroundFileTransport::_awaitReplay() {
    if (!m_replayDone)
        co_await m_replayWaiters.park();
    // The replay is not repeated, so once it has failed each later init throws the same error.
    if (m_replayError)
        throw std::runtime_error(m_replayError->toStdString());
}

QCoro::Task<> BackgroundFileTransport::init() {
    auto settingUp = _setUp();
    co_await settingUp;
    auto replaying = _awaitReplay();
    co_await replaying;
}

// ---- attempts ----

QString BackgroundFileTransport::_folderOf(const QString &jobId) const {
    return QDir(m_dl).filePath(jobId);
}

QString BackgroundFileTransport::_freshAttemptId(const QString &jobId, const QString &avoid) const {
    // The time makes the id new: job "42" at 1 ms gives 1000, which is "rs" in base 36, so the id
    // is "42-rrs". A second request within the same millisecond would give the same id, hence the
    // extra "x" below, "42-rrsx".
    QString id = jobId + QStringLiteral("-r") + QString::number(m_clock.nowMs() * 1000, 36);
    if (id == avoid || id == currentAttempt(jobId))
        id += QLatin1Char('x');
    return id;
}

// Rebuilds m_attempts from three sources: the attempt notes, then the job folders for jobs without
// a note, and last the verified notes, which override both.
void BackgroundFileTransport::_loadAttemptNotes() {
    const QDir attempts(m_attemptsFolder);
    if (attempts.exists()) {
        for (const QFileInfo &entry : attempts.entryInfoList(QDir::Files | QDir::Hidden)) {
            const QString name = entry.fileName();
            // Skips leftovers such as "<path>.tmp" from an interrupted write, which are no notes.
            if (name.contains(QLatin1Char('.')))
                continue;
            std::optional<QString> content;
            QFile file(entry.filePath());
            if (file.open(QIODevice::ReadOnly))
                content = QString::fromUtf8(file.readAll());
            else
                logFailure(QStringLiteral("reading an attempt note"), file.errorString());
            // The content becomes a folder name below dl/<job id>: it must be one plain name.
            if (!content || !content->startsWith(name + QStringLiteral("-r")) || !isSafePathPart(*content)) {
                // Note "42" may hold "42-rab", but not a blank or "43-rab". Instead of guessing
                // which attempt was current, the job gets a new one, saved at once so that the
                // next start agrees.
                const QString fresh = _freshAttemptId(name, {});
                m_attempts.insert(name, fresh);
                _saveAttemptNote(name, fresh);
            } else {
                m_attempts.insert(name, *content);
            }
        }
    }
    // A later attempt existed but its note is lost: trust neither it nor the first one.
    for (const QFileInfo &job : QDir(m_dl).entryInfoList(QDir::Dirs | QDir::NoDotAndDotDot)) {
        const QString jobId = job.fileName();
        if (m_attempts.contains(jobId))
            continue;
        // _taskFor puts each later attempt into its own subfolder, dl/<job id>/<attempt id>, so
        // such a folder proves that the job had got past its first attempt.
        for (const QString &sub : QDir(job.filePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (sub.startsWith(jobId + QStringLiteral("-r"))) {
                const QString fresh = _freshAttemptId(jobId, {});
                m_attempts.insert(jobId, fresh);
                _saveAttemptNote(jobId, fresh);
                break;
            }
        }
    }
    // Read last so that the attempt that produced a verified file stays the current one; with
    // another id here, that attempt's task would count as stale. Keys and tasks come from disk and
    // are checked before use.
    const auto verified = m_verified->loadAll();
    for (auto it = verified.cbegin(); it != verified.cend(); ++it) {
        const QString &task = it.value().task;
        if (!isSafePathPart(it.key()) || !isSafePathPart(task))
            continue;
        if (task == it.key() || task.startsWith(it.key() + QStringLiteral("-r")))
            m_attempts.insert(it.key(), task);
    }
}

// Written for good on the note writer's worker. When that fails, the note is blanked there: a
// blank or missing note makes the next start give the job a fresh attempt.
void BackgroundFileTransport::_saveAttemptNote(const QString &jobId, const QString &attemptId) {
    if (_refused(jobId, QStringLiteral("saving the attempt note")))
        return;
    const QString path = QDir(m_attemptsFolder).filePath(jobId);
    // Runs later on the worker, so it captures a copy of the path and touches no member of the
    // transport.
    m_notes->write(path, attemptId.toUtf8(), [path](const QString &error) {
        logFailure(QStringLiteral("saving the attempt note"), error);
        const QString spare = files::temporaryPathFor(path);
        if (QFile::exists(spare) && !QFile::remove(spare))
            logFailure(QStringLiteral("deleting a spare attempt note"), spare);
        QFile blank(path);
        // Opening with Truncate is all it takes to blank the note. Deleting it is the second
        // choice, for when it cannot be opened.
        if (blank.open(QIODevice::WriteOnly | QIODevice::Truncate))
            return;
        logFailure(QStringLiteral("blanking the attempt note"), blank.errorString());
        if (QFile::exists(path) && !QFile::remove(path))
            logFailure(QStringLiteral("deleting the attempt note"), path);
    });
}

// Ends an attempt for good. The new id is in m_attempts before the old record is removed, so that
// a late report of the old task is already stale and cannot bring the record back.
void BackgroundFileTransport::_retire(const QString &jobId, const QString &oldTaskId) {
    m_verified->drop(jobId);
    const QString fresh = _freshAttemptId(jobId, oldTaskId);
    m_attempts.insert(jobId, fresh);
    _saveAttemptNote(jobId, fresh);
    m_announcedSizes.remove(oldTaskId);
    // The old attempt is stale from now on: the storage keeps no record of it, whatever it
    // still reports (CapturingStorage refuses those).
    if (m_storage)
        m_storage->removeTaskRecord(oldTaskId);
}

void BackgroundFileTransport::_prepareAttempt(const QString &jobId) {
    m_verified->drop(jobId);
    const QString current = currentAttempt(jobId);
    // After a start the attempt id may have come from the verified note alone, which was just
    // dropped, so it is saved in its own note. A first attempt needs none: its id is the job id.
    if (current != jobId)
        _saveAttemptNote(jobId, current);
}

// Needs a finished set-up, because m_storage is used without a test.
void BackgroundFileTransport::_dropResumeState(const QString &attemptId) {
    m_storage->removeResumeData(attemptId);
    m_storage->removePausedTask(attemptId);
}

// Outdates every check that _stillWanted handed out earlier for this job.
void BackgroundFileTransport::_newAction(const QString &jobId) {
    m_actions.advance(jobId);
}

// Remembers the job's action number as it is now. Work that pauses at a co_await can ask the
// returned check afterwards whether a newer action has taken over. The check holds `this`, so it
// must not outlive the transport.
BackgroundFileTransport::Wanted BackgroundFileTransport::_stillWanted(const QString &jobId) const {
    const auto now = m_actions.current(jobId);
    // After the quit nothing is wanted any more: what the transfer service kept must stay.
    return [this, jobId, now] { return !m_shutDown && m_actions.isCurrent(jobId, now); };
}

QString BackgroundFileTransport::_jobIdOf(const transfer::Task &task) const {
    // _taskFor stores the job id in metaData. A task without it is taken as a first attempt, whose
    // task id is the job id.
    return task.metaData.isEmpty() ? task.taskId : task.metaData;
}

bool BackgroundFileTransport::_isStale(const transfer::Task &task) const {
    // If job "42" is now at "42-rab", a report from task "42" or from any other attempt of that
    // job is stale.
    return task.taskId != currentAttempt(_jobIdOf(task));
}

transfer::Task BackgroundFileTransport::_taskFor(const TransportRequest &request, const QString &attemptId) const {
    transfer::Task task;
    task.taskId = attemptId;
    task.url = request.url;
    for (const auto &[name, value] : request.headers)
        task.headers.insert(name, value);
    task.filename = windowsFileName(request.fileName);
    // First attempt: "dl/42"; later ones: "dl/42/42-rab". Separate folders keep attempts from
    // writing over each other's file, and _loadAttemptNotes relies on this layout to recognise
    // later attempts.
    task.directory = attemptId == request.id ? QStringLiteral("dl/") + request.id
                                             : QStringLiteral("dl/%1/%2").arg(request.id, attemptId);
    task.baseDirectory = m_app;
    task.group = group;
    task.updates = transfer::Updates::statusAndProgress;
    task.allowPause = request.resumable;
    task.retries = 0;
    task.requiresWiFi = false;
    task.displayName = request.title;
    // _jobIdOf reads this back; it is how an update of a later attempt finds its job.
    task.metaData = request.id;
    return task;
}

// ---- small operations ----

QCoro::Task<> BackgroundFileTransport::discardPartial(QString id) {
    if (_refused(id, QStringLiteral("discardPartial")))
        co_return;
    // A failed set-up is logged and ends the operation, so the caller sees no exception. Only the
    // set-up is awaited, not the replay.
    try {
        auto settingUp = _setUp();
        co_await settingUp;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("download setup"), errorText(error));
        co_return;
    }
    m_partials->discard(id);
}

// The disk is asked on a worker: a drive that hangs (a network mount) answers none in time.
QCoro::Task<std::optional<qint64>> BackgroundFileTransport::_freeBytes(bool shared) {
    try {
        auto asking = async::withTimeout(m_clock, m_settings.freeSpaceLimit, m_platform.freeBytes(shared));
        const std::optional<std::optional<qint64>> answer = co_await asking;
        // The platform's own answer may be none as well. The caller therefore gets none for an
        // unknown size, a timeout and an error alike, and must not read it as zero bytes.
        if (answer)
            co_return *answer;
        logFailure(QStringLiteral("asking for the free space"), QStringLiteral("no answer in time"));
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("asking for the free space"), errorText(error));
    }
    co_return std::nullopt;
}

QCoro::Task<std::optional<qint64>> BackgroundFileTransport::freeSpace() {
    auto asking = _freeBytes(false);
    co_return co_await asking;
}

QCoro::Task<> BackgroundFileTransport::deleteFile(QString path) {
    // A file that is already gone counts as deleted. A failed removal is only logged, so finishing
    // normally does not prove that the file is gone.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        logFailure(QStringLiteral("deleteFile"), QStringLiteral("could not delete ") + path);
    co_return;
}

QCoro::Task<bool> BackgroundFileTransport::openFile(QString path) {
    // Unlike in _freeBytes, there is no time limit and an exception from the platform reaches the
    // caller.
    auto opening = m_platform.openFile(path);
    co_return co_await opening;
}
