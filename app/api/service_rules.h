#pragma once

#include "api/errors.h"
#include "api/json.h"
#include "api/models.h"
#include "net/http_client.h"

#include <QByteArray>
#include <QDateTime>
#include <QString>

#include <optional>
#include <vector>

// How the service client reads the service's answers and its own format references. Pure: TarvikApi applies them to what the network gives, and the tests, fuzz
// targets and benchmarks apply them to answers of their own. Names like `member` or `asInt`
// are too general to stand alone, hence the namespace.
namespace service_rules {

// An answer nested deeper than this, or with more values (containers count), cannot be read:
// it is taken as one that is not JSON. The service's answers are a few levels deep and hold a
// few thousand values; the limits bound what the GUI thread spends on an answer it reads and
// drops.
inline constexpr int maxAnswerDepth = 64;
inline constexpr qint64 maxAnswerValues = 100'000;

// How an answer is judged.
Json decodeJson(const QByteArray &bytes);
ApiException buildError(const Json &json, int statusCode, const net::HeaderList &headers = {});
std::optional<QString> kindFrom(const Json &json);
QString mapKind(const QString &kind);
std::optional<QString> messageFrom(const Json &json);
std::optional<QString> safeText(const std::optional<QString> &text);
QString defaultMessage(int statusCode, const QString &kind);
// The kind's own row of the default messages, when it has one.
std::optional<QString> kindMessage(const QString &kind);
bool isPermanent(const QString &kind);
int retryAfter(const Json &json, const net::HeaderList &headers,
               const QDateTime &now = QDateTime::currentDateTime());

// A lookup answer read into its result; raises as TarvikApi::extract() does.
ExtractResult extractFrom(const Json &json, const QString &pageUrl);
// The lookup answer read into one flat list, in the service's order, duplicates kept.
std::vector<FormatItem> flattenFormats(const Json &json, const QString &refUrl);

// Format references: stored with every job, so the same inputs always give the same text.
QString encodeRef(const QString &format, const QString &url,
                  const std::optional<QString> &ytChoice = std::nullopt,
                  const std::optional<QString> &formatId = std::nullopt,
                  std::optional<int> audioBitrate = std::nullopt);
// Raises the "format no longer available" error for a text that is not a reference.
FormatRef decodeRef(const QString &text);

// Value readers: a value of the wrong type, or a text that doesn't read, gives nothing.
// `member` gives a null value for a missing member or a non-object.
const Json &member(const Json &object, const char *name);
std::optional<QString> asString(const Json &value);
std::optional<qint64> asInt(const Json &value);
std::optional<double> asDouble(const Json &value); // finite only
std::optional<int> heightValue(const Json &value);
std::optional<qint64> bytesValue(const Json &entry);

// One job status answer; a vanished job or an unknown status word raises.
DownloadStatus statusFrom(const Json &json);
std::optional<QString> extFromFilename(const std::optional<QString> &name);

} // namespace service_rules
