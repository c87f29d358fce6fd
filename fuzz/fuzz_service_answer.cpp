// A service answer as the client reads it: the body decoded, then the error built from it and
// the status code, as for every answer that is not a success.
#include "api/service_rules.h"
#include "fuzz_support.h"

#include <QDateTime>
#include <QTimeZone>

namespace {

int depthOf(const Json &json) {
    int deepest = 0;
    if (json.is_structured()) {
        for (const Json &child : json)
            deepest = std::max(deepest, depthOf(child));
        return deepest + 1;
    }
    return 0;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t *data, size_t size) {
    fuzz::Input input(data, size);
    const int status = 100 + input.word() % 500;
    const QByteArray retryAfter = input.field('\n');
    const QByteArray body = input.rest();

    // Never throws: anything that is not a JSON object reads as the empty object.
    const Json json = service_rules::decodeJson(body);
    FUZZ_CHECK(json.is_object(), "a decoded answer is an object");
    FUZZ_CHECK(depthOf(json) <= service_rules::maxAnswerDepth, "a decoded answer keeps the depth limit");
    // What was read reads again as the same value.
    const std::string text = json.dump(-1, ' ', false, Json::error_handler_t::strict);
    FUZZ_CHECK(service_rules::decodeJson(QByteArray::fromStdString(text)) == json,
               "a decoded answer reads back the same");

    const ApiException error = service_rules::buildError(json, status);
    FUZZ_CHECK(error.statusCode == status, "the error keeps the status code");
    FUZZ_CHECK(!error.message.isEmpty(), "an error always has a message for the user");
    FUZZ_CHECK(error.message.size() <= 300, "a message from the service is shortened");
    FUZZ_CHECK(!error.message.contains(u'<') && !error.message.contains(u'>'),
               "no markup reaches the user");
    if (error.kind == QLatin1String("rate_limited_daily_downloads"))
        FUZZ_CHECK(!error.retryable, "the daily limit is not retried");
    (void)error.toString();
    (void)error.what();

    // The header form of the wait, against a fixed clock so that a run repeats.
    const QDateTime now(QDate(2026, 1, 2), QTime(3, 4, 5), QTimeZone::utc());
    const net::HeaderList headers{{QByteArrayLiteral("Retry-After"), retryAfter}};
    const int seconds = service_rules::retryAfter(Json::object(), headers, now);
    if (!QString::fromUtf8(retryAfter).trimmed().startsWith(u'-'))
        FUZZ_CHECK(seconds >= 0, "a wait given as a time or an unsigned number is not negative");
    return 0;
}
