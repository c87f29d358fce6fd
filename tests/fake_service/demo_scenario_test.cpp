// The demo scenario through the app's own service client over real HTTPS: what a new user meets
// for any link, for each documented link, and the committed media behind them.

#include "demo_media.h"
#include "fake_service.h"
#include "fetch.h"
#include "named_scenarios.h"

#include "api/errors.h"
#include "api/tarvik_api.h"
#include "brand/brand_config.h"
#include "formats/format_logic.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <QImage>

using namespace std::chrono_literals;
using namespace fake_service;
using testing_support::runTask;

namespace {

// A name without a file gives an empty string, so callers can measure and compare without
// unwrapping an optional. The size floor in the first DemoMedia test catches such a name among the
// listed ones.
std::string committed(const std::string &name) {
    return demoMediaFile(name).value_or(std::string());
}

// The demo without its pace: the same answers, as fast as loopback goes.
Scenario unpacedDemo() {
    Scenario scenario = demoScenario();
    // At the demo's own pace a single 720p download would take six to ten seconds, as
    // PaceMakesThe720pFileTakeSixToTenSeconds checks. Only the pace is removed; faults and job
    // steps stay as they are.
    for (DownloadRule &rule : scenario.downloads) {
        if (rule.job)
            rule.job->file.pace.reset();
    }
    return scenario;
}

// Gives each test its own running service with a client and API connected to it. A test usually
// goes through rowsOf, row, runJob and fileAddress in that order, each taking what the one before
// it found, and then fetches the file with get.
class DemoScenarioTest : public ::testing::Test {
protected:
    void SetUp() override {
        // The service is started first because the client's options, where to connect and which CA
        // file to use, are read from it.
        service = std::make_unique<FakeTarvikService>(unpacedDemo());
        service->start();
        client = std::make_unique<net::HttpClient>(
            net::HttpClientOptions{"Tarvik-Test/1", service->connectTo(), service->caFile()});
        api = std::make_unique<TarvikApi>(brandConfig(), *client, "1.0.0", "6.1.0");
    }

    // Error statuses such as 409 come back as ordinary responses, while a body that breaks off is
    // thrown as net::HttpError.
    net::HttpResponse get(const QString &url, net::HeaderList headers = {}) {
        return testing_support::fetch(*client, url, std::move(headers));
    }

    // A failed lookup leaves here as the ApiException that extract raised, which the test of the
    // failing links relies on.
    std::vector<FormatChoice> rowsOf(const std::string &link, ExtractResult *result = nullptr) {
        ExtractResult found = runTask(api->extract(QString::fromStdString(link), {}));
        // The formats have to be read before the result is moved out to the caller below.
        auto rows = normalizeFormats(found.formats);
        if (result)
            *result = std::move(found);
        return rows;
    }

    // Answers a pointer into `rows`, or null when no row has the title. It's valid only while that
    // vector lives; a temporary vector lasts to the end of the full expression, long enough for a
    // runJob call around it.
    static const FormatChoice *row(const std::vector<FormatChoice> &rows, const QString &title) {
        for (const FormatChoice &choice : rows) {
            if (choice.title() == title)
                return &choice;
        }
        return nullptr;
    }

    // Starts a job for the row and polls it until it is ready or failed; answers the job id and
    // every status seen.
    std::pair<QString, std::vector<DownloadStatus>> runJob(const FormatChoice &choice) {
        const StartedDownload started = runTask(api->startDownload(choice.ref));
        std::vector<DownloadStatus> statuses;
        // The limit of 40 polls ends a job that never settles; its last status is then neither
        // ready nor failed, and the caller's check of the phase reports it. At least one status is
        // recorded, so back() is valid for callers.
        for (int poll = 0; poll < 40; ++poll) {
            statuses.push_back(runTask(api->status(started.jobId)));
            if (statuses.back().phase == JobPhase::ready || statuses.back().phase == JobPhase::failed)
                break;
        }
        return {started.jobId, statuses};
    }

    // The job's file address on the file host, by the origin's redirect.
    QString fileAddress(const QString &jobId) {
        // The client doesn't follow the redirect by itself, so the 302 and its Location can be
        // seen. The target passes through safeDownloadUrl as well, and one that it refuses becomes
        // an empty string.
        const auto redirect = get(*api->safeDownloadUrl(QStringLiteral("/api/free-download/file/") + jobId));
        EXPECT_EQ(redirect.status, 302);
        return api->safeDownloadUrl(QString::fromLatin1(redirect.header("Location"))).value_or(QString());
    }

    std::unique_ptr<FakeTarvikService> service;
    std::unique_ptr<net::HttpClient> client;
    std::unique_ptr<TarvikApi> api;
};

TEST(DemoMedia, CommittedFilesAreRealMediaAndPicturesOfModestSize) {
    const std::vector<std::string> names = demoMediaNames();
    std::size_t total = 0;
    int pictures = 0;
    // The content type is derived from the name, so the leading bytes are compared to show that
    // the content agrees with it.
    for (const std::string &name : names) {
        const std::string bytes = committed(name);
        ASSERT_GT(bytes.size(), 1000u) << name;
        total += bytes.size();
        const std::string type = mediaContentType(name);
        if (type == "video/mp4") {
            // An MP4 file starts with a four-byte box size, so the box type "ftyp" stands at
            // offset 4.
            EXPECT_EQ(bytes.substr(4, 4), "ftyp") << name;
        } else if (type == "video/webm") {
            EXPECT_EQ(bytes.substr(0, 4), "\x1a\x45\xdf\xa3") << name;
        } else if (type == "audio/mpeg") {
            EXPECT_EQ(bytes.substr(0, 3), "ID3") << name;
        } else {
            // Whatever isn't one of the types above must be a JPEG, so a file of a new type fails
            // here until it gets its own branch.
            ASSERT_EQ(type, "image/jpeg") << name;
            const QImage picture = QImage::fromData(QByteArray::fromStdString(bytes), "JPG");
            EXPECT_EQ(picture.size(), QSize(480, 270)) << name;
            ++pictures;
        }
    }
    EXPECT_NE(std::find(names.begin(), names.end(), demo720pFile), names.end());
    EXPECT_GE(pictures, 1);
    // The limit is for all files together: 6 * 1024 * 1024 = 6,291,456 bytes.
    EXPECT_LT(total, 6u * 1024 * 1024);
}

TEST(DemoMedia, PaceMakesThe720pFileTakeSixToTenSeconds) {
    const Scenario scenario = demoScenario();
    const auto size = static_cast<double>(committed(demo720pFile).size());
    // A pace is a number of bytes per interval. For instance, 800 KiB at 10 KiB every 100 ms needs
    // 80 intervals, which is 8 seconds. Replacing the 720p file or changing demoPace can move the
    // result out of the range below.
    const double seconds = size / static_cast<double>(demoPace.bytes) * std::chrono::duration<double>(demoPace.interval).count();
    EXPECT_GE(seconds, 6.0);
    EXPECT_LE(seconds, 10.0);
    for (const DownloadRule &rule : scenario.downloads) {
        ASSERT_TRUE(rule.job);
        // Jobs that have no file content have nothing to send, so no pace is asked of them.
        if (rule.job->file.content) {
            ASSERT_TRUE(rule.job->file.pace);
            EXPECT_EQ(rule.job->file.pace->bytes, demoPace.bytes);
            EXPECT_EQ(rule.job->file.pace->interval, demoPace.interval);
        }
    }
}

// Adds a link as parameter to the demo fixture, so the same checks run once for each link listed
// in the instantiation below.
class AnyLinkTest : public DemoScenarioTest, public ::testing::WithParamInterface<const char *> {};

TEST_P(AnyLinkTest, AnswersTheDemoVideoWhose720pRowIsTheCommittedFile) {
    ExtractResult lookup;
    const auto rows = rowsOf(GetParam(), &lookup);
    EXPECT_EQ(lookup.title, "Tarvik demo video");
    EXPECT_EQ(lookup.duration, 6.0);
    const auto thumbnail = get(api->resolve(lookup.thumbnail.value_or(QString())).toString());
    EXPECT_EQ(thumbnail.header("Content-Type"), "image/jpeg");
    EXPECT_FALSE(QImage::fromData(thumbnail.body).isNull());

    QStringList titles;
    for (const FormatChoice &choice : rows)
        titles << choice.title() + " " + choice.ext;
    // The comparison covers order as well as content: videos by falling height, then audio by
    // falling bitrate, as normalizeFormats leaves them.
    EXPECT_EQ(titles, (QStringList{"1080p mp4", "720p mp4", "480p webm", "360p mp4", "320 kbps mp3", "128 kbps mp3"}));

    const FormatChoice *hd = row(rows, "720p");
    ASSERT_TRUE(hd);
    const auto [jobId, statuses] = runJob(*hd);
    ASSERT_EQ(statuses.back().phase, JobPhase::ready);
    const std::string expected = committed(demo720pFile);
    // The job's total and the size on the row must both equal the byte count of the committed
    // file, so replacing the file also means updating the size the scenario announces.
    EXPECT_EQ(statuses.back().totalBytes, static_cast<qint64>(expected.size()));
    EXPECT_EQ(hd->sizeBytes, static_cast<qint64>(expected.size())); // announced exactly
    const auto file = get(fileAddress(jobId));
    EXPECT_EQ(file.status, 200);
    EXPECT_EQ(file.header("Content-Type"), "video/mp4");
    // Comparing inside EXPECT_TRUE keeps a mismatch from printing two whole video files.
    EXPECT_TRUE(file.body.toStdString() == expected);
}

// One documented link and two made-up ones on different hosts must all get the same video. The
// documented one has no lookup entry of its own either, which
// EveryDocumentedLinkHasItsOwnLookupOrIsTheDemoVideo checks.
INSTANTIATE_TEST_SUITE_P(Links, AnyLinkTest,
                         ::testing::Values(demo_links::video, "https://clips.example/v/anything-at-all",
                                           "https://video.example/watch?v=some-other-video"));

TEST_F(DemoScenarioTest, EveryRowOfTheDemoVideoDownloadsItsOwnCommittedFile) {
    // Keyed by row title. A title that isn't listed makes at() throw below, and the size check
    // catches a missing row, so a change to the demo's rows has to be made here too.
    const std::map<QString, std::pair<std::string, std::string>> files = {
        {"1080p", {"demo-1080p.mp4", "video/mp4"}}, {"720p", {"demo-720p.mp4", "video/mp4"}},
        {"480p", {"demo-480p.webm", "video/webm"}}, {"360p", {"demo-360p.mp4", "video/mp4"}},
        {"320 kbps", {"demo-320k.mp3", "audio/mpeg"}}, {"128 kbps", {"demo-128k.mp3", "audio/mpeg"}}};
    const auto rows = rowsOf("https://clips.example/v/every-row");
    ASSERT_EQ(rows.size(), files.size());
    for (const FormatChoice &choice : rows) {
        const auto &[name, type] = files.at(choice.title());
        const auto [jobId, statuses] = runJob(choice);
        ASSERT_EQ(statuses.back().phase, JobPhase::ready) << name;
        // The expected extension is what follows the last dot: "demo-480p.webm" gives "webm".
        EXPECT_EQ(statuses.back().ext, QString::fromStdString(name.substr(name.rfind('.') + 1)));
        const auto file = get(fileAddress(jobId));
        EXPECT_EQ(file.header("Content-Type").toStdString(), type);
        EXPECT_TRUE(file.body.toStdString() == committed(name)) << name;
    }
}

TEST_F(DemoScenarioTest, LookupsOfTheDocumentedLinksThatFailSayWhy) {
    struct Case {
        const char *link;
        const char *kind;
        const char *message;
        bool permanent;
    };
    const Case cases[] = {
        {demo_links::playlist, "routing_only", "Playlists aren't supported in the app yet.", false},
        {demo_links::removed, "no_media_found", "This video was removed by its owner.", true},
    };
    // ADD_FAILURE doesn't leave the test, so the remaining links are still tried when one of them
    // unexpectedly succeeds.
    for (const Case &c : cases) {
        try {
            rowsOf(c.link);
            ADD_FAILURE() << c.link << " looked up without an error";
        } catch (const ApiException &error) {
            EXPECT_EQ(error.kind, c.kind);
            EXPECT_EQ(error.message, c.message);
            // The two cases differ in permanence, but neither may be retried: not being permanent
            // doesn't make an error retryable.
            EXPECT_EQ(error.permanent, c.permanent);
            EXPECT_FALSE(error.retryable);
        }
    }
}

// The lookup succeeds and offers its rows; the refusal shows only once a started job is polled.
TEST_F(DemoScenarioTest, GeoBlockedVideoFailsWhilePreparingWithTheKindTheAppKnows) {
    const auto rows = rowsOf(demo_links::geoBlocked);
    ASSERT_TRUE(row(rows, "720p"));
    const auto [jobId, statuses] = runJob(*row(rows, "720p"));
    const DownloadStatus &last = statuses.back();
    ASSERT_EQ(last.phase, JobPhase::failed);
    EXPECT_EQ(last.errorKind, "geo_blocked");
    // Builds the exception from the polled kind, message and permanent flag, so the text and the
    // retry rule are checked on the app's own error type.
    const ApiException error = exceptionFromFailedStatus(last.errorKind, last.message, last.permanent);
    EXPECT_EQ(error.message, "The site blocks this video in the country the server is in.");
    EXPECT_FALSE(error.retryable);
    // A failed job has no file to redirect to. The address is requested directly because
    // fileAddress expects a 302.
    EXPECT_EQ(get(QStringLiteral("https://tarvik.example/api/free-download/file/") + jobId).status, 409);
}

TEST_F(DemoScenarioTest, SlowPreparationReportsManyGrowingSteps) {
    const auto [jobId, statuses] = runJob(*row(rowsOf(demo_links::slowPreparation), "720p"));
    ASSERT_EQ(statuses.back().phase, JobPhase::ready);
    // Starting at -1 lets a first report of 0 bytes count as growth. A status without bytesDone
    // reads as -1 and fails the strict comparison, as does a repeated value: 0, 100, 100 fails at
    // the third.
    qint64 previous = -1;
    int preparing = 0;
    for (const DownloadStatus &status : statuses) {
        if (status.phase != JobPhase::preparing)
            continue;
        ++preparing;
        EXPECT_GT(status.bytesDone.value_or(-1), previous);
        previous = status.bytesDone.value_or(-1);
    }
    // Polls are counted, not seconds, so the preparation must span at least 10 polls and still end
    // within the 40 that runJob makes.
    EXPECT_GE(preparing, 10);
    EXPECT_TRUE(get(fileAddress(jobId)).body.toStdString() == committed(demo720pFile));
}

TEST_F(DemoScenarioTest, UnsteadyConnectionBreaksTwiceThenARangeCompletesTheFile) {
    const auto [jobId, statuses] = runJob(*row(rowsOf(demo_links::unsteadyConnection), "720p"));
    ASSERT_EQ(statuses.back().phase, JobPhase::ready);
    const QString url = fileAddress(jobId);
    const std::string expected = committed(demo720pFile);
    // Integer division rounds down, so the last part takes the remainder: a file of 1,000,000
    // bytes gives 333,333, the requests start at 0, 333,333 and 666,666, and the last answer
    // carries 333,334 bytes.
    const std::int64_t third = static_cast<std::int64_t>(expected.size()) / 3;

    // Each broken answer carried a third of the file: the next one asks for the rest.
    for (int attempt = 0; attempt < 2; ++attempt) {
        const QByteArray range = "bytes=" + QByteArray::number(attempt * third) + "-";
        // The broken body surfaces as an exception, so the bytes that did arrive aren't available
        // here; the next offset is calculated instead.
        EXPECT_THROW(get(url, {{"Range", range}}), net::HttpError);
    }
    const auto rest = get(url, {{"Range", "bytes=" + QByteArray::number(2 * third) + "-"}});
    EXPECT_EQ(rest.status, 206);
    EXPECT_TRUE(rest.body.toStdString() == expected.substr(static_cast<std::size_t>(2 * third)));
    const auto answers = service->requests("/d/");
    // Exactly three requests also shows that the client didn't repeat a broken one by itself,
    // which would have used up a fault unnoticed.
    ASSERT_EQ(answers.size(), 3u);
    EXPECT_EQ(answers[0].fault, "cut");
    EXPECT_EQ(answers[1].fault, "cut");
    EXPECT_EQ(answers[2].fault, "");
    EXPECT_EQ(answers[2].header("Range"), "bytes=" + std::to_string(2 * third) + "-");
}

TEST_F(DemoScenarioTest, ChoiceListsOfferTheSameFiles) {
    const auto rows = rowsOf(demo_links::aurora);
    QStringList titles;
    for (const FormatChoice &choice : rows)
        titles << choice.title();
    // Unlike the demo video, this link offers no 480p row.
    EXPECT_EQ(titles, (QStringList{"1080p", "720p", "360p", "320 kbps", "128 kbps"}));
    const auto [jobId, statuses] = runJob(*row(rows, "720p"));
    ASSERT_EQ(statuses.back().phase, JobPhase::ready);
    // The latest start request must carry the choice behind the picked row, which shows that the
    // row's ref reached the service as a parameter.
    EXPECT_EQ(service->requests("/download").back().param("yt_choice"), "m720");
    EXPECT_TRUE(get(fileAddress(jobId)).body.toStdString() == committed(demo720pFile));
}

TEST_F(DemoScenarioTest, ConfigurationNamesThisBuildAsLatestAndKeepsTheWelcome) {
    const Json config = Json::parse(get("https://tarvik.example/static/app/config.json").body.toStdString());
    for (const char *platform : {"windows", "linux"}) {
        // Latest and minimum version are both the version of this build, so the build is neither
        // behind the latest nor below the minimum.
        EXPECT_EQ(config["platforms"][platform]["latest_version"], TARVIK_APP_VERSION);
        EXPECT_EQ(config["platforms"][platform]["min_version"], TARVIK_APP_VERSION);
    }
    EXPECT_EQ(config["notice"]["text"], "Welcome to the Tarvik demo.");
}

TEST(DemoLinks, EveryDocumentedLinkHasItsOwnLookupOrIsTheDemoVideo) {
    const Scenario scenario = demoScenario();
    const std::vector<DemoLink> links = demoLinks();
    ASSERT_FALSE(links.empty());
    EXPECT_STREQ(links.front().url, demo_links::video);
    // The first link must stay without an entry because it stands for the answer that any unlisted
    // link gets. The loop therefore starts at 1.
    EXPECT_FALSE(scenario.lookups.contains(demo_links::video));
    for (std::size_t i = 1; i < links.size(); ++i) {
        EXPECT_TRUE(scenario.lookups.contains(links[i].url)) << links[i].url;
        EXPECT_GT(std::string(links[i].description).size(), 10u);
    }
}

TEST(DemoVariants, FlakyAndSlowKeepTheDemoButMisbehave) {
    const Scenario flaky = *namedScenario("flaky");
    const Scenario slow = *namedScenario("slow");
    ASSERT_EQ(flaky.downloads.size(), demoScenario().downloads.size());
    // Each job start is first answered once with 429, and the last fault of its file cuts the
    // transfer, so both a retry and a resume are needed to finish.
    for (const DownloadRule &rule : flaky.downloads) {
        ASSERT_EQ(rule.answersFirst.size(), 1u);
        EXPECT_EQ(rule.answersFirst[0].status, 429);
        EXPECT_EQ(rule.job->file.faults.back().kind, FaultRule::Kind::cutAfter);
    }
    for (const DownloadRule &rule : slow.downloads) {
        if (rule.job->file.content) {
            // Compares bytes per unit of interval, since a slower pace may come from fewer bytes
            // or a longer interval. The factor 1.0 keeps the division from being done in integers.
            EXPECT_LT(rule.job->file.pace->bytes * 1.0 / rule.job->file.pace->interval.count(),
                      demoPace.bytes * 1.0 / demoPace.interval.count());
        }
    }
    // An unknown name gives an empty optional, so a caller has to check the result before using a
    // name that may not exist.
    EXPECT_FALSE(namedScenario("no-such-scenario"));
}

} // namespace
