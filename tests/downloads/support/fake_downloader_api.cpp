/*
 * Each service operation appends an entry to `calls`, then takes the next answer from its own
 * script and plays it against the clock. Address and header questions skip both record and scripts
 * and go to a real TarvikApi member. log() and count() read the record back, so a test can check
 * which calls were made and in what order.
 */
#include "downloads/support/fake_downloader_api.h"

#include "brand/brand_config.h"

#include <algorithm>

namespace testing_support {

FakeDownloaderApi::FakeDownloaderApi(async::Clock *clock)
    : m_clock(clock), m_real(brandConfig(), m_unusedClient, QStringLiteral("0.1.0"),
                             QStringLiteral("test")) {
    routeAnswers.byDefault(RouteResult{});
}

QCoro::Task<RouteResult> FakeDownloaderApi::route(QString pageUrl) {
    // Nothing here is a coroutine: the call is recorded and its answer taken before the task is
    // returned, so even a task that is never awaited leaves its entry.
    calls.push_back({QStringLiteral("route"), {pageUrl}});
    return play(m_clock, routeAnswers.next());
}

QCoro::Task<ExtractResult> FakeDownloaderApi::extract(QString pageUrl, RouteResult route) {
    calls.push_back({QStringLiteral("extract"), {pageUrl, route.status}});
    return play(m_clock, extractAnswers.next());
}

QCoro::Task<StartedDownload> FakeDownloaderApi::startDownload(QString formatRef) {
    calls.push_back({QStringLiteral("startDownload"), {formatRef}});
    return play(m_clock, startDownloadAnswers.next());
}

QCoro::Task<DownloadStatus> FakeDownloaderApi::status(QString jobId) {
    calls.push_back({QStringLiteral("status"), {jobId}});
    return play(m_clock, statusAnswers.next());
}

std::optional<QString> FakeDownloaderApi::safeDownloadUrl(const QString &value) const {
    return m_real.safeDownloadUrl(value);
}

QUrl FakeDownloaderApi::resolve(const QString &link) const {
    return m_real.resolve(link);
}

ApiHeaders FakeDownloaderApi::fileHeaders() const {
    return m_real.fileHeaders();
}

ApiHeaders FakeDownloaderApi::imageHeaders() const {
    return m_real.imageHeaders();
}

QStringList FakeDownloaderApi::log() const {
    QStringList lines;
    // A status call for s1 becomes "status s1"; an operation without arguments would give its bare
    // name.
    for (const ApiCall &call : calls)
        lines << (QStringList{call.operation} + call.arguments).join(u' ');
    return lines;
}

int FakeDownloaderApi::count(const QString &operation) const {
    return static_cast<int>(std::count_if(calls.begin(), calls.end(), [&](const ApiCall &call) {
        return call.operation == operation;
    }));
}

} // namespace testing_support
