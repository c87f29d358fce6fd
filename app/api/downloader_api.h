#pragma once

#include "api/models.h"

#include <QList>
#include <QPair>
#include <QString>
#include <QUrl>
#include <QCoro/QCoroTask>

#include <optional>
#include <stdexcept>

// Request headers for a file or image request, in the order they are sent.
using ApiHeaders = QList<QPair<QString, QString>>;

// A link that cannot be read as an address at all.
class LinkFormatError : public std::runtime_error {
public:
    using std::runtime_error::runtime_error;
};

// How the engine and the screens use the web service; TarvikApi is its one implementation.
// The asynchronous operations raise only ApiException.
class DownloaderApi {
public:
    virtual ~DownloaderApi() = default;

    // Answers at once, without a request.
    virtual QCoro::Task<RouteResult> route(QString pageUrl) = 0;
    // Looks the page up; `route` is the answer of route() and is passed along unread.
    virtual QCoro::Task<ExtractResult> extract(QString pageUrl, RouteResult route) = 0;
    // Starts a server job for a stored format reference.
    virtual QCoro::Task<StartedDownload> startDownload(QString formatRef) = 0;
    // One poll of a server job. A failed job is an answer, not an exception.
    virtual QCoro::Task<DownloadStatus> status(QString jobId) = 0;

    // The full download address for `value`, or nothing when it is not one of ours.
    virtual std::optional<QString> safeDownloadUrl(const QString &value) const = 0;
    // `link` resolved against the service origin; throws LinkFormatError when it can't be read.
    virtual QUrl resolve(const QString &link) const = 0;
    // "User-Agent" and "Accept": "*/*", for the prepared file's request.
    virtual ApiHeaders fileHeaders() const = 0;
    // "User-Agent" only, for thumbnail images.
    virtual ApiHeaders imageHeaders() const = 0;
};
