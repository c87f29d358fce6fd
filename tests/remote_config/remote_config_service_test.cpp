/*
 * Runs RemoteConfigService against a local HTTPS server and a real preferences file, or against an
 * in-memory store and a virtual clock where a failing write or the passing of time must be
 * controlled. A fetched JSON document becomes a RemoteConfig, and its compact text goes to the
 * cache. When no usable document arrives, load falls back to that cache, while checkNow reports a
 * failure. The tests compare the returned configuration, the cached text and the requests the
 * server saw.
 */
#include "remote_config/remote_config_service.h"

#include "async/real_clock.h"
#include "async/virtual_clock.h"
#include "core/key_value_store.h"
#include "core/preferences.h"
#include "remote_config/remote_config_printer.h"

#include "support/https_test_server.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QTemporaryDir>
#include <QTest>

#include <algorithm>
#include <mutex>

using namespace std::chrono_literals;
using testing_support::HttpsTestServer;
using testing_support::runTask;

namespace {

const QUrl kConfigUrl(QStringLiteral("https://tarvik.example/static/app/config.json"));
const QString kUserAgent = QStringLiteral("Tarvik-App/1.3.0 (Windows 10.0.19045)");

// As the service might write it: indented, members in an order of its own, non-ASCII text.
const std::string kDocument = R"({
  "schema": 1,
  "platforms": {"windows": {"min_version": "1.1.0", "latest_version": "1.4.0",
                            "apk_url": "https://tarvik.example/get"}},
  "notice": {"text": "Wartung heute Nacht.", "id": "n7"},
  "extra": "über"
})";
// The cache must hold this exact text: whitespace is gone, but the members keep the order they
// were sent in (min_version before latest_version, text before id), and "extra" survives although
// the configuration has no field for it.
const QString kCompactDocument = QStringLiteral(
    R"({"schema":1,"platforms":{"windows":{"min_version":"1.1.0","latest_version":"1.4.0",)"
    R"("apk_url":"https://tarvik.example/get"}},"notice":{"text":"Wartung heute Nacht.","id":"n7"},"extra":"über"})");
// apk_url supplies the update address, and a notice without a url has none here either.
const RemoteConfig kConfig{"1.4.0", "1.1.0", "https://tarvik.example/get",
                           RemoteNotice{"n7", "Wartung heute Nacht.", std::nullopt}};

// A newer document than the one cached.
const std::string kNewerDocument = R"({"schema":1.0,"platforms":{"windows":{"latest_version":"2.0.0"}}})";
// The document above writes its schema as 1.0, so accepting it shows that the number counts and
// not its spelling.
const RemoteConfig kNewerConfig{"2.0.0", std::nullopt, std::nullopt, std::nullopt};

// The entry reads host:port:address:port. Connections meant for tarvik.example:443 go to the given
// local port, while the URL keeps its host name.
net::HttpClientOptions reaching(int port) {
    return {"", {QStringLiteral("tarvik.example:443:127.0.0.1:%1").arg(port)}, {}};
}

// A cache in memory whose writes can be made to fail (and then keep the old text).
class MemoryStore final : public KeyValueStore {
public:
    // No value means that nothing has been stored, which is different from an empty text. Keys are
    // ignored, so the store holds a single entry.
    std::optional<QString> text;
    bool failWrites = false;

    QCoro::Task<std::optional<QString>> read(QString) override {
        std::optional<QString> copy = text; // GCC 12 moves a member named in co_return
        co_return copy;
    }
    QCoro::Task<> write(QString, QString value) override {
        // Thrown before text is touched, so the old value survives. Being in a coroutine, the
        // exception reaches the writer when it awaits the task.
        if (failWrites)
            throw std::runtime_error("the disk is full");
        text = std::move(value);
        co_return;
    }
};

bool failed(const UpdateCheckResult &result) {
    return std::holds_alternative<UpdateCheckFailed>(result);
}

class RemoteConfigServiceTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.server().Get("/static/app/config.json", [this](const httplib::Request &, httplib::Response &response) {
            // The handler runs on a thread of the server, so status and body are shared with the
            // test under this mutex.
            std::lock_guard lock(mutex);
            response.status = status;
            response.set_content(body, "application/json");
        });
        server.start();
        preferences = runTask(AppPreferences::load(preferencesFile()));
    }

    QString preferencesFile() const { return dir.filePath(QStringLiteral("prefs.ini")); }

    // Changes both values under one lock, so no request is answered with the new status and the
    // old body.
    void serve(int newStatus, std::string newBody) {
        std::lock_guard lock(mutex);
        status = newStatus;
        body = std::move(newBody);
    }

    // The agent differs from kUserAgent on purpose: the header check can then tell which of the
    // two was sent.
    net::HttpClientOptions online() const { return {"default-agent/1", server.connectTo(), server.caFile()}; }

    // Without a cache of its own the service gets the one in the preferences file, which
    // cachedText and cache read and write directly.
    std::unique_ptr<RemoteConfigService> serviceFor(net::HttpClient &client, async::Clock &clock,
                                                    std::shared_ptr<KeyValueStore> cache = {}) {
        return std::make_unique<RemoteConfigService>(kConfigUrl, client, cache ? cache : preferences->publicCache(),
                                                     kUserAgent, QStringLiteral("windows"), clock);
    }

    std::optional<QString> cachedText() {
        return runTask(preferences->publicCache()->read(AppPreferences::remoteConfigKey));
    }
    void cache(const QString &text) {
        runTask(preferences->publicCache()->write(AppPreferences::remoteConfigKey, text));
    }

    // Declared before preferences, so the folder outlives the object whose file lies in it.
    QTemporaryDir dir;
    HttpsTestServer server;
    std::mutex mutex;
    int status = 200;
    std::string body;
    std::unique_ptr<AppPreferences> preferences;
    async::RealClock clock;
};

TEST_F(RemoteConfigServiceTest, FetchedDocumentIsCachedAndUsedOffline) {
    serve(200, kDocument);
    {
        // The scope ends the client, and with it any kept-alive connection, before the server is
        // stopped further down.
        net::HttpClient client(online());
        EXPECT_EQ(runTask(serviceFor(client, clock)->load()), kConfig);
    }
    // The decoded document, compact, in the service's member order.
    EXPECT_EQ(cachedText(), kCompactDocument);
    const auto requests = server.requests();
    // Guards the indexing below and shows that one load makes one request.
    ASSERT_EQ(requests.size(), 1u);
    EXPECT_EQ(requests[0].target, "/static/app/config.json");
    const auto &headers = requests[0].headers;
    ASSERT_EQ(headers.count("Accept"), 1u);
    EXPECT_EQ(headers.find("Accept")->second, "application/json");
    ASSERT_EQ(headers.count("User-Agent"), 1u);
    // The service's agent replaces the client's default; the count of 1 above rules out both being
    // sent.
    EXPECT_EQ(QString::fromStdString(headers.find("User-Agent")->second), kUserAgent);
    // An ordinary load leaves caches on the way alone; checkNow is the one that asks to get past
    // them.
    EXPECT_EQ(headers.count("Cache-Control"), 0u);

    server.stop(); // from now on connecting is refused
    {
        net::HttpClient client(online());
        EXPECT_EQ(runTask(serviceFor(client, clock)->load()), kConfig);
    }

    // The next run: preferences read afresh from the same file, still offline.
    const auto restarted = runTask(AppPreferences::load(preferencesFile()));
    net::HttpClient client(online());
    // Built by hand because serviceFor would use the fixture's preferences, which still hold the
    // text in memory, and the point is that it was saved to the file.
    RemoteConfigService service(kConfigUrl, client, restarted->publicCache(), kUserAgent, QStringLiteral("windows"),
                                clock);
    // Reads the cache without a fetch; the load after it tries one, is refused and must come to
    // the same answer.
    EXPECT_EQ(runTask(service.loadCached()), kConfig);
    EXPECT_EQ(runTask(service.load()), kConfig);
}

struct UnusableAnswer {
    const char *name;
    int status;
    std::string body;
    bool fetchFails; // false: the fetch answers "no document", which is no failure to log
};

// The debug lines written while it lives.
class LogLines {
public:
    LogLines() {
        // The list is static because a Qt message handler is a plain function without an object.
        // It outlives each instance, so every new one clears it first.
        s_lines.clear();
        m_previous = qInstallMessageHandler(&LogLines::handle);
    }
    // The handler is process-wide, so the earlier one must be put back or later tests would go on
    // writing here.
    ~LogLines() { qInstallMessageHandler(m_previous); }

    bool has(const QString &start) const {
        return std::any_of(s_lines.cbegin(), s_lines.cend(), [&](const QString &line) { return line.startsWith(start); });
    }

private:
    // Takes messages of every type and passes none on, so nothing is printed while an instance
    // lives.
    static void handle(QtMsgType, const QMessageLogContext &, const QString &line) { s_lines.append(line); }
    static inline QStringList s_lines;
    QtMessageHandler m_previous = nullptr;
};

class UnusableAnswers : public RemoteConfigServiceTest, public ::testing::WithParamInterface<UnusableAnswer> {};

TEST_P(UnusableAnswers, FallBackToTheCacheAndLeaveItAlone) {
    const UnusableAnswer &answer = GetParam();
    // The cached document says 1.4.0 and the unusable ones mostly 9.0.0, so the result shows which
    // of them was used.
    cache(kCompactDocument);
    serve(answer.status, answer.body);
    net::HttpClient client(online());
    const auto service = serviceFor(client, clock);

    {
        // Only load runs in this scope, so a line logged by checkNow below cannot be counted.
        const LogLines log;
        EXPECT_EQ(runTask(service->load()), kConfig);
        // Works in both directions: rows marked false must not log the failure either.
        EXPECT_EQ(log.has(QStringLiteral("loading the remote configuration failed: ")), answer.fetchFails);
    }
    // The same answer must not be papered over with the cache when the user asks for a check.
    EXPECT_TRUE(failed(runTask(service->checkNow())));
    EXPECT_EQ(cachedText(), kCompactDocument);
}

// A fragment without outer braces, so that a row can put its own schema in front or leave it out.
const std::string kWouldOfferAnUpdate = R"("platforms":{"windows":{"latest_version":"9.0.0","min_version":"9.0.0"}})";

// Documents that parse but have the wrong schema or shape, and statuses other than 200, count as
// no document; unreadable, too deep or too long ones are failures. In MalformedUtf8 the byte C3
// begins a two-byte character that the quote cuts off. In NestedBeyondTheLimit three objects
// enclose maxDocumentDepth - 2 arrays, one level more than allowed. The last row adds 5 << 20, or
// 5,242,880, characters.
INSTANTIATE_TEST_SUITE_P(Table, UnusableAnswers, ::testing::Values(
    UnusableAnswer{"SchemaAsText", 200, R"({"schema":"1",)" + kWouldOfferAnUpdate + "}", false},
    UnusableAnswer{"SchemaMissing", 200, "{" + kWouldOfferAnUpdate + "}", false},
    UnusableAnswer{"SchemaTwo", 200, R"({"schema":2,)" + kWouldOfferAnUpdate + "}", false},
    UnusableAnswer{"SchemaTrue", 200, R"({"schema":true,)" + kWouldOfferAnUpdate + "}", false},
    UnusableAnswer{"NotAnObject", 200, R"([{"schema":1,)" + kWouldOfferAnUpdate + "}]", false},
    UnusableAnswer{"NotFound", 404, R"({"schema":1,)" + kWouldOfferAnUpdate + "}", false},
    UnusableAnswer{"ServerError", 503, R"({"schema":1,)" + kWouldOfferAnUpdate + "}", false},
    UnusableAnswer{"CreatedIsNotOk", 201, R"({"schema":1,)" + kWouldOfferAnUpdate + "}", false},
    UnusableAnswer{"HtmlPage", 200, "<html><body>Bad gateway</body></html>", true},
    UnusableAnswer{"CutShort", 200, R"({"schema":1,"platforms":{"win)", true},
    UnusableAnswer{"MalformedUtf8", 200, "{\"schema\":1,\"notice\":{\"text\":\"caf\xc3\"}}", true},
    // Written to the cache, a document this deep would overflow the stack at every start.
    UnusableAnswer{"NestedHundredThousandDeep", 200,
                   R"({"schema":1,"extra":)" + std::string(100'000, '[') + std::string(100'000, ']') + "}", true},
    UnusableAnswer{"NestedBeyondTheLimit", 200,
                   R"({"schema":1,"platforms":{"windows":{"latest_version":"9.0.0","x":)" +
                       std::string(RemoteConfigService::maxDocumentDepth - 2, '[') +
                       std::string(RemoteConfigService::maxDocumentDepth - 2, ']') + "}}}",
                   true},
    UnusableAnswer{"LongerThanTheClientReads", 200,
                   R"({"schema":1,)" + kWouldOfferAnUpdate + R"(,"extra":")" + std::string(5 << 20, 'x') + "\"}",
                   true}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(RemoteConfigServiceTest, ADocumentNestedToTheLimitIsUsedAndCached) {
    // The outer object is the first level, so maxDocumentDepth - 1 arrays inside it reach the
    // limit exactly. This is the accepted side of the NestedBeyondTheLimit row.
    const std::string deepest = std::string(RemoteConfigService::maxDocumentDepth - 1, '[') +
                                std::string(RemoteConfigService::maxDocumentDepth - 1, ']');
    const std::string document = std::string(R"({"schema":1,)") + kWouldOfferAnUpdate + R"(,"extra":)" + deepest + "}";
    serve(200, document);
    net::HttpClient client(online());
    const RemoteConfig loaded = runTask(serviceFor(client, clock)->load());
    EXPECT_EQ(loaded.latestVersion, QStringLiteral("9.0.0"));
    EXPECT_EQ(cachedText(), QString::fromStdString(Json::parse(document).dump()));
}

TEST_F(RemoteConfigServiceTest, CheckNowFetchesPastCachesAndStoresASuccess) {
    cache(kCompactDocument);
    // Held by pointer so that the test can destroy it before it stops the server.
    auto client = std::make_unique<net::HttpClient>(online());
    auto service = serviceFor(*client, clock);

    serve(200, kNewerDocument);
    const UpdateCheckResult result = runTask(service->checkNow());
    ASSERT_TRUE(std::holds_alternative<UpdateCheckSuccess>(result));
    EXPECT_EQ(std::get<UpdateCheckSuccess>(result).config, kNewerConfig);
    // A successful check replaces the older cached document, so a later load can start from it.
    EXPECT_EQ(cachedText(), QString::fromStdString(Json::parse(kNewerDocument).dump()));
    const auto requests = server.requests();
    ASSERT_EQ(requests.size(), 1u);
    ASSERT_EQ(requests[0].headers.count("Cache-Control"), 1u);
    // Asks caches between the app and the server to check with the origin before they answer.
    EXPECT_EQ(requests[0].headers.find("Cache-Control")->second, "no-cache");

    // A document without a version for this platform is no answer to the check.
    cache(kCompactDocument);
    // Schema and notice are valid, so the missing entry for windows is the only ground for
    // failing. The cache was put back above because the first check had overwritten it.
    serve(200, R"({"schema":1,"notice":{"text":"Hi."},"platforms":{"linux":{"latest_version":"3.0.0"}}})");
    EXPECT_TRUE(failed(runTask(service->checkNow())));
    EXPECT_EQ(cachedText(), kCompactDocument);

    // Offline. (The client goes first: the server would wait for its kept-alive connection.)
    service.reset();
    client.reset();
    server.stop();
    client = std::make_unique<net::HttpClient>(online());
    // The cache still holds a good document, yet the check fails instead of answering from it.
    EXPECT_TRUE(failed(runTask(serviceFor(*client, clock)->checkNow())));
}

TEST_F(RemoteConfigServiceTest, FailedCacheWrite) {
    serve(200, kNewerDocument);
    auto store = std::make_shared<MemoryStore>();
    store->text = kCompactDocument;
    // The server answers properly throughout, so the write is the only thing that goes wrong.
    store->failWrites = true;
    net::HttpClient client(online());
    const auto service = serviceFor(client, clock, store);

    // load answers what is cached, not the document it could not keep...
    EXPECT_EQ(runTask(service->load()), kConfig);
    // ...while a manual check still reports what it read.
    const UpdateCheckResult result = runTask(service->checkNow());
    ASSERT_TRUE(std::holds_alternative<UpdateCheckSuccess>(result));
    EXPECT_EQ(std::get<UpdateCheckSuccess>(result).config, kNewerConfig);
    // The older text must survive both calls.
    EXPECT_EQ(store->text, kCompactDocument);
}

TEST(RemoteConfigCache, UnusableCacheGivesTheEmptyConfiguration) {
    async::RealClock clock;
    // Nothing listens on this port, so each load fails at connecting and has only the cache to go
    // by.
    net::HttpClient client(reaching(testing_support::refusedPort()));
    // Missing, empty, cut-off and non-object texts all give the empty configuration. The last row
    // has no schema and is still used, so cached text is not held to the schema rule; its notice
    // lacks an id and takes its text, "Hi.", as one.
    const struct {
        std::optional<QString> text;
        RemoteConfig expected;
    } rows[] = {
        {std::nullopt, RemoteConfig{}},
        {QString(), RemoteConfig{}},
        {QStringLiteral("{\"schema\":1,"), RemoteConfig{}},
        {QStringLiteral("[{\"notice\":{\"text\":\"Hi.\"}}]"), RemoteConfig{}},
        {QStringLiteral("\"text\""), RemoteConfig{}},
        {QStringLiteral("{\"notice\":{\"text\":\"Hi.\"}}"), RemoteConfig{std::nullopt, std::nullopt, std::nullopt,
                                                                      RemoteNotice{"Hi.", "Hi.", std::nullopt}}},
    };
    for (const auto &row : rows) {
        // Names the row in a failure and tells an absent text from an empty one.
        SCOPED_TRACE(row.text.value_or(QStringLiteral("<absent>")).toStdString());
        auto store = std::make_shared<MemoryStore>();
        store->text = row.text;
        RemoteConfigService service(kConfigUrl, client, store, kUserAgent, QStringLiteral("windows"), clock);
        EXPECT_EQ(runTask(service.loadCached()), row.expected);
        EXPECT_EQ(runTask(service.load()), row.expected); // offline: the same answer
    }
}

TEST(RemoteConfigTimeLimit, SilentServiceIsGivenUpAfterEightSecondsOfVirtualTime) {
    // Held by pointer so that the test can close the connections itself at the end.
    auto silent = std::make_unique<testing_support::SilentServer>();
    // This clock moves only when the test advances it, so the time limit can be reached without
    // waiting.
    async::VirtualClock clock;
    net::HttpClient client(reaching(silent->port()));
    auto store = std::make_shared<MemoryStore>();
    store->text = kCompactDocument;
    RemoteConfigService service(kConfigUrl, client, store, kUserAgent, QStringLiteral("windows"), clock);

    std::optional<RemoteConfig> loaded;
    std::optional<UpdateCheckResult> checked;
    // The lambdas capture nothing and take references as parameters: parameters live in the
    // coroutine's frame, while captures would be lost with the lambda object. The variables
    // referred to must outlast both coroutines.
    auto load = [](RemoteConfigService &s, std::optional<RemoteConfig> &out) -> QCoro::Task<> {
        out = co_await s.load();
    };
    auto check = [](RemoteConfigService &s, std::optional<UpdateCheckResult> &out) -> QCoro::Task<> {
        out = co_await s.checkNow();
    };
    QElapsedTimer real;
    real.start();
    // The returned tasks are dropped. A QCoro task starts at once and runs on without its handle,
    // filling loaded and checked later.
    load(service, loaded);
    check(service, checked);
    // Both requests really wait on the silent peer.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.activeTransfers() == 2; }, 5000));

    // One millisecond short of the limit nothing may have given up; the next advance brings the
    // total to exactly 8000. The clock stood still while both requests started, so they share the
    // same deadline.
    clock.advance(7999ms);
    EXPECT_FALSE(loaded.has_value());
    EXPECT_FALSE(checked.has_value());
    clock.advance(1ms);
    // No event loop runs between the advance and this check, so both coroutines must finish within
    // advance itself.
    ASSERT_TRUE(loaded.has_value());
    ASSERT_TRUE(checked.has_value());
    // The two calls part ways at the limit: load answers from the cache, the check fails.
    EXPECT_EQ(*loaded, kConfig);
    EXPECT_TRUE(failed(*checked));
    EXPECT_LT(real.elapsed(), 7000); // virtual seconds, not 8 real ones

    // The abandoned requests end with the connection; nothing is left behind.
    silent.reset();
    // qWaitFor runs the event loop, which the client needs to notice the closed connections.
    EXPECT_TRUE(QTest::qWaitFor([&] { return client.activeTransfers() == 0; }, 5000));
    // Delivers what is still queued while the service, the client and the result variables exist.
    QCoreApplication::sendPostedEvents();
}

} // namespace
