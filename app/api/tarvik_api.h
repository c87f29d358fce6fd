#pragma once

#include "api/downloader_api.h"
#include "api/errors.h"
#include "api/json.h"
#include "api/models.h"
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
#include <vector>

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

    // Video lookup (tarvik_api_lookup.cpp).
    QCoro::Task<RouteResult> route(QString pageUrl) override;
    QCoro::Task<ExtractResult> extract(QString pageUrl, RouteResult route) override;

    // Server jobs and download addresses (tarvik_api_jobs.cpp).
    QCoro::Task<StartedDownload> startDownload(QString formatRef) override;
    QCoro::Task<DownloadStatus> status(QString jobId) override;
    std::optional<QString> safeDownloadUrl(const QString &value) const override;
    QUrl resolve(const QString &link) const override;
    ApiHeaders fileHeaders() const override;
    ApiHeaders imageHeaders() const override;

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

    // An answer nested deeper than this, or with more values (containers count), cannot be
    // read: it is taken as one that is not JSON. The service's answers are a few levels deep and
    // hold a few thousand values; the limits bound what the GUI thread spends on an answer it
    // reads and drops.
    static constexpr int maxAnswerDepth = 64;
    static constexpr qint64 maxAnswerValues = 100'000;

    // How an answer is judged. Pure.
    static Json _decodeJson(const QByteArray &bytes);
    // _decodeJson on a worker thread; the value comes back to this thread as a queued call.
    static QCoro::Task<Json> _decodeJsonOffThread(QByteArray bytes);
    static ApiException _errorFromResponse(const net::HttpResponse &response, const Json &json);
    static ApiException _buildError(const Json &json, int statusCode,
                                    const net::HeaderList &headers = {});
    static std::optional<QString> _kindFrom(const Json &json);
    static QString _mapKind(const QString &kind);
    static std::optional<QString> _messageFrom(const Json &json);
    static std::optional<QString> _safeText(const std::optional<QString> &text);
    static QString _defaultMessage(int statusCode, const QString &kind);
    // The kind's own row of the default messages, when it has one.
    static std::optional<QString> _kindMessage(const QString &kind);
    static bool _isPermanent(const QString &kind);
    static int _retryAfter(const Json &json, const net::HeaderList &headers,
                           const QDateTime &now = QDateTime::currentDateTime());

    // A lookup answer read into its result (on a worker: its lists may be long); raises as
    // extract() does.
    static ExtractResult _extractFrom(const Json &json, const QString &pageUrl);
    // The lookup answer read into one flat list, in the service's order, duplicates kept.
    static std::vector<FormatItem> _flattenFormats(const Json &json, const QString &refUrl);
    static void _addYtVideoList(std::vector<FormatItem> &list, const Json &items,
                                const QString &refUrl);
    static void _addYtMp3(std::vector<FormatItem> &list, const Json &entry, const QString &refUrl);
    static void _addVideoMap(std::vector<FormatItem> &list, const Json &map, const QString &refUrl);
    static void _addAudioMap(std::vector<FormatItem> &list, const Json &map, const QString &refUrl);
    static FormatItem _item(QString ref, std::optional<int> height, std::optional<double> fps,
                            QString label, std::optional<qint64> sizeBytes, SizeKind sizeKind,
                            bool isVideo, QString ext, std::optional<int> bitrate);

    // Format references: stored with every job, so the same inputs always give the same text.
    static QString _encodeRef(const QString &format, const QString &url,
                              const std::optional<QString> &ytChoice = std::nullopt,
                              const std::optional<QString> &formatId = std::nullopt,
                              std::optional<int> audioBitrate = std::nullopt);
    static FormatRef _decodeRef(const QString &text); // throws _badRef()
    static ApiException _badRef();

    // Value readers: a value of the wrong type, or a text that doesn't read, gives nothing.
    // `_member` gives a null value for a missing member or a non-object.
    static const Json &_member(const Json &object, const char *name);
    static std::optional<QString> _asString(const Json &value);
    static std::optional<qint64> _asInt(const Json &value);
    static std::optional<double> _asDouble(const Json &value); // finite only
    static std::optional<int> _heightValue(const Json &value);
    static std::optional<qint64> _bytesValue(const Json &entry);

    // One job status answer; a vanished job or an unknown status word raises.
    static DownloadStatus _statusFrom(const Json &json);
    static std::optional<QString> _extFromFilename(const std::optional<QString> &name);
    // The job the service no longer knows.
    static ApiException _jobNotFound();
};
