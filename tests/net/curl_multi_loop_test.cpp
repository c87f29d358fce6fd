#include "net/curl_multi_loop.h"

#include "support/https_test_server.h"

#include <curl/curl.h>
#include <gtest/gtest.h>

#include <condition_variable>
#include <functional>
#include <future>
#include <iterator>
#include <map>
#include <memory>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

using testing_support::HttpsTestServer;

namespace {

size_t discard(char *, size_t size, size_t count, void *) {
    return size * count;
}

// A GET whose body is thrown away. Declared before the loop it is added to, so that the loop
// has let go of it before it is freed.
class Easy {
public:
    explicit Easy(const std::string &url) : m_easy(curl_easy_init()) {
        curl_easy_setopt(m_easy, CURLOPT_URL, url.c_str());
        curl_easy_setopt(m_easy, CURLOPT_NOSIGNAL, 1L);
        curl_easy_setopt(m_easy, CURLOPT_WRITEFUNCTION, &discard);
    }
    // Reaches the test server under its own name and trusts its certificate.
    Easy(const HttpsTestServer &server, const std::string &path) : Easy("https://tarvik.example" + path) {
        for (const QString &entry : server.connectTo())
            m_connectTo = curl_slist_append(m_connectTo, entry.toUtf8().constData());
        curl_easy_setopt(m_easy, CURLOPT_CONNECT_TO, m_connectTo);
        curl_easy_setopt(m_easy, CURLOPT_CAINFO, server.caFile().toUtf8().constData());
    }
    ~Easy() {
        curl_easy_cleanup(m_easy);
        curl_slist_free_all(m_connectTo);
    }
    Easy(const Easy &) = delete;
    Easy &operator=(const Easy &) = delete;

    CURL *get() const { return m_easy; }

private:
    CURL *m_easy;
    curl_slist *m_connectTo = nullptr;
};

// The reports of Finished callbacks, made on the loop thread and read on the test's.
class Reports {
public:
    using List = std::vector<std::pair<std::string, int>>;

    net::CurlMultiLoop::Finished to(std::string name) {
        return [this, name](int curlCode) {
            std::lock_guard lock(m_mutex);
            m_reports.emplace_back(name, curlCode);
            m_changed.notify_all();
        };
    }
    List waitFor(size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait(lock, [&] { return m_reports.size() >= count; });
        return m_reports;
    }
    List now() {
        std::lock_guard lock(m_mutex);
        return m_reports;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    List m_reports;
};

// Runs `work` on the loop thread and returns once it has run.
void onLoop(net::CurlMultiLoop &loop, const std::function<void()> &work) {
    std::promise<void> done;
    loop.post([&] {
        work();
        done.set_value();
    });
    done.get_future().wait();
}

std::string loopback(int port) {
    return "http://127.0.0.1:" + std::to_string(port) + "/";
}

class CurlMultiLoopTest : public ::testing::Test {
protected:
    void SetUp() override {
        server.server().Get("/ok", [](const httplib::Request &, httplib::Response &response) {
            response.set_content("fine", "text/plain");
        });
        server.start();
    }

    size_t requestsFor(const std::string &path) const {
        size_t count = 0;
        for (const auto &request : server.requests())
            count += request.path == path ? 1 : 0;
        return count;
    }

    HttpsTestServer server;
};

} // namespace

TEST(CurlMultiLoopWork, PostedWorkRunsOnTheLoopThreadInTheOrderEachPosterGaveIt) {
    constexpr int perPoster = 200;
    std::vector<std::pair<int, int>> ran; // the loop thread's until the loop has stopped
    std::set<std::thread::id> ranOn;
    net::CurlMultiLoop loop;
    auto poster = [&](int which) {
        for (int i = 0; i < perPoster; ++i) {
            loop.post([&ran, &ranOn, which, i] {
                ran.emplace_back(which, i);
                ranOn.insert(std::this_thread::get_id());
            });
        }
    };
    std::thread first(poster, 0);
    std::thread second(poster, 1);
    const std::set<std::thread::id> posters{first.get_id(), second.get_id(), std::this_thread::get_id()};
    first.join();
    second.join();
    onLoop(loop, [] {}); // after everything posted before it
    loop.stop();

    ASSERT_EQ(ran.size(), size_t(2 * perPoster));
    ASSERT_EQ(ranOn.size(), 1u);
    EXPECT_EQ(posters.count(*ranOn.begin()), 0u);
    std::vector<int> next(2, 0);
    for (const auto &[which, index] : ran)
        EXPECT_EQ(index, next[which]++) << "poster " << which;
}

TEST_F(CurlMultiLoopTest, EachHandleReportsItsOwnCurlCodeWhenItCompletes) {
    testing_support::SilentServer silent;
    Easy answered(server, "/ok");
    Easy refused(loopback(testing_support::refusedPort()));
    Easy timedOut(loopback(silent.port()));
    curl_easy_setopt(timedOut.get(), CURLOPT_TIMEOUT_MS, 200L);
    const struct {
        const char *name;
        const Easy &easy;
        int expected; // a CURLcode
    } cases[] = {
        {"answered", answered, CURLE_OK},
        {"refused", refused, CURLE_COULDNT_CONNECT},
        {"timed out", timedOut, CURLE_OPERATION_TIMEDOUT},
    };
    Reports reports;
    net::CurlMultiLoop loop;
    onLoop(loop, [&] {
        for (const auto &c : cases)
            EXPECT_TRUE(loop.add(c.easy.get(), reports.to(c.name))) << c.name;
    });

    const auto reported = reports.waitFor(std::size(cases));
    loop.stop();
    const std::map<std::string, int> codes(reported.begin(), reported.end());
    ASSERT_EQ(codes.size(), reported.size()) << "a handle reported twice";
    for (const auto &c : cases)
        EXPECT_EQ(codes.at(c.name), c.expected) << c.name;
    EXPECT_EQ(reports.now().size(), std::size(cases));
}

// A run whose kept bytes cannot be continued starts over on the same handle from its callback.
TEST_F(CurlMultiLoopTest, AHandleAddedAgainFromItsFinishedCallbackRunsAgain) {
    Easy easy(server, "/ok");
    Reports reports;
    net::CurlMultiLoop loop;
    auto second = reports.to("second");
    onLoop(loop, [&] {
        EXPECT_TRUE(loop.add(easy.get(), [&, first = reports.to("first")](int curlCode) {
            first(curlCode);
            if (!loop.add(easy.get(), second)) // still in the multi handle
                second(-1);
        }));
    });

    EXPECT_EQ(reports.waitFor(2), (Reports::List{{"first", CURLE_OK}, {"second", CURLE_OK}}));
    loop.stop();
    EXPECT_EQ(requestsFor("/ok"), 2u);
}

TEST_F(CurlMultiLoopTest, ARemovedHandleIsForgottenAndReportsNothing) {
    Easy removed(server, "/ok");
    Easy control(server, "/ok");
    Reports reports;
    net::CurlMultiLoop loop;
    onLoop(loop, [&] {
        EXPECT_TRUE(loop.add(removed.get(), reports.to("removed")));
        loop.remove(removed.get());
        EXPECT_TRUE(loop.add(control.get(), reports.to("control")));
    });
    EXPECT_EQ(reports.waitFor(1), (Reports::List{{"control", CURLE_OK}}));

    // Out of the multi handle: it runs on its own, which a handle still in one refuses to do.
    EXPECT_EQ(curl_easy_perform(removed.get()), CURLE_OK);
    // Added again, it reports to its new callback alone.
    bool addedAgain = false;
    onLoop(loop, [&] { addedAgain = loop.add(removed.get(), reports.to("added again")); });
    ASSERT_TRUE(addedAgain);
    EXPECT_EQ(reports.waitFor(2), (Reports::List{{"control", CURLE_OK}, {"added again", CURLE_OK}}));
    loop.stop();
    EXPECT_EQ(reports.now().size(), 2u);
}

TEST(CurlMultiLoopStop, HandlesInFlightLeaveUnreportedAndLaterWorkNeverRuns) {
    testing_support::SilentServer silent;
    std::vector<std::unique_ptr<Easy>> waiting;
    for (int i = 0; i < 3; ++i)
        waiting.push_back(std::make_unique<Easy>(loopback(silent.port())));
    Reports reports;
    net::CurlMultiLoop loop;
    onLoop(loop, [&] {
        for (const auto &easy : waiting)
            EXPECT_TRUE(loop.add(easy->get(), reports.to("waiting")));
    });
    onLoop(loop, [] {}); // curl has had a round with them: they wait on the silent peer

    loop.stop();
    loop.stop(); // again: harmless
    const auto held = std::make_shared<int>(0);
    loop.post([held] { ADD_FAILURE() << "work ran after stop()"; });
    EXPECT_EQ(held.use_count(), 1) << "work posted after stop() is kept";
    EXPECT_TRUE(reports.now().empty());

    // Out of the multi handle: each runs on its own, pointed where it fails at once.
    const std::string refused = loopback(testing_support::refusedPort());
    for (const auto &easy : waiting) {
        curl_easy_setopt(easy->get(), CURLOPT_URL, refused.c_str());
        EXPECT_EQ(curl_easy_perform(easy->get()), CURLE_COULDNT_CONNECT);
    }
}
