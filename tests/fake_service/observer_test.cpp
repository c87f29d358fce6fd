// The request observer: one call per answered request, on the server's threads, without the
// service's lock, with the part of the file that each file answer carried.

#include "fake_service.h"
#include "fetch.h"

#include "net/http_client.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QUrl>

#include <condition_variable>
#include <mutex>

using namespace std::chrono_literals;
using namespace fake_service;
using testing_support::runTask;

namespace {

struct Heard {
    LoggedRequest request;
    std::optional<SentRange> file;
    std::size_t jobsSeen = 0; // what the service answered from inside the observer
};

// Collects what the observer hears; answers come in on the server's threads.
class Ears {
public:
    void hear(Heard heard) {
        std::lock_guard lock(m_mutex);
        m_heard.push_back(std::move(heard));
        m_changed.notify_all();
    }

    // Waits until `count` calls have arrived: a file answer is told of once its body has gone
    // out, which may be after its client has read it. The limit only bounds a failing run.
    std::vector<Heard> await(std::size_t count) {
        std::unique_lock lock(m_mutex);
        m_changed.wait_for(lock, 10s, [&] { return m_heard.size() >= count; });
        return m_heard;
    }

private:
    std::mutex m_mutex;
    std::condition_variable m_changed;
    std::vector<Heard> m_heard;
};

TEST(RequestObserver, HearsEveryAnswerOnceWithThePartOfTheFileThatWentOut) {
    Ears ears;
    FakeTarvikService *observed = nullptr;
    Scenario scenario;
    scenario.defaultJob = JobPlan{{JobStep::ready()}, FileSpec{}};
    scenario.defaultJob->file.size = 10'000;
    scenario.defaultJob->file.faults = {FaultRule::cut(4000)};
    ServiceOptions options;
    options.observer = [&](const LoggedRequest &request, const std::optional<SentRange> &file) {
        ears.hear({request, file, observed->jobs().size()});
    };
    FakeTarvikService service(scenario, options);
    observed = &service;
    service.start();
    net::HttpClient client({"Tarvik-Test/1", service.connectTo(), service.caFile()});
    const auto get = [&](const std::string &url, net::HeaderList headers = {}) {
        return testing_support::fetch(client, QString::fromStdString(url), std::move(headers));
    };

    const std::string origin = "https://tarvik.example";
    const std::string id =
        Json::parse(get(origin + "/download?url=x&format=mp4&async=true&format_id=1").body.toStdString())["job_id"];
    get(origin + "/api/free-download/status/" + id);
    const std::string file = get(origin + "/api/free-download/file/" + id).header("Location").toStdString();
    EXPECT_THROW(get(file), net::HttpError); // cut after 4000 bytes
    EXPECT_EQ(get(file, {{"Range", "bytes=4000-"}}).status, 206);
    EXPECT_EQ(get(file, {{"Range", "bytes=20000-"}}).status, 416);
    EXPECT_EQ(get("https://files.tarvik.example/static/app/config.json").status, 421);

    const std::vector<LoggedRequest> log = service.requests();
    ASSERT_EQ(log.size(), 7u);
    const std::vector<Heard> heard = ears.await(log.size());
    ASSERT_EQ(heard.size(), log.size());
    service.stop();

    // Each logged request was heard once (file answers may be heard after a later request).
    struct Expected {
        int status;
        std::optional<SentRange> file;
    };
    const std::map<std::string, Expected> files = {
        {"", {200, SentRange{0, 4000, 10'000}}},
        {"bytes=4000-", {206, SentRange{4000, 6000, 10'000}}},
        {"bytes=20000-", {416, std::nullopt}},
    };
    for (const LoggedRequest &request : log) {
        int times = 0;
        for (const Heard &h : heard) {
            if (h.request.target != request.target || h.request.header("Range") != request.header("Range"))
                continue;
            ++times;
            EXPECT_EQ(h.request.status, request.status);
            EXPECT_EQ(h.request.fault, request.fault);
            EXPECT_EQ(h.jobsSeen, 1u);
            const bool fromFileHost = request.path.starts_with("/d/");
            if (!fromFileHost) {
                EXPECT_FALSE(h.file) << request.target;
                continue;
            }
            const Expected &expected = files.at(request.header("Range"));
            EXPECT_EQ(request.status, expected.status);
            ASSERT_EQ(h.file.has_value(), expected.file.has_value()) << request.header("Range");
            if (expected.file) {
                EXPECT_EQ(h.file->first, expected.file->first);
                EXPECT_EQ(h.file->bytes, expected.file->bytes);
                EXPECT_EQ(h.file->total, expected.file->total);
                EXPECT_EQ(h.file->last(), expected.file->first + expected.file->bytes - 1);
            }
        }
        EXPECT_EQ(times, 1) << request.target << " " << request.header("Range");
    }
    EXPECT_EQ(heard.front().request.path, "/download");
}

} // namespace
