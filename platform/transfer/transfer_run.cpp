#include "transfer/transfer_run.h"

#include "files/durable_file.h"

#include <QDir>
#include <QFile>
#include <QFileInfo>
#include <QRandomGenerator>
#include <QRegularExpression>

#include <curl/curl.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

namespace transfer {
namespace {

using Clock = std::chrono::steady_clock;

QByteArray trimmed(const char *data, size_t size) {
    return QByteArray(data, static_cast<qsizetype>(size)).trimmed();
}

// First byte named by "bytes FIRST-LAST/TOTAL", or -1.
qint64 rangeStart(const QString &contentRange) {
    static const QRegularExpression pattern(QStringLiteral("^\\s*bytes\\s+(\\d+)-\\d+/(\\d+|\\*)\\s*$"),
                                            QRegularExpression::CaseInsensitiveOption);
    const auto match = pattern.match(contentRange);
    bool ok = false;
    const qint64 first = match.hasMatch() ? match.captured(1).toLongLong(&ok) : -1;
    return ok ? first : -1;
}

bool isNamed(const QByteArray &name, const char *wanted) {
    return name.compare(wanted, Qt::CaseInsensitive) == 0;
}

// Headers that the run sets itself, and lines that would smuggle in headers of their own.
bool mayPass(const QByteArray &name, const QByteArray &value, bool continuing) {
    if (name.isEmpty() || name.contains(':') || name.contains('\r') || name.contains('\n') ||
        value.contains('\r') || value.contains('\n'))
        return false;
    if (isNamed(name, "Range") || isNamed(name, "Accept-Encoding"))
        return false;
    return continuing || !isNamed(name, "If-Range"); // without a Range there is nothing for it to guard
}

QString newTempFilePath(const QString &folder) {
    const quint64 noise = QRandomGenerator::global()->generate64();
    return QDir(folder).filePath(QString::fromLatin1(tempFilePrefix) + QString::number(noise, 36));
}

// Makes the folder and its missing parents. Answers 0 or the errno of the first that could not
// be made: a full disk must be told as such, not as the rename's missing folder.
int makeFolders(const QString &path) {
    const QFileInfo info(path);
    if (info.isDir())
        return 0;
    const QString parent = info.absolutePath();
    if (parent != info.absoluteFilePath()) {
        if (const int error = makeFolders(parent))
            return error;
    }
    if (::mkdir(QFile::encodeName(path).constData(), 0777) != 0 && errno != EEXIST)
        return errno;
    return 0;
}

} // namespace

TaskException fileSystemFailure(const char *what, const QString &path, int error) {
    return {TaskException::Kind::fileSystem,
            QStringLiteral("%1 failed, path = '%2' (OS Error: %3, errno = %4)")
                .arg(QLatin1String(what), path, qt_error_string(error))
                .arg(error),
            -1};
}

TransferRun::TransferRun(TransferOrder order, const RunLimits &limits, ProgressSink progress,
                         CheckpointSink checkpoint)
    : m_order(std::move(order)), m_limits(limits), m_progress(std::move(progress)),
      m_checkpoint(std::move(checkpoint)) {}

TransferRun::~TransferRun() {
    if (m_easy)
        curl_easy_cleanup(m_easy);
    curl_slist_free_all(m_headerList);
    curl_slist_free_all(m_connectTo);
    closeFile();
}

std::optional<TransferEnd> TransferRun::open() {
    bool continuing = !m_order.tempFilePath.isEmpty() && m_order.startByte > 0;
    const auto openFresh = [this] {
        QDir().mkpath(m_order.tempFolder);
        m_order.tempFilePath = newTempFilePath(m_order.tempFolder);
        m_order.startByte = 0;
        m_order.eTag.clear();
        m_fd = ::open(QFile::encodeName(m_order.tempFilePath).constData(), O_WRONLY | O_CLOEXEC | O_CREAT | O_EXCL,
                      0644);
    };
    if (continuing) {
        // A continued file is named by stored data: a link put in its place is never followed.
        m_fd = ::open(QFile::encodeName(m_order.tempFilePath).constData(), O_WRONLY | O_CLOEXEC | O_NOFOLLOW);
        if (m_fd < 0 && errno == ENOENT) {
            // The kept bytes are gone (a temporary folder cleaned meanwhile): start over.
            continuing = false;
            openFresh();
        }
    } else {
        openFresh();
    }
    if (continuing && m_fd >= 0) {
        // Fewer bytes than promised cannot be continued: start over in the same file.
        struct stat status {};
        if (::fstat(m_fd, &status) == 0 && status.st_size < m_order.startByte) {
            m_order.startByte = 0;
            m_order.eTag.clear();
        }
    }
    // The file may hold more than the kept bytes (a write that outran the stored start byte).
    if (m_fd < 0 || (continuing && ::ftruncate(m_fd, m_order.startByte) != 0)) {
        TransferEnd end;
        end.failure = fileSystemFailure("Opening the temporary file", m_order.tempFilePath, errno);
        closeFile();
        return end;
    }
    m_fileOffset = m_order.startByte;
    m_checkpointBytes = m_order.startByte; // the resume data we began from says as much
    m_buffer.resize(static_cast<size_t>(m_limits.fileBufferSize));
    m_easy = curl_easy_init();
    for (const QString &entry : m_limits.connectTo)
        m_connectTo = curl_slist_append(m_connectTo, entry.toUtf8().constData());
    configure();
    return std::nullopt;
}

void TransferRun::configure() {
    CURL *easy = m_easy;
    curl_easy_reset(easy);
    curl_slist_free_all(m_headerList);
    m_headerList = nullptr;
    const bool continuing = m_order.startByte > 0;
    for (const auto &[name, value] : m_order.headers)
        if (mayPass(name, value, continuing))
            m_headerList = curl_slist_append(m_headerList, (name + ": " + value).constData());
    m_headerList = curl_slist_append(m_headerList, "Accept-Encoding: identity");
    if (continuing)
        m_headerList = curl_slist_append(m_headerList, "Range: bytes=" + QByteArray::number(m_order.startByte) + "-");

    curl_easy_setopt(easy, CURLOPT_URL, m_order.url.constData());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
    curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    curl_easy_setopt(easy, CURLOPT_FAILONERROR, 1L);
    curl_easy_setopt(easy, CURLOPT_BUFFERSIZE, m_limits.receiveBufferSize);
    curl_easy_setopt(easy, CURLOPT_HTTPHEADER, m_headerList);
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, m_error);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &TransferRun::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, this);
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &TransferRun::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, this);
    curl_easy_setopt(easy, CURLOPT_NOPROGRESS, 0L);
    curl_easy_setopt(easy, CURLOPT_XFERINFOFUNCTION, &TransferRun::onProgress);
    curl_easy_setopt(easy, CURLOPT_XFERINFODATA, this);
    if (m_connectTo)
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, m_connectTo);
    if (!m_limits.extraCaFile.isEmpty()) {
        curl_easy_setopt(easy, CURLOPT_CAINFO, m_limits.extraCaFile.toUtf8().constData());
        curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    }

    m_buffered = 0;
    m_received = 0;
    m_bodyBase = m_fileOffset;
    m_expected = -1;
    m_prepared = false;
    m_restartWanted = false;
    m_abort = Abort::none;
    m_status = 0;
    m_responseHeaders.clear();
    m_startedAt = m_lastDataAt = m_lastReportAt = m_checkpointAt = Clock::now();
    m_lastSeenReceived = m_lastReportBytes = 0;
}

void TransferRun::restartFromZero() {
    if (::ftruncate(m_fd, 0) != 0)
        m_fileError = errno;
    m_fileOffset = 0;
    m_order.startByte = 0;
    m_order.eTag.clear();
    dropCheckpoint();
    configure();
}

// The first body bytes of the final answer: decide where they go.
bool TransferRun::prepareBody() {
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    m_status = static_cast<int>(status);
    if (m_order.startByte > 0) {
        if (m_status == 206) {
            if (rangeStart(m_responseHeaders.value(QStringLiteral("content-range"))) != m_order.startByte) {
                m_restartWanted = true;
                return false;
            }
        } else {
            // A whole file instead of the rest: it replaces what was kept.
            if (::ftruncate(m_fd, 0) != 0) {
                m_fileError = errno;
                return false;
            }
            m_fileOffset = 0;
            dropCheckpoint();
        }
    }
    m_bodyBase = m_fileOffset;
    curl_off_t length = -1;
    curl_easy_getinfo(m_easy, CURLINFO_CONTENT_LENGTH_DOWNLOAD_T, &length);
    m_expected = length >= 0 ? m_bodyBase + length : -1;
    m_prepared = true;
    return true;
}

bool TransferRun::writeAll(const char *data, qint64 size) {
    while (size > 0) {
        const ssize_t written = ::pwrite(m_fd, data, static_cast<size_t>(size), m_fileOffset);
        if (written < 0) {
            if (errno == EINTR)
                continue;
            m_fileError = errno;
            return false;
        }
        data += written;
        size -= written;
        m_fileOffset += written;
    }
    startWriteback();
    return true;
}

// Starts writing full stretches of the file out while the transfer runs, without waiting for
// it: dirty pages never pile up, and the sync of the finished file has only its tail to wait for.
void TransferRun::startWriteback() {
#ifdef __linux__
    constexpr qint64 stretch = 8 * 1024 * 1024;
    if (m_fileOffset < m_writebackFrom)
        m_writebackFrom = 0; // the file started over
    if (m_fileOffset - m_writebackFrom < stretch)
        return;
    ::sync_file_range(m_fd, m_writebackFrom, m_fileOffset - m_writebackFrom, SYNC_FILE_RANGE_WRITE);
    m_writebackFrom = m_fileOffset;
#endif
}

bool TransferRun::flushBuffer() {
    if (m_buffered == 0 || m_fd < 0)
        return m_fileError == 0;
    const bool ok = writeAll(m_buffer.data(), m_buffered);
    m_buffered = 0;
    return ok;
}

size_t TransferRun::onBody(char *data, size_t size, size_t count, void *self) {
    auto &run = *static_cast<TransferRun *>(self);
    const size_t length = size * count;
    if (!run.m_prepared && !run.prepareBody())
        return 0;
    const auto capacity = static_cast<size_t>(run.m_buffer.size());
    if (static_cast<size_t>(run.m_buffered) + length > capacity && !run.flushBuffer())
        return 0;
    if (length >= capacity) {
        if (!run.writeAll(data, static_cast<qint64>(length)))
            return 0;
    } else {
        std::memcpy(run.m_buffer.data() + run.m_buffered, data, length);
        run.m_buffered += static_cast<qsizetype>(length);
    }
    run.m_received += static_cast<qint64>(length);
    return length;
}

// Once per header line of every answer, redirects included; a status line starts afresh so
// that only the final answer's headers remain.
size_t TransferRun::onHeader(char *data, size_t size, size_t count, void *self) {
    auto &headers = static_cast<TransferRun *>(self)->m_responseHeaders;
    const size_t length = size * count;
    if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
        headers.clear();
        return length;
    }
    const char *colon = static_cast<const char *>(std::memchr(data, ':', length));
    if (!colon)
        return length;
    const size_t nameLength = static_cast<size_t>(colon - data);
    const QString name = QString::fromLatin1(trimmed(data, nameLength)).toLower();
    const QString value = QString::fromUtf8(trimmed(colon + 1, length - nameLength - 1));
    const auto it = headers.find(name);
    if (it == headers.end())
        headers.insert(name, value);
    else
        *it += QStringLiteral(", ") + value;
    return length;
}

// The entity tag of this answer's bytes when they can be continued with a range request.
std::optional<QString> TransferRun::continuableTag() const {
    const QString eTag = m_responseHeaders.value(QStringLiteral("etag"));
    const bool acceptsRanges =
        m_status == 206 || m_responseHeaders.value(QStringLiteral("accept-ranges")).trimmed().toLower() == u"bytes";
    return isStrongETag(eTag) && acceptsRanges ? std::optional(eTag) : std::nullopt;
}

// Records how far the file got, once the bytes it names are written: what a crash leaves
// can then be continued from there.
void TransferRun::checkpoint(Clock::time_point now) {
    if (!m_prepared || m_fileError != 0 || m_restartWanted || !m_checkpoint)
        return;
    const qint64 have = m_fileOffset + m_buffered;
    if (have <= m_checkpointBytes ||
        (have - m_checkpointBytes < m_limits.checkpointBytes && now - m_checkpointAt < m_limits.checkpointInterval))
        return;
    const auto eTag = continuableTag();
    if (!eTag || !flushBuffer())
        return;
    m_checkpointBytes = m_fileOffset;
    m_checkpointAt = now;
    m_checkpoint(m_order.runId, TransferCheckpoint{m_order.tempFilePath, m_fileOffset, *eTag});
}

// The kept bytes are being replaced: a checkpoint recorded earlier no longer holds.
void TransferRun::dropCheckpoint() {
    if (m_checkpointBytes > 0 && m_checkpoint)
        m_checkpoint(m_order.runId, TransferCheckpoint{m_order.tempFilePath, 0, {}});
    m_checkpointBytes = 0;
}

int TransferRun::onProgress(void *self, qint64, qint64, qint64, qint64) {
    auto &run = *static_cast<TransferRun *>(self);
    const auto now = Clock::now();
    run.checkpoint(now);
    if (run.m_fileError != 0)
        return 1; // the disk refused: no point fetching more
    if (run.m_received != run.m_lastSeenReceived) {
        run.m_lastSeenReceived = run.m_received;
        run.m_lastDataAt = now;
    }
    if (now - run.m_startedAt > run.m_limits.timeLimit) {
        run.m_abort = Abort::timedOut;
        return 1;
    }
    if (now - run.m_lastDataAt > run.m_limits.stallLimit) {
        run.m_abort = Abort::stalled;
        return 1;
    }
    const auto sinceReport = now - run.m_lastReportAt;
    if (run.m_prepared && run.m_expected > 0 && sinceReport >= run.m_limits.progressInterval) {
        const double seconds = std::chrono::duration<double>(sinceReport).count();
        const qint64 total = run.m_bodyBase + run.m_received;
        TransferProgressReport report;
        report.fraction = std::min(0.999, static_cast<double>(total) / static_cast<double>(run.m_expected));
        report.expectedFileSize = run.m_expected;
        report.speed = static_cast<double>(run.m_received - run.m_lastReportBytes) / seconds / 1e6;
        run.m_lastReportAt = now;
        run.m_lastReportBytes = run.m_received;
        run.m_progress(run.m_order.runId, report);
    }
    return 0;
}

void TransferRun::closeFile() {
    if (m_fd >= 0)
        ::close(m_fd);
    m_fd = -1;
}

void TransferRun::deleteTempFile() {
    closeFile();
    if (!m_order.tempFilePath.isEmpty())
        ::unlink(QFile::encodeName(m_order.tempFilePath).constData());
}

void TransferRun::fillResponse(TransferEnd &end) const {
    if (m_status == 0 && m_responseHeaders.isEmpty())
        return;
    long status = m_status;
    if (status == 0)
        curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (status > 0)
        end.responseStatus = static_cast<int>(status);
    end.headers = m_responseHeaders;
    const QString type = m_responseHeaders.value(QStringLiteral("content-type"));
    if (!type.isEmpty())
        end.mimeType = type.section(QLatin1Char(';'), 0, 0).trimmed().toLower();
    end.expectedFileSize = m_expected;
}

// Keeps the temporary file when its bytes can be continued later, deletes it otherwise.
TransferEnd TransferRun::endWithPartial(TransferEnd end) {
    flushBuffer();
    closeFile();
    qint64 kept = m_fileOffset;
    std::optional<QString> eTag;
    if (m_prepared) {
        eTag = continuableTag();
    } else {
        kept = m_order.startByte; // nothing of this answer was written
        if (kept > 0 && isStrongETag(m_order.eTag))
            eTag = m_order.eTag;
    }
    if (kept > 0 && eTag) {
        end.tempFilePath = m_order.tempFilePath;
        end.bytesKept = kept;
        end.eTag = *eTag;
    } else {
        deleteTempFile();
    }
    return end;
}

TransferEnd TransferRun::complete(TransferEnd end) {
    if (!flushBuffer()) {
        end.failure = fileSystemFailure("Writing the temporary file", m_order.tempFilePath, m_fileError);
        return endWithPartial(std::move(end));
    }
    // The bytes reach the disk before the name does: a crash never leaves a file with holes.
    if (const int error = files::syncData(m_fd)) {
        end.failure = fileSystemFailure("Syncing the temporary file", m_order.tempFilePath, error);
        deleteTempFile();
        return end;
    }
    closeFile();
    const QString folder = QFileInfo(m_order.destination).absolutePath();
    if (const int error = makeFolders(folder)) {
        end.failure = fileSystemFailure("Making the destination folder", folder, error);
        end.permanent = error == ENAMETOOLONG;
        deleteTempFile();
        return end;
    }
    if (const int error = files::renameIntoPlace(m_order.tempFilePath, m_order.destination)) {
        if (error == EXDEV) {
            // Another file system: the copy takes as long as the disks need, so it runs elsewhere.
            end.tempFilePath = m_order.tempFilePath;
            end.copyTo = m_order.destination;
            return end;
        }
        end.failure = fileSystemFailure("Moving the file into place", m_order.destination, error);
        end.permanent = error == ENAMETOOLONG; // the name stays too long however often we fetch
        deleteTempFile();
        return end;
    }
    end.outcome = TransferEnd::Outcome::complete;
    return end;
}

std::optional<TransferEnd> TransferRun::finish(int curlCode) {
    TransferEnd end;
    long status = 0;
    curl_easy_getinfo(m_easy, CURLINFO_RESPONSE_CODE, &status);
    if (curlCode == CURLE_OK && !m_prepared && m_fileError == 0 && status >= 200 && status < 300)
        prepareBody(); // an empty body never reached onBody: settle the file all the same
    if (m_restartWanted)
        return std::nullopt;
    fillResponse(end);
    status = end.responseStatus.value_or(0);
    if (curlCode == CURLE_OK && m_fileError == 0 && status >= 200 && status < 300)
        return complete(std::move(end));

    if (m_fileError != 0) {
        end.failure = fileSystemFailure("Writing the temporary file", m_order.tempFilePath, m_fileError);
    } else if (curlCode == CURLE_HTTP_RETURNED_ERROR || (curlCode == CURLE_OK && status >= 300)) {
        end.failure = TaskException{TaskException::Kind::httpResponse,
                                    QStringLiteral("Invalid HTTP response status %1").arg(status),
                                    static_cast<int>(status)};
        // A refused range cannot be continued; any other refusal leaves the kept bytes as they were.
        if (status == 416 || m_order.startByte == 0) {
            deleteTempFile();
            return end;
        }
        m_prepared = false;
        return endWithPartial(std::move(end));
    } else if (m_abort == Abort::timedOut) {
        end.failure = TaskException{TaskException::Kind::connection, QStringLiteral("Task timed out"), -1};
    } else if (m_abort == Abort::stalled) {
        end.failure = TaskException{
            TaskException::Kind::connection,
            QStringLiteral("No data received for %1 ms").arg(m_limits.stallLimit.count()), -1};
    } else {
        const QString detail = QString::fromUtf8(m_error[0] ? m_error : curl_easy_strerror(CURLcode(curlCode)));
        const bool refused = curlCode == CURLE_UNSUPPORTED_PROTOCOL || curlCode == CURLE_TOO_MANY_REDIRECTS;
        end.failure = TaskException{refused ? TaskException::Kind::general : TaskException::Kind::connection,
                                    detail, -1};
    }
    return endWithPartial(std::move(end));
}

TransferEnd TransferRun::stop(TransferEnd::Outcome outcome) {
    TransferEnd end;
    end.outcome = outcome;
    fillResponse(end);
    if (outcome == TransferEnd::Outcome::canceled) {
        deleteTempFile();
        return end;
    }
    return endWithPartial(std::move(end));
}

} // namespace transfer
