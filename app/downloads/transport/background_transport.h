#pragma once

#include "async/clock.h"
#include "async/generations.h"
#include "async/waiters.h"
#include "downloads/files/desktop_save.h"
#include "downloads/transport/file_transport.h"
#include "downloads/files/folder_lookup.h"
#include "files/serial_file_writer.h"
#include "transfer/task.h"
#include "transfer/transfer_service.h"

#include <QHash>
#include <QSet>
#include <QString>

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <vector>

class CapturingStorage;
class PartialStore;
class PlatformBridge;
class VerifiedFiles;
struct PartialFile;
struct VerifiedFile;

// What the transport is given at start-up.
struct BackgroundTransportSettings {
    // Finds the application-support folder. While it finds none, set-up fails and the next
    // operation asks again.
    FolderLookup appDataLookup;
    // A folder known beforehand, used when there is no lookup; empty: every set-up fails.
    QString appDataFolder;
    // Test seams (connect-to, extra CA file) and limits of the transfer service; its temporary
    // folder is set by the transport.
    transfer::TransferServiceOptions service;
    // The user's Downloads folder; empty when the platform has none.
    std::function<QString()> downloadsFolder;
    std::chrono::milliseconds idleWait{5000};
    std::chrono::milliseconds pauseSettleWait{10'000};
    std::chrono::milliseconds pollInterval{100};
    std::chrono::milliseconds setUpStepLimit{8000}; // for the folder lookup
    std::chrono::milliseconds freeSpaceLimit{5000};
    // How saved files are renamed and copied into place.
    FileOperations files = FileOperations::real();
};

// The file transport over the background transfer service. Each try of a job is an attempt with
// its own task id and folder; whatever a superseded attempt still reports is ignored. A newer
// operation on a job makes older ones give up at their next wait (per-job action counters).
//
// Below the application-support folder it owns: tmp/ (the service's temporary files),
// dl/<job id>/ (transferred files, partial and verified notes), attempts/ (attempt notes) and
// transfer/ (the service's own storage).
class BackgroundFileTransport : public FileTransport {
    Q_OBJECT
public:
    static inline const QString group = QStringLiteral("app_downloads");

    BackgroundFileTransport(BackgroundTransportSettings settings, async::Clock &clock, PlatformBridge &platform,
                            QObject *parent = nullptr);
    ~BackgroundFileTransport() override;

    QCoro::Task<> init() override;
    QCoro::Task<bool> enqueue(TransportRequest request) override;
    QCoro::Task<bool> resumePartial(TransportRequest request) override;
    QCoro::Task<ResumeOutcome> resume(QString id) override;
    QCoro::Task<bool> pause(QString id) override;
    QCoro::Task<> cancel(QString id) override;
    QCoro::Task<> cleanUp(TransportRequest request) override;
    QCoro::Task<> discardPartial(QString id) override;
    QCoro::Task<TransferPresence> presence(QString id) override;
    QCoro::Task<qint64> partialBytes(TransportRequest request) override;
    QCoro::Task<bool> hasPartial(TransportRequest request) override;
    QCoro::Task<bool> hasFinishedFile(TransportRequest request) override;
    QCoro::Task<std::optional<QString>> saveToDownloads(TransportRequest request, bool privately) override;
    QCoro::Task<std::optional<qint64>> freeSpace() override;
    QCoro::Task<> deleteFile(QString path) override;
    QCoro::Task<bool> openFile(QString path) override;
    QCoro::Task<> prunePartials(QSet<QString> allIds, QSet<QString> liveIds) override;
    QCoro::Task<> pruneTemporaryFiles() override;
    QCoro::Task<> shutdown() override;

    // Whether an error text reports a full disk: the Windows codes 39 and 112, and ENOSPC (28)
    // and EDQUOT (122) of this platform.
    static bool isOutOfSpace(const QString &text);
    // Waits until the notes written so far (attempt and partial notes) are on disk.
    void flushNotes();

    // For tests: the service the transport drives and the storage it was given (both made by
    // the first set-up).
    transfer::TransferService *service() const { return m_service.get(); }
    CapturingStorage *storage() const { return m_storage.get(); }
    QString currentAttempt(const QString &jobId) const { return m_attempts.value(jobId, jobId); }

private:
    using Wanted = std::function<bool()>;

    // Set-up and replay (background_transport.cpp)
    QCoro::Task<> _setUp();
    void _setUpIn(const QString &appFolder);
    QCoro::Task<std::optional<QString>> _lookUpAppFolder();
    // True (logged) when `id` cannot be a folder name below the app's folders.
    static bool _refused(const QString &id, const QString &what);
    QCoro::Task<> _awaitReplay();
    QCoro::Task<> _replay();
    void _loadAttemptNotes();
    void _saveAttemptNote(const QString &jobId, const QString &attemptId);
    QString _freshAttemptId(const QString &jobId, const QString &avoid) const;
    void _retire(const QString &jobId, const QString &oldTaskId);
    void _prepareAttempt(const QString &jobId);
    void _dropResumeState(const QString &attemptId);
    void _newAction(const QString &jobId);
    Wanted _stillWanted(const QString &jobId) const;
    QString _jobIdOf(const transfer::Task &task) const;
    bool _isStale(const transfer::Task &task) const;
    transfer::Task _taskFor(const TransportRequest &request, const QString &attemptId) const;
    QString _folderOf(const QString &jobId) const;

    // Tasks and waits (background_transport_tasks.cpp)
    QSet<QString> _pausedIds(const QString &jobId) const;
    std::optional<transfer::Task> _activeTask(const QString &jobId, bool currentOnly = false) const;
    QCoro::Task<std::optional<transfer::Task>> _waitUntilIdle(QString jobId);
    QCoro::Task<bool> _stop(QString jobId, QString taskId);
    void _cancelIfReplaced(const QString &jobId, const QString &attemptId);
    std::optional<transfer::Task> _knownTask(const QString &attemptId) const;
    void _announceSize(const QString &attemptId, qint64 sizeBytes);
    QCoro::Task<bool> _continueFrom(transfer::Task task, PartialFile note, Wanted wanted);
    // The job's partial note when it can continue `request`; none also when set-up fails (logged).
    QCoro::Task<std::optional<PartialFile>> _usableNote(TransportRequest request);
    QCoro::Task<std::optional<qint64>> _freeBytes(bool shared);
    void _settlePause(const QString &jobId, transfer::TaskStatus status);
    QCoro::Task<std::optional<transfer::TaskStatus>> _waitForPause(QString jobId);
    void _captureResumeData(const transfer::ResumeData &record);
    void _pruneTemporaryFiles(const QSet<QString> &liveIds);
    // The start-up clean-up of the service's temporary files, given what it must keep.
    void _pruneTempOrphans(const std::function<QSet<QString>()> &keepPaths, const QSet<QString> &keepIds);
    bool _anyActiveTask() const;

    // Updates and completed files (background_transport_files.cpp)
    void _onStatus(const transfer::TaskStatusUpdate &update);
    void _onProgress(const transfer::TaskProgressUpdate &update);
    void _checkCompletion(const transfer::TaskStatusUpdate &update);
    std::optional<VerifiedFile> _matchingNote(const TransportRequest &request) const;
    QString _remember(const QString &jobId, const VerifiedFile &note, const QString &path, const Wanted &wanted);
    QString _findMovedFile(const VerifiedFile &note) const;
    void _emitStatus(const QString &jobId, TransportStatus status,
                     std::function<void(TransportStatusEvent &)> fill = {});

    struct PauseWaiter {
        std::optional<transfer::TaskStatus> settled;
        async::Waiters waiters;
    };

    const BackgroundTransportSettings m_settings;
    async::Clock &m_clock;
    PlatformBridge &m_platform;
    std::unique_ptr<CapturingStorage> m_storage;
    std::unique_ptr<PartialStore> m_partials;
    std::unique_ptr<VerifiedFiles> m_verified;
    std::unique_ptr<transfer::TransferService> m_service;
    std::unique_ptr<files::SerialFileWriter> m_notes; // attempt notes
    bool m_setUp = false;
    bool m_settingUp = false;
    QString m_setUpError;
    async::Waiters m_setUpWaiters;
    QString m_app;
    QString m_dl;
    QString m_tmp;
    QString m_attemptsFolder;
    QHash<QString, QString> m_attempts; // job id → current attempt id
    QHash<QString, std::shared_ptr<PauseWaiter>> m_pauseWaiters;
    async::Generations<QString> m_actions;
    QHash<QString, qint64> m_announcedSizes; // attempt id → the file's size as the service announced it
    int m_starts = 0;
    bool m_shutDown = false;
    bool m_replayStarted = false;
    bool m_replayDone = false;
    std::optional<QString> m_replayError;
    async::Waiters m_replayWaiters;
};
