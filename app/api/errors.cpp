/*
 * Gives the service client's failures one exception shape and decides what they mean to a caller.
 * Factories make the errors that have no HTTP status, and exceptionFromFailedStatus() turns a
 * failed job status into the same type, falling back on failureMessage() for its text. The
 * predicates then classify an error from its status code, kind and retry flag, so callers need not
 * compare kind texts themselves.
 */
#include "api/error_kinds.h"
#include "api/fixed_messages.h"
#include "api/errors.h"

#include <utility>

ApiException::ApiException(int statusCode, QString kind, QString message, bool retryable,
                           int retryAfterSeconds, bool messageFromStatus, bool permanent)
    : statusCode(statusCode),
      kind(std::move(kind)),
      message(std::move(message)),
      retryable(retryable),
      retryAfterSeconds(retryAfterSeconds),
      messageFromStatus(messageFromStatus),
      permanent(permanent) {}

ApiException ApiException::network() {
    return {0, QStringLiteral("network"),
            QStringLiteral("Can't reach the server. Check your connection."), true};
}

ApiException ApiException::timeout() {
    return {0, QStringLiteral("timeout"),
            QStringLiteral("The server took too long to answer. Try again."), true};
}

ApiException ApiException::unexpected() {
    return {0, QStringLiteral("unexpected_response"),
            QStringLiteral("The server returned an unexpected answer. Try again."), true};
}

// A 404 counts whatever its kind; the kind catches the same situation reported under another
// status.
bool ApiException::isExpiredDownload() const {
    return statusCode == 404 || kind == error_kind::invalidDownloadRef;
}

bool ApiException::isTransientPoll() const {
    // Must come first: a 404 may be marked retryable by the service, and polling a job that is
    // gone would never end well.
    if (isExpiredDownload())
        return false;
    // 429 and 5xx count even when `retryable` is false, as for a 429 whose kind is the daily
    // limit.
    return retryable || statusCode == 0 || statusCode == 429 || statusCode >= 500;
}

// One comparison is enough for errors from buildError(), because mapKind() has already folded the
// service's other names for this limit into this kind.
bool ApiException::isActiveLimit() const {
    return kind == error_kind::activeLimit;
}

bool ApiException::isExpiredFormatRef() const {
    return kind == error_kind::expiredFormatRef;
}

QString ApiException::toString() const {
    // Kind and message go in through one arg() call, so a "%1" inside either of them is not taken
    // for a placeholder.
    return QStringLiteral("ApiException(%1, %2, %3)").arg(statusCode).arg(kind, message);
}

const char *ApiException::what() const noexcept {
    // Fields are public, so the text is made when asked for, not at construction.
    try {
        // The returned pointer lives in this object and holds until the next what() call or the
        // object's end.
        m_what = toString().toStdString();
    } catch (...) {
        // A literal needs no memory, so this path cannot throw out of a noexcept function.
        return "ApiException";
    }
    return m_what.c_str();
}

// Kinds match exactly; an unknown or empty one gets the general text.
QString failureMessage(const QString &kind) {
    struct Row {
        const char *kind;
        const char *message;
    };
    static constexpr Row rows[] = {
        {"geo_blocked", "The site blocks this video in the country the server is in."},
        {"media_unavailable", "This video is unavailable, private, or removed."},
        {"paid_content", "This video is paid content and can't be downloaded."},
        {"upstream_download_failed",
         "The site couldn't deliver this file. Try again or choose another quality."},
        {"preparation_timeout", "Preparing this file took too long. Try another quality."},
        {"merge_failed", "The video and audio couldn't be combined. Try another quality."},
        {"media_url_expired", "The video link expired. Try again."},
        {"expired_format_ref", "This format list expired. Open the video again."},
        {"artifact_missing", "The prepared file is gone. Start the download again."},
        {"automated_client_blocked", "The server refused this app. Update the app and try again."},
        {"rate_limited_active_downloads",
         "Too many downloads are running at once. Waiting for a free slot."},
    };
    for (const Row &row : rows) {
        if (kind == QLatin1String(row.kind))
            return QString::fromUtf8(row.message);
    }
    return fixed_message::downloadFailed();
}

ApiException exceptionFromFailedStatus(const std::optional<QString> &kind,
                                       const std::optional<QString> &message, bool permanent) {
    const QString theKind = kind.value_or(QString());
    QString text = message.value_or(QString()).trimmed();
    // Taken before the fallback fills `text`; a message of blanks only counts as absent.
    const bool fromStatus = !text.isEmpty();
    if (!fromStatus)
        text = failureMessage(theKind);
    // These failures belong to the video, not to the moment: asking again won't help.
    const bool retryable = !permanent && theKind != QLatin1String("geo_blocked") &&
                           theKind != QLatin1String("media_unavailable") &&
                           theKind != QLatin1String("paid_content");
    // The status is 200 because the poll itself was answered. For example, "merge_failed" without
    // a message, not permanent, gives the table's text, retryable true and messageFromStatus
    // false.
    return {200, theKind, text, retryable, 0, fromStatus, permanent};
}
