#pragma once

#include "api/errors.h"
#include "api/json.h"
#include "net/http_client.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <chrono>

// Query entries, sent in this order.
using ApiQuery = QList<QPair<QString, QString>>;

// The request layer every service operation goes through: a GET on the service's origin with
// its Accept and User-Agent headers, the answer read as a JSON object, every failure raised as
// an ApiException. A unit of its own so that its handling of answers and failures is tested
// with any path and time limit, not only those of the operations.
class ServiceRequests {
public:
    ServiceRequests(QUrl origin, net::HttpClient &client, QString userAgent);

    // The raw answer, whatever its status; an answer longer than the client reads comes back
    // with its status and headers and no body. `path` is resolved against the origin; a
    // non-empty `query` replaces the path's own.
    QCoro::Task<net::HttpResponse> send(QString path, std::chrono::milliseconds timeout,
                                        ApiQuery query = {}) const;
    // The answer as a JSON object (one that is not JSON reads as an empty object); an answer
    // outside 2xx raises the error it describes.
    QCoro::Task<Json> call(QString path, std::chrono::milliseconds timeout,
                           ApiQuery query = {}) const;

private:
    const QUrl m_origin;
    net::HttpClient &m_client;
    const QString m_userAgent;
};
