#include "net/http_client.h"

#include "support/https_test_server.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QTimer>

#include <atomic>
#include <thread>

using namespace std::chrono_literals;
using testing_support::HttpsTestServer;
using testing_support::runTask;

namespace {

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
            response.set_header("X-Order", "first");
            response.set_header("X-Agent", request.get_header_value("User-Agent"));
            response.set_header("X-Accept", request.get_header_value("Accept"));
            response.set_header("X-Order", "second");
            response.set_content(std::string("a\0b\xff", 4), "application/octet-stream");
        });
        s.Get("/missing", [](const httplib::Request &, httplib::Response &response) {
            response.status = 404;
            response.set_content("{\"error\":\"gone\"}", "application/json");
        });
        s.Get("/slow", [this](const httplib::Request &, httplib::Response &response) {
            const int now = ++inFlight;
            for (int seen = mostInFlight.load(); now > seen && !mostInFlight.compare_exchange_weak(seen, now);) {
            }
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
        server.start();
    }

    HttpsTestServer server;
    std::atomic<int> inFlight{0};
    std::atomic<int> mostInFlight{0};
};

} // namespace

TEST_F(HttpClientTest, AnswerCarriesStatusOrderedHeadersAndExactBytes) {
    net::HttpClient client(optionsFor(server));
    auto request = get("https://tarvik.example/echo");
    request.headers = {{"Accept", "application/json"}};
    const net::HttpResponse response = runTask(client.get(request));

    EXPECT_EQ(response.status, 200);
    EXPECT_EQ(response.body, QByteArray("a\0b\xff", 4));
    EXPECT_EQ(response.header("x-agent"), "Tarvik-Test/1");
    EXPECT_EQ(response.header("X-ACCEPT"), "application/json");
    QList<QByteArray> order;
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
    const QString local = QStringLiteral("tarvik.example:443:127.0.0.1:%1");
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
    EXPECT_EQ(runTask(client.get(plain)).status, 302);

    auto follow = plain;
    follow.followRedirects = true;
    const auto followed = runTask(client.get(follow));
    EXPECT_EQ(followed.status, 200);
    EXPECT_TRUE(followed.header("Location").isNull()); // headers are the final answer's

    auto insecure = get("https://tarvik.example/to-http");
    insecure.followRedirects = true;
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
    EXPECT_GT(ticks, 20);
}
