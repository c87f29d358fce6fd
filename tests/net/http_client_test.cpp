/*
 * Checks the HTTP client against a local HTTPS server that answers under tarvik.example names, and
 * against peers that stay silent or refuse to connect. The fixture registers the routes before the
 * server starts, and its handlers keep counters that the tests read afterwards. Requests are
 * coroutines, which the tests run to their end with runTask or let go on under a Qt wait. An
 * answer of any status comes back as a response, while time-outs, failures and bodies over the
 * limit arrive as an HttpError whose kind is compared. The last test does without the fixture and
 * checks what shutdown() does to requests under way and to later ones.
 */
#include "net/http_client.h"

#include "support/https_test_server.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QTest>
#include <QTimer>

#include <algorithm>
#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using testing_support::HttpsTestServer;
using testing_support::runTask;

namespace {

// The body limit is left at the client's default; a test that needs a small one sets it on the
// result.
net::HttpClientOptions optionsFor(const HttpsTestServer &server) {
    return {"Tarvik-Test/1", server.connectTo(), server.caFile()};
}

net::HttpRequest get(const QString &url, std::chrono::milliseconds timeout = 5s) {
    net::HttpRequest request;
    request.url = QUrl(url);
    request.timeout = timeout;
    return request;
}

// Runs a request and answers the error kind it threw, or none when it answered.
std::optional<net::HttpError::Kind> errorKindOf(net::HttpClient &client, net::HttpRequest request) {
    // Only HttpError is turned into a kind. Any other exception passes through and fails the
    // calling test.
    try {
        runTask(client.get(std::move(request)));
        return std::nullopt;
    } catch (const net::HttpError &error) {
        return error.kind();
    }
}

class HttpClientTest : public ::testing::Test {
protected:
    void SetUp() override {
        auto &s = server.server();
        s.Get("/echo", [](const httplib::Request &request, httplib::Response &response) {
            // In httplib set_header adds a header and does not replace one of the same name, so
            // X-Order goes out twice, and the client must keep both values in this order.
            response.set_header("X-Order", "first");
            response.set_header("X-Agent", request.get_header_value("User-Agent"));
            response.set_header("X-Accept", request.get_header_value("Accept"));
            response.set_header("X-Order", "second");
            // The explicit length of 4 carries the zero byte and what follows it; without it the
            // string would end after "a".
            response.set_content(std::string("a\0b\xff", 4), "application/octet-stream");
        });
        s.Get("/missing", [](const httplib::Request &, httplib::Response &response) {
            response.status = 404;
            response.set_content("{\"error\":\"gone\"}", "application/json");
        });
        s.Get("/slow", [this](const httplib::Request &, httplib::Response &response) {
            const int now = ++inFlight;
            // Raises the maximum without a lock. A failed exchange reloads `seen`, so the loop
            // tries again or gives up: with now = 3 and seen = 1 it stores 3, unless another
            // thread has stored 4 meanwhile, which then ends the loop.
            for (int seen = mostInFlight.load(); now > seen && !mostInFlight.compare_exchange_weak(seen, now);) {
            }
            // Well over the 300 ms limit of the time-out case and well under the 10 s given to the
            // overlapping requests.
            std::this_thread::sleep_for(1500ms);
            --inFlight;
            response.set_content("late", "text/plain");
        });
        s.Get("/to-https", [](const httplib::Request &, httplib::Response &response) {
            response.set_redirect("https://files.tarvik.example/echo");
        });
        s.Get("/to-http", [](const httplib::Request &, httplib::Response &response) {
            response.set_redirect("http://files.tarvik.example/echo");
        });
        // /sized/<status>/<bytes>: that many bytes with their length announced; /chunked/...:
        // the same without a length; /endless: bytes until the client hangs up.
        s.Get(R"(/sized/(\d+)/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
            response.status = std::stoi(request.matches[1]);
            // Sent with each status, so that a refused answer has a header to be checked by.
            response.set_header("Retry-After", "12");
            response.set_content(std::string(std::stoul(request.matches[2]), 'x'), "application/json");
        });
        s.Get(R"(/chunked/(\d+)/(\d+))", [](const httplib::Request &request, httplib::Response &response) {
            response.status = std::stoi(request.matches[1]);
            response.set_header("Retry-After", "12");
            const size_t total = std::stoul(request.matches[2]);
            response.set_chunked_content_provider("application/json", [total](size_t offset, httplib::DataSink &sink) {
                // `offset` is what has been sent so far. A total of 1000 goes out as ten pieces of
                // 100, the last from offset 900; a total of 1001 needs an eleventh piece of one
                // byte, which passes the limit only at the very end.
                const std::string piece(std::min<size_t>(100, total - offset), 'x');
                sink.write(piece.data(), piece.size());
                if (offset + piece.size() >= total)
                    sink.done();
                return true;
            });
        });
        s.Get("/endless", [this](const httplib::Request &, httplib::Response &response) {
            response.set_chunked_content_provider("application/json", [this](size_t offset, httplib::DataSink &sink) {
                const std::string piece(64 * 1024, 'x');
                // Records what went out before this piece, so the count trails the real one by up
                // to 64 KiB. Returning false, when a write fails or at 1 GiB, ends the answer.
                endlessSent = offset;
                // Bounded only so that a client that never stops cannot keep the test running.
                return offset < (size_t(1) << 30) && sink.write(piece.data(), piece.size());
            });
        });
        server.start();
    }

    HttpsTestServer server;
    // Written on the server's threads and read on the test's, hence atomic.
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
    std::atomic<size_t> endlessSent{0};
};

} // namespace

TEST_F(HttpClientTest, AnswerCarriesStatusOrderedHeadersAndExactBytes) {
    net::HttpClient client(optionsFor(server));
    auto request = get("https://tarvik.example/echo");
    request.headers = {{"Accept", "application/json"}};
    const net::HttpResponse response = runTask(client.get(request));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, QByteArray("a\0b\xff", 4));
    // Header names are looked up without regard to case: the server wrote X-Agent and X-Accept.
    EXPECT_EQ(response.header("x-agent"), "Tarvik-Test/1");
    EXPECT_EQ(response.header("X-ACCEPT"), "application/json");
    QList<QByteArray> order;
    // The list itself is walked because a lookup by name gives a single value, and both X-Order
    // entries matter here.
    for (const auto &[name, value] : response.headers) {
        if (name == "X-Order")
            order << value;
    }
    EXPECT_EQ(order, (QList<QByteArray>{"first", "second"}));
}

TEST_F(HttpClientTest, ErrorStatusIsAnAnswerNotAFailure) {
    net::HttpClient client(optionsFor(server));
    const auto response = runTask(client.get(get("https://tarvik.example/missing")));
    EXPECT_EQ(response.status, 404);
    EXPECT_EQ(response.body, "{\"error\":\"gone\"}");
}

TEST_F(HttpClientTest, TimeOutIsToldApartFromFailures) {
    testing_support::SilentServer silent;
    struct Case {
        const char *name;
        net::HttpClientOptions options;
        QString url;
        std::chrono::milliseconds timeout;
        net::HttpError::Kind expected;
    };
    // curl's form for a connection override: requests for tarvik.example on port 443 go to the
    // given port on this machine, while the address and the certificate check keep the name.
    const QString local = QStringLiteral("tarvik.example:443:127.0.0.1:%1");
    // The cases expected to time out get 300 ms. Those expected to fail get 10 s, so an error that
    // was merely waited out would show as the wrong kind.
    const Case cases[] = {
        {"silent peer", {"", {local.arg(silent.port())}, server.caFile()}, "https://tarvik.example/", 300ms,
         net::HttpError::Kind::Timeout},
        {"slow answer", optionsFor(server), "https://tarvik.example/slow", 300ms, net::HttpError::Kind::Timeout},
        {"refused", {"", {local.arg(testing_support::refusedPort())}, server.caFile()}, "https://tarvik.example/",
         10s, net::HttpError::Kind::Failure},
        {"untrusted certificate", {"", server.connectTo(), ""}, "https://tarvik.example/echo", 10s,
         net::HttpError::Kind::Failure},
        {"not a web address", optionsFor(server), "ftp://tarvik.example/echo", 10s, net::HttpError::Kind::Failure},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        net::HttpClient client(c.options);
        EXPECT_EQ(errorKindOf(client, get(c.url, c.timeout)), c.expected);
        EXPECT_EQ(client.activeTransfers(), 0); // nothing lingers after the limit
    }
}

TEST_F(HttpClientTest, RedirectsAreFollowedOnlyWhenAskedAndOnlyToHttps) {
    net::HttpClient client(optionsFor(server));
    auto plain = get("https://tarvik.example/to-https");
    // Without followRedirects the 302 itself is the answer.
    EXPECT_EQ(runTask(client.get(plain)).status, 302);

    auto follow = plain;
    follow.followRedirects = true;
    const auto followed = runTask(client.get(follow));
    EXPECT_EQ(followed.status, 200);
    // The 302 did carry a Location, so finding one here would mean that headers of the first
    // answer were mixed into the last.
    EXPECT_TRUE(followed.header("Location").isNull()); // headers are the final answer's

    auto insecure = get("https://tarvik.example/to-http");
    insecure.followRedirects = true;
    // The switch to plain HTTP is refused even though following was asked for, and it counts as a
    // failure, not as an answer with status 302.
    EXPECT_EQ(errorKindOf(client, insecure), net::HttpError::Kind::Failure);
}

TEST_F(HttpClientTest, ManyRequestsRunTogetherWhileTheEventLoopStaysFree) {
    net::HttpClient client(optionsFor(server));
    int ticks = 0;
    QTimer ticker;
    QObject::connect(&ticker, &QTimer::timeout, [&] { ++ticks; });
    ticker.start(10);

    // Eight slow requests overlap at the server, and the loop keeps ticking meanwhile.
    auto all = [](net::HttpClient &client) -> QCoro::Task<int> {
        // A QCoro task starts running when it is created, so all eight requests are under way
        // before the first is awaited. Awaiting them one by one therefore adds no delay; started
        // in turn they would take 8 × 1.5 s = 12 s.
        std::vector<QCoro::Task<net::HttpResponse>> running;
        for (int i = 0; i < 8; ++i)
            running.push_back(client.get(get("https://tarvik.example/slow", 10s)));
        int ok = 0;
        for (auto &task : running)
            ok += (co_await task).body == "late" ? 1 : 0;
        co_return ok;
    };
    EXPECT_EQ(runTask(all(client)), 8);
    EXPECT_GE(mostInFlight.load(), 2); // they overlap at the server: none waited for another
    // The slow route alone takes 1.5 s, room for about 150 ticks of 10 ms. More than 20 proves
    // that the loop was running and leaves a wide margin for a busy machine.
    EXPECT_GT(ticks, 20);
}

TEST_F(HttpClientTest, BodiesLongerThanTheLimitFailWithTheirStatusAndHeadersAndAreNotRead) {
    auto options = optionsFor(server);
    // The limit is inclusive: 1000 bytes pass and 1001 are refused, whether the length was
    // announced or the body came in chunks.
    options.maxBodyBytes = 1000;
    net::HttpClient client(options);
    const struct {
        const char *path;
        int status;  // of the answer, kept with a refusal
        bool refused;
    } rows[] = {
        {"/sized/200/1000", 200, false}, {"/chunked/200/1000", 200, false},
        {"/sized/200/1001", 200, true},  {"/chunked/200/1001", 200, true},
        {"/sized/503/5000", 503, true},  {"/chunked/429/50000", 429, true},
        {"/sized/200/0", 200, false},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.path);
        try {
            const net::HttpResponse response = runTask(client.get(get(QStringLiteral("https://tarvik.example") + row.path)));
            // Reaching this line means that the body was accepted, so a row marked as refused
            // fails here.
            EXPECT_FALSE(row.refused);
            EXPECT_EQ(response.status, row.status);
            const int length = QString::fromLatin1(row.path).section(u'/', -1).toInt(); // the path names it
            EXPECT_EQ(response.body, QByteArray(length, 'x'));
        } catch (const net::HttpError &error) {
            EXPECT_TRUE(row.refused) << error.what();
            EXPECT_EQ(error.kind(), net::HttpError::Kind::TooLarge);
            EXPECT_EQ(error.status(), row.status);
            // A response is filled with the error's headers just to use its lookup by name.
            net::HttpResponse head;
            head.headers = error.headers();
            EXPECT_EQ(head.header("retry-after"), "12");
        }
        EXPECT_EQ(client.activeTransfers(), 0);
    }

    // An answer that never ends is given up on as soon as it passes the limit.
    try {
        // The 60 s limit is far off, so the request has to end because of its size and not as a
        // time-out.
        runTask(client.get(get(QStringLiteral("https://tarvik.example/endless"), 60s)));
        ADD_FAILURE() << "an endless answer was read to its end";
    } catch (const net::HttpError &error) {
        EXPECT_EQ(error.kind(), net::HttpError::Kind::TooLarge);
        EXPECT_EQ(error.status(), 200);
    }
    // 64 MiB is far above the 1000-byte limit, since the server can write ahead into buffers
    // before it notices the hang-up, yet far below the 1 GiB at which the route stops by itself.
    EXPECT_LT(endlessSent.load(), size_t(64) << 20);
}

TEST(HttpClientShutdown, RequestsInFlightFailAtOnceAndLaterOnesNeverStart) {
    testing_support::SilentServer silent;
    // No CA file is given: a silent peer never gets as far as showing a certificate.
    net::HttpClient client({"", {QStringLiteral("tarvik.example:443:127.0.0.1:%1").arg(silent.port())}, {}});
    // Sized in advance, because each coroutine holds a reference to its element and a vector that
    // grew could move them.
    std::vector<std::optional<net::HttpError::Kind>> ended(3);
    std::vector<int> order;
    // All that the coroutine uses comes in as parameters, which live in its own frame; captures
    // would live in the lambda object instead.
    auto ask = [](net::HttpClient &client, std::optional<net::HttpError::Kind> &kind, std::vector<int> &order,
                  int index) -> QCoro::Task<> {
        try {
            auto answering = client.get(get(QStringLiteral("https://tarvik.example/"), 60s));
            co_await answering;
        } catch (const net::HttpError &error) {
            kind = error.kind();
        }
        // Placed after the catch so that an ended request is noted whether it failed or was
        // answered.
        order.push_back(index);
    };
    std::vector<QCoro::Task<>> asking;
    for (int i = 0; i < 3; ++i)
        asking.push_back(ask(client, ended[i], order, i));
    // They really wait on the silent peer.
    ASSERT_TRUE(QTest::qWaitFor([&] { return client.activeTransfers() == 3; }, 5000));

    // No event loop runs between this call and the checks, so the waiting coroutines must have
    // been resumed and finished inside shutdown() itself, in the order in which they asked.
    client.shutdown();
    EXPECT_TRUE(client.isShutDown());
    for (int i = 0; i < 3; ++i) {
        EXPECT_TRUE(asking[i].isReady()) << i; // ended before shutdown() returned
        EXPECT_EQ(ended[i], net::HttpError::Kind::Failure) << i;
    }
    EXPECT_EQ(order, (std::vector<int>{0, 1, 2}));
    EXPECT_EQ(client.activeTransfers(), 0);

    // After shutdown a request comes back already finished, with no event loop needed. The next
    // check asks once more to see that the outcome is a failure.
    auto later = client.get(get(QStringLiteral("https://tarvik.example/"), 60s));
    EXPECT_TRUE(later.isReady());
    EXPECT_EQ(errorKindOf(client, get(QStringLiteral("https://tarvik.example/"))), net::HttpError::Kind::Failure);
    client.shutdown(); // twice is harmless
    // Delivers Qt events still queued while the client and the variables above exist, so that a
    // late callback would run within the test.
    QCoreApplication::sendPostedEvents();
}
