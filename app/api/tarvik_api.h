#pragma once

#include "api/downloader_api.h"
#include "api/errors.h"
#include "api/json.h"
#include "brand/brand_config.h"
#include "net/http_client.h"

#include <QByteArray>
#include <QDateTime>
#include <QList>
#include <QPair>
#include <QString>
#include <QCoro/QCoroTask>

#include <chrono>
#include <optional>

// Query entries, sent in this order.
using ApiQuery = QList<QPair<QString, QString>>;

// "<product>/<version> (<platform> <os version or unknown>)". The platform word defaults to the
// one of the running build ("Windows" or "Linux").
QString buildUserAgent(const QString &appVersion, const QString &osVersion,
                       const QString &platform = {});

// The app's client of the Tarvik web service. Holds no mutable state; every failure it raises is
// an ApiException.
class TarvikApi : public DownloaderApi {
public:
    TarvikApi(const BrandConfig &brand, net::HttpClient &client, QString appVersion,
              QString osVersion);

    const BrandConfig brand;
    net::HttpClient &client;
    const QString appVersion;
    const QString osVersion;

    QString userAgent() const;

    // Request layer, shared by the service operations.
    QCoro::Task<net::HttpResponse> _send(QString path, std::chrono::milliseconds timeout,
                                         ApiQuery query = {}) const;
    QCoro::Task<Json> _call(QString path, std::chrono::milliseconds timeout,
                            ApiQuery query = {}) const;
    // The service origin resolved with `path`; a non-empty `query` replaces the path's own.
    QUrl _address(const QString &path, const ApiQuery &query) const;

    // How an answer is judged. Pure.
    static Json _decodeJson(const QByteArray &bytes);
    static ApiException _errorFromResponse(const net::HttpResponse &response, const Json &json);
    static ApiException _buildError(const Json &json, int statusCode,
                                    const net::HeaderList &headers = {});
    static std::optional<QString> _kindFrom(const Json &json);
    static QString _mapKind(const QString &kind);
    static std::optional<QString> _messageFrom(const Json &json);
    static std::optional<QString> _safeText(const std::optional<QString> &text);
    static QString _defaultMessage(int statusCode, const QString &kind);
    static bool _isPermanent(const QString &kind);
    static int _retryAfter(const Json &json, const net::HeaderList &headers,
                           const QDateTime &now = QDateTime::currentDateTime());
};
