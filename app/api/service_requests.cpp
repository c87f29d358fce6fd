#include "api/service_requests.h"

#include "api/off_thread.h"
#include "api/service_rules.h"

#include <QStringList>

#include <functional>
#include <new>
#include <stdexcept>
#include <typeinfo>
#include <utility>

using namespace service_rules;

namespace {

// `origin` resolved with `path`; a non-empty `query` replaces the path's own.
QUrl requestAddress(const QUrl &origin, const QString &path, const ApiQuery &query) {
    QUrl url = origin.resolved(QUrl(path));
    if (!query.isEmpty()) {
        // Encoded by hand: QUrlQuery leaves "+" as it is, and servers read that as a space.
        QStringList entries;
        entries.reserve(query.size());
        for (const auto &[name, value] : query) {
            entries << QString::fromLatin1(QUrl::toPercentEncoding(name) + '=' +
                                           QUrl::toPercentEncoding(value));
        }
        url.setQuery(entries.join(u'&'), QUrl::StrictMode);
    }
    return url;
}

// Mistakes in our own code are not the network's fault: they must surface as they are.
bool isProgrammingError(const std::exception &error) {
    return dynamic_cast<const std::logic_error *>(&error) != nullptr ||
           dynamic_cast<const std::bad_cast *>(&error) != nullptr ||
           dynamic_cast<const std::bad_optional_access *>(&error) != nullptr ||
           dynamic_cast<const std::bad_function_call *>(&error) != nullptr;
}

// decodeJson on a worker thread; the value comes back to this thread as a queued call. An
// answer may be megabytes of JSON: far too much work for the GUI thread.
QCoro::Task<Json> decodeJsonOffThread(QByteArray bytes) {
    return offThread<Json>([bytes] { return decodeJson(bytes); });
}

ApiException errorFromResponse(const net::HttpResponse &response, const Json &json) {
    return buildError(json, response.status, response.headers);
}

} // namespace

ServiceRequests::ServiceRequests(QUrl origin, net::HttpClient &client, QString userAgent)
    : m_origin(std::move(origin)), m_client(client), m_userAgent(std::move(userAgent)) {}

QCoro::Task<net::HttpResponse> ServiceRequests::send(QString path,
                                                     std::chrono::milliseconds timeout,
                                                     ApiQuery query) const {
    net::HttpRequest request;
    request.url = requestAddress(m_origin, path, query);
    request.headers = {{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")},
                       {QByteArrayLiteral("User-Agent"), m_userAgent.toUtf8()}};
    request.timeout = timeout;
    try {
        co_return co_await m_client.get(std::move(request));
    } catch (const net::HttpError &error) {
        if (error.kind() == net::HttpError::Kind::TooLarge) {
            // Read like an answer whose body is not JSON: its status and headers still count.
            net::HttpResponse unread;
            unread.status = error.status();
            unread.headers = error.headers();
            co_return unread;
        }
        if (error.isTimeout())
            throw ApiException::timeout();
        throw ApiException::network();
    } catch (const std::exception &error) {
        if (isProgrammingError(error))
            throw;
        throw ApiException::network();
    }
}

QCoro::Task<Json> ServiceRequests::call(QString path, std::chrono::milliseconds timeout,
                                        ApiQuery query) const {
    const net::HttpResponse response = co_await send(std::move(path), timeout, std::move(query));
    // Error answers are read too: they carry the kind and the message.
    auto decoding = decodeJsonOffThread(response.body);
    Json json = co_await decoding;
    if (response.status >= 200 && response.status <= 299)
        co_return json;
    throw errorFromResponse(response, json);
}
