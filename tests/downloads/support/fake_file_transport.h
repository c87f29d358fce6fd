#pragma once

#include "async/clock.h"
#include "downloads/transport/file_transport.h"
#include "downloads/support/script.h"

#include <QSet>
#include <QString>
#include <QStringList>

#include <memory>
#include <optional>
#include <vector>

namespace testing_support {

// One call of a transport operation with its arguments; fields the operation has no use for
// stay empty.
struct TransportCall {
    QString operation;
    QString id; // the job id, from the request or the id argument
    std::optional<TransportRequest> request;
    bool privately = false; // saveToDownloads
    QString path;           // deleteFile, openFile
    QSet<QString> allIds;   // prunePartials
    QSet<QString> liveIds;  // prunePartials
};

// A FileTransport that answers from scripts, records every call and emits the events a test
// asks for. Without a script an operation answers a neutral value: enqueue true, resumePartial
// false, resume restart, pause false, presence none, partialBytes 0, hasPartial false,
// hasFinishedFile false, saveToDownloads none, freeSpace none (unknown), openFile false; the
// others just return. Delayed answers and emitAfter need `clock`.
class FakeFileTransport : public FileTransport {
    Q_OBJECT
public:
    explicit FakeFileTransport(async::Clock *clock = nullptr, QObject *parent = nullptr);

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
    QCoro::Task<std::optional<QString>> saveToDownloads(TransportRequest request,
                                                         bool privately) override;
    QCoro::Task<std::optional<qint64>> freeSpace() override;
    QCoro::Task<> deleteFile(QString path) override;
    QCoro::Task<bool> openFile(QString path) override;
    QCoro::Task<> prunePartials(QSet<QString> allIds, QSet<QString> liveIds) override;
    QCoro::Task<> pruneTemporaryFiles() override;
    QCoro::Task<> shutdown() override;

    // Events reach the subscribers before these return.
    void emitEvent(std::shared_ptr<const TransportEvent> event);
    void emitStatus(const TransportStatusEvent &event);
    void emitProgress(const TransportProgressEvent &event);
    // Emits when the clock has moved `delay` on (dropped if this transport is gone by then).
    void emitAfter(async::Millis delay, std::shared_ptr<const TransportEvent> event);

    // How many connections the event signal has: the engine subscribes exactly once.
    int subscriberCount() const;

    Script<void> initAnswers{QStringLiteral("init")};
    Script<bool> enqueueAnswers{QStringLiteral("enqueue")};
    Script<bool> resumePartialAnswers{QStringLiteral("resumePartial")};
    Script<ResumeOutcome> resumeAnswers{QStringLiteral("resume")};
    Script<bool> pauseAnswers{QStringLiteral("pause")};
    Script<void> cancelAnswers{QStringLiteral("cancel")};
    Script<void> cleanUpAnswers{QStringLiteral("cleanUp")};
    Script<void> discardPartialAnswers{QStringLiteral("discardPartial")};
    Script<TransferPresence> presenceAnswers{QStringLiteral("presence")};
    Script<qint64> partialBytesAnswers{QStringLiteral("partialBytes")};
    Script<bool> hasPartialAnswers{QStringLiteral("hasPartial")};
    Script<bool> hasFinishedFileAnswers{QStringLiteral("hasFinishedFile")};
    Script<std::optional<QString>> saveToDownloadsAnswers{QStringLiteral("saveToDownloads")};
    Script<std::optional<qint64>> freeSpaceAnswers{QStringLiteral("freeSpace")};
    Script<void> deleteFileAnswers{QStringLiteral("deleteFile")};
    Script<bool> openFileAnswers{QStringLiteral("openFile")};
    Script<void> prunePartialsAnswers{QStringLiteral("prunePartials")};
    Script<void> pruneTemporaryFilesAnswers{QStringLiteral("pruneTemporaryFiles")};
    Script<void> shutdownAnswers{QStringLiteral("shutdown")};

    std::vector<TransportCall> calls;

    // The calls as "operation id" lines ("operation path" for files, the bare name otherwise).
    QStringList log() const;
    std::vector<TransportCall> callsTo(const QString &operation) const;

private:
    TransportCall &record(QString operation, QString id = {});
    TransportCall &record(QString operation, const TransportRequest &request);

    async::Clock *m_clock;
};

} // namespace testing_support
