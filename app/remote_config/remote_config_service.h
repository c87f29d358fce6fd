#pragma once

#include "api/json.h"
#include "async/clock.h"
#include "net/http_client.h"
#include "remote_config/remote_config.h"

#include <QCoro/QCoroTask>
#include <QString>
#include <QUrl>

#include <chrono>
#include <memory>
#include <optional>
#include <variant>

class KeyValueStore;

// The answer of a manual update check.
struct UpdateCheckSuccess {
    RemoteConfig config;
};
struct UpdateCheckFailed {};
using UpdateCheckResult = std::variant<UpdateCheckSuccess, UpdateCheckFailed>;

// Fetches the remote document, keeps the last usable copy in the cache and answers from it
// when the service cannot be reached. Its public operations never fail.
class RemoteConfigService {
public:
    static constexpr std::chrono::seconds fetchLimit{8};
    // The document is three levels deep; one nested deeper than this is not a document of ours.
    static constexpr int maxDocumentDepth = 32;

    RemoteConfigService(QUrl configUrl, net::HttpClient &client, std::shared_ptr<KeyValueStore> cache,
                        QString userAgent, QString platformName, async::Clock &clock);

    // Where the document is fetched from, and the User-Agent it is asked with.
    const QUrl &configUrl() const { return m_configUrl; }
    const QString &userAgent() const { return m_userAgent; }

    // The fresh document when it can be fetched and cached, else the cached one.
    QCoro::Task<RemoteConfig> load();
    // The document of an earlier run, or the empty configuration.
    QCoro::Task<RemoteConfig> loadCached();
    // A fresh fetch past any caches; fails unless the document names a latest version.
    QCoro::Task<UpdateCheckResult> checkNow();

private:
    // The document when the service answered 200 with a JSON object of schema 1; none for any
    // other answer. Fails on no answer within the limit, a transfer failure, a body that is not
    // UTF-8, a body that is not JSON or is nested deeper than maxDocumentDepth, and a body
    // longer than the client reads. The body is read on a worker thread.
    QCoro::Task<std::optional<Json>> _fetch(bool noCache = false);

    const QUrl m_configUrl;
    net::HttpClient &m_client;
    const std::shared_ptr<KeyValueStore> m_cache;
    const QString m_userAgent;
    const QString m_platformName;
    async::Clock &m_clock;
};
