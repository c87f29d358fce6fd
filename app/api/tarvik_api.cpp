/*
 * Reads the service's answers defensively and turns error answers into ApiException, and also
 * builds the User-Agent text. decodeJson() makes an object of whatever bytes arrive; buildError()
 * then takes the kind through kindFrom() and mapKind(), and that mapped kind drives the message,
 * the retry flag and the permanent flag. Service text reaches the user only after safeText()
 * accepts it, with defaultMessage() as the fallback. The functions keep no state between calls
 * apart from constant tables and patterns.
 */
#include "api/error_kinds.h"
#include "api/fixed_messages.h"
#include "api/service_rules.h"
#include "api/tarvik_api.h"

#include "api/json_reader.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>
#include <stdexcept>
#include <utility>

using namespace service_rules;

namespace {

// Chosen at compile time; a build for anything but Windows says Linux.
QString platformWord() {
#if defined(Q_OS_WIN)
    return QStringLiteral("Windows");
#else
    return QStringLiteral("Linux");
#endif
}

QString text(const std::string &utf8) {
    return QString::fromStdString(utf8);
}

// The member's value when it is a JSON string.
std::optional<QString> stringMember(const Json &json, const char *name) {
    // find() on a value that is not an object gives end(), so such a value simply has no members
    // here.
    const auto it = json.find(name);
    if (it == json.end() || !it->is_string())
        return std::nullopt;
    return text(it->get<std::string>());
}

// Strict: only a JSON true counts, not 1 or "true".
bool isTrue(const Json &json, const char *name) {
    const auto it = json.find(name);
    return it != json.end() && it->is_boolean() && it->get<bool>();
}

// The limits are tested before the cast because converting an out-of-range floating value to int
// is undefined. A fraction is cut toward zero.
int saturate(long double value) {
    if (value >= static_cast<long double>(std::numeric_limits<int>::max()))
        return std::numeric_limits<int>::max();
    if (value <= static_cast<long double>(std::numeric_limits<int>::min()))
        return std::numeric_limits<int>::min();
    return static_cast<int>(value);
}

// A decimal integer, optionally signed, and nothing else.
std::optional<int> parseInteger(const QString &value) {
    static const QRegularExpression integer(QStringLiteral("^[+-]?[0-9]+$"));
    if (!integer.match(value).hasMatch())
        return std::nullopt;
    bool ok = false;
    // "9999999999" fits here and saturates to 2147483647; a 25-digit text fails the conversion and
    // gets the same result below.
    const qlonglong parsed = value.toLongLong(&ok);
    if (ok)
        return saturate(parsed);
    // Too many digits for any integer type: still an integer, just a very large one.
    return value.startsWith(u'-') ? std::numeric_limits<int>::min()
                                  : std::numeric_limits<int>::max();
}

// Nothing means absent or unreadable, which lets retryAfter() try its next source.
std::optional<int> retryAfterMember(const Json &json, const char *name) {
    const auto it = json.find(name);
    if (it == json.end())
        return std::nullopt;
    if (it->is_number_integer()) {
        // Read as unsigned first: a value above the signed 64-bit maximum would turn negative if
        // fetched as int64_t.
        if (it->is_number_unsigned())
            return saturate(static_cast<long double>(it->get<std::uint64_t>()));
        return saturate(static_cast<long double>(it->get<std::int64_t>()));
    }
    if (it->is_number_float())
        return saturate(std::trunc(static_cast<long double>(it->get<double>())));
    if (it->is_string())
        return parseInteger(text(it->get<std::string>()));
    return std::nullopt;
}

// Accepts a count of seconds or an ISO date and time, in that order; other text gives nothing.
std::optional<int> retryAfterHeader(const QByteArray &rawValue, const QDateTime &now) {
    const QString value = QString::fromUtf8(rawValue).trimmed();
    if (const auto seconds = parseInteger(value))
        return seconds;
    const QDateTime moment = QDateTime::fromString(value, Qt::ISODate);
    if (!moment.isValid())
        return std::nullopt;
    const qint64 msecs = now.msecsTo(moment);
    // A moment already past means no wait. Whole seconds are kept, so 2500 ms gives 2.
    return msecs <= 0 ? 0 : saturate(msecs / 1000);
}

} // namespace

// An empty platform means the one built for, and a blank OS version becomes "unknown". With
// version "1.2", OS " 11 " and platform "Windows", the part after the product reads "/1.2 (Windows
// 11)".
QString buildUserAgent(const QString &appVersion, const QString &osVersion,
                       const QString &platform) {
    const QString os = osVersion.trimmed();
    return QStringLiteral("%1/%2 (%3 %4)")
        .arg(brandConfig().userAgentProduct, appVersion,
             platform.isEmpty() ? platformWord() : platform,
             os.isEmpty() ? QStringLiteral("unknown") : os);
}

// userAgent() is called while m_requests is being initialised and reads both version members, and
// the origin comes from m_brand. Members are initialised in the order the class declares them, so
// these three must be declared before m_requests. Requests keep the User-Agent made here.
TarvikApi::TarvikApi(const BrandConfig &brand, net::HttpClient &client, QString appVersion,
                     QString osVersion)
    : m_brand(brand), m_appVersion(std::move(appVersion)), m_osVersion(std::move(osVersion)),
      m_requests(m_brand.origin, client, userAgent()) {}

QString TarvikApi::userAgent() const {
    return buildUserAgent(m_appVersion, m_osVersion);
}

// The result is an object in every case: unreadable text, a text over the limits and a top-level
// array such as [1,2] all become {}. Callers can look up members without checking first.
Json service_rules::decodeJson(const QByteArray &bytes) {
    // Round-tripping through QString replaces malformed UTF-8 with U+FFFD.
    const QByteArray clean = QString::fromUtf8(bytes).toUtf8();
    Json json;
    try {
        json = readJson(clean, maxAnswerDepth, maxAnswerValues);
    } catch (const JsonReadError &) {
        return Json::object();
    }
    if (!json.is_object())
        return Json::object();
    return json;
}

ApiException service_rules::buildError(const Json &json, int statusCode,
                                       const net::HeaderList &headers) {
    // Mapped before anything else, since the message, retry and permanent decisions below compare
    // mapped names.
    const QString kind = mapKind(kindFrom(json).value_or(QString()));
    bool retryable = isTrue(json, "transient") || statusCode == 429 || statusCode >= 500;
    // Overrides the 429 rule above: a used-up daily quota is not worth an automatic retry.
    if (kind == QLatin1String("rate_limited_daily_downloads"))
        retryable = false;
    QString message;
    // The service's own text is ignored for this kind.
    if (kind == error_kind::adultHandoff)
        message = fixed_message::notSupported();
    else
        message = safeText(messageFrom(json)).value_or(defaultMessage(statusCode, kind));
    // The false says the text did not come from a job status. A 503 with an empty object ends up
    // with an empty kind, the "busy" message, retryable true and a wait of 0 when no header names
    // one.
    return {statusCode, kind, message, retryable, retryAfter(json, headers), false,
            isPermanent(kind)};
}

// The order of the checks is the priority when an answer carries several signs: an explicit
// error_kind wins, then the flags in list order, and a one-word "error" comes last.
std::optional<QString> service_rules::kindFrom(const Json &json) {
    if (!json.is_object())
        return std::nullopt;
    if (const auto kind = stringMember(json, "error_kind"); kind && !kind->isEmpty())
        return kind;
    for (const char *flag : {"format_unavailable", "duplicate_active_download", "dmca_blocked",
                             "playlist_blocked", "per_ip_active_download_limit"}) {
        if (isTrue(json, flag))
            return QString::fromLatin1(flag);
    }
    // Any value but null and false counts, even 0 or an empty object, so isTrue() would be too
    // strict here.
    if (const auto it = json.find("network_refresh");
        it != json.end() && !it->is_null() && !(it->is_boolean() && !it->get<bool>())) {
        return QStringLiteral("network_refresh");
    }
    for (const auto &[name, value] : json.items()) {
        // rfind() with position 0 is a prefix test. The first matching member in the answer's own
        // order wins, which is why the order must survive parsing.
        if (name.rfind("tier3_", 0) == 0 && value.is_boolean() && value.get<bool>())
            return text(name);
    }
    // An "error" with a space is a sentence and is left to messageFrom(); "no_video" would be
    // taken as a kind.
    if (const auto error = stringMember(json, "error");
        error && !error->isEmpty() && !error->contains(u' ')) {
        return error;
    }
    return std::nullopt;
}

// Folds several service names into the kinds the app acts on, those that ApiException's predicates
// compare with. Other names, the empty one included, pass unchanged.
QString service_rules::mapKind(const QString &kind) {
    if (kind == QLatin1String("format_unavailable"))
        return error_kind::expiredFormatRef;
    if (kind == QLatin1String("per_ip_active_download_limit") ||
        kind == QLatin1String("duplicate_active_download")) {
        return error_kind::activeLimit;
    }
    return kind;
}

// A one-word value does not end the search: {"message":"busy","detail":"Try again later"} gives
// the detail. The text is not yet fit to show; buildError() passes it through safeText().
std::optional<QString> service_rules::messageFrom(const Json &json) {
    for (const char *name : {"message", "detail", "error"}) {
        const auto value = stringMember(json, name);
        if (!value)
            continue;
        const QString trimmed = value->trimmed();
        // A single word is a code, not something to show.
        if (trimmed.contains(u' '))
            return trimmed;
    }
    return std::nullopt;
}

std::optional<QString> service_rules::safeText(const std::optional<QString> &text) {
    if (!text)
        return std::nullopt;
    // Cut before the checks, so exactly the text that would be shown is judged.
    const QString shown = text->trimmed().left(300);
    if (shown.isEmpty())
        return std::nullopt;
    static const QRegularExpression link(QStringLiteral("https?://"),
                                         QRegularExpression::CaseInsensitiveOption);
    // Names of other download tools are not repeated to the user.
    static const QRegularExpression toolName(QStringLiteral("\\b(?!tarvik\\b)[a-z]{3,}dl\\b"),
                                             QRegularExpression::CaseInsensitiveOption);
    // One hit drops the whole text instead of cutting the part out, and the caller falls back on
    // its own message. The name pattern wants at least three letters before a final "dl": "xyzdl"
    // matches, "idl" does not.
    if (shown.contains(u'<') || shown.contains(u'>') || link.match(shown).hasMatch() ||
        toolName.match(shown).hasMatch()) {
        return std::nullopt;
    }
    return shown;
}

// Gives nothing for a kind without a row, so the caller can choose a text by status code instead.
// Rows are matched exactly, against kinds already mapped.
std::optional<QString> service_rules::kindMessage(const QString &kind) {
    struct Row {
        const char *kind;
        const char *message;
    };
    static constexpr Row byKind[] = {
        {"adult_handoff", "This video isn't supported on Tarvik."},
        {"routing_only", "Playlists aren't supported in the app yet."},
        {"playlist_blocked", "Playlists aren't supported in the app yet."},
        {"no_video", "No downloadable media was found on this page."},
        {"no_media_found", "No downloadable media was found on this page."},
        {"source_not_found", "No downloadable media was found on this page."},
        {"unsupported_url", "This video isn't supported here."},
        {"drm_protected", "This video is protected and can't be downloaded."},
        {"live_url_disabled", "Live videos can't be downloaded."},
        {"download_timeout", "Preparing this file took too long. Try again."},
        {"network_refresh", "The server is refreshing. Try again in a moment."},
        {"rate_limited_active_downloads",
         "Too many downloads are running at once. Wait for a free slot."},
        {"rate_limited_daily_downloads", "Today's downloads are used up. Try again later."},
    };
    for (const Row &row : byKind) {
        if (kind == QLatin1String(row.kind))
            return QString::fromUtf8(row.message);
    }
    return std::nullopt;
}

// The kind is more specific than the status and goes first: a 429 for the daily limit says that
// today's downloads are used up, not that there were too many requests.
QString service_rules::defaultMessage(int statusCode, const QString &kind) {
    if (auto message = kindMessage(kind))
        return *message;
    switch (statusCode) {
    case 429:
        return QStringLiteral("Too many requests right now. Wait a moment and try again.");
    case 451:
        return QStringLiteral("This content isn't available in your region.");
    case 403:
        return QStringLiteral("The server refused this request. Try again later.");
    case 404:
        return fixed_message::noLongerAvailable();
    case 409:
        return QStringLiteral("This download changed. Open the video and try again.");
    // An answer can describe a failure although the request itself succeeded.
    case 200:
        return fixed_message::downloadFailed();
    default:
        break;
    }
    // After the switch because it covers a range; what is left, such as 400, gets the general
    // text.
    if (statusCode >= 500)
        return QStringLiteral("The server is busy right now. Try again in a moment.");
    return QStringLiteral("The server couldn't process this request.");
}

bool service_rules::isPermanent(const QString &kind) {
    static const QStringList permanentKinds = {
        QStringLiteral("dmca_blocked"),
        QStringLiteral("drm_protected"),
        QStringLiteral("unsupported_url"),
        QStringLiteral("no_media_found"),
        QStringLiteral("source_not_found"),
        QStringLiteral("youtube_age_restricted"),
        QStringLiteral("youtube_members_only"),
        QStringLiteral("soundcloud_set_not_single"),
        QStringLiteral("soundcloud_preview_only"),
        QStringLiteral("live_url_disabled"),
        QStringLiteral("cancelled"),
        QStringLiteral("playlist_blocked"),
        error_kind::adultHandoff,
        QStringLiteral("no_video"),
    };
    // The prefix makes further "live_" kinds permanent without a row of their own.
    return kind.startsWith(QLatin1String("live_")) || permanentKinds.contains(kind);
}

// The body goes before the headers, and the first value that reads wins, even a 0. For example
// {"retry_after":"soon","retry_after_seconds":12} gives 12, because "soon" is no integer. `now`
// matters only for a header that holds a date.
int service_rules::retryAfter(const Json &json, const net::HeaderList &headers,
                              const QDateTime &now) {
    for (const char *name : {"retry_after", "retry_after_seconds"}) {
        if (const auto seconds = retryAfterMember(json, name))
            return *seconds;
    }
    for (const auto &[name, value] : headers) {
        // Header names are case-insensitive in HTTP, hence the lower-casing.
        if (name.toLower() != "retry-after")
            continue;
        if (const auto seconds = retryAfterHeader(value, now))
            return *seconds;
    }
    // 0 stands for no stated wait as well as for a wait of zero.
    return 0;
}
