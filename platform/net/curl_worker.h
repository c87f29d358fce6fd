#pragma once

#include "net/http_client.h"

#include <atomic>
#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace net {

// What a finished transfer hands back: an answer, or the reason there is none. An answer too
// long to read comes with its status and headers and the kind TooLarge.
struct TransferOutcome {
    std::optional<HttpResponse> response;
    HttpError::Kind errorKind = HttpError::Kind::Failure;
    QString errorMessage;
};

struct TransferSpec {
    quint64 id = 0;
    HttpRequest request;
    QByteArray userAgent;
};

// Owns one thread that runs every transfer of an HttpClient through a curl multi handle.
// add() may be called from any thread; `deliver` is called on the worker thread
// and must hand the outcome over to its owner's thread itself.
class CurlWorker {
public:
    using Deliver = std::function<void(quint64 id, TransferOutcome outcome)>;

    CurlWorker(HttpClientOptions options, Deliver deliver);
    ~CurlWorker(); // stops the thread; unfinished transfers are dropped without delivery

    void add(TransferSpec spec);
    int activeTransfers() const { return m_active.load(); }

private:
    struct Transfer;

    void run();
    void applyCommands();
    void start(TransferSpec spec);
    void finish(Transfer &transfer, int curlCode);
    void drop(quint64 id);

    const HttpClientOptions m_options;
    const Deliver m_deliver;
    void *m_multi = nullptr; // CURLM*
    std::mutex m_mutex;
    std::deque<TransferSpec> m_added;
    bool m_stopping = false;
    std::atomic<int> m_active{0};
    std::map<quint64, std::unique_ptr<Transfer>> m_transfers; // worker thread only
    std::thread m_thread;
};

} // namespace net
