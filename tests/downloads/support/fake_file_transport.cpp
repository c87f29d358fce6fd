/*
 * Lets a test play the part of the file transport. Each operation first records itself through
 * record(), fills in arguments that have a field of their own, and then plays the next answer of
 * its script, delayed by the clock if the script says so. Events take a separate path: the emit
 * methods all end in emitEvent(), which raises the signal inherited from FileTransport. log() and
 * callsTo() read the recorded calls back. The clock is not owned, so it must outlive this object.
 */
#include "downloads/support/fake_file_transport.h"

#include <QPointer>

#include <stdexcept>

namespace testing_support {

FakeFileTransport::FakeFileTransport(async::Clock *clock, QObject *parent)
    : FileTransport(parent), m_clock(clock) {
    initAnswers.byDefault();
    enqueueAnswers.byDefault(true);
    resumePartialAnswers.byDefault(false);
    resumeAnswers.byDefault(ResumeOutcome::restart);
    pauseAnswers.byDefault(false);
    cancelAnswers.byDefault();
    cleanUpAnswers.byDefault();
    discardPartialAnswers.byDefault();
    presenceAnswers.byDefault(TransferPresence::none);
    partialBytesAnswers.byDefault(0);
    hasPartialAnswers.byDefault(false);
    hasFinishedFileAnswers.byDefault(false);
    // The default is itself an empty optional, so an unscripted call succeeds and yields
    // std::nullopt instead of failing the test.
    saveToDownloadsAnswers.byDefault(std::nullopt);
    freeSpaceAnswers.byDefault(std::nullopt);
    deleteFileAnswers.byDefault();
    openFileAnswers.byDefault(false);
    prunePartialsAnswers.byDefault();
    pruneTemporaryFilesAnswers.byDefault();
    shutdownAnswers.byDefault();
}

QCoro::Task<> FakeFileTransport::init() {
    record(QStringLiteral("init"));
    return play(m_clock, initAnswers.next());
}

QCoro::Task<bool> FakeFileTransport::enqueue(TransportRequest request) {
    // Recording comes before the answer, so a scripted callback that looks at log() or `calls`
    // already finds this call in it.
    record(QStringLiteral("enqueue"), request);
    return play(m_clock, enqueueAnswers.next());
}

QCoro::Task<bool> FakeFileTransport::resumePartial(TransportRequest request) {
    record(QStringLiteral("resumePartial"), request);
    return play(m_clock, resumePartialAnswers.next());
}

QCoro::Task<ResumeOutcome> FakeFileTransport::resume(QString id) {
    record(QStringLiteral("resume"), id);
    return play(m_clock, resumeAnswers.next());
}

QCoro::Task<bool> FakeFileTransport::pause(QString id) {
    record(QStringLiteral("pause"), id);
    return play(m_clock, pauseAnswers.next());
}

QCoro::Task<> FakeFileTransport::cancel(QString id) {
    record(QStringLiteral("cancel"), id);
    return play(m_clock, cancelAnswers.next());
}

QCoro::Task<> FakeFileTransport::cleanUp(TransportRequest request) {
    record(QStringLiteral("cleanUp"), request);
    return play(m_clock, cleanUpAnswers.next());
}

QCoro::Task<> FakeFileTransport::discardPartial(QString id) {
    record(QStringLiteral("discardPartial"), id);
    return play(m_clock, discardPartialAnswers.next());
}

QCoro::Task<TransferPresence> FakeFileTransport::presence(QString id) {
    record(QStringLiteral("presence"), id);
    return play(m_clock, presenceAnswers.next());
}

QCoro::Task<qint64> FakeFileTransport::partialBytes(TransportRequest request) {
    record(QStringLiteral("partialBytes"), request);
    return play(m_clock, partialBytesAnswers.next());
}

QCoro::Task<bool> FakeFileTransport::hasPartial(TransportRequest request) {
    record(QStringLiteral("hasPartial"), request);
    return play(m_clock, hasPartialAnswers.next());
}

QCoro::Task<bool> FakeFileTransport::hasFinishedFile(TransportRequest request) {
    record(QStringLiteral("hasFinishedFile"), request);
    return play(m_clock, hasFinishedFileAnswers.next());
}

QCoro::Task<std::optional<QString>> FakeFileTransport::saveToDownloads(TransportRequest request,
                                                                       bool privately) {
    // record() hands back the new entry, and the flag is set on it in the same statement, before
    // another call can grow the vector and move the entry.
    record(QStringLiteral("saveToDownloads"), request).privately = privately;
    return play(m_clock, saveToDownloadsAnswers.next());
}

QCoro::Task<std::optional<qint64>> FakeFileTransport::freeSpace() {
    record(QStringLiteral("freeSpace"));
    return play(m_clock, freeSpaceAnswers.next());
}

QCoro::Task<> FakeFileTransport::deleteFile(QString path) {
    // Stored as the path and not as the id, which is how log() comes to print "deleteFile
    // /saved/Clip.mp4".
    record(QStringLiteral("deleteFile")).path = path;
    return play(m_clock, deleteFileAnswers.next());
}

QCoro::Task<bool> FakeFileTransport::openFile(QString path) {
    record(QStringLiteral("openFile")).path = path;
    return play(m_clock, openFileAnswers.next());
}

QCoro::Task<> FakeFileTransport::prunePartials(QSet<QString> allIds, QSet<QString> liveIds) {
    // The reference holds only until the next record(), since growing `calls` may move its
    // entries. Both sets are therefore stored before the answer is played, as a scripted callback
    // might call the transport again.
    TransportCall &call = record(QStringLiteral("prunePartials"));
    call.allIds = std::move(allIds);
    call.liveIds = std::move(liveIds);
    return play(m_clock, prunePartialsAnswers.next());
}

QCoro::Task<> FakeFileTransport::pruneTemporaryFiles() {
    record(QStringLiteral("pruneTemporaryFiles"));
    return play(m_clock, pruneTemporaryFilesAnswers.next());
}

QCoro::Task<> FakeFileTransport::shutdown() {
    record(QStringLiteral("shutdown"));
    return play(m_clock, shutdownAnswers.next());
}

void FakeFileTransport::emitEvent(std::shared_ptr<const TransportEvent> event) {
    // Directly connected slots run inside this statement; a queued connection would get the event
    // later, from its own event loop.
    Q_EMIT events(std::move(event));
}

void FakeFileTransport::emitStatus(const TransportStatusEvent &event) {
    // The event is copied to the heap under its concrete type, so the caller's object may go away
    // at once and subscribers can still find the type with dynamic_cast.
    emitEvent(std::make_shared<const TransportStatusEvent>(event));
}

void FakeFileTransport::emitProgress(const TransportProgressEvent &event) {
    emitEvent(std::make_shared<const TransportProgressEvent>(event));
}

void FakeFileTransport::emitAfter(async::Millis delay,
                                  std::shared_ptr<const TransportEvent> event) {
    // Thrown at the call and not when the delay ends, so a test that forgot the clock stops at the
    // line that needs it.
    if (!m_clock)
        throw std::logic_error("emitAfter needs the fake's clock");
    // QPointer turns null when this transport is destroyed, while the callback stays with the
    // clock. Capturing plain `this` would leave it with a dangling pointer. The callback also
    // holds its own share of the event.
    QPointer<FakeFileTransport> self(this);
    m_clock->singleShot(delay, [self, event] {
        if (self)
            self->emitEvent(event);
    });
}

int FakeFileTransport::subscriberCount() const {
    // receivers() is protected in QObject, hence this public way to it. The signal is looked up by
    // its text at run time: if the signature in SIGNAL stops matching the declaration, the code
    // still compiles but the count is 0. Connections are counted, so one object connected twice
    // gives 2.
    return receivers(SIGNAL(events(std::shared_ptr<const TransportEvent>)));
}

QStringList FakeFileTransport::log() const {
    QStringList lines;
    for (const TransportCall &call : calls) {
        // The path wins over the id. An entry with neither, such as freeSpace or prunePartials, is
        // logged as its bare name, so the id sets of prunePartials must be checked on the entry
        // itself.
        const QString subject = call.path.isEmpty() ? call.id : call.path;
        lines << (subject.isEmpty() ? call.operation : call.operation + u' ' + subject);
    }
    return lines;
}

std::vector<TransportCall> FakeFileTransport::callsTo(const QString &operation) const {
    // Entries are copied, so the result stays valid when later calls make `calls` grow.
    std::vector<TransportCall> found;
    for (const TransportCall &call : calls) {
        if (call.operation == operation)
            found.push_back(call);
    }
    return found;
}

TransportCall &FakeFileTransport::record(QString operation, QString id) {
    // The entry starts with empty fields, and whatever the caller does not set stays that way. Use
    // the returned reference before the next call is recorded.
    TransportCall &call = calls.emplace_back();
    call.operation = std::move(operation);
    call.id = std::move(id);
    return call;
}

TransportCall &FakeFileTransport::record(QString operation, const TransportRequest &request) {
    // The id is taken out of the request, so log() treats both kinds of operation alike; the whole
    // request is kept as a copy for later comparison.
    TransportCall &call = record(std::move(operation), request.id);
    call.request = request;
    return call;
}

} // namespace testing_support
