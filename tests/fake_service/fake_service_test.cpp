// The fake service itself, over real HTTPS through the app's HTTP client: the answers that the
// other tests build on must be what the client expects.

#include "fake_service.h"
#include "fetch.h"
#include "named_scenarios.h"

#include "net/http_client.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QElapsedTimer>
#include <QRegularExpression>
#include <QUrlQuery>


using namespace std::chrono_literals;
using namespace fake_service;
using testing_support::runTask;

namespace {

// These tests script a scenario, start a service with it, and then talk to the service only
// through an HTTP client that trusts its certificate. A download follows one path throughout: a
// start request answers a job id, status requests move the job on until it is ready, and the file
// request redirects to a second host that sends the bytes. The bodies received are compared with
// the bytes the service reports for that job, and its request log shows what arrived and which
// fault was applied. Timing tests set only lower bounds, so a slow machine cannot fail them.
const std::string pageLink = "https://video.example/watch?v=abc";

class FakeServiceTest : public ::testing::Test {
protected:
    // Must run before any request, since both pointers are empty until then. The service starts
    // first because the client is built from its connection target and CA file.
    void startWith(Scenario scenario) {
        service = std::make_unique<FakeTarvikService>(std::move(scenario));
        service->start();
        client = std::make_unique<net::HttpClient>(
            net::HttpClientOptions{"Tarvik-Test/1", service->connectTo(), service->caFile()});
    }

    // Goes through fetch, which allows five seconds per request. A broken transfer leaves as
    // net::HttpError, while an HTTP error status comes back as an ordinary response.
    net::HttpResponse get(const QString &url, net::HeaderList headers = {}) {
        return testing_support::fetch(*client, url, std::move(headers));
    }

    // The text is appended as it stands, so it must begin with a slash and have its query values
    // percent-encoded already.
    net::HttpResponse origin(const QString &pathAndQuery) {
        return get(QStringLiteral("https://tarvik.example") + pathAndQuery);
    }

    static Json json(const net::HttpResponse &response) {
        return Json::parse(response.body.toStdString());
    }

    // Starts a job for `query` and polls it once per step; answers the job id.
    std::string startJob(const QString &query) {
        const auto started = origin(QStringLiteral("/download?") + query);
        EXPECT_EQ(started.status, 200) << started.body.toStdString();
        return json(started).value("job_id", "");
    }

    // The file address of a job whose only step is "ready".
    QString readyFileUrl() {
        const std::string id = startJob("url=" + QUrl::toPercentEncoding(QString::fromStdString(pageLink)) +
                                        "&format=mp4&async=true&format_id=22");
        EXPECT_EQ(json(origin(QStringLiteral("/api/free-download/status/") + QString::fromStdString(id)))["status"],
                  "ready");
        const auto redirect = origin(QStringLiteral("/api/free-download/file/") + QString::fromStdString(id));
        EXPECT_EQ(redirect.status, 302);
        // Kept so that the test can ask the service for the bytes of this same job.
        jobId = id;
        return QString::fromLatin1(redirect.header("Location"));
    }

    // The default job answers start requests that match no download rule, so the query's format
    // does not matter here. With "ready" as its only step, the first poll already finds the file.
    static Scenario oneFileScenario(FileSpec file) {
        Scenario scenario;
        scenario.defaultJob = JobPlan{{JobStep::ready()}, std::move(file)};
        return scenario;
    }

    std::unique_ptr<FakeTarvikService> service;
    // Declared after the service, so it is destroyed first and the client never outlives the
    // server it talks to.
    std::unique_ptr<net::HttpClient> client;
    std::string jobId;
};

TEST_F(FakeServiceTest, LookupAnswersCarryEveryListShapeAndScriptedErrors) {
    Scenario scenario;
    // The answers for one link are given in order: the first request gets the 503, the second gets
    // the lookup.
    scenario.lookups[pageLink] = {errorAnswer(503, "", "The server is busy right now.", {{"Retry-After", "7"}}),
                                  jsonAnswer(allShapesLookup("All shapes", pageLink))};
    startWith(std::move(scenario));
    // The link has its own "?" and "=", so it is encoded to travel as one value of the outer
    // query.
    const QString query = "/api/video-info?url=" + QUrl::toPercentEncoding(QString::fromStdString(pageLink)) + "&intent=mp4";

    const auto busy = origin(query);
    EXPECT_EQ(busy.status, 503);
    EXPECT_EQ(busy.header("Retry-After"), "7");
    EXPECT_EQ(json(busy)["message"], "The server is busy right now.");

    const Json lookup = json(origin(query));
    EXPECT_EQ(lookup["title"], "All shapes");
    EXPECT_EQ(lookup["normalized_url"], pageLink);
    EXPECT_EQ(lookup["youtube_video_choices"]["muxed"][0]["choice_id"], "c360");
    EXPECT_EQ(lookup["youtube_video_choices"]["adaptive"][0]["choice_id"], "c1080");
    EXPECT_EQ(lookup["youtube_mp3_choices"][0]["bitrate_kbps"], 192);
    EXPECT_EQ(lookup["video_formats"]["720p"]["format_id"], "22");
    EXPECT_EQ(lookup["extra_video_formats"]["480p"]["format_id"], "18");
    EXPECT_EQ(lookup["audio_formats"]["320k"]["bitrate"], 320);

    // This link has no entry in the scenario's lookups, which makes it an unsupported address
    // rather than a scripted error.
    const auto unknown = origin("/api/video-info?url=https%3A%2F%2Felsewhere.example%2F&intent=mp4");
    EXPECT_EQ(unknown.status, 400);
    EXPECT_EQ(json(unknown)["error"], "unsupported_url");
    // Index 1 is the second lookup, after the busy one and before the unknown link. The log holds
    // the parameter decoded, so it equals the plain link.
    EXPECT_EQ(service->requests("/api/video-info").at(1).param("url"), pageLink);
}

// Walks one job through its whole life: refused, started, polled to ready, downloaded and expired.
TEST_F(FakeServiceTest, JobAdvancesOneStepPerPollAndRedirectsToTheFileHostWhenReady) {
    Scenario scenario;
    DownloadRule rule;
    rule.audioBitrate = "256";
    // The first request that matches the rule gets this 429; the next one starts the job.
    rule.answersFirst = {activeLimitAnswer(3)};
    rule.job = JobPlan{{JobStep::queued(), JobStep::preparing(10, 100), JobStep::ready()}, FileSpec{}};
    rule.job->file.size = 5000;
    scenario.downloads = {rule};
    // A new Scenario already has a default job. Left in place, it would accept the unmatched
    // request below, which has to be refused with 410.
    scenario.defaultJob.reset();
    // The test never looks the link up itself, yet the title must reach the ready answer as "Night
    // train.mp3".
    scenario.lookups[pageLink] = {jsonAnswer(videoLookup("Night train"))};
    startWith(std::move(scenario));
    const QString query = "url=" + QUrl::toPercentEncoding(QString::fromStdString(pageLink)) +
                          "&format=mp3&async=true&audio_bitrate=256";

    const auto limited = origin("/download?" + query);
    EXPECT_EQ(limited.status, 429);
    EXPECT_EQ(json(limited)["error_kind"], "rate_limited_active_downloads");
    EXPECT_EQ(limited.header("Retry-After"), "3");
    EXPECT_EQ(origin("/download?url=x&format=mp4&async=true&format_id=1").status, 410); // no rule, no default

    const std::string id = startJob(query);
    EXPECT_TRUE(QRegularExpression("^[a-f0-9]{32}$").match(QString::fromStdString(id)).hasMatch()) << id;
    const QString status = QStringLiteral("/api/free-download/status/") + QString::fromStdString(id);
    const QString file = QStringLiteral("/api/free-download/file/") + QString::fromStdString(id);
    // Asking for the file must not move the job on: the first poll below still has to find it
    // queued.
    EXPECT_EQ(origin(file).status, 409); // not ready yet

    // Three steps and four polls: the last step repeats once it is reached. Whole objects are
    // compared, so an additional or missing key fails too, such as progress on a queued job.
    const std::vector<Json> expected = {
        {{"status", "processing"}, {"phase", "queued"}},
        {{"status", "processing"}, {"phase", "preparing"}, {"progress", {{"downloaded_bytes", 10}, {"total_bytes", 100}}}},
        {{"status", "ready"}, {"size_bytes", 5000}, {"filename", "Night train.mp3"}},
        {{"status", "ready"}, {"size_bytes", 5000}, {"filename", "Night train.mp3"}},
    };
    for (const Json &answer : expected)
        EXPECT_EQ(json(origin(status)), answer);

    const auto redirect = origin(file);
    EXPECT_EQ(redirect.status, 302);
    // The last part of the path must be a URL-safe token of 20 to 128 characters, with nothing
    // after it.
    EXPECT_TRUE(QRegularExpression("^https://files\\.tarvik\\.example/d/[A-Za-z0-9_-]{20,128}$")
                    .match(QString::fromLatin1(redirect.header("Location")))
                    .hasMatch())
        << redirect.header("Location").toStdString();
    const auto fileAnswer = get(QString::fromLatin1(redirect.header("Location")));
    EXPECT_EQ(fileAnswer.header("Content-Type"), "audio/mpeg");
    EXPECT_TRUE(fileAnswer.body.startsWith("ID3"));

    // The last of three start requests, after the 429 and the 410, and so the one that started the
    // job.
    const LoggedRequest start = service->requests("/download").back();
    EXPECT_EQ(start.param("audio_bitrate"), "256");
    EXPECT_FALSE(start.hasParam("format_id"));

    // Expiry removes a job that was ready a moment ago: its status turns to not_found, and its
    // file answers 404 rather than the 409 of an unfinished job.
    service->expireJob(id);
    EXPECT_EQ(json(origin(status)), Json({{"status", "not_found"}}));
    EXPECT_EQ(origin(file).status, 404);
}

// One request to the file host and the answer expected for it. The numbers assume the 10,000-byte
// file that the test sets up, whose last byte is 9999.
struct FileCase {
    const char *name;
    std::vector<FaultRule> faults;
    const char *range;  // "" for none
    bool staleIfRange;  // send If-Range with a tag the file never had
    int status;
    std::int64_t first; // of the expected body within the file; -1: not a slice of the file
    std::int64_t length;
    // Empty when the answer must carry no Content-Range, as with a 200.
    const char *contentRange;
};

// WithParamInterface adds only the parameter. TestWithParam would bring in a second
// ::testing::Test base beside the one from FakeServiceTest.
class FileHostTest : public FakeServiceTest, public ::testing::WithParamInterface<FileCase> {};

// Each case runs against its own service, with one download whose faults and headers come from the
// table.
TEST_P(FileHostTest, AnswersRangesEntityTagsAndInjectedFaults) {
    const FileCase &c = GetParam();
    FileSpec file;
    file.size = 10'000;
    file.faults = c.faults;
    startWith(oneFileScenario(file));
    const QString url = readyFileUrl();

    net::HeaderList headers;
    if (*c.range)
        headers.append(net::Header("Range", c.range));
    // The tag is quoted, as an entity tag has to be, so it is refused for not matching and not for
    // its form.
    if (c.staleIfRange)
        headers.append(net::Header("If-Range", "\"not-this-one\""));
    const auto answer = get(url, headers);
    const std::string bytes = service->fileBytes(jobId);

    EXPECT_EQ(answer.status, c.status);
    EXPECT_EQ(answer.header("Content-Range").toStdString(), c.contentRange);
    // A 416 and the HTML page carry no part of the file, so their bodies and file headers are left
    // unchecked.
    if (c.first >= 0) {
        EXPECT_EQ(answer.body.toStdString(), bytes.substr(c.first, c.length));
        EXPECT_EQ(answer.header("Content-Type"), "video/mp4");
        EXPECT_EQ(answer.header("Accept-Ranges"), "bytes");
        EXPECT_TRUE(QRegularExpression("^\"[^\"]+\"$").match(QString::fromLatin1(answer.header("ETag"))).hasMatch());
    }
    // The status is 200 here, so only the content type tells this page from the file. The case is
    // found by its name, so a rename has to be made in both places.
    if (std::string(c.name) == "html_page") {
        EXPECT_TRUE(answer.header("Content-Type").startsWith("text/html"));
    }
}

// "bytes=9000-" covers 9000 to 9999, which is 1000 bytes, while "bytes=10000-" starts one past the
// end and gets 416. The short body lacks 400 of the 10,000 bytes, leaving 9600. Names become part
// of the test names, so they must be unique and use only letters, digits and underscores.
INSTANTIATE_TEST_SUITE_P(
    Cases, FileHostTest,
    ::testing::Values(
        FileCase{"whole_file", {}, "", false, 200, 0, 10'000, ""},
        FileCase{"open_range", {}, "bytes=9000-", false, 206, 9000, 1000, "bytes 9000-9999/10000"},
        FileCase{"closed_range", {}, "bytes=0-99", false, 206, 0, 100, "bytes 0-99/10000"},
        FileCase{"stale_if_range_sends_everything", {}, "bytes=9000-", true, 200, 0, 10'000, ""},
        FileCase{"range_past_the_end", {}, "bytes=10000-", false, 416, -1, 0, "bytes */10000"},
        FileCase{"ignored_range", {FaultRule::of(FaultRule::Kind::ignoreRange)}, "bytes=9000-", false, 200, 0, 10'000, ""},
        FileCase{"forced_416", {FaultRule::of(FaultRule::Kind::rangeNotSatisfiable)}, "bytes=10-", false, 416, -1, 0,
                 "bytes */10000"},
        FileCase{"short_body", {FaultRule{FaultRule::Kind::shortBody, 400}}, "", false, 200, 0, 9600, ""},
        FileCase{"html_page", {FaultRule::of(FaultRule::Kind::htmlErrorPage)}, "", false, 200, -1, 0, ""}),
    [](const auto &info) { return std::string(info.param.name); });

TEST_F(FakeServiceTest, CutDropsTheConnectionAfterThatManyBytesThenResumeWorksWithTheSameTag) {
    FileSpec file;
    file.size = 200'000;
    // Two answers are cut after 1000 bytes each; the third request gets the whole file.
    file.faults = {FaultRule::cut(1000, 2)};
    startWith(oneFileScenario(file));
    const QString url = readyFileUrl();

    // Both attempts must throw, because the body ends before its announced length. The error must
    // be told apart from a timeout, which is a different failure to the client.
    for (int attempt = 0; attempt < 2; ++attempt) {
        try {
            get(url);
            ADD_FAILURE() << "the cut answer arrived whole";
        } catch (const net::HttpError &error) {
            EXPECT_FALSE(error.isTimeout());
        }
    }
    const auto files = service->requests("/d/");
    // Two attempts make exactly two log entries, so the client did not retry on its own. ASSERT
    // also guards the index below.
    ASSERT_EQ(files.size(), 2u);
    EXPECT_EQ(files[0].fault, "cut");

    const auto whole = get(url);
    const QByteArray tag = whole.header("ETag");
    // The tag still matches, so the range is honoured and the remaining 199,000 bytes arrive.
    const auto rest = get(url, {{"Range", "bytes=1000-"}, {"If-Range", tag}});
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.body.toStdString(), service->fileBytes(jobId).substr(1000));
    EXPECT_EQ(service->requests("/d/").back().header("if-range"), tag.toStdString());
}

// Covers a resume that must not be joined to the old bytes, because the file changed between two
// requests.
TEST_F(FakeServiceTest, ChangedFileGetsANewTagAndAStaleIfRangeGetsTheWholeNewFile) {
    FileSpec file;
    file.size = 4000;
    file.faults = {FaultRule{FaultRule::Kind::changeEtag, 0, {}, 1, 1}}; // before the second answer
    startWith(oneFileScenario(file));
    const QString url = readyFileUrl();
    const auto first = get(url);
    // The tag is the one from before the change, so the range from 2000 is dropped and all 4000
    // bytes come with status 200.
    const auto second = get(url, {{"Range", "bytes=2000-"}, {"If-Range", first.header("ETag")}});
    EXPECT_EQ(second.status, 200);
    EXPECT_NE(second.header("ETag"), first.header("ETag"));
    EXPECT_NE(second.body, first.body);
    // Read after the second answer, when the service already reports the new content.
    EXPECT_EQ(second.body.toStdString(), service->fileBytes(jobId));
    // An MP4 file has its first box type in bytes 4 to 7, so the changed file is still an MP4.
    EXPECT_TRUE(second.body.mid(4, 4) == "ftyp");
}

TEST_F(FakeServiceTest, SlowDripStillDeliversTheWholeFile) {
    FileSpec file;
    file.size = 4000;
    file.faults = {FaultRule::slow(1000, 30ms)};
    startWith(oneFileScenario(file));
    const QString url = readyFileUrl();
    QElapsedTimer timer;
    // Started after the job is ready, so that the start and status requests do not count towards
    // the delay.
    timer.start();
    const auto answer = get(url);
    // 4000 bytes in pieces of 1000 make four waits of 30 ms, at least 120 ms.
    EXPECT_GE(timer.elapsed(), 4 * 30);
    EXPECT_EQ(answer.body.toStdString(), service->fileBytes(jobId));
    EXPECT_EQ(service->requests("/d/").back().fault, "slow");
}

TEST_F(FakeServiceTest, OriginServesTheConfigDocumentAndRefusesPathsOfTheOtherHost) {
    Scenario scenario;
    scenario.config = jsonAnswer({{"schema", 1}});
    startWith(std::move(scenario));
    EXPECT_EQ(json(origin("/static/app/config.json")), Json({{"schema", 1}}));
    // Both hosts are reached through the same service, so the host name decides. A path that
    // belongs to the other host gets 421, and one that neither host knows gets 404.
    EXPECT_EQ(get("https://files.tarvik.example/static/app/config.json").status, 421);
    EXPECT_EQ(get("https://tarvik.example/d/AAAAAAAAAAAAAAAAAAAAAAAA").status, 421);
    EXPECT_EQ(origin("/nothing/here").status, 404);
    // Edits the running service, so the next request already sees the missing document.
    service->editScenario([](Scenario &s) { s.config.reset(); });
    EXPECT_EQ(origin("/static/app/config.json").status, 404);
}

// A pace is part of the file's plan and slows its answers down, but unlike the slow fault it
// leaves no mark in the log.
TEST_F(FakeServiceTest, PacedFileArrivesWholeAndByRangeUnderItsPace) {
    FileSpec file;
    file.size = 6000;
    file.pace = Pace{1000, 20ms};
    startWith(oneFileScenario(file));
    const QString url = readyFileUrl();
    const std::string bytes = service->fileBytes(jobId);

    QElapsedTimer timer;
    timer.start();
    const auto whole = get(url);
    EXPECT_GE(timer.elapsed(), 6 * 20); // one step of the pace per 1000 bytes, never faster
    EXPECT_EQ(whole.body.toStdString(), bytes);
    // The range starts in the middle of a 1000-byte step, and the 1500 bytes up to the end must
    // still be exact.
    const auto rest = get(url, {{"Range", "bytes=4500-"}, {"If-Range", whole.header("ETag")}});
    EXPECT_EQ(rest.status, 206);
    EXPECT_EQ(rest.body.toStdString(), bytes.substr(4500));
    EXPECT_EQ(service->requests("/d/").back().fault, ""); // a pace is no fault
}

TEST_F(FakeServiceTest, LargeFilesScenarioServesOneMp4OfTheAskedSizeForEveryLink) {
    // 3,145,735 bytes, which is not a whole number of KiB, so the file does not end on a round
    // block boundary.
    constexpr std::int64_t size = 3 * 1024 * 1024 + 7;
    startWith(largeFilesScenario(size));
    std::string shared;
    for (int i = 0; i < largeFileCount; ++i) {
        const QString link = QUrl::toPercentEncoding(QString::fromStdString(largeFileLink(i)));
        const auto lookup = origin(QStringLiteral("/api/video-info?url=") + link);
        ASSERT_EQ(lookup.status, 200) << i;
        EXPECT_EQ(json(lookup)["title"], "Large file " + std::to_string(i + 1));

        const std::string id = startJob("url=" + link + "&format=mp4&async=true&format_id=22");
        Json status = Json::object();
        // Polls at most five times and stops at "ready", so the test does not depend on how many
        // steps the scenario gives a job.
        for (int poll = 0; poll < 5 && status.value("status", "") != "ready"; ++poll)
            status = json(origin(QStringLiteral("/api/free-download/status/") + QString::fromStdString(id)));
        ASSERT_EQ(status["status"], "ready") << i;
        EXPECT_EQ(status["size_bytes"], size);
        const auto redirect = origin(QStringLiteral("/api/free-download/file/") + QString::fromStdString(id));
        ASSERT_EQ(redirect.status, 302);
        const auto whole = get(QString::fromLatin1(redirect.header("Location")));
        ASSERT_EQ(whole.status, 200);
        const std::string bytes = whole.body.toStdString();
        EXPECT_EQ(bytes.size(), static_cast<std::size_t>(size));
        EXPECT_EQ(bytes.substr(4, 4), "ftyp");
        // The first file becomes the reference; later rounds compare against it.
        if (i == 0)
            shared = bytes;
        EXPECT_EQ(bytes, shared) << "every job serves the one file";
        // Both ends of a range are inclusive, so this asks for exactly 1,000,000 bytes.
        const auto part = get(QString::fromLatin1(redirect.header("Location")),
                              {{"Range", "bytes=1000000-1999999"}, {"If-Range", whole.header("ETag")}});
        EXPECT_EQ(part.status, 206);
        EXPECT_EQ(part.body.toStdString(), shared.substr(1000000, 1000000));
    }
}

} // namespace
