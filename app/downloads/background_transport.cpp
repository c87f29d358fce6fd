// Set-up, attempts and the small operations of the file transport.
#include "downloads/background_transport.h"

#include "core/debug_log.h"
#include "core/platform_bridge.h"
#include "core/windows_files.h"
#include "downloads/capturing_storage.h"
#include "downloads/partial_store.h"
#include "downloads/verified_files.h"
#include "transfer/file_task_storage.h"
#include "transfer/transfer_run.h"

#include <QDir>
#include <QDirIterator>
#include <QFile>
#include <QFileInfo>
#include <QRegularExpression>
#include <QSaveFile>

#include <coroutine>

namespace {

// Resumes the awaiting coroutine from the event loop: a yield, so that what was posted before
// runs first.
struct YieldToEventLoop {
    // The resume runs in this object's thread. Qt drops the queued call if the object is destroyed
    // first.
    QObject *context;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const {
        QMetaObject::invokeMethod(context, [h] { h.resume(); }, Qt::QueuedConnection);
    }
    void await_resume() const noexcept {}
};

// Suspends a coroutine until the owner of the list calls the stored function. The list must
// outlive the wait, and each entry may be called only once, since it resumes a suspended handle.
struct ParkAwaiter {
    std::vector<std::function<void()>> *waiters;
    bool await_ready() const noexcept { return false; }
    void await_suspend(std::coroutine_handle<> h) const { waiters->push_back([h] { h.resume(); }); }
    void await_resume() const noexcept {}
};

QString errorText(const std::exception &error) {
    return QString::fromUtf8(error.what());
}

} // namespace

BackgroundFileTransport::BackgroundFileTransport(BackgroundTransportSettings settings, async::Clock &clock,
                                                 PlatformBridge &platform, QObject *parent)
    : FileTransport(parent), m_settings(std::move(settings)), m_clock(clock), m_platform(platform),
      m_partials(std::make_unique<PartialStore>(QString::fromLatin1(transfer::tempFilePrefix))),
      m_verified(std::make_unique<VerifiedFiles>()) {}

BackgroundFileTransport::~BackgroundFileTransport() = default;

bool BackgroundFileTransport::isOutOfSpace(const QString &text) {
    // The word boundary keeps longer numbers out: "errno = 28)" matches, while "errno = 281" does
    // not.
    static const QRegularExpression diskFull(QStringLiteral("errno = (28|39|112|122)\\b"));
    return diskFull.match(text).hasMatch();
}

// ---- set-up ----

// Everything here answers at once, so concurrent callers cannot interleave with it; a failure
// leaves nothing memoised and the next operation tries again.
void BackgroundFileTransport::_setUp() {
    if (m_setUp)
        return;
    // Thrown before any state has changed, so a retry starts from the same point.
    if (m_settings.appDataFolder.isEmpty())
        throw std::runtime_error("there is no application-support folder");
    const QDir app(m_settings.appDataFolder);
    m_dl = app.filePath(QStringLiteral("dl"));
    m_tmp = app.filePath(QStringLiteral("tmp"));
    m_attemptsFolder = app.filePath(QStringLiteral("attempts"));
    m_partials->setFolder(m_dl);
    m_verified->setFolder(m_dl);
    // The attempt ids must be in place before the service delivers anything, because _isStale
    // compares each task with them. The loading itself reads the folders set just above.
    _loadAttemptNotes();

    // When a later step throws, the next call finds this service and keeps it; building it again
    // would replace the storage it refers to.
    if (!m_service) {
        m_storage = std::make_unique<CapturingStorage>(
            std::make_unique<transfer::FileTaskStorage>(app.filePath(QStringLiteral("transfer"))));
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
    // Set only after the steps that can throw, yet before _replay, which runs at once up to its
    // first suspension: code reached from there may call _setUp again and must return immediately.
    m_setUp = true;

    if (!m_replayStarted) {
        m_replayStarted = true;
        _replay();
    }
}

// Started by _setUp without being awaited, so a failure is kept in m_replayError for _awaitReplay
// to raise instead of being lost. The yield lets events queued during delivery be handled before
// the replay counts as done.
QCoro::Task<> BackgroundFileTransport::_replay() {
    try {
        m_service->trackTasks(true);
        m_service->deliverStoredUpdates();
        co_await YieldToEventLoop{this};
    } catch (const std::exception &error) {
        m_replayError = errorText(error);
    }
    // Set after a failure too, otherwise the parked callers would wait for ever.
    m_replayDone = true;
    // The list is emptied before anyone is resumed, because a resumed coroutine runs at once and
    // could change the list while it is being walked.
    auto waiters = std::exchange(m_replayWaiters, {});
    for (auto &resume : waiters)
        resume();
}

QCoro::Task<> BackgroundFileTransport::_awaitReplay() {
    if (!m_replayDone)
        co_await ParkAwaiter{&m_replayWaiters};
    // The stored error is not cleared here, so callers that arrive after a failed replay get it as
    // well as those that were parked.
    if (m_replayError)
        throw std::runtime_error(m_replayError->toStdString());
}

QCoro::Task<> BackgroundFileTransport::init() {
    // An exception from here is stored in the returned task and reaches whoever awaits it.
    _setUp();
    auto replaying = _awaitReplay();
    co_await replaying;
}

// ---- attempts ----

QString BackgroundFileTransport::_folderOf(const QString &jobId) const {
    return QDir(m_dl).filePath(jobId);
}

QString BackgroundFileTransport::_freshAttemptId(const QString &jobId, const QString &avoid) const {
    // The time in milliseconds times 1000, in base 36: for job "a" at 1 ms that is 1000, or "rs",
    // giving "a-rrs". The "-r" mark is what _loadAttemptNotes looks for when it recognises a later
    // attempt.
    QString id = jobId + QStringLiteral("-r") + QString::number(m_clock.nowMs() * 1000, 36);
    // Two requests within the same millisecond would give the same id; the extra letter then makes
    // "a-rrsx", so the new attempt does not pass for the old one.
    if (id == avoid || id == currentAttempt(jobId))
        id += QLatin1Char('x');
    return id;
}

// Rebuilds the current attempt of each job from three sources, in an order that matters: the
// notes, then attempt folders whose note is missing, then the verified files, which override both.
void BackgroundFileTransport::_loadAttemptNotes() {
    const QDir attempts(m_attemptsFolder);
    if (attempts.exists()) {
        for (const QFileInfo &entry : attempts.entryInfoList(QDir::Files | QDir::Hidden)) {
            const QString name = entry.fileName();
            // Notes are named after the job id alone; a name with a dot can be a ".tmp" spare left
            // by an interrupted save.
            if (name.contains(QLatin1Char('.')))
                continue;
            std::optional<QString> content;
            QFile file(entry.filePath());
            if (file.open(QIODevice::ReadOnly))
                content = QString::fromUtf8(file.readAll());
            else
                logFailure(QStringLiteral("reading an attempt note"), file.errorString());
            // An unreadable, blank or foreign note cannot say which attempt was current. For job
            // "a", "a-rrs" is accepted, while an empty text leads to a fresh id, which makes tasks
            // of earlier attempts stale.
            if (!content || !content->startsWith(name + QStringLiteral("-r"))) {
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
        // A note read above already settled this job.
        if (m_attempts.contains(jobId))
            continue;
        // The first attempt saves straight into the job's folder and later ones into a subfolder
        // named after the attempt, as _taskFor lays them out. One such subfolder is proof enough
        // of a later attempt, so the search stops there.
        for (const QString &sub : QDir(job.filePath()).entryList(QDir::Dirs | QDir::NoDotAndDotDot)) {
            if (sub.startsWith(jobId + QStringLiteral("-r"))) {
                const QString fresh = _freshAttemptId(jobId, {});
                m_attempts.insert(jobId, fresh);
                _saveAttemptNote(jobId, fresh);
                break;
            }
        }
    }
    // Read last because insert replaces the entry: a job with a verified file goes back to the
    // attempt that produced it, even if a fresh id was given above.
    const auto verified = m_verified->loadAll();
    for (auto it = verified.cbegin(); it != verified.cend(); ++it) {
        const QString &task = it.value().task;
        // The first attempt carries the job id itself. Records naming a task of some other form
        // are ignored.
        if (task == it.key() || task.startsWith(it.key() + QStringLiteral("-r")))
            m_attempts.insert(it.key(), task);
    }
}

// Writes the note beside its final place and then swaps it in, so a write cut short does not leave
// half an id under the job's name. If this fails, the old note must not survive, since it would
// name an outdated attempt as current; it is blanked, or deleted when even that fails.
void BackgroundFileTransport::_saveAttemptNote(const QString &jobId, const QString &attemptId) {
    const QString path = QDir(m_attemptsFolder).filePath(jobId);
    const QString spare = path + QStringLiteral(".tmp");
    QDir().mkpath(m_attemptsFolder);
    QFile file(spare);
    const QByteArray content = attemptId.toUtf8();
    if (file.open(QIODevice::WriteOnly | QIODevice::Truncate) && file.write(content) == content.size() &&
        file.flush()) {
        file.close();
        // QFile::rename does not overwrite, so the old note has to go first. A stop between the
        // two steps leaves no note, which _loadAttemptNotes handles through the attempt folders.
        QFile::remove(path);
        if (QFile::rename(spare, path))
            return;
    }
    logFailure(QStringLiteral("saving the attempt note"), file.errorString());
    // A blank or missing note makes the next start give the job a fresh attempt.
    if (QFile::exists(spare) && !QFile::remove(spare))
        logFailure(QStringLiteral("deleting a spare attempt note"), spare);
    QFile blank(path);
    if (blank.open(QIODevice::WriteOnly | QIODevice::Truncate))
        return;
    logFailure(QStringLiteral("blanking the attempt note"), blank.errorString());
    if (QFile::exists(path) && !QFile::remove(path))
        logFailure(QStringLiteral("deleting the attempt note"), path);
}

void BackgroundFileTransport::_retire(const QString &jobId, const QString &oldTaskId) {
    // A verified record left in place would bring the old attempt back at the next start, because
    // _loadAttemptNotes lets it override the note.
    m_verified->drop(jobId);
    const QString fresh = _freshAttemptId(jobId, oldTaskId);
    m_attempts.insert(jobId, fresh);
    _saveAttemptNote(jobId, fresh);
}

// Keeps the current attempt but forgets its verified file. An id restored from that record may
// have no note of its own, so it is written down here before the next start has to find it.
void BackgroundFileTransport::_prepareAttempt(const QString &jobId) {
    m_verified->drop(jobId);
    const QString current = currentAttempt(jobId);
    // An id equal to the job id is the first attempt, which needs no note.
    if (current != jobId)
        _saveAttemptNote(jobId, current);
}

void BackgroundFileTransport::_dropResumeState(const QString &attemptId) {
    // The storage exists only once _setUp has succeeded, so that must come first.
    m_storage->removeResumeData(attemptId);
    m_storage->removePausedTask(attemptId);
}

void BackgroundFileTransport::_newAction(const QString &jobId) {
    m_actions[jobId] += 1;
}

// Takes the job's action count now and returns a test that holds until _newAction raises it: taken
// at 2, it turns false once the count is 3. Long operations can ask it after each wait whether a
// newer action has overtaken them. The test captures this object and must not outlive it.
BackgroundFileTransport::Wanted BackgroundFileTransport::_stillWanted(const QString &jobId) const {
    const int now = m_actions.value(jobId, 0);
    return [this, jobId, now] { return m_actions.value(jobId, 0) == now; };
}

QString BackgroundFileTransport::_jobIdOf(const transfer::Task &task) const {
    // _taskFor stores the job id in metaData, because the task id differs from it for later
    // attempts.
    return task.metaData.isEmpty() ? task.taskId : task.metaData;
}

bool BackgroundFileTransport::_isStale(const transfer::Task &task) const {
    return task.taskId != currentAttempt(_jobIdOf(task));
}

transfer::Task BackgroundFileTransport::_taskFor(const TransportRequest &request, const QString &attemptId) const {
    transfer::Task task;
    task.taskId = attemptId;
    task.url = request.url;
    for (const auto &[name, value] : request.headers)
        task.headers.insert(name, value);
    task.filename = windowsFileName(request.fileName);
    // The path is relative to the base directory below: job "a" gives "dl/a" for its first attempt
    // and "dl/a/a-rrs" for a later one, so attempts do not write over each other. The two-argument
    // arg fills both places in one pass, so a percent sign in an id is not taken for a
    // placeholder.
    task.directory = attemptId == request.id ? QStringLiteral("dl/") + request.id
                                             : QStringLiteral("dl/%1/%2").arg(request.id, attemptId);
    task.baseDirectory = m_settings.appDataFolder;
    task.group = group;
    task.updates = transfer::Updates::statusAndProgress;
    task.allowPause = request.resumable;
    task.retries = 0;
    task.requiresWiFi = false;
    task.displayName = request.title;
    task.metaData = request.id;
    return task;
}

// ---- small operations ----

QCoro::Task<> BackgroundFileTransport::discardPartial(QString id) {
    try {
        // The partial store gets its folder from _setUp. A failure there is logged and ends the
        // task normally, so the caller sees no exception.
        _setUp();
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("download setup"), errorText(error));
        co_return;
    }
    m_partials->discard(id);
}

QCoro::Task<std::optional<qint64>> BackgroundFileTransport::freeSpace() {
    co_return m_platform.freeBytes(false);
}

QCoro::Task<> BackgroundFileTransport::deleteFile(QString path) {
    // A file that is already gone counts as deleted; a failed removal is only logged and does not
    // reach the caller.
    if (QFileInfo::exists(path) && !QFile::remove(path))
        logFailure(QStringLiteral("deleteFile"), QStringLiteral("could not delete ") + path);
    co_return;
}

QCoro::Task<bool> BackgroundFileTransport::openFile(QString path) {
    auto opening = m_platform.openFile(path);
    co_return co_await opening;
}
