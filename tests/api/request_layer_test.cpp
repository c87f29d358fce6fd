// The request layer over real HTTPS: the HTTP client reaches a loopback server under the
// service's name through its connect-to seam, trusting the server's throw-away certificate.
#include "api/service_requests.h"
#include "api/tarvik_api.h"
#include "qstring_printer.h"
#include "support/https_test_server.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::HttpsTestServer;
using testing_support::runTask;

// Generous: a loaded machine may take a while for a handshake; only the time-out row is short.
constexpr auto kCallTimeout = 10s;

// Works on a copy of the brand settings. The new origin lies under the reserved .example domain,
// so it names no real host and the tests reach it through the connect-to mapping.
BrandConfig testBrand() {
    BrandConfig brand = brandConfig();
    brand.origin = QUrl(QStringLiteral("https://tarvik.example"));
    return brand;
}

// Gives exactly 400 characters: the opening has 31, the loop adds 6 at a time up to 403, and the
// cut to 399 leaves room for the full stop. That is 100 more than the 300 characters the
// long-message row expects to survive.
QString longMessage() {
    QString text = QStringLiteral("The service wrote a long story ");
    while (text.size() < 400)
        text += QStringLiteral("again ");
    return text.left(399) + u'.';
}

// One server path per failed answer, and what the client must make of it.
struct ErrorRow {
    // Used both to register the route and to request it. It must be unique in the table, because
    // httplib takes the first route that matches, and free of special pattern characters, because
    // httplib reads it as a regular expression.
    std::string path;
    int status;
    std::string body;
    httplib::Headers headers;
    // Equal to the served status in all rows, the redirect included: the error carries the HTTP
    // status unchanged.
    int expectedStatus;
    // Left null where the body names no kind; a null QString compares equal to an empty one.
    QString kind;
    // The body's own sentence when it can be shown, otherwise a fixed wording for the kind or the
    // status. A token such as unsupported_url is a kind, not a sentence.
    QString message;
    // The kind outranks both the status and the body's flag: the daily-limit row is a 429 with
    // "transient":true and still expects false.
    bool retryable;
    // Zero means that no wait was given, or that the given moment has passed, as with the 2001
    // date.
    int retryAfterSeconds;
    // Not the opposite of retryable: the 404 row is neither, while unsupported_url and
    // adult_handoff are permanent.
    bool permanent;
};

// Read twice, once to register the routes and once to check the answers, so a new row needs no
// other change.
std::vector<ErrorRow> errorRows() {
    // The rows also fix which source wins. With retry_after "7", retry_after_seconds 30 and a
    // Retry-After header of 60, the result is 7: the body goes before the header, and a number
    // written as a string is accepted. A message holding markup is dropped for the status wording.
    return {
        {"/e/sentence", 503, R"({"error":"The backend is restarting, sorry."})", {}, 503, {},
         QStringLiteral("The backend is restarting, sorry."), true, 0, false},
        {"/e/retry-after-header", 429, "", {{"Retry-After", "12"}}, 429, {},
         QStringLiteral("Too many requests right now. Wait a moment and try again."), true, 12, false},
        {"/e/unsupported", 400, R"({"error":"unsupported_url"})", {}, 400,
         QStringLiteral("unsupported_url"), QStringLiteral("This video isn't supported here."), false,
         0, true},
        {"/e/retry-after-members", 503, R"({"retry_after":"7","retry_after_seconds":30})",
         {{"Retry-After", "60"}}, 503, {},
         QStringLiteral("The server is busy right now. Try again in a moment."), true, 7, false},
        {"/e/retry-after-past", 503, "", {{"Retry-After", "2001-01-01T00:00:00Z"}}, 503, {},
         QStringLiteral("The server is busy right now. Try again in a moment."), true, 0, false},
        {"/e/long-message", 400, Json{{"message", longMessage().toStdString()}}.dump(), {}, 400, {},
         longMessage().left(300), false, 0, false},
        {"/e/markup", 500, R"({"message":"<b>Oops</b>, something broke"})", {}, 500, {},
         QStringLiteral("The server is busy right now. Try again in a moment."), true, 0, false},
        {"/e/daily-limit", 429, R"({"transient":true,"error_kind":"rate_limited_daily_downloads"})",
         {}, 429, QStringLiteral("rate_limited_daily_downloads"),
         QStringLiteral("Today's downloads are used up. Try again later."), false, 0, false},
        {"/e/html-500", 500, "<html><body>Internal error</body></html>", {}, 500, {},
         QStringLiteral("The server is busy right now. Try again in a moment."), true, 0, false},
        {"/e/gone", 404, "", {}, 404, {}, QStringLiteral("This download is no longer available."),
         false, 0, false},
        {"/e/handoff", 403,
         R"({"error_kind":"adult_handoff","message":"Please visit the partner site instead."})", {},
         403, QStringLiteral("adult_handoff"), QStringLiteral("This video isn't supported on Tarvik."),
         false, 0, true},
        // Redirects are not followed and are not a success.
        {"/e/redirect", 302, "", {{"Location", "https://tarvik.example/elsewhere"}}, 302, {},
         QStringLiteral("The server couldn't process this request."), false, 0, false},
    };
}

// Answers that count as a success, and the object the caller receives.
struct SuccessRow {
    std::string path;
    int status;
    std::string body;
    // Compared as compact JSON text, so spacing and member order must match what dump() writes.
    std::string expected;
};

// Covers both ends of the 2xx range, 200 and 299. A body that is missing, is not JSON or is JSON
// but not an object gives an empty object instead of an error.
std::vector<SuccessRow> successRows() {
    return {
        {"/ok/object", 200, R"({"zeta":1,"alpha":{"b":2,"a":3}})", R"({"zeta":1,"alpha":{"b":2,"a":3}})"},
        {"/ok/not-json", 200, "<html>hello</html>", "{}"},
        {"/ok/array", 200, "[1,2,3]", "{}"},
        {"/ok/empty", 204, "", "{}"},
        {"/ok/edge", 299, R"({"a":true})", R"({"a":true})"},
    };
}

// What reached the server. The target is the raw request line value, still percent-encoded and
// with its query, so the encoding itself can be compared.
struct SeenRequest {
    std::string target;
    httplib::Headers headers;
};

// One server is shared by the whole suite, while the client and the request objects are made anew
// for each test.
class RequestLayerTest : public testing::Test {
protected:
    // Runs before the first fixture object is built, which matters because the client's
    // initialiser already asks the server for its mapping and certificate file.
    static void SetUpTestSuite() {
        server = std::make_unique<HttpsTestServer>();
        for (const ErrorRow &row : errorRows()) {
            // The row is captured by value: the table is a temporary that ends with this loop,
            // while the handler runs much later on a server thread.
            server->server().Get(row.path, [row](const httplib::Request &, httplib::Response &res) {
                res.status = row.status;
                for (const auto &[name, value] : row.headers)
                    res.set_header(name, value);
                // Without a body no content is set at all, so the empty rows test a truly empty
                // answer and not an empty JSON document.
                if (!row.body.empty())
                    res.set_content(row.body, "application/json");
            });
        }
        for (const SuccessRow &row : successRows()) {
            server->server().Get(row.path, [row](const httplib::Request &, httplib::Response &res) {
                res.status = row.status;
                if (!row.body.empty())
                    res.set_content(row.body, "application/json");
            });
        }
        // The same answers with a body longer than a small client reads, and with one that is not
        // JSON at all.
        for (const int status : {200, 429}) {
            // A small factory: it takes a body and returns a handler that owns copies of both
            // status and body, so it stays valid after this loop turn.
            const auto answer = [status](std::string body) {
                return [status, body](const httplib::Request &, httplib::Response &res) {
                    res.status = status;
                    res.set_header("Retry-After", "12");
                    res.set_content(body, "application/json");
                };
            };
            // The padding alone is 2000 characters, which puts the whole text above the 1000-byte
            // limit used later, while the default client still reads it in full.
            const Json big = {{"error_kind", "dmca_blocked"},
                              {"message", "This one is blocked for a reason."},
                              {"padding", std::string(2000, 'p')}};
            server->server().Get("/big/" + std::to_string(status), answer(big.dump()));
            server->server().Get("/html/" + std::to_string(status), answer("<html>busy</html>"));
        }
        // Recorded in the handler, before the answer leaves: the log is complete when the
        // client sees the answer.
        server->server().Get("/echo", [](const httplib::Request &req, httplib::Response &res) {
            // Handlers run on the server's threads while the test reads from its own, so every
            // access to the list takes this lock.
            std::lock_guard lock(seenMutex);
            seen.push_back({req.target, req.headers});
            res.set_content("{}", "application/json");
        });
        // Comes last, so the route table is complete before server threads begin to read it.
        server->start();
    }

    static void TearDownTestSuite() { server.reset(); }

    // The list outlives a single test because it is static; without clearing it, the request
    // counts would include those of earlier tests.
    void SetUp() override {
        std::lock_guard lock(seenMutex);
        seen.clear();
    }

    // Returns a copy made under the lock, so the caller can go through it without holding the
    // mutex.
    static std::vector<SeenRequest> seenRequests() {
        std::lock_guard lock(seenMutex);
        return seen;
    }

    // Needs a live server. Tests that want another limit change a copy of this result and build
    // their own client from it.
    static net::HttpClientOptions options() {
        net::HttpClientOptions options;
        options.userAgent = QByteArrayLiteral("default-agent/1");
        options.connectTo = server->connectTo();
        options.extraCaFile = server->caFile();
        return options;
    }

    static inline std::unique_ptr<HttpsTestServer> server;
    static inline std::mutex seenMutex;
    static inline std::vector<SeenRequest> seen;

    // These three members are initialised in the order they are declared: the client goes into the
    // other two, and the last one also takes its User-Agent from api. Changing the order would use
    // an object before it exists.
    net::HttpClient client{options()};
    // The requests of the app's service client: its origin and its User-Agent.
    TarvikApi api{testBrand(), client, QStringLiteral("0.1.0"), QStringLiteral("6.1.0-18-amd64")};
    ServiceRequests requests{testBrand().origin, client, api.userAgent()};
};

// Runs the task to its end and hands back the exception for checking. A task that succeeds is
// recorded as a failure, and the placeholder returned afterwards lets the test go on to its next
// row. Other exception types are not caught here.
ApiException failureOf(QCoro::Task<Json> task) {
    try {
        const Json json = runTask(std::move(task));
        ADD_FAILURE() << "expected an ApiException, got " << json.dump();
    } catch (const ApiException &error) {
        return error;
    }
    return ApiException::unexpected();
}

TEST_F(RequestLayerTest, FailedAnswersBecomeApiExceptions) {
    for (const ErrorRow &row : errorRows()) {
        SCOPED_TRACE(row.path);
        const ApiException error = failureOf(requests.call(QString::fromStdString(row.path), kCallTimeout));
        EXPECT_EQ(error.statusCode, row.expectedStatus);
        EXPECT_EQ(error.kind, row.kind);
        EXPECT_EQ(error.message, row.message);
        EXPECT_EQ(error.retryable, row.retryable);
        EXPECT_EQ(error.retryAfterSeconds, row.retryAfterSeconds);
        EXPECT_EQ(error.permanent, row.permanent);
        EXPECT_FALSE(error.messageFromStatus);
    }
}

TEST_F(RequestLayerTest, SuccessfulAnswersGiveAnObject) {
    for (const SuccessRow &row : successRows()) {
        SCOPED_TRACE(row.path);
        const Json json = runTask(requests.call(QString::fromStdString(row.path), kCallTimeout));
        // Comparing text makes member order count: "zeta" has to stay ahead of "alpha", which a
        // JSON type that sorts its keys would not keep.
        EXPECT_EQ(json.dump(), row.expected);
    }
}

TEST_F(RequestLayerTest, SendGivesTheRawAnswerWhateverTheStatus) {
    // The same path makes call() throw in the table test above; send() leaves judging the status
    // to its caller. The lower-case name also shows that header lookup ignores case.
    const net::HttpResponse response = runTask(requests.send(QStringLiteral("/e/retry-after-header"), kCallTimeout));
    EXPECT_EQ(response.status, 429);
    EXPECT_EQ(response.header("retry-after"), QByteArrayLiteral("12"));
}

TEST_F(RequestLayerTest, QueryIsEncodedInOrderAndReplacesThePathsQuery) {
    // A non-empty query drops the path's own, so old=1 and stale=yes vanish; an empty one leaves
    // old=1 in place. Order is kept (url, b, a), a space becomes %20, a plus %2B, and u-umlaut its
    // UTF-8 bytes %C3%BC. The last row shows that a path without a leading slash still starts at
    // the root.
    const struct {
        QString path;
        ApiQuery query;
        std::string target;
    } rows[] = {
        {QStringLiteral("/echo?old=1&stale=yes"),
         {{QStringLiteral("url"), QStringLiteral("https://v.example/watch?v=a b&x=1")},
          {QStringLiteral("b"), QStringLiteral("x+y")},
          {QStringLiteral("a"), QStringLiteral("\u00fc/\u00e9")}},
         "/echo?url=https%3A%2F%2Fv.example%2Fwatch%3Fv%3Da%20b%26x%3D1&b=x%2By&a=%C3%BC%2F%C3%A9"},
        {QStringLiteral("/echo?old=1"), {}, "/echo?old=1"},
        {QStringLiteral("echo"), {{QStringLiteral("id"), QStringLiteral("42")}}, "/echo?id=42"},
    };
    for (const auto &row : rows)
        runTask(requests.call(row.path, kCallTimeout, row.query));

    const auto requests = seenRequests();
    // Must stop the test on a mismatch, since the loop below indexes both lists. Calls run one
    // after another, so entry i belongs to row i.
    ASSERT_EQ(requests.size(), std::size(rows));
    for (size_t i = 0; i < requests.size(); ++i)
        EXPECT_EQ(requests[i].target, rows[i].target);
}

TEST_F(RequestLayerTest, RequestCarriesAcceptAndTheAppsUserAgent) {
    runTask(requests.call(QStringLiteral("/echo"), kCallTimeout));

    const auto requests = seenRequests();
    ASSERT_EQ(requests.size(), 1u);
    const httplib::Headers &headers = requests[0].headers;
    // The count is asserted first because find() on a missing header gives the end iterator, which
    // must not be dereferenced.
    ASSERT_EQ(headers.count("Accept"), 1u);
    EXPECT_EQ(headers.find("Accept")->second, "application/json");
    // The app's User-Agent replaces the client's default; it is sent once.
    ASSERT_EQ(headers.count("User-Agent"), 1u);
    EXPECT_EQ(headers.find("User-Agent")->second, "Tarvik-App/0.1.0 (Linux 6.1.0-18-amd64)");
    EXPECT_EQ(QString::fromStdString(headers.find("User-Agent")->second), api.userAgent());
}

TEST_F(RequestLayerTest, AnswersLongerThanTheClientReadsAreTakenAsAnswersThatAreNotJson) {
    net::HttpClientOptions small = options();
    small.maxBodyBytes = 1000;
    net::HttpClient smallClient(small);
    ServiceRequests smallRequests(testBrand().origin, smallClient, buildUserAgent(QStringLiteral("0.1.0"), {}));

    // Read in full, the long answers say something else.
    EXPECT_EQ(runTask(requests.call(QStringLiteral("/big/200"), kCallTimeout)).value("error_kind", ""), "dmca_blocked");
    EXPECT_EQ(failureOf(requests.call(QStringLiteral("/big/429"), kCallTimeout)).kind, QStringLiteral("dmca_blocked"));

    // An answer cut off by the limit is not an error in itself: under a 2xx status it gives the
    // same empty object as the HTML page on the next line.
    EXPECT_EQ(runTask(smallRequests.call(QStringLiteral("/big/200"), kCallTimeout)).dump(), "{}");
    EXPECT_EQ(runTask(requests.call(QStringLiteral("/html/200"), kCallTimeout)).dump(), "{}");

    const ApiException tooLong = failureOf(smallRequests.call(QStringLiteral("/big/429"), kCallTimeout));
    const ApiException notJson = failureOf(requests.call(QStringLiteral("/html/429"), kCallTimeout));
    // Both errors are built from the status and headers alone, so dmca_blocked from the unread
    // body must not show up in the first one.
    EXPECT_EQ(tooLong.toString(), notJson.toString());
    EXPECT_EQ(tooLong.statusCode, 429);
    EXPECT_EQ(tooLong.retryable, notJson.retryable);
    EXPECT_EQ(tooLong.retryAfterSeconds, 12); // the headers of the unread answer still count
    EXPECT_EQ(tooLong.permanent, notJson.permanent);
}

// Failures without an answer, each against its own client.
TEST(RequestLayerNoAnswer, TimeOutAndConnectionFailures) {
    // Both servers have to live until the loop ends, since the rows hold just their ports and
    // mappings.
    testing_support::SilentServer silent;
    HttpsTestServer untrusted;
    untrusted.start();
    const auto mapTo = [](int port) {
        return QStringList{QStringLiteral("tarvik.example:443:127.0.0.1:%1").arg(port)};
    };
    // The connection mapping is the one option given a value. No row names a certificate file,
    // which is why the third server, though it is running, fails at the handshake.
    const struct {
        const char *name;
        net::HttpClientOptions options;
        std::chrono::milliseconds timeout;
        QString kind;
    } rows[] = {
        {"silent server", {{}, mapTo(silent.port()), {}}, 500ms, QStringLiteral("timeout")},
        {"refused connection", {{}, mapTo(testing_support::refusedPort()), {}}, kCallTimeout,
         QStringLiteral("network")},
        {"untrusted certificate", {{}, untrusted.connectTo(), {}}, kCallTimeout,
         QStringLiteral("network")},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.name);
        net::HttpClient client(row.options);
        ServiceRequests requests(testBrand().origin, client, buildUserAgent(QStringLiteral("0.1.0"), {}));
        // Started just before the call so that building the client is not counted. The silent row
        // must end within 2500 ms (500 + 2000), the others within 12000 ms.
        QElapsedTimer elapsed;
        elapsed.start();
        const ApiException error = failureOf(requests.call(QStringLiteral("/api/video-info"), row.timeout));
        EXPECT_EQ(error.kind, row.kind);
        // Zero stands for no HTTP status, which sets these failures apart from answers such as
        // 503.
        EXPECT_EQ(error.statusCode, 0);
        EXPECT_TRUE(error.retryable);
        EXPECT_TRUE(error.isTransientPoll());
        // Bounded by the call's own limit, not by some longer default.
        EXPECT_LT(elapsed.elapsed(), row.timeout.count() + 2000);
    }
}

} // namespace
