// The service's updates, the completion check of finished files, and saving them.
#include "downloads/transport/background_transport.h"

#include "async/error_text.h"
#include "core/debug_log.h"
#include "core/platform_bridge.h"
#include "core/windows_files.h"
#include "downloads/transport/capturing_storage.h"
#include "downloads/files/desktop_save.h"
#include "downloads/transport/partial_store.h"
#include "downloads/files/path_part.h"
#include "downloads/files/verified_files.h"

#include <QDateTime>
#include <QDir>
#include <QFileInfo>

#include <cmath>

namespace {

using async::errorText;

} // namespace

// `fill` runs before the signal goes out, so listeners receive the event with its details in place
// and nothing here changes it afterwards.
void BackgroundFileTransport::_emitStatus(const QString &jobId, TransportStatus status,
                                          std::function<void(TransportStatusEvent &)> fill) {
    auto event = std::make_shared<TransportStatusEvent>(jobId, status);
    if (fill)
        fill(*event);
    Q_EMIT events(std::move(event));
}

// ---- updates ----

void BackgroundFileTransport::_onStatus(const transfer::TaskStatusUpdate &update) {
    // A superseded attempt is dropped before either switch, so it can neither report to listeners
    // nor settle the pause waiter of a newer attempt.
    const QString jobId = _jobIdOf(update.task);
    if (_isStale(update.task) || _refused(jobId, QStringLiteral("taking a status update")))
        return;
    using transfer::TaskStatus;
    switch (update.status) {
    case TaskStatus::enqueued:
    case TaskStatus::waitingToRetry:
        _emitStatus(jobId, TransportStatus::enqueued);
        break;
    case TaskStatus::running:
        _emitStatus(jobId, TransportStatus::running);
        break;
    case TaskStatus::complete:
        // The service's "complete" is not yet a success: the check decides whether listeners get
        // complete or failed.
        _checkCompletion(update);
        break;
    case TaskStatus::notFound:
        // Reported as an ordinary failure with code 404, so listeners need no separate case for a
        // missing file.
        _emitStatus(jobId, TransportStatus::failed, [](TransportStatusEvent &e) { e.statusCode = 404; });
        break;
    case TaskStatus::failed: {
        const auto &failure = update.exception;
        // The update's own code is the fallback. An HTTP exception with a positive code replaces
        // it: no code in the update and 503 in the exception gives 503, while an exception code of
        // 0 leaves the update's code as it is.
        std::optional<int> code = update.responseStatusCode;
        if (failure && failure->kind == transfer::TaskException::Kind::httpResponse && failure->httpResponseCode > 0)
            code = failure->httpResponseCode;
        // Discarded before the failure is emitted, so a listener that reacts at once no longer
        // finds bytes whose range the server has refused.
        if (code == 416)
            m_partials->discard(jobId); // the kept bytes can never be continued
        // The text must match exactly, and the flag is set only for tasks that cannot be paused; a
        // pausable task with the same text fails with timedOut false.
        const bool timedOut = failure && failure->kind == transfer::TaskException::Kind::connection &&
                              failure->description == QLatin1String("Task timed out") && !update.task.allowPause;
        const bool outOfSpace = failure && failure->kind == transfer::TaskException::Kind::fileSystem &&
                                isOutOfSpace(failure->description);
        // The process ended during the transfer; its bytes may be kept for a resume.
        const bool interrupted = failure && failure->kind == transfer::TaskException::Kind::connection &&
                                 failure->description == QLatin1String(transfer::interruptedDescription);
        // Whatever kind the service gave it: fetching the same name again cannot help.
        const bool nameTooLong = failure && isNameTooLong(failure->description);
        // The flags are worked out separately; a failure that matches none of them carries just
        // the code, or no code at all. Capturing by reference works because `fill` is called
        // before _emitStatus returns.
        _emitStatus(jobId, TransportStatus::failed, [&](TransportStatusEvent &e) {
            e.statusCode = code;
            e.timedOut = timedOut;
            e.outOfSpace = outOfSpace;
            e.interrupted = interrupted;
            e.nameTooLong = nameTooLong;
        });
        break;
    }
    case TaskStatus::canceled:
        // The new action makes operations still waiting on this job give up. It, the retiring and
        // the dropping come before the event, so a listener that starts the job again right away
        // finds the canceled attempt already put away.
        _newAction(jobId);
        _retire(jobId, update.task.taskId);
        _dropResumeState(update.task.taskId);
        _emitStatus(jobId, TransportStatus::canceled);
        break;
    case TaskStatus::paused:
        _emitStatus(jobId, TransportStatus::paused);
        break;
    }
    // Only statuses at which the transfer has come to rest wake those in _waitForPause; while it
    // is enqueued, running or waiting to retry, the pause may still come. A pause that meets the
    // end of the file settles as complete, and resume then answers active.
    switch (update.status) {
    case TaskStatus::paused:
    case TaskStatus::complete:
    case TaskStatus::notFound:
    case TaskStatus::failed:
    case TaskStatus::canceled:
        _settlePause(jobId, update.status);
        break;
    default:
        break;
    }
}

void BackgroundFileTransport::_onProgress(const transfer::TaskProgressUpdate &update) {
    // The id is tested directly because _refused would write a log line for each progress update
    // of a bad id.
    if (_isStale(update.task) || !isSafePathPart(_jobIdOf(update.task)))
        return;
    // Values outside 0..1 mark states, which the status updates report.
    if (!std::isfinite(update.progress) || update.progress < 0.0 || update.progress > 1.0)
        return;
    // Both ends of the range pass, while -1.0 or NaN has stopped above. A progress of 1.0 does not
    // mean finished: that is reported only after the completion check.
    Q_EMIT events(std::make_shared<TransportProgressEvent>(_jobIdOf(update.task), update.progress,
                                                           update.expectedFileSize, update.networkSpeed));
}

// ---- finished files ----

// Runs at once within the update: a few file-system questions, nothing that waits.
void BackgroundFileTransport::_checkCompletion(const transfer::TaskStatusUpdate &update) {
    const transfer::Task &task = update.task;
    const QString jobId = _jobIdOf(task);
    // A repeated completion of an attempt whose move has begun must not be checked again: the file
    // may have left its path, and the check would then drop the note that knows where it went.
    if (const auto note = m_verified->of(jobId); note && note->task == task.taskId && note->moving) {
        // Already being saved, or saved.
        m_partials->discard(jobId);
        _emitStatus(jobId, TransportStatus::complete);
        return;
    }
    // Unless the attempt turns out stale, exactly one of `problem` and `verified` is set after the
    // try block.
    std::optional<QString> problem;
    std::optional<VerifiedFile> verified;
    QString path;
    try {
        // The task's directory is relative to the app's folder: "dl/j1" with the file name "a.bin"
        // gives dl/j1/a.bin below m_app.
        path = QDir(m_app).filePath(task.directory + QLatin1Char('/') + task.filename);
        if (_isStale(task))
            return;
        // Judged as the verified note will judge it later: a plain file, not a link.
        const std::optional<PlainFile> file = lookAtPlainFile(path);
        // Empty when there is no plain file at the path. The dereferences of `size` and `file`
        // below rely on completionProblem naming a problem in that case.
        const std::optional<qint64> size = file ? std::optional<qint64>(file->length) : std::nullopt;
        problem = completionProblem(size, update.responseHeaders, update.mimeType, update.responseStatusCode);
        // A body without a length ends wherever the connection ended: only the size that the
        // service announced tells a cut one from a whole one.
        if (const qint64 announced = m_announcedSizes.value(task.taskId, -1); !problem && announced > 0 &&
                                                                            *size != announced)
            problem = QStringLiteral("%1 bytes instead of the announced %2").arg(*size).arg(announced);
        // Length and time come from the same look at the file that passed the checks, not from a
        // second one. Task id and url are what _matchingNote compares later.
        if (!problem)
            verified = VerifiedFile(task.taskId, task.url, path, file->length, file->modified);
    } catch (const std::exception &error) {
        // An exception counts as a rejection, so the job still gets a final status instead of
        // staying open.
        problem = QStringLiteral("the check failed: ") + errorText(error);
    }
    // A stale attempt leaves without an event and without touching the note, the file or the
    // partial bytes.
    if (_isStale(task))
        return;
    if (verified) {
        // Stored before the complete event, so a listener that saves the file at once finds its
        // note.
        m_verified->put(jobId, *verified);
    } else {
        // Without note and file, a rejected transfer cannot pass for a finished one later. The
        // path is empty if building it failed; a failed delete is only logged and the job is still
        // reported as failed.
        m_verified->drop(jobId);
        if (!path.isEmpty() && QFileInfo::exists(path) && !QFile::remove(path))
            logFailure(QStringLiteral("deleting a rejected file"), QStringLiteral("could not delete ") + path);
    }
    // Done in both outcomes: a whole file needs no continuing, and a rejected one must not be
    // continued.
    m_partials->discard(jobId);
    if (!problem) {
        _emitStatus(jobId, TransportStatus::complete);
        return;
    }
    // The reason goes to the log only; listeners just see the rejected flag.
    debugLog(QStringLiteral("rejected a finished transfer: ") + *problem);
    _emitStatus(jobId, TransportStatus::failed, [](TransportStatusEvent &e) { e.rejected = true; });
}

// The note counts only if the current attempt wrote it and its url is the one this request would
// fetch. The request's url goes through _taskFor because the note's url was taken from a task too.
std::optional<VerifiedFile> BackgroundFileTransport::_matchingNote(const TransportRequest &request) const {
    const QString attemptId = currentAttempt(request.id);
    const auto note = m_verified->of(request.id);
    if (note && note->task == attemptId && note->url == _taskFor(request, attemptId).url)
        return note;
    return std::nullopt;
}

QCoro::Task<bool> BackgroundFileTransport::hasFinishedFile(TransportRequest request) {
    if (_refused(request.id, QStringLiteral("hasFinishedFile")))
        co_return false;
    // A set-up error reaches the caller; only a failed replay is caught below.
    auto settingUp = _setUp();
    co_await settingUp;
    try {
        // A completion stored by the service may write its verified note during the replay, so
        // asking earlier could miss a finished file. If the replay fails, the notes already
        // present decide.
        auto replaying = _awaitReplay();
        co_await replaying;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("delivering the stored updates"), errorText(error));
    }
    const auto note = _matchingNote(request);
    if (!note)
        co_return false;
    // A file that has left its place through a move that was begun counts as finished;
    // saveToDownloads finds out where it went.
    if (note->saved || (note->moving && note->isGone()))
        co_return true;
    co_return note->isUnchanged();
}

QString BackgroundFileTransport::_remember(const QString &jobId, const VerifiedFile &note, const QString &path,
                                           const Wanted &wanted) {
    // The path is returned even when a newer operation has taken over, because the file is already
    // there. Only the note is left alone then, as it may belong to the newer operation.
    if (wanted())
        m_verified->mark(jobId, note.savedAt(path));
    return path;
}

// Where a file went whose move began but whose note never learnt the end.
QString BackgroundFileTransport::_findMovedFile(const VerifiedFile &note) const {
    // A noted target is the only place accepted, and only with the exact length: for a note of
    // 5000 bytes, a target of 4999 bytes throws instead of starting a search elsewhere.
    if (note.target) {
        // A ".part" file is never the saved file, whatever its length.
        const QFileInfo target(*note.target);
        if (!note.target->endsWith(QStringLiteral(".part")) && target.isFile() && target.size() == note.length)
            return *note.target;
        throw UnverifiedFileException();
    }
    try {
        const QString path = m_service->downloadsPath(QFileInfo(note.path).fileName(), QStringLiteral("Tarvik"));
        const QFileInfo file(path);
        // Name and length alone could match an older file, so it must not have been modified more
        // than two seconds before the move began: for a start at 10000 ms, 8000 passes and 7999
        // does not. Without a noted start any time after 1970 passes.
        if (!path.isEmpty() && file.dir().dirName() == QLatin1String("Tarvik") && file.isFile() &&
            file.size() == note.length && file.lastModified().toMSecsSinceEpoch() >= note.moving.value_or(0) - 2000)
            return path;
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("looking for the saved file"), errorText(error));
    }
    // Nothing found is an empty path, not an exception; saveToDownloads hands it on as its result.
    return QString();
}

QCoro::Task<std::optional<QString>> BackgroundFileTransport::saveToDownloads(TransportRequest request, bool privately) {
    const QString jobId = request.id;
    if (_refused(jobId, QStringLiteral("saveToDownloads")))
        co_return std::nullopt;
    // Taken before the first wait, so an operation that begins during set-up is noticed. Saving
    // begins no new action itself and so does not end other operations on the job.
    const Wanted wanted = _stillWanted(jobId);
    auto settingUp = _setUp();
    co_await settingUp;
    if (!wanted())
        co_return std::nullopt;
    const std::optional<VerifiedFile> matching = _matchingNote(request);
    if (!matching)
        throw UnverifiedFileException();
    // A repeated call answers from the note without touching a file.
    if (matching->saved)
        co_return *matching->saved;
    // An earlier save moved the file but never recorded the end. This must come before the
    // isUnchanged test, which looks at the place the file has left.
    if (matching->moving && matching->isGone())
        co_return _remember(jobId, *matching, _findMovedFile(*matching), wanted);
    if (!matching->isUnchanged())
        throw UnverifiedFileException();
    // Tried before a new move, so a save that had already landed is not made a second time.
    if (const auto landed = finishInterruptedSave(*matching))
        co_return _remember(jobId, *matching, *landed, wanted);

    // The note on disk says where the file is going before it moves.
    auto latest = std::make_shared<VerifiedFile>(*matching);
    // Wall-clock time, because _findMovedFile compares it with the modification times of files.
    const qint64 startedAt = QDateTime::currentMSecsSinceEpoch();
    // `latest` is shared by both callbacks and the code after the move. Each call builds on the
    // newest note, so a reserved name is not lost when the move starts.
    const auto starting = [this, jobId, latest, startedAt](const QString &destination) {
        *latest = latest->startingMove(startedAt, destination);
        m_verified->mark(jobId, *latest);
    };
    const auto reserving = [this, jobId, latest, startedAt](const QString &name) {
        *latest = latest->reservingName(startedAt, name);
        m_verified->mark(jobId, *latest);
    };
    std::optional<QString> saved;
    if (privately) {
        const QString folder = QDir(m_app).filePath(QStringLiteral("saved/Tarvik"));
        // Only file-system errors are turned into "not saved" here; others reach the caller. The
        // shared branch below catches nothing.
        try {
            auto moving = moveIntoPrivateFolder(matching->path, folder, request.fileName, starting,
                                                m_settings.files);
            saved = co_await moving;
        } catch (const FileSystemError &error) {
            logFailure(QStringLiteral("saving into the app's folder"), errorText(error));
        }
    } else {
        const auto freeBytes = [this] { return _freeBytes(true); };
        // A missing function and an empty answer are treated alike: both are passed on as no
        // folder.
        const QString downloads = m_settings.downloadsFolder ? m_settings.downloadsFolder() : QString();
        auto moving = saveIntoDownloads(*matching, request.fileName,
                                        downloads.isEmpty() ? std::nullopt : std::optional<QString>(downloads),
                                        freeBytes, starting, &BackgroundFileTransport::isOutOfSpace,
                                        m_settings.files, reserving);
        saved = co_await moving;
    }
    if (!saved) {
        // No path was returned. If the file never moved, the caller gets none; if it did, it is
        // looked for by the note, so that a finished move is not reported as a failed save.
        if (!wanted() || !latest->wasMoved())
            co_return std::nullopt;
        saved = _findMovedFile(*latest);
    }
    // `latest` is recorded rather than `matching` because it carries the start and destination of
    // this move.
    co_return _remember(jobId, *latest, *saved, wanted);
}
