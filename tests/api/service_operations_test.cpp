// The lookup and the job protocol over real HTTPS: a loopback server answers under the
// service's name, and every test registers the answers it needs.
#include "api/service_members.h"
#include "api/service_rules.h"
#include "api/tarvik_api.h"
#include "qstring_printer.h"
#include "support/https_test_server.h"
#include "support/task_runner.h"

#include <gtest/gtest.h>

#include <atomic>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace {

using namespace std::chrono_literals;
using testing_support::HttpsTestServer;
using testing_support::runTask;

// The accepted form of a job id: 32 lower-case hexadecimal digits. The malformed ids further down
// are mostly made from this one.
const QString kJob = QStringLiteral("0123456789abcdef0123456789abcdef");

// Changes a local copy of the brand settings. The origin's host is listed among the download hosts
// as well, beside a second host under the same domain.
BrandConfig testBrand() {
    BrandConfig brand = brandConfig();
    brand.origin = QUrl(QStringLiteral("https://tarvik.example"));
    brand.downloadHosts = {QStringLiteral("tarvik.example"), QStringLiteral("files.tarvik.example")};
    return brand;
}

// A template because the operations return different result types. If the task succeeds, the
// failure is recorded and the returned status of -1 matches none of the statuses expected in these
// tests.
template<typename T>
ApiException failureOf(QCoro::Task<T> task) {
    try {
        runTask(std::move(task));
        ADD_FAILURE() << "expected an ApiException";
    } catch (const ApiException &error) {
        return error;
    }
    return ApiException(-1, {}, {}, false);
}

// Each test owns its server and follows one order: register the answers, call serve(), then use
// api. Before serve() both client and api are null.
class ServiceOperationsTest : public testing::Test {
protected:
    // Handlers are registered by the test before this.
    void serve() {
        // The server is started first, then its mapping and certificate go into the client's
        // options. The api comes last because it is constructed with that client.
        server.start();
        net::HttpClientOptions options;
        options.connectTo = server.connectTo();
        options.extraCaFile = server.caFile();
        client = std::make_unique<net::HttpClient>(options);
        api = std::make_unique<TarvikApi>(testBrand(), *client, QStringLiteral("2.0.0"),
                                          QStringLiteral("10.0"));
    }

    // Recorded in the handler, so the list is complete once the client has the answer.
    void record(const httplib::Request &request) {
        // Called on server threads while the test thread may read the list through targets(),
        // hence the lock in both.
        std::lock_guard lock(mutex);
        seen.push_back(request.target);
    }

    // A copy, so a later request cannot change the list while a test compares it.
    std::vector<std::string> targets() {
        std::lock_guard lock(mutex);
        return seen;
    }

    // Answers `body` (status 200) to every request of `pattern`, recording it.
    void answer(const std::string &pattern, std::string body, int status = 200) {
        // The body and status are copied into the handler, which outlives this call; the captured
        // fixture pointer is needed for recording.
        server.server().Get(pattern, [this, body, status](const httplib::Request &request,
                                                          httplib::Response &response) {
            record(request);
            response.status = status;
            response.set_content(body, "application/json");
        });
    }

    HttpsTestServer server;
    std::unique_ptr<net::HttpClient> client;
    // Declared after the client it was built with, so it is destroyed before it.
    std::unique_ptr<TarvikApi> api;
    std::mutex mutex;
    std::vector<std::string> seen;
};

// ---------------------------------------------------------------------------------------------
// Lookup.

TEST_F(ServiceOperationsTest, ExtractSendsTheLinkWithIntentMp4AndReadsTheAnswer) {
    namespace m = service_members;
    // The values come in awkward forms on purpose of checking the reader: the duration and one
    // bitrate are strings, the size is in megabytes, the container is no file extension, and
    // normalized_url differs from the link asked about, so the references show which of the two
    // was used.
    Json body = {
        {"success", true},
        {"title", "Caf\u00e9 clip"},
        {"thumbnail", "/thumbs/1.jpg"},
        {"duration", "212.5"},
        {"normalized_url", "https://v.example/watch?v=abc"},
        {m::videoChoices, {{m::videoChoicesFirst, Json::array({{{"choice_id", "c7"}, {"height", 1080}}})}}},
        {m::videoFormats, {{"720p", {{"format_id", "22"}, {"height", 720}, {"container", "Video"}, {"size_mb", 10}}}}},
        {m::audioFormats, {{"hi", {{"bitrate", "320"}}}, {"odd", {{"bitrate", 192}}}}},
    };
    // The pattern covers the path alone; the query is checked afterwards through the recorded
    // target.
    answer("/api/video-info", body.dump());
    serve();

    // The ampersand and the space would break the query if they were sent raw; encoded as %26 and
    // %20, the t=1 part stays inside the url value.
    const QString page = QStringLiteral("https://v.example/watch?v=abc&t=1 2");
    const RouteResult route = runTask(api->route(page));
    EXPECT_EQ(route.status, QStringLiteral("validated"));
    EXPECT_TRUE(targets().empty()); // the route needs no request
    const ExtractResult result = runTask(api->extract(page, route));

    // Exactly one lookup is expected, so this fails on a repeated request as well as on a
    // different query.
    ASSERT_EQ(targets(), std::vector<std::string>{
                             "/api/video-info?url=https%3A%2F%2Fv.example%2Fwatch%3Fv%3Dabc%26t%3D1%202"
                             "&intent=mp4"});
    EXPECT_EQ(result.title, QStringLiteral("Caf\u00e9 clip"));
    EXPECT_EQ(result.thumbnail, QStringLiteral("/thumbs/1.jpg"));
    EXPECT_EQ(result.duration, 212.5);
    // Four entries are served but three come back: the 192 audio entry is left out. The order is
    // video choices, then video formats, then audio.
    ASSERT_EQ(result.formats.size(), 3u);
    // A reference is compact JSON compared as text, so member order counts. It carries the
    // normalized link without &t=1 2, and yc holds the choice id.
    EXPECT_EQ(result.formats[0].ref,
              QStringLiteral(R"({"u":"https://v.example/watch?v=abc","f":"mp4","yc":"c7"})"));
    EXPECT_EQ(result.formats[0].label, QStringLiteral("1080p"));
    EXPECT_EQ(result.formats[1].ref,
              QStringLiteral(R"({"u":"https://v.example/watch?v=abc","f":"mp4","fid":"22"})"));
    // Height comes from the entry, "Video" turns into the extension mp4, and 10 MB becomes 10 *
    // 1048576 = 10485760 bytes.
    EXPECT_EQ(result.formats[1].height, 720);
    EXPECT_EQ(result.formats[1].ext, QStringLiteral("mp4"));
    EXPECT_EQ(result.formats[1].sizeBytes, 10 * 1048576);
    EXPECT_EQ(result.formats[1].label, QStringLiteral("720p"));
    EXPECT_EQ(result.formats[2].ref,
              QStringLiteral(R"({"u":"https://v.example/watch?v=abc","f":"mp3","br":320})"));
    // The string "320" is read as a number, which then appears both in the label and as br in the
    // reference.
    EXPECT_EQ(result.formats[2].label, QStringLiteral("320 kbps"));
    EXPECT_EQ(result.formats[2].bitrate, 320);
}

// Lookup answers chosen by the page link that is asked about.
const std::map<std::string, std::string> kLookupAnswers = {
    {"https://v.example/plain", R"({"title":"","video_formats":{"360p":{"format_id":"18"}}})"},
    {"https://v.example/empty", "{}"},
    {"https://v.example/not-json", "<html>ok</html>"},
    {"https://v.example/playlist", R"({"success":true,"routing_only":true})"},
    {"https://v.example/failed", R"({"success":false})"},
    {"https://v.example/drm", R"({"success":false,"error":"drm_protected"})"},
    {"https://v.example/worded", R"({"success":false,"message":"That page has no video on it."})"},
};

// All answers here have status 200, so the outcome depends on the body alone: some give a result
// with few or no formats, others must become an exception.
TEST_F(ServiceOperationsTest, ExtractAnswersWithoutFormatsOrWithErrors) {
    server.server().Get("/api/video-info", [this](const httplib::Request &request,
                                                  httplib::Response &response) {
        record(request);
        // get_param_value returns the decoded link, so the map keys are plain URLs. An unlisted
        // link gets an empty object, which reads as a lookup without formats.
        const auto it = kLookupAnswers.find(request.get_param_value("url"));
        response.set_content(it == kLookupAnswers.end() ? "{}" : it->second, "application/json");
    });
    serve();

    // Without "normalized_url" the references carry the link that was asked about.
    const ExtractResult plain = runTask(api->extract(QStringLiteral("https://v.example/plain"), {}));
    // An empty title in the answer counts as no title, the same as a missing one.
    EXPECT_EQ(plain.title, std::nullopt);
    ASSERT_EQ(plain.formats.size(), 1u);
    EXPECT_EQ(plain.formats[0].ref,
              QStringLiteral(R"({"u":"https://v.example/plain","f":"mp4","fid":"18"})"));
    // Neither an empty object nor a page that is not JSON is an error for the lookup; both give an
    // empty result.
    for (const char *page : {"https://v.example/empty", "https://v.example/not-json"}) {
        const ExtractResult empty = runTask(api->extract(QString::fromLatin1(page), {}));
        EXPECT_TRUE(empty.formats.empty()) << page;
        EXPECT_EQ(empty.title, std::nullopt) << page;
    }

    // A playlist fails although it says "success":true. A known token such as drm_protected
    // supplies the kind, a fixed wording and the permanent flag, while a readable message is
    // passed on as it is and leaves the kind empty.
    const struct {
        const char *page;
        QString kind;
        QString message;
        bool retryable;
        bool permanent;
    } failures[] = {
        {"https://v.example/playlist", QStringLiteral("routing_only"),
         QStringLiteral("Playlists aren't supported in the app yet."), false, false},
        {"https://v.example/failed", QString(), QStringLiteral("This download failed. Try again."),
         false, false},
        {"https://v.example/drm", QStringLiteral("drm_protected"),
         QStringLiteral("This video is protected and can't be downloaded."), false, true},
        {"https://v.example/worded", QString(), QStringLiteral("That page has no video on it."),
         false, false},
    };
    for (const auto &row : failures) {
        SCOPED_TRACE(row.page);
        const ApiException error = failureOf(api->extract(QString::fromLatin1(row.page), {}));
        // The error keeps the real HTTP status, even though that status was a success.
        EXPECT_EQ(error.statusCode, 200);
        EXPECT_EQ(error.kind, row.kind);
        EXPECT_EQ(error.message, row.message);
        EXPECT_EQ(error.retryable, row.retryable);
        EXPECT_EQ(error.permanent, row.permanent);
    }
}

// ---------------------------------------------------------------------------------------------
// Starting a job.

TEST_F(ServiceOperationsTest, StartDownloadSendsTheReferenceAsQueryInOrder) {
    answer("/download", Json{{"job_id", kJob.toStdString()}, {"status", "queued"}}.dump());
    serve();

    // The fixed part is always url, format, async=true; the optional parameters follow. The plus
    // in 137+140 must go out as %2B, since a bare plus in a query is commonly read as a space.
    const struct {
        QString ref;
        std::string target;
    } rows[] = {
        {service_rules::encodeRef(QStringLiteral("mp3"), QStringLiteral("https://v.example/a?b=1"),
                                  std::nullopt, std::nullopt, 256),
         "/download?url=https%3A%2F%2Fv.example%2Fa%3Fb%3D1&format=mp3&async=true"
         "&audio_bitrate=256"},
        {service_rules::encodeRef(QStringLiteral("mp4"), QStringLiteral("https://v.example/a"),
                                  QStringLiteral("c 1+")),
         "/download?url=https%3A%2F%2Fv.example%2Fa&format=mp4&async=true&yt_choice=c%201%2B"},
        {service_rules::encodeRef(QStringLiteral("mp4"), QStringLiteral("https://v.example/a"),
                                  std::nullopt, QStringLiteral("137+140")),
         "/download?url=https%3A%2F%2Fv.example%2Fa&format=mp4&async=true&format_id=137%2B140"},
        // A member the reference did not need is still sent.
        {QStringLiteral(R"({"u":"https://v.example/a","f":"mp3","yc":"m","fid":"x"})"),
         "/download?url=https%3A%2F%2Fv.example%2Fa&format=mp3&async=true&yt_choice=m"
         "&format_id=x"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.target);
        const StartedDownload started = runTask(api->startDownload(row.ref));
        EXPECT_EQ(started.jobId, kJob);
        EXPECT_EQ(started.phase, JobPhase::queued);
        // The answer holds no file path, so this one is derived from the job id. safeDownloadUrl
        // then puts the origin in front of it.
        EXPECT_EQ(started.filePath, QStringLiteral("/api/free-download/file/") + kJob);
        EXPECT_EQ(api->safeDownloadUrl(started.filePath),
                  QStringLiteral("https://tarvik.example/api/free-download/file/") + kJob);
        // back() on an empty vector is undefined, so the test stops here if nothing was recorded.
        // As the calls run in turn, the last entry belongs to this row.
        ASSERT_FALSE(targets().empty());
        EXPECT_EQ(targets().back(), row.target);
    }
    // The bitrate reference asks for no format id.
    EXPECT_EQ(targets().front().find("format_id"), std::string::npos);
}

// Each body misses the accepted form in one way: capitals, 31 or 33 characters, a leading space,
// no id, or no JSON. The numeric one has the right 32 digits but is not a string.
TEST_F(ServiceOperationsTest, StartDownloadWithoutAWellFormedJobIdIsUnexpected) {
    // The answer is chosen by the reference's choice id.
    const std::map<std::string, std::string> answers = {
        {"upper", Json{{"job_id", kJob.toUpper().toStdString()}}.dump()},
        {"short", Json{{"job_id", kJob.left(31).toStdString()}}.dump()},
        {"long", Json{{"job_id", (kJob + u'0').toStdString()}}.dump()},
        {"number", R"({"job_id":12345678901234567890123456789012})"},
        {"missing", R"({"status":"queued","file":"/api/free-download/file/x"})"},
        {"padded", Json{{"job_id", " " + kJob.toStdString()}}.dump()},
        {"html", "<html>busy</html>"},
    };
    // The map is copied into the handler. Looking up with at() throws for a choice that is not
    // listed, so a wrongly built query cannot pass for one of the prepared answers.
    server.server().Get("/download", [this, answers](const httplib::Request &request,
                                                     httplib::Response &response) {
        record(request);
        response.set_content(answers.at(request.get_param_value("yt_choice")), "application/json");
    });
    serve();

    for (const auto &[choice, body] : answers) {
        SCOPED_TRACE(choice);
        // The third argument travels as yt_choice, which is how the test selects the server's
        // answer.
        const QString ref = service_rules::encodeRef(QStringLiteral("mp4"),
                                                     QStringLiteral("https://v.example/a"),
                                                     QString::fromStdString(choice));
        const ApiException error = failureOf(api->startDownload(ref));
        EXPECT_EQ(error.kind, QStringLiteral("unexpected_response"));
        // Unlike the lookup failures, which keep 200, an unusable start answer reports no status
        // at all.
        EXPECT_EQ(error.statusCode, 0);
    }
    // One request per answer: a malformed answer does not make the client ask again.
    EXPECT_EQ(targets().size(), answers.size());
}

TEST_F(ServiceOperationsTest, StartDownloadWithABadReferenceSendsNothing) {
    // This answer would start a job, so the failure below can come from the reference alone.
    answer("/download", Json{{"job_id", kJob.toStdString()}}.dump());
    serve();
    // The reference is well-formed JSON, but a bitrate of 192 is refused, in line with the lookup
    // leaving that entry out; 256 and 320 are accepted elsewhere in these tests.
    const ApiException error = failureOf(api->startDownload(
        QStringLiteral(R"({"u":"https://v.example/a","f":"mp3","br":192})")));
    // The 410 is made on the client's side, since no request went out to be answered with it.
    EXPECT_EQ(error.statusCode, 410);
    EXPECT_TRUE(error.isExpiredFormatRef());
    EXPECT_TRUE(targets().empty());
}

TEST_F(ServiceOperationsTest, StartDownloadPassesServiceErrorsOn) {
    // The limit is told by a flag in the body and the wait by a number; both have to survive into
    // the exception together with the 429.
    answer("/download", R"({"per_ip_active_download_limit":true,"retry_after":5})", 429);
    serve();
    const ApiException error = failureOf(api->startDownload(service_rules::encodeRef(
        QStringLiteral("mp4"), QStringLiteral("https://v.example/a"), QStringLiteral("c"))));
    EXPECT_EQ(error.statusCode, 429);
    EXPECT_TRUE(error.isActiveLimit());
    EXPECT_EQ(error.retryAfterSeconds, 5);
}

// ---------------------------------------------------------------------------------------------
// Polling a job.

TEST_F(ServiceOperationsTest, StatusFollowsAJobFromQueuedToReady) {
    // One answer per poll, in the order a job goes through them.
    const std::vector<std::string> answers = {
        R"({"status":"processing","phase":"queued"})",
        R"({"status":"processing","phase":"downloading","progress":{"downloaded_bytes":400,"total_bytes":1000}})",
        R"({"status":"ready","size_bytes":1000,"filename":"Clip.mp4"})",
    };
    // Atomic because the handler increments it on a server thread. It is captured by reference, so
    // requests must end before this test returns, which holds because every call is run to
    // completion here.
    std::atomic<size_t> polls = 0;
    server.server().Get("/api/free-download/status/" + kJob.toStdString(),
                        [this, answers, &polls](const httplib::Request &request,
                                                httplib::Response &response) {
                            record(request);
                            // The first three polls get index 0, 1 and 2; a further one would
                            // repeat the last answer instead of reading past the end.
                            const size_t index = std::min(polls++, answers.size() - 1);
                            response.set_content(answers[index], "application/json");
                        });
    serve();

    const DownloadStatus queued = runTask(api->status(kJob));
    EXPECT_EQ(queued.phase, JobPhase::queued);
    // No progress in the answer means no value, which is different from zero bytes done.
    EXPECT_EQ(queued.bytesDone, std::nullopt);
    const DownloadStatus preparing = runTask(api->status(kJob));
    // The service's "downloading" phase is reported as preparing, and the byte counts come from
    // the nested progress object.
    EXPECT_EQ(preparing.phase, JobPhase::preparing);
    EXPECT_EQ(preparing.bytesDone, 400);
    EXPECT_EQ(preparing.totalBytes, 1000);
    EXPECT_EQ(preparing.handoff, Handoff::none);
    const DownloadStatus ready = runTask(api->status(kJob));
    EXPECT_EQ(ready.phase, JobPhase::ready);
    // Here the total is taken from size_bytes, as there is no progress object, and the extension
    // from the end of Clip.mp4.
    EXPECT_EQ(ready.totalBytes, 1000);
    EXPECT_EQ(ready.ext, QStringLiteral("mp4"));
    EXPECT_EQ(ready.handoff, Handoff::delivered);
    // Each status() call makes one request; repeating it is left to the caller.
    EXPECT_EQ(targets().size(), 3u);
}

TEST_F(ServiceOperationsTest, StatusOfAFailedOrVanishedJob) {
    // The group takes whatever follows the prefix, slashes included, because httplib decodes the
    // path before matching. The recorded target stays encoded.
    server.server().Get(R"(/api/free-download/status/(.+))", [this](const httplib::Request &request,
                                                                    httplib::Response &response) {
        record(request);
        const std::string id = request.matches[1];
        if (id == "failed")
            response.set_content(R"({"status":"error","error_kind":"paid_content"})", "application/json");
        else if (id == "gone")
            response.set_content(R"({"status":"not_found"})", "application/json");
        else if (id == "odd")
            response.set_content(R"({"status":"paused"})", "application/json");
        else
            response.set_content(R"({"status":"processing"})", "application/json");
    });
    serve();

    // A failed job is a normal result with a phase, a kind and a message, not an exception, since
    // the service did answer the question.
    const DownloadStatus failed = runTask(api->status(QStringLiteral("failed")));
    EXPECT_EQ(failed.phase, JobPhase::failed);
    EXPECT_EQ(failed.errorKind, QStringLiteral("paid_content"));
    EXPECT_EQ(failed.message, QStringLiteral("This video is paid content and can't be downloaded."));

    // A "not_found" in a 200 answer is turned into a 404 exception, so callers can treat it like a
    // real 404 from the service.
    const ApiException gone = failureOf(api->status(QStringLiteral("gone")));
    EXPECT_EQ(gone.statusCode, 404);
    EXPECT_EQ(gone.kind, QStringLiteral("invalid_download_ref"));
    EXPECT_TRUE(gone.isExpiredDownload());

    // A status word the client does not know is refused instead of being taken for a job still in
    // progress.
    EXPECT_EQ(failureOf(api->status(QStringLiteral("odd"))).kind,
              QStringLiteral("unexpected_response"));

    // The id is one path segment, whatever it holds.
    const DownloadStatus odd = runTask(api->status(QStringLiteral("a/b c?d")));
    EXPECT_EQ(odd.phase, JobPhase::preparing);
    // Slash, space and question mark arrive as %2F, %20 and %3F; a raw slash or question mark
    // would have changed the path or begun a query.
    EXPECT_EQ(targets().back(), "/api/free-download/status/a%2Fb%20c%3Fd");

    // An empty id or a dot segment would reach another endpoint: no request at all.
    const size_t before = targets().size();
    // Percent-encoding does not help here: dots are left as they are, and URL handling resolves a
    // dot segment away, so these ids have to be refused before a URL is built.
    for (const char *id : {"", ".", ".."}) {
        const ApiException error = failureOf(api->status(QString::fromLatin1(id)));
        EXPECT_EQ(error.kind, QStringLiteral("invalid_download_ref")) << id;
    }
    EXPECT_EQ(targets().size(), before);
}

TEST_F(ServiceOperationsTest, StatusPassesHttpErrorsOn) {
    // The body is empty, so the kind of failure and the wording below can come from the status
    // alone.
    answer("/api/free-download/status/" + kJob.toStdString(), "", 404);
    serve();
    const ApiException error = failureOf(api->status(kJob));
    EXPECT_EQ(error.statusCode, 404);
    // The same test as for the "not_found" body above, so both ways of losing a job lead callers
    // to one branch.
    EXPECT_TRUE(error.isExpiredDownload());
    EXPECT_EQ(error.message, QStringLiteral("This download is no longer available."));
}

} // namespace
