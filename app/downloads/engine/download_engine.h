#pragma once

#include "api/downloader_api.h"
#include "api/errors.h"
#include "async/clock.h"
#include "async/waiters.h"
#include "downloads/engine/download_record.h"
#include "downloads/transport/file_transport.h"
#include "downloads/files/private_storage.h"
#include "downloads/engine/retry_policy.h"
#include "formats/format_logic.h"

#include <QCoro/QCoroTask>
#include <QHash>
#include <QObject>
#include <QSet>
#include <QString>

#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class SqliteDownloadStore;

using Job = std::shared_ptr<DownloadRecord>;

// A status extension as a file extension: trimmed, lower case, no leading dots, 2 to 5 letters
// or digits; none otherwise.
std::optional<QString> cleanStatusExt(const std::optional<QString> &ext);
// The text two page links are compared by.
QString linkKey(const QString &link);

// What the engine is given once, at start-up, and keeps for its whole life.
struct DownloadEngineInputs {
    DownloaderApi &api;
    QString deviceLabel;                 // named in the free-space messages ("computer")
    std::function<bool()> savePrivately; // asked when a file is saved or free space reckoned
    std::function<bool()> keepHistory;   // read afresh at every write: keep finished jobs stored
    std::function<int()> jobLimit;       // how many jobs may hold a slot at once
    PrivateFiles privateFiles;
    SqliteDownloadStore &store;
    FileTransport &transport;
    async::Clock &clock;
};

// Turns the user's choice of a format into a saved file: the job list, the queue and its slots,
// each job's run through the server phase (the service prepares the file) and the transfer
// phase (the transport moves it to disk, the engine saves it), failures and retries, the user's
// actions, and the history on disk.
//
// Everything runs on the GUI thread. Operations interleave at their waits; a job's run token
// decides which of them still owns the job after a wait. Screens read `jobs` and redraw on
// `changed`: at once for a state change, at most every 250 ms for progress.
class DownloadEngine : public QObject {
    Q_OBJECT
public:
    static constexpr qint64 notifySpacingMs = 250;
    static constexpr qint64 persistSpacingMs = 2000;
    static constexpr qint64 pumpFloorMs = 200;
    static constexpr qint64 firstPollMs = 2000;
    static constexpr qint64 preparationLimitMs = 1'200'000;
    static constexpr int startTries = 3;
    static constexpr qint64 slotWaitLimitMs = 1'800'000;
    static constexpr qint64 restartDelayMs = 1000;
    static constexpr int freshJobsPerJob = 3;
    static constexpr qint64 spaceMargin = 50'000'000;
    static constexpr qint64 smallestRoom = 1'000'000;
    static constexpr qint64 handoffLimitMs = 600'000;
    static constexpr qint64 transportInitLimitMs = 20'000;
    static constexpr qint64 transportQuestionLimitMs = 10'000;
    static constexpr qint64 freeSpaceLimitMs = 5000;

    explicit DownloadEngine(DownloadEngineInputs inputs, QObject *parent = nullptr);
    ~DownloadEngine() override;

    // Creates a job for the chosen format, or answers the job that already downloads the same
    // thing after calling `onDuplicate`.
    QCoro::Task<Job> enqueue(FormatChoice choice, std::function<void()> onDuplicate, QString pageUrl,
                             std::optional<QString> thumbnailUrl, QString title);

    // Start-up: loads the history, starts the transport, reconciles. Never throws.
    QCoro::Task<> init();
    // Stops for good as the app quits: no job starts or changes any more, no transport event
    // is taken, nothing more is written to the history, and every run ends at its next wait.
    // The history keeps what it held, so the next start takes every unfinished job up again.
    void shutdown();
    bool isShutDown() const { return m_shutDown; }
    QCoro::Task<> applyKeepHistory();
    QCoro::Task<> clearFinished(bool includePrivate = true);

    // User actions, by job id; unknown ids do nothing.
    QCoro::Task<Job> retry(QString id); // the twin that is the same download, or none
    QCoro::Task<bool> pause(QString id);
    QCoro::Task<> resume(QString id);
    QCoro::Task<> cancel(QString id);
    QCoro::Task<> remove(QString id);

    // Newest first.
    const std::vector<Job> &jobs() const { return m_jobs; }
    // While `changed` is being emitted: the jobs whose values changed since the last `changed`
    // when nothing else did (the list and its order stay), so a screen may redo those alone.
    // None when the list or any job may have changed.
    const std::optional<QSet<QString>> &changedJobs() const { return m_changedJobs; }
    // While `changed` is being emitted with named jobs: whether one of them changed its state,
    // so that counts by state may have moved. False for progress alone.
    bool changedStates() const { return m_changedStates; }
    std::vector<Job> activeJobs() const;
    bool hasUnfinishedDownloads() const;
    Job byId(const QString &id) const;
    bool isPrivate(const DownloadRecord &job) const;
    bool hasPrivateFiles() const;
    QCoro::Task<bool> openFile(Job job);

    static QString noSpaceMessage(qint64 missing, const QString &deviceLabel);
    static QString ranOutOfSpaceMessage(const QString &deviceLabel);
    static QString noSpaceToSaveMessage(qint64 missing);

    // How many jobs the engine keeps run-time state for: the jobs in its list, and no others.
    qsizetype runtimeCount() const { return m_runtime.size(); }

Q_SIGNALS:
    // The job list or a job changed; read `jobs` again.
    void changed();

private:
    using Alive = std::function<bool()>;
    // A job's run, resume or cancel: a newer one for the job retires it. 0 is none; numbers are
    // never given twice, so a token held by an operation can only ever match its own job.
    using Token = std::uint64_t;

    struct SeenSize {
        qint64 bytes = 0;
        QString serverId;
    };

    // Everything the engine keeps about a job beside its record, for as long as the job is in
    // the list. It goes with the job: a removed job leaves nothing behind, and an operation that
    // wakes after its job went finds no current token and stops. The map that holds these may
    // move them whenever a job comes or goes, so nobody keeps a pointer to one across a wait.
    struct JobRuntime {
        Job job;
        Token run = 0;  // the operation that owns the job now
        Token save = 0; // the save in progress, which keeps a job's saves single
        TransferRetryBudget budget;
        int newJobs = 0; // server jobs asked for anew since the job last restarted
        std::optional<SeenSize> seenSize;
        std::optional<QString> unverified; // the server job whose file failed verification
        qint64 lastPersistMs = 0;
        bool resuming = false;
        bool pauseConfirmed = false; // the transport has confirmed the user's pause
        bool canceling = false;
        bool inFlight = false; // its transfer runs and counts when free space is reckoned
        bool recheck = false;  // the run asks the service about the kept server job first
    };

    // Publishing and storing (download_engine.cpp)
    // Publishes at once that anything may have changed.
    void _notify();
    // Publishes the job's progress, at most every `notifySpacingMs`; a report held back is
    // named in the next notification.
    void _notifyProgress(const DownloadRecord &job);
    // Publishes at once that these jobs changed their state, and nothing else did unless the
    // list changed since the last notification (then it publishes that anything may have).
    void _notifyStates(const QSet<QString> &ids);
    QCoro::Task<bool> _persist(Job job);
    void _persistThrottled(const Job &job);
    QCoro::Task<bool> _setState(Job job, JobState state);
    QCoro::Task<> _fail(Job job, QString message, QString kind, bool retryable);
    static void _loseProgress(DownloadRecord &job);
    Job _activeTwin(const QString &ext, const QString &pageUrl, const QString &qualityLabel,
                    const QString &except = {}) const;
    Job _twinOf(const DownloadRecord &job) const;
    bool _holdsSlot(const DownloadRecord &job, qint64 nowMs) const;
    void _pump();
    // The job's run-time state; none once the job has left the list.
    JobRuntime *_runtime(const QString &id);
    // For reading: a blank state (no token, no marks) once the job has left the list.
    const JobRuntime &_runtimeOrBlank(const QString &id) const;
    Token _newToken(const QString &id);
    bool _isCurrent(const QString &id, Token token) const;
    // Whether any operation has taken the job over since it came into the list.
    bool _started(const QString &id) const;
    Alive _aliveTest(const QString &id, Token token) const;
    bool _inList(const Job &job) const;
    JobRuntime &_addJob(Job job, bool newest);
    void _dropJobs(const QSet<QString> &ids);
    QString _newJobId() const;

    // The server phase (download_engine_run.cpp)
    QCoro::Task<> _run(Job job);
    QCoro::Task<> _runSteps(Job job, Alive alive);
    QCoro::Task<std::optional<StartedDownload>> _start(Job job, Alive alive);
    QCoro::Task<bool> _waitUntilReady(Job job, Alive alive, bool reused);
    void _applyStatus(DownloadRecord &job, const DownloadStatus &answer);
    void _sawSize(const DownloadRecord &job, qint64 bytes);
    std::optional<qint64> _knownSize(const DownloadRecord &job) const;
    // The size the service announced for the job's current server job, if it did.
    std::optional<qint64> _announcedSize(const DownloadRecord &job) const;
    QCoro::Task<> _realSleep(qint64 ms);
    // One status request: the answer, or the service client's error.
    struct StatusAnswer {
        std::optional<DownloadStatus> status;
        std::optional<ApiException> error;
    };
    QCoro::Task<StatusAnswer> _askStatus(QString serverId);

    // Failures, retries and free space (download_engine_recovery.cpp)
    QCoro::Task<> _handleRunError(Job job, ApiException error);
    QCoro::Task<> _requeueForSlot(Job job, ApiException error);
    QCoro::Task<FormatChoice> _findSameQuality(Job job);
    QCoro::Task<std::vector<FormatChoice>> _freshChoices(QString pageUrl);
    bool _takeNewJob(const QString &id);
    QCoro::Task<> _onTransferFailed(Job job, TransportStatusEvent event);
    QCoro::Task<std::optional<qint64>> _missingBeforeStart(Job job);
    QCoro::Task<std::optional<qint64>> _missingSpace(Job job, qint64 size, qint64 partial);
    QCoro::Task<> _failNoSpace(Job job, QString message);

    // User actions (download_engine_actions.cpp)
    bool _mayUseServerJobAgain(const DownloadRecord &job) const;
    void _resetForRestart(DownloadRecord &job, bool keepServerJob);
    std::optional<qint64> _pausedSize(const DownloadRecord &job) const;
    QCoro::Task<> _deleteFromStore(QString id);
    QCoro::Task<> _resumeSteps(Job job, Token token);

    // Start-up (download_engine_startup.cpp)
    QCoro::Task<> _dropFinishedFromStore();
    QCoro::Task<> _reconcile();
    QCoro::Task<> _reconcileOne(Job job);
    QCoro::Task<> _waitForHistory();
    void _openHistoryGate();

    // The transfer phase (download_engine_transfer.cpp)
    TransportRequest _request(const DownloadRecord &job) const;
    QCoro::Task<> _startTransfer(Job job, Alive alive);
    void _onEvent(std::shared_ptr<const TransportEvent> event);
    bool _mayAdopt(const DownloadRecord &job) const;
    QCoro::Task<> _onTransferComplete(Job job);
    QCoro::Task<> _saveFinished(Job job, std::function<void()> release);
    QCoro::Task<> _confirmHandoff(Job job);
    QCoro::Task<> _stopStaleTransfer(Job job);
    QCoro::Task<bool> _hasFinishedFile(Job job);
    QCoro::Task<bool> _hasWorker(Job job);
    QCoro::Task<qint64> _partialBytes(Job job);
    QCoro::Task<std::optional<qint64>> _freeSpace();

    DownloadEngineInputs m_in;
    std::vector<Job> m_jobs;
    QHash<QString, JobRuntime> m_runtime; // the same jobs by id: a report finds its job without a walk
    Token m_lastToken = 0;
    std::optional<async::Clock::TimerId> m_pumpTimer;
    qint64 m_lastNotifyMs = 0;
    QSet<QString> m_progressed; // jobs whose progress no notification has named yet
    std::optional<QSet<QString>> m_changedJobs;
    bool m_changedStates = false;
    bool m_listChanged = true; // jobs came or went since the last notification
    // Set while init loads the history; enqueue waits until it opens.
    bool m_historyGateSet = false;
    bool m_shutDown = false;
    async::Waiters m_historyWaiters;
    QMetaObject::Connection m_subscription;
};
