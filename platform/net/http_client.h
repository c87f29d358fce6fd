#pragma once

#include "async/handover.h"

#include <QByteArray>
#include <QHash>
#include <QList>
#include <QObject>
#include <QPair>
#include <QString>
#include <QStringList>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>
#include <memory>
#include <stdexcept>
#include <utility>

namespace net {

using Header = QPair<QByteArray, QByteArray>;
using HeaderList = QList<Header>;

struct HttpRequest {
    QUrl url;
    HeaderList headers;                  // sent as given, after the default User-Agent
    std::chrono::milliseconds timeout{30'000}; // for the whole exchange, connecting included
    bool followRedirects = false;       // https only, at most 10
};

struct HttpResponse {
    int status = 0;
    HeaderList headers; // of the final answer, in the order received, names as sent
    QByteArray body;

    // First header of that name (case-insensitive), or a null array.
    QByteArray header(const QByteArray &name) const;
};

// Why a request produced no answer. A time-out is told apart from every other failure, and an
// answer whose body was longer than the client reads is told apart too: its status and headers
// arrived and are kept, its body was not read.
class HttpError : public std::runtime_error {
public:
    enum class Kind { Timeout, Failure, TooLarge };
    HttpError(Kind kind, const QString &message, int status = 0, HeaderList headers = {})
        : std::runtime_error(message.toStdString()), m_kind(kind), m_status(status),
          m_headers(std::move(headers)) {}
    Kind kind() const { return m_kind; }
    bool isTimeout() const { return m_kind == Kind::Timeout; }
    // Of an answer refused for its size (TooLarge); 0 and none otherwise.
    int status() const { return m_status; }
    const HeaderList &headers() const { return m_headers; }

private:
    Kind m_kind;
    int m_status;
    HeaderList m_headers;
};

struct HttpClientOptions {
    QByteArray userAgent;
    // Test seams, set only by tests: "HOST:PORT:CONNECT-TO-HOST:CONNECT-TO-PORT" entries
    // (e.g. "tarvik.example:443:127.0.0.1:40123") and a CA file trusted besides the system's.
    QStringList connectTo;
    QString extraCaFile;
    // The longest body read: a longer answer fails (HttpError::Kind::TooLarge) as soon as it is
    // known to be longer, without reading the rest. No answer of the service comes near it.
    qint64 maxBodyBytes = 4 * 1024 * 1024;
};

class CurlWorker;
struct PendingState;
struct TransferOutcome;

// Asynchronous GET over libcurl. Transfers run on one worker thread (curl multi interface);
// results come back to the thread that owns the client as queued calls, so awaiting a request
// never blocks the GUI thread. TLS peers are always verified.
class HttpClient : public QObject {
    Q_OBJECT
public:
    explicit HttpClient(HttpClientOptions options = {}, QObject *parent = nullptr);
    ~HttpClient() override; // shutdown(): requests in flight fail before the client goes

    // For quitting: stops every transfer and joins the worker thread. Every request in flight
    // fails at once (HttpError::Kind::Failure) before this returns, so its caller's own error
    // handling runs and its coroutine ends; later requests fail at once.
    void shutdown();
    bool isShutDown() const { return !m_worker; }

    QByteArray userAgent() const { return m_options.userAgent; }
    void setUserAgent(const QByteArray &userAgent) { m_options.userAgent = userAgent; }
    const HttpClientOptions &options() const { return m_options; }

    // Throws HttpError when no complete answer arrived in time, the transfer failed or the body
    // was too long. Any status, 4xx and 5xx included, is an answer.
    QCoro::Task<HttpResponse> get(HttpRequest request);

    // Transfers the worker still holds (for tests: a timed-out request must not linger).
    int activeTransfers() const;

private:
    void deliver(quint64 id, TransferOutcome outcome);

    HttpClientOptions m_options;
    QHash<quint64, std::shared_ptr<PendingState>> m_pending;
    quint64 m_nextId = 1;
    async::Handover m_outcomes; // from the worker thread
    std::unique_ptr<CurlWorker> m_worker;
};

} // namespace net
