#pragma once

#include "api/downloader_api.h"

#include <QObject>
#include <QSet>
#include <QString>
#include <QtGlobal>
#include <QCoro/QCoroTask>

#include <memory>
#include <optional>
#include <stdexcept>
#include <utility>

// What the engine hands to the transport for one call. Built afresh from the job's record every
// time, never kept and changed.
struct TransportRequest {
    QString id;         // the job id
    QString url;        // the prepared file on the file host; empty when the job has none
    ApiHeaders headers; // for the file host, in the order they are sent
    QString fileName;   // the wanted name of the saved file
    QString title;      // shown by the transfer service as the task's name
    QString folder = QStringLiteral("Tarvik"); // the Downloads subfolder
    bool resumable = false; // whether the transfer service may pause and resume the transfer
    qint64 sizeBytes = -1;  // the file's size as the service announced it; -1 when unknown

    bool operator==(const TransportRequest &) const = default;
};

enum class TransportStatus { enqueued, running, paused, complete, failed, canceled };

// What the transfer service holds for a job's current attempt.
enum class TransferPresence { active, paused, none };

// How resuming a paused job went: continued from its partial file; nothing usable is left and
// the job must start again; or the transfer is, or may still be, running.
enum class ResumeOutcome { resumed, restart, active };

// One report of the transport. Always keyed by job id, never by attempt.
struct TransportEvent {
    explicit TransportEvent(QString id) : id(std::move(id)) {}
    virtual ~TransportEvent() = default;

    QString id;
};

struct TransportStatusEvent final : TransportEvent {
    TransportStatusEvent(QString id, TransportStatus status)
        : TransportEvent(std::move(id)), status(status) {}

    TransportStatus status;
    bool rejected = false;   // a finished file failed its completion check and was deleted
    bool timedOut = false;   // the transfer service stopped a transfer that ran too long
    bool outOfSpace = false; // the disk filled up
    bool interrupted = false; // the app's process ended during the transfer: not a broken connection
    bool nameTooLong = false; // the file system refused the file's name: fetching again cannot help
    std::optional<int> statusCode; // the response status of a failed transfer, when there was one
};

struct TransportProgressEvent final : TransportEvent {
    TransportProgressEvent(QString id, double progress, qint64 expectedBytes, double speed)
        : TransportEvent(std::move(id)), progress(progress), expectedBytes(expectedBytes),
          speed(speed) {}

    double progress;      // 0.0 to 1.0
    qint64 expectedBytes; // zero or negative when the transfer service doesn't know
    double speed;         // MB/s; zero, negative or NaN when there is no figure
};

// Saving found no verified file: the job has to be downloaded again.
class UnverifiedFileException : public std::runtime_error {
public:
    UnverifiedFileException();
};

// The Downloads drive lacks room for the finished file.
class NotEnoughSpaceException : public std::runtime_error {
public:
    explicit NotEnoughSpaceException(qint64 missing);

    qint64 missing; // bytes
};

// Moves prepared files from the file host to disk and saves them; the engine's one view of the
// background transfer service. Every operation runs on the GUI thread.
//
// Events: subscribe to the signal `events` once, with a direct connection (the default within
// the GUI thread). Implementations emit on the GUI thread, so each event reaches the subscriber
// synchronously and in the order emitted; a test emits one and the engine has handled it when
// the emit returns. (The signal isn't called `event`: that would hide QObject::event.)
class FileTransport : public QObject {
    Q_OBJECT
public:
    explicit FileTransport(QObject *parent = nullptr);
    ~FileTransport() override;

    // Sets the transport up and replays what it stored while nobody listened. Called once,
    // after subscribing.
    virtual QCoro::Task<> init() = 0;

    // A fresh transfer from byte 0. False: nothing was started.
    virtual QCoro::Task<bool> enqueue(TransportRequest request) = 0;
    // Continues from the partial file, or takes over a transfer that still runs. False: nothing
    // continues and the partial state is gone.
    virtual QCoro::Task<bool> resumePartial(TransportRequest request) = 0;
    virtual QCoro::Task<ResumeOutcome> resume(QString id) = 0;
    // True: the transfer is paused, or will be reported paused.
    virtual QCoro::Task<bool> pause(QString id) = 0;
    // Stops the current attempt and forgets its resume state.
    virtual QCoro::Task<> cancel(QString id) = 0;
    // Removes everything held for the job.
    virtual QCoro::Task<> cleanUp(TransportRequest request) = 0;
    virtual QCoro::Task<> discardPartial(QString id) = 0;

    virtual QCoro::Task<TransferPresence> presence(QString id) = 0;
    // The byte a resume would continue from; 0 when none.
    virtual QCoro::Task<qint64> partialBytes(TransportRequest request) = 0;
    virtual QCoro::Task<bool> hasPartial(TransportRequest request) = 0;
    // Whether the job's verified file is still there or already saved.
    virtual QCoro::Task<bool> hasFinishedFile(TransportRequest request) = 0;

    // The saved file's path (empty: saved, at a place not found), or none when the save failed
    // for now. Throws UnverifiedFileException or NotEnoughSpaceException.
    virtual QCoro::Task<std::optional<QString>> saveToDownloads(TransportRequest request,
                                                                 bool privately) = 0;
    // Free bytes on the drive of the app's own folder; none when unknown.
    virtual QCoro::Task<std::optional<qint64>> freeSpace() = 0;
    virtual QCoro::Task<> deleteFile(QString path) = 0;
    virtual QCoro::Task<bool> openFile(QString path) = 0;
    // Start-up tidying: keeps what the jobs in `allIds` and `liveIds` still need.
    virtual QCoro::Task<> prunePartials(QSet<QString> allIds, QSet<QString> liveIds) = 0;
    // Start-up tidying when the history could not be read whole: only the transfer service's
    // temporary files that no task and no partial note names.
    virtual QCoro::Task<> pruneTemporaryFiles() = 0;
    // Stops for good as the app quits: running transfers stop and keep their resume data, what
    // the transfer service holds is written, and no event comes after it.
    virtual QCoro::Task<> shutdown() = 0;

Q_SIGNALS:
    void events(std::shared_ptr<const TransportEvent> event);
};
