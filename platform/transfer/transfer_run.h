#pragma once

#include "transfer/task.h"

#include <QByteArray>
#include <QList>
#include <QMap>
#include <QString>
#include <QStringList>

#include <chrono>
#include <functional>
#include <optional>
#include <vector>

typedef void CURL;
struct curl_slist;

namespace transfer {

// Settings shared by every transfer of a service.
struct RunLimits {
    QStringList connectTo;  // test seam: CURLOPT_CONNECT_TO entries
    QString extraCaFile;    // test seam: trusted besides the system's authorities
    std::chrono::milliseconds stallLimit{60'000};
    std::chrono::milliseconds timeLimit{4 * 3600'000};
    std::chrono::milliseconds progressInterval{250};
    long receiveBufferSize = 512 * 1024;
    qsizetype fileBufferSize = 1024 * 1024;
    // A running transfer records how far it got after this many new bytes or this long,
    // whichever comes first, so that a crash loses little.
    qint64 checkpointBytes = 8 * 1024 * 1024;
    std::chrono::milliseconds checkpointInterval{2'000};
};

// What the worker is asked to fetch. Without `tempFilePath` a new temporary file is made in
// `tempFolder`; with one, the transfer continues at `startByte` of that file.
struct TransferOrder {
    quint64 runId = 0;
    QByteArray url;
    QList<QPair<QByteArray, QByteArray>> headers; // the task's own
    QString tempFolder;
    QString tempFilePath;
    qint64 startByte = 0;
    QString eTag;        // of the bytes already kept, when continuing
    QString destination; // where the finished file goes
};

struct TransferProgressReport {
    double fraction = 0;
    qint64 expectedFileSize = -1;
    double speed = -1; // MB/s
};

// How far a running transfer got: the first `bytesKept` bytes of `tempFilePath` are on disk and
// belong to the file whose entity tag is `eTag`. `bytesKept` 0: what an earlier checkpoint
// recorded is no longer there.
struct TransferCheckpoint {
    QString tempFilePath;
    qint64 bytesKept = 0;
    QString eTag;
};

// How a transfer ended. For a failed or paused one, `tempFilePath` is set when its bytes were
// kept for a later continuation (then `bytesKept` > 0 and `eTag` is strong).
struct TransferEnd {
    enum class Outcome { complete, failed, paused, canceled };
    Outcome outcome = Outcome::failed;
    std::optional<TaskException> failure;
    std::optional<int> responseStatus;
    std::optional<QMap<QString, QString>> headers;
    std::optional<QString> mimeType;
    qint64 expectedFileSize = -1;
    QString tempFilePath;
    qint64 bytesKept = 0;
    QString eTag;
    bool permanent = false; // a failure that trying again cannot mend
    // A complete file still to be copied from `tempFilePath` to `copyTo` (another file system).
    QString copyTo;
};

inline constexpr char tempFilePrefix[] = "transfer-part-";

// A file-system failure as the service reports it, with the OS error's text and number.
TaskException fileSystemFailure(const char *what, const QString &path, int error);

// Copies a complete temporary file to `end.copyTo` on another file system; the copy reaches
// the disk before the temporary file is deleted. Fills in the outcome. Blocks on the disk.
void copyIntoPlace(TransferEnd &end);

// One transfer on one curl easy handle, driven by TransferWorker on its thread. Body bytes go
// through a large buffer straight into the temporary file's descriptor.
class TransferRun {
public:
    using ProgressSink = std::function<void(quint64 runId, const TransferProgressReport &)>;
    using CheckpointSink = std::function<void(quint64 runId, const TransferCheckpoint &)>;

    TransferRun(TransferOrder order, const RunLimits &limits, ProgressSink progress, CheckpointSink checkpoint);
    ~TransferRun();

    TransferRun(const TransferRun &) = delete;
    TransferRun &operator=(const TransferRun &) = delete;

    // Opens the temporary file and prepares the handle; a failure is the run's end.
    std::optional<TransferEnd> open();
    CURL *easy() const { return m_easy; }
    quint64 runId() const { return m_order.runId; }

    // After curl finished the handle. None: the answer showed that the kept bytes cannot be
    // continued, so the run must start over from byte 0 (restartFromZero, then re-add the handle).
    std::optional<TransferEnd> finish(int curlCode);
    void restartFromZero();

    TransferEnd stop(TransferEnd::Outcome outcome); // paused or canceled

private:
    enum class Abort { none, stalled, timedOut };

    void configure();
    bool prepareBody();
    bool flushBuffer();
    bool writeAll(const char *data, qint64 size);
    void startWriteback();
    void closeFile();
    void deleteTempFile();
    TransferEnd endWithPartial(TransferEnd end);
    TransferEnd complete(TransferEnd end);
    void fillResponse(TransferEnd &end) const;
    std::optional<QString> continuableTag() const;
    void checkpoint(std::chrono::steady_clock::time_point now);
    void dropCheckpoint();

    static size_t onBody(char *data, size_t size, size_t count, void *self);
    static size_t onHeader(char *data, size_t size, size_t count, void *self);
    static int onProgress(void *self, qint64, qint64, qint64, qint64);

    TransferOrder m_order;
    const RunLimits &m_limits;
    ProgressSink m_progress;
    CheckpointSink m_checkpoint;
    CURL *m_easy = nullptr;
    curl_slist *m_headerList = nullptr;
    curl_slist *m_connectTo = nullptr;
    char m_error[256] = {};
    int m_fd = -1;

    // Per attempt on the handle.
    std::vector<char> m_buffer;
    qsizetype m_buffered = 0;
    qint64 m_fileOffset = 0; // bytes of the file that are on disk
    qint64 m_writebackFrom = 0; // where the write-back not yet started begins
    qint64 m_received = 0;   // body bytes of this answer
    qint64 m_bodyBase = 0;   // file offset where this answer's body begins
    qint64 m_expected = -1;
    bool m_prepared = false;
    bool m_restartWanted = false;
    int m_fileError = 0;
    Abort m_abort = Abort::none;
    int m_status = 0;
    QMap<QString, QString> m_responseHeaders;
    std::chrono::steady_clock::time_point m_startedAt;
    std::chrono::steady_clock::time_point m_lastDataAt;
    std::chrono::steady_clock::time_point m_lastReportAt;
    qint64 m_lastSeenReceived = 0;
    qint64 m_lastReportBytes = 0;
    qint64 m_checkpointBytes = 0; // covered by the last checkpoint (or the resume data we began from)
    std::chrono::steady_clock::time_point m_checkpointAt;
};

} // namespace transfer
