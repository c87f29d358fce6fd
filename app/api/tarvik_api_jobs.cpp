// Server jobs: starting one from a format reference, polling it, and the one gate through which
// an address becomes a download address.
#include "api/error_kinds.h"
#include "api/fixed_messages.h"
#include "api/service_rules.h"
#include "api/tarvik_api.h"

#include <QRegularExpression>

using namespace std::chrono_literals;

using namespace service_rules;

namespace {

constexpr auto kStartTimeout = 30s;
constexpr auto kStatusTimeout = 20s;

const QString kFilePathPrefix = QStringLiteral("/api/free-download/file/");

bool matchesWhole(const QRegularExpression &pattern, const QString &value) {
    return pattern.match(value).hasMatch();
}

bool isJobId(const QString &value) {
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-f0-9]{32}")));
    return matchesWhole(pattern, value);
}

// An address as it was written, before any parser normalised it.
struct WrittenAddress {
    bool hasAuthority = false;
    QString authority;
    QString path;
};

WrittenAddress writtenAddress(const QString &value) {
    WrittenAddress written;
    QString rest = value;
    static const QRegularExpression queryOrFragment(QStringLiteral("[?#]"));
    const qsizetype end = rest.indexOf(queryOrFragment);
    if (end >= 0)
        rest.truncate(end);
    static const QRegularExpression scheme(QStringLiteral("^[A-Za-z][A-Za-z0-9+.-]*:"));
    if (const auto match = scheme.match(rest); match.hasMatch())
        rest.remove(0, match.capturedLength());
    if (rest.startsWith(QLatin1String("//"))) {
        written.hasAuthority = true;
        const qsizetype slash = rest.indexOf(u'/', 2);
        written.authority = rest.mid(2, slash < 0 ? -1 : slash - 2);
        rest = slash < 0 ? QString() : rest.mid(slash);
    }
    written.path = rest;
    return written;
}

// Only a plain name, optionally with a port, may stand in the authority: no user information
// (not even an empty one) and no address literal.
bool authorityNamesHost(const QString &authority, const QString &host) {
    if (authority.contains(u'@') || authority.contains(u'['))
        return false;
    const qsizetype colon = authority.indexOf(u':');
    const QString writtenHost = colon < 0 ? authority : authority.left(colon);
    return writtenHost.toLower() == host;
}

// The job the service no longer knows.
ApiException jobNotFound() {
    return ApiException(404, error_kind::invalidDownloadRef,
                        fixed_message::noLongerAvailable(), false);
}

} // namespace

QCoro::Task<StartedDownload> TarvikApi::startDownload(QString formatRef) {
    const FormatRef ref = decodeRef(formatRef);
    ApiQuery query = {{QStringLiteral("url"), ref.url},
                      {QStringLiteral("format"), ref.format},
                      {QStringLiteral("async"), QStringLiteral("true")}};
    if (ref.ytChoice)
        query.append({QStringLiteral("yt_choice"), *ref.ytChoice});
    if (ref.formatId)
        query.append({QStringLiteral("format_id"), *ref.formatId});
    if (ref.audioBitrate)
        query.append({QStringLiteral("audio_bitrate"), QString::number(*ref.audioBitrate)});

    auto call = m_requests.call(QStringLiteral("/download"), kStartTimeout, query);
    const Json json = co_await call;
    const auto jobId = asString(member(json, "job_id"));
    if (!jobId || !isJobId(*jobId))
        throw ApiException::unexpected();
    const QString filePath = kFilePathPrefix + *jobId;
    if (!safeDownloadUrl(filePath))
        throw ApiException::unexpected();
    co_return StartedDownload{*jobId, JobPhase::queued, filePath};
}

QCoro::Task<DownloadStatus> TarvikApi::status(QString jobId) {
    // Dots are never encoded in a path, so "." or ".." would climb to another endpoint. No job
    // has such an id.
    if (jobId.isEmpty() || jobId == QLatin1String(".") || jobId == QLatin1String(".."))
        throw jobNotFound();
    const QString path = QStringLiteral("/api/free-download/status/") +
                         QString::fromLatin1(QUrl::toPercentEncoding(jobId));
    auto call = m_requests.call(path, kStatusTimeout);
    const Json json = co_await call;
    co_return statusFrom(json);
}

DownloadStatus service_rules::statusFrom(const Json &json) {
    const QString word = asString(member(json, "status")).value_or(QString());
    DownloadStatus result;
    if (word == QLatin1String("ready")) {
        result.phase = JobPhase::ready;
        result.totalBytes = asInt(member(json, "size_bytes"));
        result.ext = extFromFilename(asString(member(json, "filename")));
        result.handoff = Handoff::delivered;
        return result;
    }
    if (word == QLatin1String("processing")) {
        const Json &phase = member(json, "phase");
        const bool queued = phase.is_string() && phase.get<std::string>() == "queued";
        result.phase = queued ? JobPhase::queued : JobPhase::preparing;
        if (const Json &progress = member(json, "progress"); progress.is_object()) {
            result.bytesDone = asInt(member(progress, "downloaded_bytes"));
            result.totalBytes = asInt(member(progress, "total_bytes"));
        }
        return result;
    }
    if (word == QLatin1String("error")) {
        const QString kind = mapKind(kindFrom(json).value_or(QString()));
        QString message;
        if (kind == error_kind::adultHandoff) {
            message = fixed_message::notSupported();
        } else if (auto own = safeText(messageFrom(json))) {
            message = *own;
        } else if (kindMessage(kind)) {
            message = defaultMessage(200, kind);
        } else {
            // A job failure without its own words: the failure table knows the job kinds
            // (a geo-blocked video must not read as "try again").
            message = failureMessage(kind);
        }
        result.phase = JobPhase::failed;
        result.errorKind = kind;
        result.message = message;
        result.permanent = isPermanent(kind);
        return result;
    }
    if (word == QLatin1String("not_found"))
        throw jobNotFound();
    throw ApiException::unexpected();
}

std::optional<QString> service_rules::extFromFilename(const std::optional<QString> &name) {
    if (!name)
        return std::nullopt;
    const qsizetype dot = name->lastIndexOf(u'.');
    if (dot <= 0 || dot == name->size() - 1)
        return std::nullopt;
    const QString ext = name->mid(dot + 1).trimmed().toLower();
    static const QRegularExpression pattern(
        QRegularExpression::anchoredPattern(QStringLiteral("[a-z0-9]{2,5}")));
    if (!matchesWhole(pattern, ext))
        return std::nullopt;
    return ext;
}

std::optional<QString> TarvikApi::safeDownloadUrl(const QString &value) const {
    if (value.isEmpty())
        return std::nullopt;
    const QUrl reference(value, QUrl::StrictMode);
    if (!reference.isValid())
        return std::nullopt;
    const QUrl uri = m_brand.origin.resolved(reference);
    if (!uri.isValid() || uri.scheme() != QLatin1String("https"))
        return std::nullopt;
    if ((uri.port() != -1 && uri.port() != 443) || !uri.userInfo().isEmpty())
        return std::nullopt;

    const QString host = uri.host();
    const QString path = uri.path(QUrl::FullyEncoded);
    // The parser decodes escapes and removes dot segments; an address that needed either is
    // not the address it claims to be. What is fetched must be exactly what was written.
    const WrittenAddress written = writtenAddress(value);
    if (written.path != path)
        return std::nullopt;
    if (written.hasAuthority && !authorityNamesHost(written.authority, host))
        return std::nullopt;

    static const QRegularExpression filePath(QRegularExpression::anchoredPattern(
        QStringLiteral("/api/free-download/file/[a-f0-9]{32}")));
    static const QRegularExpression hostedPath(
        QRegularExpression::anchoredPattern(QStringLiteral("/d/[A-Za-z0-9_-]{20,128}")));
    if (host == m_brand.origin.host()) {
        if (!matchesWhole(filePath, path))
            return std::nullopt;
    } else {
        if (!m_brand.downloadHosts.contains(host, Qt::CaseInsensitive) ||
            !matchesWhole(hostedPath, path)) {
            return std::nullopt;
        }
    }
    return QStringLiteral("https://") + host + path;
}

QUrl TarvikApi::resolve(const QString &link) const {
    const QUrl reference(link);
    // The empty reference is the origin itself.
    if (!link.isEmpty() && !reference.isValid())
        throw LinkFormatError("not a link: " + link.toStdString());
    const QUrl resolved = m_brand.origin.resolved(reference);
    // Removing dot segments can leave a path that begins with "//" but no host ("x:/.//d").
    if (!resolved.isValid())
        throw LinkFormatError("not a link: " + link.toStdString());
    return resolved;
}

ApiHeaders TarvikApi::fileHeaders() const {
    return {{QStringLiteral("User-Agent"), userAgent()},
            {QStringLiteral("Accept"), QStringLiteral("*/*")}};
}

ApiHeaders TarvikApi::imageHeaders() const {
    return {{QStringLiteral("User-Agent"), userAgent()}};
}
