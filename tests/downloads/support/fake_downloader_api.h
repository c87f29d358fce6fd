#pragma once

#include "api/downloader_api.h"
#include "api/tarvik_api.h"
#include "async/clock.h"
#include "downloads/support/script.h"
#include "net/http_client.h"

#include <QString>
#include <QStringList>

#include <vector>

namespace testing_support {

// One call of a service operation, with its arguments as text.
struct ApiCall {
    QString operation;    // "route", "extract", "startDownload" or "status"
    QStringList arguments; // extract: the page link, then the route's status

    bool operator==(const ApiCall &) const = default;
};

// A DownloaderApi whose service operations answer from scripts and record every call. The
// address and header helpers are the real ones of TarvikApi with the compiled-in brand, so
// links are judged exactly as in the app. `route` answers the default RouteResult unless
// scripted; the other operations must be scripted. Delayed answers need `clock`.
class FakeDownloaderApi : public DownloaderApi {
public:
    explicit FakeDownloaderApi(async::Clock *clock = nullptr);

    QCoro::Task<RouteResult> route(QString pageUrl) override;
    QCoro::Task<ExtractResult> extract(QString pageUrl, RouteResult route) override;
    QCoro::Task<StartedDownload> startDownload(QString formatRef) override;
    QCoro::Task<DownloadStatus> status(QString jobId) override;

    std::optional<QString> safeDownloadUrl(const QString &value) const override;
    QUrl resolve(const QString &link) const override;
    ApiHeaders fileHeaders() const override;
    ApiHeaders imageHeaders() const override;

    Script<RouteResult> routeAnswers{QStringLiteral("route")};
    Script<ExtractResult> extractAnswers{QStringLiteral("extract")};
    Script<StartedDownload> startDownloadAnswers{QStringLiteral("startDownload")};
    Script<DownloadStatus> statusAnswers{QStringLiteral("status")};

    std::vector<ApiCall> calls;

    // The calls as "operation argument…" lines, for comparing whole sequences.
    QStringList log() const;
    int count(const QString &operation) const;

private:
    async::Clock *m_clock;
    net::HttpClient m_unusedClient; // TarvikApi needs one; the helpers never send anything
    TarvikApi m_real;
};

} // namespace testing_support
