// The service client against the fake Tarvik service over real HTTPS: what the app asks, what
// the service answers, and what the user is then shown.
#include "api/service_rules.h"
#include "api/tarvik_api.h"
#include "async/real_clock.h"
#include "core/preferences.h"
#include "formats/format_logic.h"
#include "remote_config/remote_config_service.h"

#include "fake_service.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QTemporaryDir>

using namespace fake_service;
using testing_support::runTask;

namespace {

const std::string pageUrl = "https://video.example/watch?v=all";

class ServiceClientTest : public ::testing::Test {
protected:
    // The service starts first, because the client is built from its connection overrides and CA
    // file, and the API object is then built on that client. A test that restarts the service
    // builds a new client from the same two calls.
    void SetUp() override {
        Scenario scenario;
        scenario.lookups[pageUrl] = {jsonAnswer(allShapesLookup("All shapes", "https://video.example/v/all"))};
        scenario.config = jsonAnswer(Json::parse(R"({"schema":1,"notice":{"id":"n1","text":"Hello."},
            "platforms":{"windows":{"latest_version":"9.0.0","min_version":"0.0.1"},
                         "linux":{"latest_version":"9.0.0","min_version":"0.0.1"}}})"));
        service = std::make_unique<FakeTarvikService>(scenario);
        service->start();
        client = std::make_unique<net::HttpClient>(
            net::HttpClientOptions{"Tarvik-Test/1", service->connectTo(), service->caFile()});
        api = std::make_unique<TarvikApi>(brandConfig(), *client, "1.0.0", "6.1.0");
    }

    // Declared in order of dependence: members are destroyed in reverse, so the API object goes
    // before the client it was given, and the client before the service it talks to.
    std::unique_ptr<FakeTarvikService> service;
    std::unique_ptr<net::HttpClient> client;
    std::unique_ptr<TarvikApi> api;
};

// Joins title, badge and extension with single spaces, so a row with an empty badge shows two in a
// row, as in "480p  mp4".
QStringList titlesOf(const std::vector<FormatChoice> &rows) {
    QStringList titles;
    for (const auto &row : rows)
        titles << row.title() + " " + row.badge + " " + row.ext;
    return titles;
}

} // namespace

TEST_F(ServiceClientTest, LookupOfAllFourShapesBecomesTheRowsTheUserPicksFrom) {
    const ExtractResult result = runTask(api->extract(QString::fromStdString(pageUrl), {}));
    EXPECT_EQ(result.title, "All shapes");
    ASSERT_EQ(result.formats.size(), 6u);

    const auto rows = normalizeFormats(result.formats);
    // The order is part of the check: videos from 1080p down to 360p, then audio from 320 to 192
    // kbps.
    EXPECT_EQ(titlesOf(rows), (QStringList{"1080p60 Full HD mp4", "720p HD mp4", "480p  mp4", "360p  mp4",
                                           "320 kbps MP3 mp3", "192 kbps MP3 mp3"}));
    EXPECT_EQ(preselect(rows)->ref, rows.front().ref);
    // Every reference names the normalised page link, so a job can be started from it.
    for (const auto &row : rows)
        EXPECT_EQ(service_rules::decodeRef(row.ref).url, "https://video.example/v/all");

    const auto lookups = service->requests("/api/video-info");
    ASSERT_EQ(lookups.size(), 1u);
    // The service is asked with the link as given, while the references above carry the normalised
    // one.
    EXPECT_EQ(lookups[0].param("url"), pageUrl);
    EXPECT_EQ(lookups[0].param("intent"), "mp4");
    EXPECT_EQ(lookups[0].header("Accept"), "application/json");
}

TEST_F(ServiceClientTest, AudioReferenceStartsAJobThatIsPolledThroughEveryPhase) {
    // The two empty arguments belong to a reference with no particular format. The start request
    // below must then lack format_id and yt_choice altogether, not send them empty.
    const QString ref = service_rules::encodeRef("mp3", "https://video.example/v/all", {}, {}, 256);
    const StartedDownload started = runTask(api->startDownload(ref));
    // The service answers with a path only; safeDownloadUrl turns it into a full HTTPS address on
    // the service's host.
    EXPECT_EQ(started.filePath, "/api/free-download/file/" + started.jobId);
    EXPECT_EQ(api->safeDownloadUrl(started.filePath),
              "https://tarvik.example/api/free-download/file/" + started.jobId);

    const auto starts = service->requests("/download");
    ASSERT_EQ(starts.size(), 1u);
    EXPECT_EQ(starts[0].param("audio_bitrate"), "256");
    EXPECT_EQ(starts[0].param("format"), "mp3");
    EXPECT_EQ(starts[0].param("async"), "true");
    EXPECT_FALSE(starts[0].hasParam("format_id"));
    EXPECT_FALSE(starts[0].hasParam("yt_choice"));

    std::vector<JobPhase> phases;
    DownloadStatus last;
    // No wait is needed between polls, as the fake job shows its next phase at each one: queued,
    // preparing, ready. Only the last status is kept for the checks on the finished file.
    for (int poll = 0; poll < 3; ++poll) {
        last = runTask(api->status(started.jobId));
        phases.push_back(last.phase);
    }
    EXPECT_EQ(phases, (std::vector<JobPhase>{JobPhase::queued, JobPhase::preparing, JobPhase::ready}));
    EXPECT_EQ(last.handoff, Handoff::delivered);
    // A missing size counts as 0 and so fails here too.
    EXPECT_GT(last.totalBytes.value_or(0), 0);
    EXPECT_EQ(last.ext, "mp3");

    try {
        // An id of 32 zeros is one the service has no job for. The error must be an ApiException
        // that reads as an expired download; an exception of another type would leave the test and
        // fail it.
        runTask(api->status(QString(32, u'0')));
        FAIL() << "an unknown job must not read as a status";
    } catch (const ApiException &error) {
        EXPECT_TRUE(error.isExpiredDownload());
        EXPECT_EQ(error.message, "This download is no longer available.");
    }
}

TEST_F(ServiceClientTest, RemoteDocumentIsCachedThenUsedOfflineAndATextSchemaIsRejected) {
    QTemporaryDir dir;
    const QString prefsFile = dir.filePath("prefs.ini");
    async::RealClock clock; // the fake service answers at once, long before the 8 s limit
    // Each call opens the preferences anew from the same file, so a cached document can pass from
    // one load to the next only by way of the disk.
    const auto load = [&](net::HttpClient &http) {
        auto prefs = runTask(AppPreferences::load(prefsFile));
        RemoteConfigService remote(brandConfig().configUrl, http, prefs->publicCache(), "Tarvik-Test/1",
                                   remotePlatformName(), clock);
        return runTask(remote.load());
    };

    const RemoteConfig fresh = load(*client);
    EXPECT_EQ(fresh.latestVersion, "9.0.0");
    ASSERT_TRUE(fresh.notice.has_value());
    EXPECT_EQ(fresh.notice->text, "Hello.");

    // The service is gone: the copy kept in the preferences answers.
    service->stop();
    // The whole document is compared, notice included, so a fallback to defaults would not pass.
    EXPECT_EQ(load(*client), fresh);

    // A document whose schema is the text "1" is not used; the cached one stays.
    service->editScenario([](Scenario &s) { s.config = jsonAnswer(Json::parse(R"({"schema":"1"})")); });
    service->start();
    net::HttpClient again({"Tarvik-Test/1", service->connectTo(), service->caFile()});
    EXPECT_EQ(load(again), fresh);
    // The load made while the service was stopped never reached it, and the record of requests
    // outlives the restart.
    EXPECT_EQ(service->requests("/static/app/config.json").size(), 2u); // fresh, then the text schema
}
