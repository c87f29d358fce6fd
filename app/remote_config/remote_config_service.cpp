/*
 * Fetches the remote configuration, keeps a copy of the accepted document in the key-value store
 * and falls back to that copy at load. _fetch does the request and the checks for both load and
 * checkNow, which differ in how they treat failure: load answers with the cached or the empty
 * configuration, while checkNow reports that the check failed. The cache holds the whole document
 * rather than the parsed fields, so each read parses it again for the current platform.
 */
#include "remote_config/remote_config_service.h"

#include "api/json_reader.h"
#include "api/off_thread.h"
#include "async/error_text.h"
#include "async/with_timeout.h"
#include "core/debug_log.h"
#include "core/key_value_store.h"
#include "core/preferences.h"

#include <QStringDecoder>

#include <stdexcept>

namespace {

// Decides whether a fetched document is accepted. loadCached does not repeat this test, because
// both writes to the cache here come after it.
bool hasSchemaOne(const Json &json) {
    if (!json.is_object())
        return false;
    const auto schema = json.find("schema");
    // Any number equal to 1 (1 or 1.0); the text "1" is not a schema.
    return schema != json.end() && schema->is_number() && schema->get<double>() == 1.0;
}

// Throws on anything that is not JSON, and on a document nested deeper than the limit: such a
// document is refused before anything walks it recursively (writing it to the cache would).
Json parseStrictUtf8(const QByteArray &body) {
    // Stateless makes a character cut off at the end of the body count as an error instead of
    // waiting for more input. The decoded text serves only this check; the parser gets the
    // original bytes.
    QStringDecoder decoder(QStringDecoder::Utf8, QStringDecoder::Flag::Stateless);
    const QString decoded = decoder.decode(body); // converting is what runs the decoder
    if (decoder.hasError())
        throw std::runtime_error("the configuration is not valid UTF-8");
    return readJson(body, RemoteConfigService::maxDocumentDepth);
}

// The decoded document, compact, members in the order received.
QString cacheText(const Json &json) {
    return QString::fromStdString(json.dump());
}

using async::errorText;

} // namespace

RemoteConfigService::RemoteConfigService(QUrl configUrl, net::HttpClient &client,
                                         std::shared_ptr<KeyValueStore> cache, QString userAgent,
                                         QString platformName, async::Clock &clock)
    : m_configUrl(std::move(configUrl)), m_client(client), m_cache(std::move(cache)),
      m_userAgent(std::move(userAgent)), m_platformName(std::move(platformName)), m_clock(clock) {}

// There are two kinds of failure: no value for a status other than 200 or an unknown schema, and
// an exception for a timeout or an unreadable body. Callers have to handle both.
QCoro::Task<std::optional<Json>> RemoteConfigService::_fetch(bool noCache) {
    net::HttpRequest request;
    request.url = m_configUrl;
    request.headers = {{QByteArrayLiteral("Accept"), QByteArrayLiteral("application/json")}};
    if (!m_userAgent.isEmpty())
        request.headers.append({QByteArrayLiteral("User-Agent"), m_userAgent.toUtf8()});
    // Asks caches on the way to check with the server before answering, so that a check started by
    // checkNow does not get a stale copy.
    if (noCache)
        request.headers.append({QByteArrayLiteral("Cache-Control"), QByteArrayLiteral("no-cache")});
    // The transfer gets the same limit as the wait, so a request given up on does not linger.
    request.timeout = fetchLimit;

    auto answering = async::withTimeout(m_clock, fetchLimit, m_client.get(std::move(request)));
    const std::optional<net::HttpResponse> response = co_await answering;
    // No response means the wait ran out. The 8 in the message is fixed text, not taken from
    // fetchLimit, so the two have to be changed together.
    if (!response)
        throw net::HttpError(net::HttpError::Kind::Timeout, QStringLiteral("no answer within 8 seconds"));
    if (response->status != 200)
        co_return std::nullopt;
    // The task captures its own copy of the body, so it does not depend on `response` while it
    // runs elsewhere.
    auto reading = offThread<Json>([body = response->body] { return parseStrictUtf8(body); });
    Json json = co_await reading;
    if (!hasSchemaOne(json))
        co_return std::nullopt;
    co_return json;
}

QCoro::Task<RemoteConfig> RemoteConfigService::load() {
    std::optional<RemoteConfig> fresh;
    try {
        auto fetching = _fetch();
        const std::optional<Json> json = co_await fetching;
        // A refused document skips the write, so the last accepted copy stays in the cache.
        if (json) {
            auto storing = m_cache->write(AppPreferences::remoteConfigKey, cacheText(*json));
            co_await storing;
            fresh = RemoteConfig::fromJson(*json, m_platformName);
        }
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("loading the remote configuration"), errorText(error));
    }
    // The fallback sits after the try block because C++ does not allow co_await inside a catch
    // handler.
    if (fresh)
        co_return *fresh;
    auto cached = loadCached();
    co_return co_await cached;
}

// An absent entry, a text that does not parse, a value that is not an object and a failed read all
// end in the empty configuration, so callers need no error path of their own for these.
QCoro::Task<RemoteConfig> RemoteConfigService::loadCached() {
    try {
        auto reading = m_cache->read(AppPreferences::remoteConfigKey);
        const std::optional<QString> text = co_await reading;
        if (text) {
            const QByteArray utf8 = text->toUtf8();
            const Json json = readJson(utf8, maxDocumentDepth);
            if (json.is_object())
                co_return RemoteConfig::fromJson(json, m_platformName);
        }
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("reading the cached remote configuration"), errorText(error));
    }
    co_return RemoteConfig{};
}

QCoro::Task<UpdateCheckResult> RemoteConfigService::checkNow() {
    std::optional<Json> json;
    RemoteConfig config;
    try {
        auto fetching = _fetch(true);
        json = co_await fetching;
        if (json)
            config = RemoteConfig::fromJson(*json, m_platformName);
    } catch (const std::exception &error) {
        logFailure(QStringLiteral("checking for updates"), errorText(error));
        // Drops a document that had arrived before something threw, so that the test below sees
        // the check as failed.
        json.reset();
    }
    // A document that names no latest version for this platform cannot answer the question, so it
    // counts as a failure and is not cached here. The cached copy is not consulted either, as an
    // old version could pass for a current answer.
    if (!json || !config.latestVersion)
        co_return UpdateCheckFailed{};
    // A separate try block keeps a failed write from turning the successful check into a failure.
    try {
        auto storing = m_cache->write(AppPreferences::remoteConfigKey, cacheText(*json));
        co_await storing;
    } catch (const std::exception &error) {
        // The check itself succeeded; the next start simply has the older copy.
        logFailure(QStringLiteral("caching the remote configuration"), errorText(error));
    }
    co_return UpdateCheckSuccess{config};
}
