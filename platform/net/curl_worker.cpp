/*
 * Turns each TransferSpec into a curl easy handle and the end of its transfer into a
 * TransferOutcome. add() posts start() to the loop thread, where the handle is set up and joins
 * the loop; curl then feeds headers and body to the Transfer, and finish() builds the outcome,
 * frees the Transfer and delivers. As start(), the curl callbacks and finish() share that one
 * thread, m_transfers needs no lock; m_active is the copy of its size that other threads may read.
 */
#include "net/curl_worker.h"

#include <curl/curl.h>

#include <algorithm>
#include <cstring>
#include <limits>

namespace net {
namespace {

QByteArray trimmed(const char *data, size_t size) {
    return QByteArray(data, static_cast<qsizetype>(size)).trimmed();
}

} // namespace

struct CurlWorker::Transfer {
    CURL *easy = nullptr;
    curl_slist *headers = nullptr;
    curl_slist *connectTo = nullptr;
    HttpResponse response;
    qint64 maxBodyBytes = 0;
    bool tooLarge = false;
    char error[CURL_ERROR_SIZE] = {};

    // curl doesn't copy the two lists, so they go only after the handle that uses them.
    ~Transfer() {
        if (easy)
            curl_easy_cleanup(easy);
        curl_slist_free_all(headers);
        curl_slist_free_all(connectTo);
    }

    static size_t onBody(char *data, size_t size, size_t count, void *self) {
        auto *transfer = static_cast<Transfer *>(self);
        const size_t length = size * count;
        // A body of exactly maxBodyBytes passes. With a limit of 4194304 and 4194000 bytes held, a
        // piece of 304 is still taken and one of 305 is refused whole.
        if (transfer->response.body.size() + qint64(length) > transfer->maxBodyBytes) {
            transfer->tooLarge = true;
            return 0; // ends the transfer with a write error: the rest is never read
        }
        transfer->response.body.append(data, static_cast<qsizetype>(length));
        return length;
    }

    // Called once per header line of every answer, redirects and interim answers included; a
    // status line starts the headers afresh so that only the final answer's remain.
    static size_t onHeader(char *data, size_t size, size_t count, void *self) {
        auto &response = static_cast<Transfer *>(self)->response;
        const size_t length = size * count;
        if (length >= 5 && std::memcmp(data, "HTTP/", 5) == 0) {
            response.headers.clear();
            return length;
        }
        const char *colon = static_cast<const char *>(std::memchr(data, ':', length));
        if (!colon)
            return length; // the blank line that ends the headers
        const size_t nameLength = static_cast<size_t>(colon - data);
        // For the 25 bytes of "Content-Type: text/html" with its line end, nameLength is 12 and
        // the value gets the 12 bytes after the colon; trimming takes off the blank and the line
        // end.
        response.headers.append({trimmed(data, nameLength), trimmed(colon + 1, length - nameLength - 1)});
        return length;
    }
};

CurlWorker::CurlWorker(HttpClientOptions options, Deliver deliver)
    : m_options(std::move(options)), m_deliver(std::move(deliver)) {}

CurlWorker::~CurlWorker() {
    m_loop.stop(); // the handles leave the multi handle before they are freed
    m_transfers.clear();
}

void CurlWorker::add(TransferSpec spec) {
    m_loop.post([this, spec = std::move(spec)]() mutable { start(std::move(spec)); });
}

// Runs on the loop thread. String options are copied by curl, so url and the temporaries may go
// when this returns, unlike the lists, the error buffer and the callback data, which live in the
// Transfer. A timeout of zero or less becomes 1 ms, because curl reads 0 as no limit.
void CurlWorker::start(TransferSpec spec) {
    auto transfer = std::make_unique<Transfer>();
    // A negative limit counts as 0, which lets only an empty body through.
    transfer->maxBodyBytes = std::max<qint64>(0, m_options.maxBodyBytes);
    CURL *easy = curl_easy_init();
    transfer->easy = easy;
    const HttpRequest &request = spec.request;

    const QByteArray url = request.url.toEncoded();
    curl_easy_setopt(easy, CURLOPT_URL, url.constData());
    curl_easy_setopt(easy, CURLOPT_HTTPGET, 1L);
    curl_easy_setopt(easy, CURLOPT_NOSIGNAL, 1L);
    curl_easy_setopt(easy, CURLOPT_PROTOCOLS_STR, "https,http");
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYPEER, 1L);
    curl_easy_setopt(easy, CURLOPT_SSL_VERIFYHOST, 2L);
    // A long is 32 bits on Windows: a longer limit is held at the largest one it can carry.
    curl_easy_setopt(easy, CURLOPT_TIMEOUT_MS,
                     static_cast<long>(std::clamp<qint64>(request.timeout.count(), 1, std::numeric_limits<long>::max())));
    curl_easy_setopt(easy, CURLOPT_ERRORBUFFER, transfer->error);
    curl_easy_setopt(easy, CURLOPT_WRITEFUNCTION, &Transfer::onBody);
    curl_easy_setopt(easy, CURLOPT_WRITEDATA, transfer.get());
    curl_easy_setopt(easy, CURLOPT_HEADERFUNCTION, &Transfer::onHeader);
    curl_easy_setopt(easy, CURLOPT_HEADERDATA, transfer.get());
    if (!spec.userAgent.isEmpty())
        curl_easy_setopt(easy, CURLOPT_USERAGENT, spec.userAgent.constData()); // copied by curl
    // Without this a 3xx is itself the answer. The first request may go over http, but a redirect
    // may lead only to https.
    if (request.followRedirects) {
        curl_easy_setopt(easy, CURLOPT_FOLLOWLOCATION, 1L);
        curl_easy_setopt(easy, CURLOPT_MAXREDIRS, 10L);
        curl_easy_setopt(easy, CURLOPT_REDIR_PROTOCOLS_STR, "https");
    }
    for (const auto &[name, value] : request.headers)
        transfer->headers = curl_slist_append(transfer->headers, (name + ": " + value).constData());
    if (transfer->headers)
        curl_easy_setopt(easy, CURLOPT_HTTPHEADER, transfer->headers);
    for (const QString &entry : m_options.connectTo)
        transfer->connectTo = curl_slist_append(transfer->connectTo, entry.toUtf8().constData());
    if (transfer->connectTo)
        curl_easy_setopt(easy, CURLOPT_CONNECT_TO, transfer->connectTo);
    if (!m_options.extraCaFile.isEmpty()) {
        // Trusted in addition to the system's authorities, which stay in force.
        curl_easy_setopt(easy, CURLOPT_CAINFO, m_options.extraCaFile.toUtf8().constData());
        curl_easy_setopt(easy, CURLOPT_CAPATH, "/etc/ssl/certs");
    }

    if (!m_loop.add(easy, [this, id = spec.id](int curlCode) { finish(id, curlCode); })) {
        TransferOutcome outcome;
        outcome.errorMessage = QStringLiteral("could not start the transfer");
        m_deliver(spec.id, std::move(outcome));
        return;
    }
    // Moving the unique_ptr leaves the Transfer at the address curl was given. No completion can
    // come before this entry exists: it is reported on this same thread, after start() has
    // returned.
    m_transfers.emplace(spec.id, std::move(transfer));
    m_active.store(static_cast<int>(m_transfers.size()));
}

void CurlWorker::finish(quint64 id, int curlCode) {
    const auto it = m_transfers.find(id);
    if (it == m_transfers.end())
        return;
    Transfer &transfer = *it->second;
    TransferOutcome outcome;
    // Asked first: curl reports a body cut off by onBody() as a write error, which would otherwise
    // end up as a plain Failure without status or headers.
    if (transfer.tooLarge) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = static_cast<int>(status);
        transfer.response.body.clear();
        outcome.response = std::move(transfer.response);
        outcome.errorKind = HttpError::Kind::TooLarge;
        outcome.errorMessage = QStringLiteral("the answer is longer than %1 bytes").arg(transfer.maxBodyBytes);
    } else if (curlCode == CURLE_OK) {
        long status = 0;
        curl_easy_getinfo(transfer.easy, CURLINFO_RESPONSE_CODE, &status);
        transfer.response.status = static_cast<int>(status);
        outcome.response = std::move(transfer.response);
    } else {
        outcome.errorKind = curlCode == CURLE_OPERATION_TIMEDOUT ? HttpError::Kind::Timeout : HttpError::Kind::Failure;
        const char *detail = transfer.error[0] ? transfer.error : curl_easy_strerror(static_cast<CURLcode>(curlCode));
        outcome.errorMessage = QString::fromUtf8(detail);
    }
    // Frees the easy handle, which the loop has already taken out of the multi handle; the
    // transfer reference dangles from here on. m_active drops before delivery, so the receiver no
    // longer finds this transfer counted.
    m_transfers.erase(it);
    m_active.store(static_cast<int>(m_transfers.size()));
    m_deliver(id, std::move(outcome));
}

} // namespace net
