#pragma once

#include "net/curl_multi_loop.h"
#include "net/http_client.h"

#include <atomic>
#include <functional>
#include <map>
#include <memory>
#include <optional>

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

// Runs every transfer of an HttpClient on a curl multi loop of its own. add() may be called
// from any thread; `deliver` is called on the loop thread and must hand the outcome over to its
// owner's thread itself.
class CurlWorker {
public:
    using Deliver = std::function<void(quint64 id, TransferOutcome outcome)>;

    CurlWorker(HttpClientOptions options, Deliver deliver);
    ~CurlWorker(); // stops the thread; unfinished transfers are dropped without delivery

    void add(TransferSpec spec);
    int activeTransfers() const { return m_active.load(); }

private:
    struct Transfer;

    void start(TransferSpec spec);
    void finish(quint64 id, int curlCode);

    const HttpClientOptions m_options;
    const Deliver m_deliver;
    std::atomic<int> m_active{0};
    std::map<quint64, std::unique_ptr<Transfer>> m_transfers; // loop thread only
    CurlMultiLoop m_loop; // last: its thread stops before what it calls goes
};

} // namespace net
