// Signed job ids and file tokens: a second instance of the service (new port, new certificate,
// the same key) serves what the first one handed out, and nothing it did not.

#include "demo_media.h"
#include "fake_service.h"
#include "fetch.h"
#include "named_scenarios.h"

#include "net/http_client.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QUrl>

using namespace std::chrono_literals;
using namespace fake_service;
using testing_support::runTask;

namespace {

// Each test lets one service instance hand out a job id and a file address, destroys it, and
// presents both to a new instance that never saw the job start. What carries over is the key and a
// scenario built again by the same function; the second instance holds no job until it recognises
// an address. The tests show both sides: the same bytes and tag under the same key, and a refusal
// for altered addresses, other keys and expired jobs. This key is the one shared by instances that
// should recognise each other's addresses.
const std::string key = "a secret of the demo";

// One running instance with its own client.
struct Instance {
    // The key goes in before the service is built. The client comes after start(), because each
    // instance has its own connection target and CA file.
    Instance(Scenario scenario, const std::string &addressKey) {
        ServiceOptions options;
        options.addressKey = addressKey;
        service = std::make_unique<FakeTarvikService>(std::move(scenario), options);
        service->start();
        client = std::make_unique<net::HttpClient>(
            net::HttpClientOptions{"Tarvik-Test/1", service->connectTo(), service->caFile()});
    }

    net::HttpResponse get(const std::string &url, net::HeaderList headers = {}) {
        return testing_support::fetch(*client, QString::fromStdString(url), std::move(headers));
    }

    Json json(const std::string &url) {
        return Json::parse(get(url).body.toStdString());
    }

    // Starts a job by that query, polls it until it is ready; answers its id.
    std::string readyJob(const std::string &query) {
        const std::string id = json("https://tarvik.example/download?" + query).value("job_id", "");
        std::string status;
        for (int poll = 0; poll < 10 && status != "ready"; ++poll)
            status = json(statusUrl(id)).value("status", "");
        EXPECT_EQ(status, "ready");
        return id;
    }

    static std::string statusUrl(const std::string &id) { return "https://tarvik.example/api/free-download/status/" + id; }
    static std::string fileUrl(const std::string &id) { return "https://tarvik.example/api/free-download/file/" + id; }

    std::unique_ptr<FakeTarvikService> service;
    std::unique_ptr<net::HttpClient> client;
};

// Without the pace, the whole-file download is not held back by the demo's delays. Every rule of
// the demo must have a job, since it is dereferenced without a check.
Scenario unpacedDemo() {
    Scenario scenario = demoScenario();
    for (DownloadRule &rule : scenario.downloads)
        rule.job->file.pace.reset();
    return scenario;
}

Scenario generatedFileScenario() {
    Scenario scenario;
    // A new Scenario already has its default job, so only the size is set. 50,000 bytes leave
    // 20,000 after the offset of 30,000 that the restart test resumes from.
    scenario.defaultJob->file.size = 50'000;
    return scenario;
}

struct RestartCase {
    const char *name;
    // A function rather than a finished scenario, so each instance gets a freshly built one and
    // they share no state.
    Scenario (*scenario)();
    const char *query;
};

class RestartTest : public ::testing::TestWithParam<RestartCase> {};

TEST_P(RestartTest, SecondInstanceServesTheFirstOnesAddressByRangeWithTheSameTag) {
    // Declared outside the block because they are all that outlives the first instance, which is
    // destroyed before the second is built.
    std::string id, location, bytes, tag;
    {
        Instance first(GetParam().scenario(), key);
        id = first.readyJob(GetParam().query);
        location = first.get(Instance::fileUrl(id)).header("Location").toStdString();
        const auto whole = first.get(location);
        bytes = whole.body.toStdString();
        tag = whole.header("ETag").toStdString();
        ASSERT_EQ(whole.status, 200);
        // The resume starts at byte 30,000, so the file has to be longer than that for the range
        // to exist.
        ASSERT_GT(bytes.size(), 30'000u);
    }

    // The new instance's scenario gained a rule in front; the file is still the one it was.
    Scenario again = GetParam().scenario();
    DownloadRule other;
    other.url = "https://other.example/v/1";
    other.job = JobPlan{};
    // Every original rule moves back one place, so an address that relied on a rule's position
    // would now lead to the wrong job.
    again.downloads.insert(again.downloads.begin(), other);
    Instance second(std::move(again), key);
    // This is the first request the second instance gets: the file address must work without any
    // start or status request before it.
    const auto rest = second.get(location, {{"Range", "bytes=30000-"}, {"If-Range", QByteArray::fromStdString(tag)}});
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.header("ETag").toStdString(), tag);
    // For the generated file this reads "bytes 30000-49999/50000".
    EXPECT_EQ(rest.header("Content-Range").toStdString(),
              "bytes 30000-" + std::to_string(bytes.size() - 1) + "/" + std::to_string(bytes.size()));
    // EXPECT_TRUE keeps the file's bytes out of the failure message.
    EXPECT_TRUE(rest.body.toStdString() == bytes.substr(30'000));

    // The job id of the first instance answers as a ready job that leads to the same file.
    const Json status = second.json(Instance::statusUrl(id));
    EXPECT_EQ(status["status"], "ready");
    EXPECT_EQ(status["size_bytes"], bytes.size());
    EXPECT_EQ(second.get(Instance::fileUrl(id)).header("Location").toStdString(), location);
    // The file address and the job id lead to one and the same job, not to one job each.
    EXPECT_EQ(second.service->jobs().size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Files, RestartTest,
    ::testing::Values(RestartCase{"demo_720p", unpacedDemo,
                                  "url=https%3A%2F%2Fclips.example%2Fv%2Fx&format=mp4&async=true&format_id=demo-720"},
                      RestartCase{"generated", generatedFileScenario,
                                  "url=https%3A%2F%2Fclips.example%2Fv%2Fx&format=mp3&async=true&audio_bitrate=320"}),
    [](const auto &info) { return std::string(info.param.name); });

// Changes only the last character and keeps the length: a final "0" becomes "1", anything else
// becomes "0". The text must not be empty.
std::string flipLast(std::string text) {
    text.back() = text.back() == '0' ? '1' : '0';
    return text;
}

TEST(SignedAddresses, UnknownForgedExpiredAndOtherKeysAddressesAreNotServed) {
    std::string id, token;
    {
        Instance first(generatedFileScenario(), key);
        id = first.readyJob("url=x&format=mp4&async=true&format_id=1");
        const std::string location = first.get(Instance::fileUrl(id)).header("Location").toStdString();
        // The token is what follows the last slash of the address.
        token = location.substr(location.rfind('/') + 1);
    }
    // The made-up token below is also 48 characters long, so it is refused for its content and not
    // for its length.
    ASSERT_EQ(token.size(), 48u);
    const std::string files = "https://files.tarvik.example/d/";

    struct Case {
        const char *name;
        std::string key;
        std::string id;
        std::string token;
    };
    // The first two cases present wrong addresses under the right key; the last two present
    // genuine addresses to an instance with another key or none.
    const Case cases[] = {
        {"forged", key, flipLast(id), flipLast(token)},
        {"made_up", key, std::string(32, 'a'), std::string(48, 'b')},
        {"other_key", "another secret", id, token},
        {"no_key", "", id, token},
    };
    for (const Case &c : cases) {
        SCOPED_TRACE(c.name);
        // A new instance for each case, so no job from an earlier case can answer.
        Instance second(generatedFileScenario(), c.key);
        EXPECT_EQ(second.json(Instance::statusUrl(c.id)), Json({{"status", "not_found"}}));
        EXPECT_EQ(second.get(Instance::fileUrl(c.id)).status, 404);
        EXPECT_EQ(second.get(files + c.token).status, 404);
        // Refused addresses must not leave a job behind.
        EXPECT_TRUE(second.service->jobs().empty());
    }

    // A recognised job that expires stays gone, however well signed its addresses are.
    Instance second(generatedFileScenario(), key);
    // Shows that the same token is good under the right key, and makes this instance recognise the
    // job so that it can be expired next.
    EXPECT_EQ(second.get(files + token).status, 200);
    second.service->expireJob(id);
    // The signature still fits, so the service has to remember the expiry and not build the job
    // again from its address.
    EXPECT_EQ(second.get(files + token).status, 404);
    EXPECT_EQ(second.json(Instance::statusUrl(id)), Json({{"status", "not_found"}}));
}

} // namespace
