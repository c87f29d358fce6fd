// The video lookup: one answer with several list shapes read into one flat list of formats,
// each carrying the format reference that later starts its server job.
#include "api/error_kinds.h"
#include "api/off_thread.h"
#include "api/service_members.h"
#include "api/service_rules.h"
#include "api/tarvik_api.h"

#include <QRegularExpression>

#include <cmath>
#include <limits>

using namespace std::chrono_literals;

using namespace service_rules;

namespace {

// The lookup is allowed the longest wait of the calls here: starting a job gets 30 seconds and a
// status poll 20.
constexpr auto kLookupTimeout = 60s;
// A megabyte is 1024 × 1024 bytes here, so a size_mb of 1.5 becomes 1572864 bytes.
constexpr double kBytesPerMegabyte = 1048576.0;

QString text(const std::string &utf8) {
    return QString::fromStdString(utf8);
}

// Doubles outside the range of the target type are clamped, not undefined.
template<typename Int>
Int clampTo(double value) {
    const double truncated = std::trunc(value);
    // The largest qint64 has no exact double and rounds up to 2^63, which no longer fits the type.
    // Comparing with >= catches that value too; with > it would reach the cast below, which is
    // undefined for it.
    if (truncated >= static_cast<double>(std::numeric_limits<Int>::max()))
        return std::numeric_limits<Int>::max();
    if (truncated <= static_cast<double>(std::numeric_limits<Int>::min()))
        return std::numeric_limits<Int>::min();
    return static_cast<Int>(truncated);
}

// Overload for whole numbers, where the limits compare exactly. As int, 3000000000 becomes
// 2147483647 instead of wrapping to a negative number.
template<typename Int>
Int clampTo(qint64 value) {
    if (value > std::numeric_limits<Int>::max())
        return std::numeric_limits<Int>::max();
    if (value < std::numeric_limits<Int>::min())
        return std::numeric_limits<Int>::min();
    return static_cast<Int>(value);
}

std::optional<int> asSmallInt(const std::optional<qint64> &value) {
    if (!value)
        return std::nullopt;
    return clampTo<int>(*value);
}

// Both ends of a format reference use this test: addAudioMap before writing a bitrate and
// decodeRef after reading one. Changing the set changes which formats are listed and which stored
// references still decode.
bool isAudioBitrate(qint64 bitrate) {
    return bitrate == 128 || bitrate == 256 || bitrate == 320;
}

// The service's own wording wins; otherwise a height of 720 gives "720p". With neither, the result
// is empty and the caller picks the fallback text.
std::optional<QString> label(const std::optional<QString> &resolution,
                             const std::optional<int> &height) {
    if (resolution)
        return resolution;
    if (height)
        return QString::number(*height) + u'p';
    return std::nullopt;
}

// FormatItem is filled by position, so the values below must stay in the order of its fields.
FormatItem item(QString ref, std::optional<int> height, std::optional<double> fps, QString label,
                std::optional<qint64> sizeBytes, SizeKind sizeKind, bool isVideo, QString ext,
                std::optional<int> bitrate) {
    return FormatItem{std::move(ref), height,  fps,          std::move(label), sizeBytes,
                      sizeKind,       isVideo, std::move(ext), bitrate};
}

// The one answer to every reference decodeRef cannot use, whether it is broken JSON, lacks a
// member or names its format ambiguously. The user is told to open the video again, which builds
// new references.
ApiException badRef() {
    return ApiException(410, error_kind::expiredFormatRef,
                        QStringLiteral("This format is no longer available. Open the video and "
                                       "try again."),
                        false);
}

void addYtVideoList(std::vector<FormatItem> &list, const Json &items, const QString &refUrl) {
    if (!items.is_array())
        return;
    for (const Json &element : items) {
        if (!element.is_object())
            continue;
        const auto choice = asString(member(element, "choice_id"));
        // Without a choice id the reference would name no format and decodeRef would refuse it
        // later, so the entry is not listed at all.
        if (!choice)
            continue;
        const auto height = heightValue(member(element, "height"));
        list.push_back(item(encodeRef(QStringLiteral("mp4"), refUrl, choice), height,
                            asDouble(member(element, "fps")),
                            label(asString(member(element, "resolution")), height)
                                .value_or(QStringLiteral("Video")),
                            bytesValue(element), SizeKind::estimated, true, QStringLiteral("mp4"),
                            std::nullopt));
    }
}

void addYtMp3(std::vector<FormatItem> &list, const Json &entry, const QString &refUrl) {
    const auto choice = asString(member(entry, "choice_id"));
    if (!choice)
        return;
    // This bitrate is only for display and is not held to the three convertible values, because
    // the choice id is what names the format. An entry without one is still listed, as "MP3".
    const auto bitrate = asSmallInt(asInt(member(entry, "bitrate_kbps")));
    list.push_back(item(encodeRef(QStringLiteral("mp3"), refUrl, choice), std::nullopt,
                        std::nullopt,
                        bitrate ? QString::number(*bitrate) + QStringLiteral(" kbps")
                                : QStringLiteral("MP3"),
                        bytesValue(entry), SizeKind::estimated, false, QStringLiteral("mp3"),
                        bitrate));
}

void addVideoMap(std::vector<FormatItem> &list, const Json &map, const QString &refUrl) {
    if (!map.is_object())
        return;
    for (const auto &[name, value] : map.items()) {
        if (!value.is_object())
            continue;
        const auto formatId = asString(member(value, "format_id"));
        if (!formatId)
            continue;
        // quality_edge is preferred; height is read only when the first is absent or unreadable.
        // The label does not depend on either, since it is the entry's key in the map.
        auto height = heightValue(member(value, "quality_edge"));
        if (!height)
            height = heightValue(member(value, "height"));
        QString ext = asString(member(value, "container")).value_or(QString()).toLower();
        // A container that is missing or just says "video" gives no usable extension, so mp4
        // stands in.
        if (ext.isEmpty() || ext == QLatin1String("video"))
            ext = QStringLiteral("mp4");
        // The reference says "mp4" even when ext is something else, such as "webm": in a reference
        // this word means video as opposed to "mp3", and decodeRef accepts no other.
        list.push_back(item(encodeRef(QStringLiteral("mp4"), refUrl, std::nullopt, formatId),
                            height, asDouble(member(value, "fps")), text(name), bytesValue(value),
                            SizeKind::estimated, true, ext, std::nullopt));
    }
}

void addAudioMap(std::vector<FormatItem> &list, const Json &map, const QString &refUrl) {
    if (!map.is_object())
        return;
    for (const auto &[name, value] : map.items()) {
        if (!value.is_object())
            continue;
        const auto bitrate = asInt(member(value, "bitrate"));
        // The service can only convert to these three.
        if (!bitrate || !isAudioBitrate(*bitrate))
            continue;
        // The check above leaves only 128, 256 or 320, so narrowing to int loses nothing. The
        // bitrate alone names the format in this reference; the entry's key in the map is not
        // used.
        const int kbps = static_cast<int>(*bitrate);
        list.push_back(
            item(encodeRef(QStringLiteral("mp3"), refUrl, std::nullopt, std::nullopt, kbps),
                 std::nullopt, std::nullopt, QString::number(kbps) + QStringLiteral(" kbps"),
                 bytesValue(value), SizeKind::estimated, false, QStringLiteral("mp3"), kbps));
    }
}

} // namespace

// Makes no request and returns a default result. extract() ignores the route it is given, so the
// lookup does not depend on this call.
QCoro::Task<RouteResult> TarvikApi::route(QString pageUrl) {
    Q_UNUSED(pageUrl);
    co_return RouteResult{};
}

QCoro::Task<ExtractResult> TarvikApi::extract(QString pageUrl, RouteResult route) {
    Q_UNUSED(route);
    const ApiQuery query = {{QStringLiteral("url"), pageUrl},
                            {QStringLiteral("intent"), QStringLiteral("mp4")}};
    // Awaited as a named task: temporaries inside a co_await expression are not safe here.
    auto call = m_requests.call(QStringLiteral("/api/video-info"), kLookupTimeout, query);
    Json json = co_await call;
    // Building the items of a long format list is the costly part of an answer.
    auto reading = offThread<ExtractResult>(
        [json = std::move(json), pageUrl] { return extractFrom(json, pageUrl); });
    co_return co_await reading;
}

ExtractResult service_rules::extractFrom(const Json &json, const QString &pageUrl) {
    const Json &success = member(json, "success");
    // Only a real false counts as failure; a missing or non-boolean success is read on as a normal
    // answer. The error gets status 200 because it was reported inside an answer body.
    if (success.is_boolean() && !success.get<bool>())
        throw buildError(json, 200);
    const Json &routingOnly = member(json, "routing_only");
    if (routingOnly.is_boolean() && routingOnly.get<bool>()) {
        throw ApiException(200, error_kind::routingOnly,
                           QStringLiteral("Playlists aren't supported in the app yet."), false);
    }
    ExtractResult result;
    result.title = asString(member(json, "title"));
    result.thumbnail = asString(member(json, "thumbnail"));
    result.duration = asDouble(member(json, "duration"));
    // References carry the service's normalized address when there is one, else the address the
    // user gave. An empty normalized_url counts as absent. An answer without usable formats yields
    // an empty list, not an exception.
    result.formats =
        flattenFormats(json, asString(member(json, "normalized_url")).value_or(pageUrl));
    return result;
}

// The order of the calls is the order of the list: choice videos, choice MP3s, the two video maps,
// then audio. Absent or misshapen lists add nothing. Nothing is sorted or merged, so a format
// found in two lists appears twice.
std::vector<FormatItem> service_rules::flattenFormats(const Json &json, const QString &refUrl) {
    namespace m = service_members;
    std::vector<FormatItem> list;
    if (const Json &choices = member(json, m::videoChoices); choices.is_object()) {
        addYtVideoList(list, member(choices, m::videoChoicesFirst), refUrl);
        addYtVideoList(list, member(choices, m::videoChoicesSecond), refUrl);
    }
    if (const Json &mp3 = member(json, m::mp3Choices); mp3.is_array()) {
        for (const Json &entry : mp3) {
            if (entry.is_object())
                addYtMp3(list, entry, refUrl);
        }
    }
    addVideoMap(list, member(json, m::videoFormats), refUrl);
    addVideoMap(list, member(json, m::moreVideoFormats), refUrl);
    addAudioMap(list, member(json, m::audioFormats), refUrl);
    return list;
}

// Packs what startDownload needs into compact JSON, such as {"u":"…","f":"mp3","br":128}. Unset
// options are left out, because decodeRef tells the kinds of reference apart by which members are
// present. Member names must match those read there.
QString service_rules::encodeRef(const QString &format, const QString &url,
                                 const std::optional<QString> &ytChoice,
                                 const std::optional<QString> &formatId,
                                 std::optional<int> audioBitrate) {
    Json ref = Json::object();
    ref["u"] = url.toStdString();
    ref["f"] = format.toStdString();
    if (ytChoice)
        ref["yc"] = ytChoice->toStdString();
    if (formatId)
        ref["fid"] = formatId->toStdString();
    if (audioBitrate)
        ref["br"] = *audioBitrate;
    // Compact, members in insertion order, UTF-8 written as it is.
    return QString::fromStdString(ref.dump(-1, ' ', false, Json::error_handler_t::replace));
}

FormatRef service_rules::decodeRef(const QString &refText) {
    const std::string utf8 = refText.toStdString();
    // With exceptions off, broken text parses to a discarded value, which is not an object and so
    // ends in badRef() like any other wrong shape.
    const Json json = Json::parse(utf8, nullptr, /*allow_exceptions=*/false);
    if (!json.is_object())
        throw badRef();
    const auto url = asString(member(json, "u"));
    const auto format = asString(member(json, "f"));
    if (!url || !format)
        throw badRef();
    const bool video = *format == QLatin1String("mp4");
    if (!video && *format != QLatin1String("mp3"))
        throw badRef();
    FormatRef ref{*url, *format, asString(member(json, "yc")), asString(member(json, "fid")),
                  std::nullopt};
    // An unlisted bitrate such as 192 is dropped here rather than refused at once. An mp3
    // reference that has no choice id either then fails the check below.
    if (const auto bitrate = asInt(member(json, "br")); bitrate && isAudioBitrate(*bitrate))
        ref.audioBitrate = static_cast<int>(*bitrate);
    // Exactly one member must name the format; the others are carried along.
    const bool named = video ? ref.ytChoice.has_value() != ref.formatId.has_value()
                             : ref.ytChoice.has_value() != ref.audioBitrate.has_value();
    // On two booleans, != means exactly one is set. For mp4 that is yc or fid, for mp3 yc or br;
    // both together or neither is refused.
    if (!named)
        throw badRef();
    return ref;
}

// Returns a shared null when the object or the member is missing, so lookups can be chained and
// the readers below simply find no value. Otherwise the reference points into the given object,
// which must outlive it.
const Json &service_rules::member(const Json &object, const char *name) {
    static const Json missing;
    if (!object.is_object())
        return missing;
    const auto it = object.find(name);
    return it == object.end() ? missing : *it;
}

std::optional<QString> service_rules::asString(const Json &value) {
    if (!value.is_string())
        return std::nullopt;
    QString result = text(value.get<std::string>());
    // An empty string counts as absent, so callers need no separate check for empty ids, titles or
    // addresses.
    if (result.isEmpty())
        return std::nullopt;
    return result;
}

std::optional<qint64> service_rules::asInt(const Json &value) {
    // Unsigned must be tested first, because is_number_integer() is also true for unsigned values
    // and reading a huge one as signed would turn it negative.
    if (value.is_number_unsigned()) {
        const auto number = value.get<std::uint64_t>();
        if (number > static_cast<std::uint64_t>(std::numeric_limits<qint64>::max()))
            return std::numeric_limits<qint64>::max();
        return static_cast<qint64>(number);
    }
    if (value.is_number_integer())
        return value.get<std::int64_t>();
    // Fractions are cut off toward zero: 128.9 reads as 128.
    if (value.is_number_float())
        return clampTo<qint64>(value.get<double>());
    if (value.is_string()) {
        static const QRegularExpression integer(
            QRegularExpression::anchoredPattern(QStringLiteral("[+-]?[0-9]+")));
        const QString digits = text(value.get<std::string>());
        // The whole string must be digits with an optional sign, so "128 kbps" or a padded " 128"
        // gives no value instead of a partial one.
        if (!integer.match(digits).hasMatch())
            return std::nullopt;
        bool ok = false;
        const qint64 parsed = digits.toLongLong(&ok);
        // Beyond 64 bits no size or bitrate makes sense.
        if (!ok)
            return std::nullopt;
        return parsed;
    }
    return std::nullopt;
}

std::optional<double> service_rules::asDouble(const Json &value) {
    double number = 0;
    if (value.is_number()) {
        number = value.get<double>();
    } else if (value.is_string()) {
        bool ok = false;
        number = text(value.get<std::string>()).trimmed().toDouble(&ok);
        if (!ok)
            return std::nullopt;
    } else {
        return std::nullopt;
    }
    // "nan" and "inf" read as numbers, but no duration or frame rate is one of them.
    if (!std::isfinite(number))
        return std::nullopt;
    return number;
}

std::optional<int> service_rules::heightValue(const Json &value) {
    if (value.is_number_unsigned() || value.is_number_integer())
        return asSmallInt(asInt(value));
    if (value.is_number_float())
        return clampTo<int>(value.get<double>());
    if (value.is_string()) {
        // "1080p60" is 1080.
        static const QRegularExpression digits(QStringLiteral("([0-9]{2,4})"));
        // The first run of two to four digits counts. "4K" has only one digit and gives nothing,
        // while "4K 2160p" gives 2160.
        const auto match = digits.match(text(value.get<std::string>()));
        if (!match.hasMatch())
            return std::nullopt;
        return match.captured(1).toInt();
    }
    return std::nullopt;
}

// An exact byte count wins over size_mb, which is only the fallback. With neither readable the
// size stays unknown rather than zero.
std::optional<qint64> service_rules::bytesValue(const Json &entry) {
    if (const auto exact = asInt(member(entry, "estimated_size_bytes")))
        return exact;
    const auto megabytes = asDouble(member(entry, "size_mb"));
    if (!megabytes)
        return std::nullopt;
    const double bytes = std::round(*megabytes * kBytesPerMegabyte); // halves away from zero
    // The bound lies just under the qint64 limit of about 9.22e18, so the cast below is always in
    // range. The product can also overflow to infinity, hence the finite check.
    if (!std::isfinite(bytes) || std::abs(bytes) >= 9.0e18)
        return std::nullopt;
    return static_cast<qint64>(bytes);
}
