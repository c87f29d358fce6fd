// The thumbnail image provider over real HTTPS: the HTTP client reaches a loopback server under
// the service's names through its connect-to seam.
#include "thumbnail_fixture.h"

#include "api/qstring_printer.h"
#include "api/tarvik_api.h"
#include "core/app_services.h"
#include "support/task_runner.h"
#include "ui/thumbnail_job.h"
#include "ui/thumbnail_provider.h"

#include <gtest/gtest.h>

#include <QPointer>
#include <QQmlEngine>
#include <QTemporaryDir>
#include <QThreadPool>
#include <QtTest/QTest>

#include <algorithm>
#include <memory>
#include <vector>

namespace {

using namespace std::chrono_literals;

// Exactly one side is meaningful: an empty error means the request succeeded, and a failed one
// leaves the image null.
struct Outcome {
    QImage image;
    QString error;
};

// A response listened to from the moment it exists, as the engine does.
class Watched {
public:
    // The lambda holds this, so a Watched must stay at its address until the response is gone.
    // That is why the tests keep them as locals or behind unique_ptr.
    explicit Watched(QQuickImageResponse *response) : m_response(response) {
        QObject::connect(response, &QQuickImageResponse::finished, [this] { m_finished = true; });
    }

    // Waits on the real event loop (the limit only ends a hung test); deletes the response.
    Outcome wait() {
        (void)QTest::qWaitFor([this] { return m_finished; }, 20'000);
        // The outcome is copied out before the response is deleted, so wait() can be called once
        // per Watched.
        Outcome outcome;
        if (!m_finished) {
            outcome.error = QStringLiteral("(never finished)");
        } else {
            outcome.error = m_response->errorString();
            if (outcome.error.isEmpty()) {
                const auto *thumbnail = dynamic_cast<ThumbnailResponse *>(m_response);
                outcome.image = thumbnail ? thumbnail->image() : QImage();
            }
        }
        delete m_response;
        return outcome;
    }

private:
    QQuickImageResponse *m_response;
    bool m_finished = false;
};

// For a response nobody needs to touch again: it is deleted by the time this returns.
Outcome await(QQuickImageResponse *response) {
    return Watched(response).wait();
}

// Percent encoding leaves no literal '?' in the link, so the one in options is the first and
// starts them. For example "/thumbs/red.png" with "?corner=0.2" becomes
// "%2Fthumbs%2Fred.png?corner=0.2".
QString idOf(const QString &link, const QString &options = {}) {
    return QString::fromLatin1(QUrl::toPercentEncoding(link)) + options;
}

// The server is shared by the whole suite, so its counts carry over from test to test and each
// test compares with a count taken beforehand. Client and provider are new for each test, so no
// picture is cached at the start.
class ThumbnailProviderTest : public testing::Test {
protected:
    static void SetUpTestSuite() { server = std::make_unique<ThumbnailServer>(); }
    static void TearDownTestSuite() { server.reset(); }

    Outcome request(const QString &link, QSize size = {84, 56}, const QString &options = {}) {
        return await(provider->requestImageResponse(idOf(link, options), size));
    }

    static inline std::unique_ptr<ThumbnailServer> server;

    // The api and the provider are built on *client, so it is declared first; destruction in
    // reverse order then takes it away last.
    std::unique_ptr<net::HttpClient> client = std::make_unique<net::HttpClient>(server->clientOptions());
    TarvikApi api{ThumbnailServer::brand(), *client, QStringLiteral("1.2.3"), QStringLiteral("12")};
    std::unique_ptr<ThumbnailProvider> provider =
        std::make_unique<ThumbnailProvider>(api, *client, nullptr, 10s);
};

TEST_F(ThumbnailProviderTest, ServesShapedPictureAndCachesIt) {
    const int before = server->requestCount(QStringLiteral("/thumbs/red.png"));
    const Outcome first = request(QStringLiteral("/thumbs/red.png"), {84, 56}, QStringLiteral("?corner=0.2"));
    ASSERT_EQ(first.error, QString());
    EXPECT_EQ(first.image.size(), QSize(84, 56));
    EXPECT_EQ(first.image.pixel(42, 28), qRgb(255, 0, 0));
    // The centre pixel above is opaque red, while this one lies outside the rounding that
    // corner=0.2 asks for.
    EXPECT_EQ(qAlpha(first.image.pixel(0, 0)), 0);
    EXPECT_EQ(server->requestCount(QStringLiteral("/thumbs/red.png")), before + 1);

    // Scrolling back: the same picture at the same size comes from memory.
    const Outcome again = request(QStringLiteral("/thumbs/red.png"), {84, 56}, QStringLiteral("?corner=0.2"));
    ASSERT_EQ(again.error, QString());
    EXPECT_EQ(again.image, first.image);
    EXPECT_EQ(server->requestCount(QStringLiteral("/thumbs/red.png")), before + 1);

    // Another size is another picture.
    const Outcome larger = request(QStringLiteral("/thumbs/red.png"), {140, 79});
    ASSERT_EQ(larger.error, QString());
    EXPECT_EQ(larger.image.size(), QSize(140, 79));
    EXPECT_EQ(server->requestCount(QStringLiteral("/thumbs/red.png")), before + 2);
}

TEST_F(ThumbnailProviderTest, SendsTheImageHeadersToTheResolvedAddress) {
    // Absolute links go where they say; relative ones to the service origin.
    for (const QString &link : {QStringLiteral("https://files.tarvik.example/thumbs/red.png?v=1"),
                                QStringLiteral("/thumbs/red.png?v=2")}) {
        SCOPED_TRACE(link.toStdString());
        const auto before = server->requests().size();
        ASSERT_EQ(request(link, {10, 10}).error, QString());
        const auto seen = server->requests();
        ASSERT_EQ(seen.size(), before + 1);
        const auto &headers = seen.back().headers;
        // Only the api's own headers are looked for, since the client may send more. httplib
        // compares header names without regard to case, so the spelling on the wire does not
        // matter.
        for (const auto &[name, value] : api.imageHeaders()) {
            SCOPED_TRACE(name.toStdString());
            const auto found = headers.find(name.toStdString());
            ASSERT_NE(found, headers.end());
            EXPECT_EQ(QString::fromStdString(found->second), value);
        }
    }
}

TEST_F(ThumbnailProviderTest, FailuresAreErrorResponses) {
    // The first two rows reach the server and fail on its answer: a 404, and a body that does not
    // decode although it is labelled image/png. The other three have no usable link and must fail
    // without a request, hence the empty path.
    const struct {
        QString id;
        QString path; // reached on the server, if any
    } rows[] = {
        {idOf(QStringLiteral("/thumbs/missing")), QStringLiteral("/thumbs/missing")},
        {idOf(QStringLiteral("/thumbs/text")), QStringLiteral("/thumbs/text")},
        {idOf(QStringLiteral("https://[broken/a.png")), {}},
        {QString(), {}},
        {QStringLiteral("?corner=0.2"), {}},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.id.toStdString());
        const int before = server->totalRequests();
        const Outcome outcome = await(provider->requestImageResponse(row.id, {84, 56}));
        EXPECT_NE(outcome.error, QString());
        EXPECT_TRUE(outcome.image.isNull());
        EXPECT_EQ(server->totalRequests(), before + (row.path.isEmpty() ? 0 : 1));
        // A failure is not remembered: asked again, the server is asked again.
        if (!row.path.isEmpty()) {
            EXPECT_NE(await(provider->requestImageResponse(row.id, {84, 56})).error, QString());
            EXPECT_EQ(server->totalRequests(), before + 2);
        }
    }
}

TEST_F(ThumbnailProviderTest, SmallCacheDropsOldPictures) {
    // Room for one 84 x 56 picture (4 bytes a pixel) and not two.
    ThumbnailProvider small(api, *client, nullptr, 10s, 84 * 56 * 4 + 100);
    // The limit is 84 * 56 * 4 + 100 = 18916 bytes. One picture takes 18816 and two would take
    // 37632. requestCount() matches the path without its query, so ?a and ?b add to the same
    // count.
    const int before = server->requestCount(QStringLiteral("/thumbs/red.png"));
    const auto ask = [&](const QString &link) {
        return await(small.requestImageResponse(idOf(link), {84, 56})).error;
    };
    // The count goes 1, 2, 2, 3: a is fetched, b is fetched and pushes a out, b comes from memory,
    // and a has to be fetched again.
    ASSERT_EQ(ask(QStringLiteral("/thumbs/red.png?a")), QString());
    ASSERT_EQ(ask(QStringLiteral("/thumbs/red.png?b")), QString());
    ASSERT_EQ(ask(QStringLiteral("/thumbs/red.png?b")), QString());
    EXPECT_EQ(server->requestCount(QStringLiteral("/thumbs/red.png")), before + 2);
    ASSERT_EQ(ask(QStringLiteral("/thumbs/red.png?a")), QString());
    EXPECT_EQ(server->requestCount(QStringLiteral("/thumbs/red.png")), before + 3);
}

// What is in flight when the app closes, and an answer arriving after its asker has gone. The
// server holds /thumbs/held.png until released, so the request is surely in flight.
class HeldThumbnailTest : public testing::Test {
protected:
    // Held handlers are let go first, then work on the global thread pool is waited for, so none
    // of it still runs when the members below are destroyed.
    void TearDown() override {
        held.release();
        QThreadPool::globalInstance()->waitForDone();
    }

    // Returns once the server's handler has the request. The arrived flag is never reset, so the
    // wait proves this only for the first held request on a server. The caller owns the response.
    QQuickImageResponse *askHeld(ThumbnailProvider &target) {
        QQuickImageResponse *response = target.requestImageResponse(idOf(QStringLiteral("/thumbs/held.png")), {84, 56});
        EXPECT_TRUE(QTest::qWaitFor([&] { return held.heldArrived(); }, 10'000));
        return response;
    }

    ThumbnailServer held;
    std::unique_ptr<net::HttpClient> heldClient = std::make_unique<net::HttpClient>(held.clientOptions());
    TarvikApi heldApi{ThumbnailServer::brand(), *heldClient, QStringLiteral("1.2.3"), QStringLiteral("12")};
};

TEST_F(HeldThumbnailTest, PictureAskedTwiceMeanwhileIsFetchedOnce) {
    ThumbnailProvider target(heldApi, *heldClient, nullptr, 10s);
    Watched first(askHeld(target));
    Watched second(target.requestImageResponse(idOf(QStringLiteral("/thumbs/held.png")), {84, 56}));
    // The second request has the link and size of the first and shares its fetch; this one differs
    // in size and needs its own. That makes three responses from two requests.
    Watched otherSize(target.requestImageResponse(idOf(QStringLiteral("/thumbs/held.png")), {10, 10}));
    held.release();
    for (Watched *response : {&first, &second, &otherSize})
        EXPECT_EQ(response->wait().error, QString());
    EXPECT_EQ(held.requestCount(QStringLiteral("/thumbs/held.png")), 2);
}

// A list scrolled past many cards: only a few fetches run at once, and the pictures whose cards
// went away before their turn are never fetched, yet their responses still finish.
TEST_F(HeldThumbnailTest, AFewFetchesRunAtOnceAndPicturesNoLongerShownAreNotFetched) {
    ThumbnailProvider target(heldApi, *heldClient, nullptr, 10s);
    // Each n gives a link of its own, so no two of these requests can share a fetch.
    const auto ask = [&](int n) {
        return target.requestImageResponse(idOf(QStringLiteral("/thumbs/held.png?%1").arg(n)), {84, 56});
    };
    std::vector<std::unique_ptr<Watched>> shown;
    for (int n = 0; n < ThumbnailProvider::fetchesAtOnce; ++n)
        shown.push_back(std::make_unique<Watched>(ask(n)));
    // Waits on the count and not on heldArrived(), which is already true after the first request.
    // Only when every fetch slot is taken do the next requests have to queue.
    ASSERT_TRUE(QTest::qWaitFor(
        [&] { return held.requestCount(QStringLiteral("/thumbs/held.png")) == ThumbnailProvider::fetchesAtOnce; },
        10'000));
    // The plain pointers are kept for cancel(). They are valid until the matching wait() deletes
    // the response, so cancel() has to come first.
    QQuickImageResponse *passed1 = ask(100);
    Watched passed1Watch(passed1);
    QQuickImageResponse *passed2 = ask(101);
    Watched passed2Watch(passed2);
    shown.push_back(std::make_unique<Watched>(ask(102)));
    // A request starts through the event queue, so the three late ones get their turn to line up
    // before two of them are cancelled.
    QCoreApplication::processEvents();
    passed1->cancel();
    passed2->cancel();
    EXPECT_EQ(held.requestCount(QStringLiteral("/thumbs/held.png")), ThumbnailProvider::fetchesAtOnce);

    held.release();
    for (auto &response : shown)
        EXPECT_EQ(response->wait().error, QString());
    EXPECT_NE(passed1Watch.wait().error, QString());
    EXPECT_NE(passed2Watch.wait().error, QString());
    // The one extra request belongs to the card still shown, 102; the count of its target below
    // confirms that it was not 100 or 101.
    EXPECT_EQ(held.requestCount(QStringLiteral("/thumbs/held.png")), ThumbnailProvider::fetchesAtOnce + 1);
    std::vector<QString> targets;
    for (const auto &seen : held.requests())
        targets.push_back(seen.target);
    EXPECT_EQ(std::count(targets.begin(), targets.end(), QStringLiteral("/thumbs/held.png?102")), 1);
}

TEST_F(HeldThumbnailTest, ClientShutDownFailsTheRequest) {
    ThumbnailProvider target(heldApi, *heldClient, nullptr, 10s);
    QQuickImageResponse *response = askHeld(target);
    // The server still holds its answer at this point, so the error can only come from the
    // shutdown.
    heldClient->shutdown();
    EXPECT_NE(await(response).error, QString());
    // Later requests fail at once, without reaching the server.
    const int before = held.totalRequests();
    // red.png is a route that answers at once, so a request that got through would show in the
    // count.
    EXPECT_NE(await(target.requestImageResponse(idOf(QStringLiteral("/thumbs/red.png")), {84, 56})).error, QString());
    EXPECT_EQ(held.totalRequests(), before);
}

TEST_F(HeldThumbnailTest, ClientDestroyedFailsTheRequest) {
    ThumbnailProvider target(heldApi, *heldClient, nullptr, 10s);
    QQuickImageResponse *response = askHeld(target);
    // The event loop does not run between release() and the reset, so the response must fail
    // although the server is now free to answer.
    held.release();
    heldClient.reset();
    EXPECT_NE(await(response).error, QString());
}

TEST_F(HeldThumbnailTest, FetchOutlivesProviderAndResponse) {
    auto target = std::make_unique<ThumbnailProvider>(heldApi, *heldClient, nullptr, 10s);
    // The response goes while its fetch is still held, and the provider goes right after it,
    // leaving the fetch with neither.
    delete askHeld(*target);
    target.reset();
    // Shutting down resumes the fetch at once: it ends without touching what is gone.
    heldClient->shutdown();
    EXPECT_EQ(held.requestCount(QStringLiteral("/thumbs/held.png")), 1);
}

TEST_F(HeldThumbnailTest, GuardGoneBeforeTheRequestStarts) {
    auto guard = std::make_unique<QObject>();
    ThumbnailProvider target(heldApi, *heldClient, guard.get(), 10s);
    // This route is not held, so a start that went ahead would reach the server. The count of zero
    // below shows that it never did.
    QQuickImageResponse *response = target.requestImageResponse(idOf(QStringLiteral("/thumbs/red.png")), {84, 56});
    guard.reset(); // before the queued start reaches the GUI thread
    EXPECT_NE(await(response).error, QString());
    EXPECT_EQ(held.totalRequests(), 0);
}

} // namespace

namespace {

// Installed on an engine from the app's services: their client, their service origin and their
// image headers; nothing is asked once the services are gone.
TEST(ThumbnailInstallTest, UsesTheServicesAndStopsWithThem) {
    ThumbnailServer server;
    QTemporaryDir dir;
    AppEnvironment environment;
    environment.preferencesFile = dir.filePath(QStringLiteral("prefs.ini"));
    environment.appDataFolder = dir.filePath(QStringLiteral("data"));
    environment.networkSeams = server.clientOptions();
    auto services = testing_support::runTask(AppServices::create(environment));

    // The engine owns the provider that install() adds, so the pointer fetched below stays valid
    // after the services are reset and can be asked once more.
    QQmlEngine engine;
    ThumbnailProvider::install(engine, *services);
    auto *provider = dynamic_cast<ThumbnailProvider *>(engine.imageProvider(QStringLiteral("thumbnail")));
    ASSERT_NE(provider, nullptr);

    const Outcome outcome = await(provider->requestImageResponse(idOf(QStringLiteral("/thumbs/red.png")), {84, 56}));
    ASSERT_EQ(outcome.error, QString());
    EXPECT_EQ(outcome.image.size(), QSize(84, 56));
    const auto seen = server.requests();
    ASSERT_EQ(seen.size(), 1u);
    const auto agent = seen.front().headers.find("User-Agent");
    ASSERT_NE(agent, seen.front().headers.end());
    // The comparison takes the first image header to be the user agent, so it depends on the order
    // of imageHeaders().
    EXPECT_EQ(QString::fromStdString(agent->second), services->downloaderApi().imageHeaders().front().second);

    // The shutdown runs to its end before the services are destroyed. The ?again below makes a
    // link the provider has not seen, so its cache cannot answer in place of the server.
    testing_support::runTask(services->shutdown());
    services.reset();
    EXPECT_NE(await(provider->requestImageResponse(idOf(QStringLiteral("/thumbs/red.png?again")), {84, 56})).error,
              QString());
    EXPECT_EQ(server.totalRequests(), 1);
}

} // namespace
