#include "net/http_client.h"

#include "net/curl_worker.h"

#include <QHash>

#include <algorithm>
#include <coroutine>

namespace net {

QByteArray HttpResponse::header(const QByteArray &name) const {
    for (const auto &[key, value] : headers) {
        if (key.compare(name, Qt::CaseInsensitive) == 0)
            return value;
    }
    return {};
}

struct PendingState {
    std::optional<TransferOutcome> outcome;
    std::coroutine_handle<> waiter;
};

namespace {

// Holds a plain pointer: GCC 12 may destroy non-trivial members of a co_await operand twice.
struct OutcomeAwaiter {
    PendingState *state;
    bool await_ready() const noexcept { return state->outcome.has_value(); }
    void await_suspend(std::coroutine_handle<> h) noexcept { state->waiter = h; }
    void await_resume() const noexcept {}
};

} // namespace

HttpClient::HttpClient(HttpClientOptions options, QObject *parent)
    : QObject(parent), m_options(std::move(options)) {
    m_worker = std::make_unique<CurlWorker>(m_options, [this](quint64 id, TransferOutcome outcome) {
        // Runs on the worker thread; the outcome is handed to the client's own thread.
        m_outcomes.post([this, id, outcome = std::move(outcome)]() mutable { deliver(id, std::move(outcome)); });
    });
}

// A waiting coroutine that is never resumed never ends, and keeps for ever what its frames hold:
// those still waiting are woken with the failure of a shutdown.
HttpClient::~HttpClient() {
    shutdown();
}

int HttpClient::activeTransfers() const {
    return m_worker ? m_worker->activeTransfers() : 0;
}

void HttpClient::shutdown() {
    if (!m_worker)
        return;
    m_worker.reset(); // joins the thread; what it delivered meanwhile finds no pending entry
    // Taken first: a caller that wakes here and asks again fails at once. Woken in the order
    // the requests were made.
    const auto pending = std::exchange(m_pending, {});
    QList<quint64> ids = pending.keys();
    std::sort(ids.begin(), ids.end());
    for (const quint64 id : ids) {
        const auto &state = pending.value(id);
        TransferOutcome outcome;
        outcome.errorMessage = QStringLiteral("the transfer was stopped");
        state->outcome = std::move(outcome);
        if (auto waiter = std::exchange(state->waiter, {}))
            waiter.resume();
    }
}

void HttpClient::deliver(quint64 id, TransferOutcome outcome) {
    const auto state = m_pending.take(id);
    if (!state)
        return;
    state->outcome = std::move(outcome);
    if (auto waiter = std::exchange(state->waiter, {}))
        waiter.resume();
}

QCoro::Task<HttpResponse> HttpClient::get(HttpRequest request) {
    if (!m_worker)
        throw HttpError(HttpError::Kind::Failure, QStringLiteral("the client is shut down"));
    const quint64 id = m_nextId++;
    auto state = std::make_shared<PendingState>();
    m_pending.insert(id, state);
    m_worker->add(TransferSpec{id, std::move(request), m_options.userAgent});
    co_await OutcomeAwaiter{state.get()};
    TransferOutcome &outcome = *state->outcome;
    if (outcome.errorKind == HttpError::Kind::TooLarge) {
        throw HttpError(outcome.errorKind, outcome.errorMessage, outcome.response->status,
                        outcome.response->headers);
    }
    if (!outcome.response)
        throw HttpError(outcome.errorKind, outcome.errorMessage);
    co_return std::move(*outcome.response);
}

} // namespace net
