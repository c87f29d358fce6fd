#pragma once

#include "api/downloader_api.h"
#include "api/errors.h"
#include "api/json.h"
#include "api/models.h"
#include "api/service_requests.h"
#include "brand/brand_config.h"
#include "net/http_client.h"

#include <QByteArray>
#include <QString>
#include <QCoro/QCoroTask>

#include <optional>
#include <vector>

// "<product>/<version> (<platform> <os version or unknown>)". The platform word defaults to the
// one of the running build ("Windows" or "Linux").
QString buildUserAgent(const QString &appVersion, const QString &osVersion,
                       const QString &platform = {});

// The app's client of the Tarvik web service. Holds no mutable state; every failure it raises is
// an ApiException. How it reads the service's answers is in api/service_rules.h.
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

    QString userAgent() const;

private:
    const BrandConfig m_brand;
    const QString m_appVersion;
    const QString m_osVersion;
    const ServiceRequests m_requests; // after the versions: it is made with userAgent()
};
