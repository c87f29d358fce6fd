// The job protocol's pure rules: reading a status answer, the file's extension, and the gate
// through which an address becomes a download address.
#include "api/service_rules.h"
#include "api/tarvik_api.h"
#include "qstring_printer.h"

#include <gtest/gtest.h>

#include <optional>
#include <ostream>

namespace {

using OptText = std::optional<QString>;

QString q(const char *text) {
    return QString::fromUtf8(text);
}

// ---------------------------------------------------------------------------------------------
// Status answers.

DownloadStatus statusOf(JobPhase phase) {
    // Members not set here keep the defaults of DownloadStatus, so the builders below state just
    // what their phase adds.
    DownloadStatus status;
    status.phase = phase;
    return status;
}

// Both arguments are what the reader should make of the answer, not what the answer says: a size
// sent as "1234" is given here as 1234, and a file name as its extension.
DownloadStatus ready(std::optional<qint64> total, OptText ext) {
    DownloadStatus status = statusOf(JobPhase::ready);
    status.totalBytes = total;
    status.ext = std::move(ext);
    // A ready answer is expected to read as delivered although no ready row's JSON says anything
    // about a handoff.
    status.handoff = Handoff::delivered;
    return status;
}

// Takes the phase as an argument because queued and preparing answers share the same two counters.
// An empty optional means that the answer gave no usable number, which is different from zero
// bytes.
DownloadStatus progress(JobPhase phase, std::optional<qint64> done, std::optional<qint64> total) {
    DownloadStatus status = statusOf(phase);
    status.bytesDone = done;
    status.totalBytes = total;
    return status;
}

// Kind and message are the texts after trimming and defaults, so they can differ from the words in
// the row's JSON. An empty kind stands for an answer that named none.
DownloadStatus failed(const char *kind, const char *message, bool permanent) {
    DownloadStatus status = statusOf(JobPhase::failed);
    status.errorKind = q(kind);
    status.message = q(message);
    status.permanent = permanent;
    return status;
}

// One answer and its outcome. With expected set, the two error members are ignored and can be left
// off; with expected empty, the reader must throw and they say what the exception carries.
struct StatusRow {
    const char *name;
    const char *body;
    std::optional<DownloadStatus> expected; // nothing: raises
    // Rows for answers that can't be understood expect 0 here; the not_found row expects 404, a
    // status taken from the word in the body.
    int errorStatus = 0;
    const char *errorKind = "";
};

// GoogleTest finds this overload through the argument's namespace, so it has to stay beside
// StatusRow. Without it a failing row would be shown as raw bytes instead of its name.
void PrintTo(const StatusRow &row, std::ostream *out) {
    *out << row.name;
}

class StatusFromTest : public testing::TestWithParam<StatusRow> {};

TEST_P(StatusFromTest, ReadsTheAnswer) {
    const StatusRow &row = GetParam();
    // Parsed outside the try block, so a slip in a row's own text fails as a parse error and isn't
    // mistaken for the reader's refusal.
    const Json json = Json::parse(row.body);
    if (row.expected) {
        EXPECT_EQ(service_rules::statusFrom(json), *row.expected);
        // Compared once more on their own, so that a wrong message or kind shows up by itself in
        // the failure output.
        const DownloadStatus actual = service_rules::statusFrom(json);
        EXPECT_EQ(actual.message, row.expected->message);
        EXPECT_EQ(actual.errorKind, row.expected->errorKind);
        return;
    }
    try {
        service_rules::statusFrom(json);
        // Reached when nothing was thrown. An exception of another type passes the catch below and
        // fails the test as well.
        ADD_FAILURE() << "expected an ApiException";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.statusCode, row.errorStatus);
        EXPECT_EQ(error.kind, q(row.errorKind));
        // A vanished job stays vanished; an odd answer may come out right next time.
        EXPECT_EQ(error.retryable, row.errorStatus != 404);
    }
}

// The status word decides between a result and an error; other members that are missing or of the
// wrong type read as nothing or as a default. So size_bytes [1] still gives a ready status without
// a size, and a phase of 1 reads as preparing. For failures the kind comes from error_kind, from
// error, or from a flag: format_unavailable reads as expired_format_ref. The service's words are
// trimmed and kept, but a default replaces them when they are missing, hold a link or come with
// adult_handoff.
INSTANTIATE_TEST_SUITE_P(
    Answers, StatusFromTest,
    testing::Values(
        StatusRow{"ready", R"({"status":"ready","size_bytes":1234,"filename":"Clip.MP4 "})",
                  ready(1234, q("mp4"))},
        StatusRow{"ready with size as text and no file name",
                  R"({"status":"ready","size_bytes":"1234"})", ready(1234, std::nullopt)},
        StatusRow{"ready with members of the wrong type",
                  R"({"status":"ready","size_bytes":[1],"filename":5})",
                  ready(std::nullopt, std::nullopt)},
        StatusRow{"queued", R"({"status":"processing","phase":"queued"})",
                  progress(JobPhase::queued, std::nullopt, std::nullopt)},
        StatusRow{"processing without progress", R"({"status":"processing"})",
                  progress(JobPhase::preparing, std::nullopt, std::nullopt)},
        StatusRow{"preparing with progress",
                  R"({"status":"processing","phase":"downloading",
                      "progress":{"downloaded_bytes":"500","total_bytes":2000}})",
                  progress(JobPhase::preparing, 500, 2000)},
        StatusRow{"progress of the wrong type",
                  R"({"status":"processing","phase":"queued","progress":[500,2000]})",
                  progress(JobPhase::queued, std::nullopt, std::nullopt)},
        StatusRow{"phase of the wrong type", R"({"status":"processing","phase":1})",
                  progress(JobPhase::preparing, std::nullopt, std::nullopt)},
        StatusRow{"failed with the service's words",
                  R"({"status":"error","error_kind":"geo_blocked",
                      "message":"  Not available where the server is.  "})",
                  failed("geo_blocked", "Not available where the server is.", false)},
        // A job kind without usable words reads as the failure table says, not "try again".
        StatusRow{"failed geo-blocked without words", R"({"status":"error","error":"geo_blocked"})",
                  failed("geo_blocked",
                         "The site blocks this video in the country the server is in.", false)},
        StatusRow{"failed with a link in its words",
                  R"({"status":"error","error_kind":"merge_failed",
                      "message":"see https://x.example for details"})",
                  failed("merge_failed",
                         "The video and audio couldn't be combined. Try another quality.", false)},
        StatusRow{"failed format unavailable", R"({"status":"error","format_unavailable":true})",
                  failed("expired_format_ref", "This format list expired. Open the video again.",
                         false)},
        // Kinds with a row of their own among the default messages keep that row.
        StatusRow{"failed with a default-message kind", R"({"status":"error","error":"drm_protected"})",
                  failed("drm_protected", "This video is protected and can't be downloaded.", true)},
        StatusRow{"failed active limit", R"({"status":"error","per_ip_active_download_limit":true})",
                  failed("rate_limited_active_downloads",
                         "Too many downloads are running at once. Wait for a free slot.", false)},
        StatusRow{"failed handoff", R"({"status":"error","error_kind":"adult_handoff",
                                        "message":"Go to the partner site please."})",
                  failed("adult_handoff", "This video isn't supported on Tarvik.", true)},
        StatusRow{"failed without anything", R"({"status":"error"})",
                  failed("", "This download failed. Try again.", false)},
        StatusRow{"failed live", R"({"status":"error","error_kind":"live_event"})",
                  failed("live_event", "This download failed. Try again.", true)},
        StatusRow{"not found", R"({"status":"not_found"})", std::nullopt, 404,
                  "invalid_download_ref"},
        StatusRow{"unknown word", R"({"status":"finished"})", std::nullopt, 0,
                  "unexpected_response"},
        StatusRow{"word in upper case", R"({"status":"READY"})", std::nullopt, 0,
                  "unexpected_response"},
        StatusRow{"status of the wrong type", R"({"status":true})", std::nullopt, 0,
                  "unexpected_response"},
        StatusRow{"empty answer", R"({})", std::nullopt, 0, "unexpected_response"}));

// The table above checks status, kind and retryable of this error; here the remaining members and
// the two predicates that sort it are pinned.
TEST(StatusNotFoundTest, IsAnExpiredDownload) {
    try {
        service_rules::statusFrom(Json::parse(R"({"status":"not_found"})"));
        FAIL() << "expected an ApiException";
    } catch (const ApiException &error) {
        EXPECT_EQ(error.message, QStringLiteral("This download is no longer available."));
        // The two predicates have to disagree for a vanished job: it counts as expired and must
        // not pass for a poll that failed for the moment.
        EXPECT_TRUE(error.isExpiredDownload());
        EXPECT_FALSE(error.isTransientPoll());
        // Not retryable and yet not permanent: the two flags are set independently, so one can't
        // be derived from the other.
        EXPECT_FALSE(error.permanent);
        EXPECT_FALSE(error.messageFromStatus);
        EXPECT_EQ(error.retryAfterSeconds, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The prepared file's extension.

TEST(ExtFromFilenameTest, LastDotAndAShortAlphanumericTail) {
    const struct {
        OptText name;
        OptText ext;
    } rows[] = {
        {q("clip.mp4"), q("mp4")},
        {q("Clip.MP4 "), q("mp4")},
        {q("my.song.M4A"), q("m4a")},
        {q("archive.tar.gz"), q("gz")},
        {q("clip. mp3"), q("mp3")},
        {q("clip"), std::nullopt},
        {q(".mp4"), std::nullopt},
        {q("clip."), std::nullopt},
        {q("clip.m"), std::nullopt},
        {q("clip.abcdef"), std::nullopt},
        {q("clip.mp-4"), std::nullopt},
        {q("clip.m\u00e4"), std::nullopt},
        {q("clip.mp4/x"), std::nullopt},
        {q(""), std::nullopt},
        {std::nullopt, std::nullopt},
    };
    // The fallback text is just for the failure output: it keeps a missing name apart from an
    // empty one, which would print as nothing.
    for (const auto &row : rows)
        EXPECT_EQ(service_rules::extFromFilename(row.name), row.ext) << row.name.value_or(q("<none>")).toStdString();
}

// ---------------------------------------------------------------------------------------------
// The download-address gate.

BrandConfig testBrand() {
    // Starts from the app's own configuration and replaces the origin and the download hosts, so
    // the expected addresses below don't depend on the real ones.
    BrandConfig brand = brandConfig();
    brand.origin = QUrl(QStringLiteral("https://tarvik.example"));
    // The origin is in this list too, yet the gate table refuses a /d/ address on it. Being listed
    // is therefore not enough: the path has to fit the host.
    brand.downloadHosts = {QStringLiteral("tarvik.example"), QStringLiteral("files.tarvik.example")};
    return brand;
}

// GoogleTest builds a new fixture for each test, so no state of the client or the api carries over
// from one row to the next.
class ApiFixture : public testing::Test {
protected:
    // Has to stay above api: members are built in the order of their declaration and destroyed in
    // reverse, and api is handed this client when it is built.
    net::HttpClient client;
    // The blanks around the system version are deliberate input. The header test below expects the
    // user agent to end in "10.0.22631)", which fails if the trailing blank is kept.
    TarvikApi api{testBrand(), client, QStringLiteral("1.4.2"), QStringLiteral(" 10.0.22631 ")};
};

// A job id of the accepted form, 32 lower-case hex characters. It and the token stand above the
// addresses built from them, because globals in one file are initialized from top to bottom.
const QString kJob = QStringLiteral("0123456789abcdef0123456789abcdef");
// Exactly 20 characters, the shortest token that passes, with both letter cases, a dash and an
// underscore. The rejecting rows cut it to 19 or add to it.
const QString kToken20 = QStringLiteral("Ab-_0123456789abcdef");

// The address as received and the address the gate should hand back. An empty expected means
// refusal, which the gate reports as an empty optional and not as an exception.
struct GateRow {
    QString value;
    OptText expected;
};

void PrintTo(const GateRow &row, std::ostream *out) {
    *out << row.value.toStdString();
}

// The fixture already derives from testing::Test, so the row comes in through WithParamInterface.
// TestWithParam would add a second Test base and make the class ambiguous.
class SafeDownloadUrlTest : public ApiFixture, public testing::WithParamInterface<GateRow> {};

TEST_P(SafeDownloadUrlTest, OnlyOurFileAddressesPass) {
    EXPECT_EQ(api.safeDownloadUrl(GetParam().value), GetParam().expected);
}

// The full form that relative, upper-case and :443 spellings of the same file must all come out
// as.
const QString kOriginFile = QStringLiteral("https://tarvik.example/api/free-download/file/") + kJob;
const QString kHosted = QStringLiteral("https://files.tarvik.example/d/") + kToken20;

// Takes the expected text separately because the gate returns a rewritten address, not the input:
// "?sig=1#top" at the end, for instance, is gone from the result.
GateRow pass(const QString &value, const QString &expected) {
    return {value, expected};
}
GateRow reject(const QString &value) {
    return {value, std::nullopt};
}

// A prepared file needs the origin and 32 lower-case hex characters, so 31, 33 or upper case fail.
// A token needs the file host and 20 to 128 characters, so 19 and 129 fail. The path is judged as
// written: 19 characters plus %41 would decode to a token of 20 and are still refused, as are dot
// segments that would resolve to a good path. Blanks and line ends around an address are not
// trimmed away but make it fail.
INSTANTIATE_TEST_SUITE_P(
    Addresses, SafeDownloadUrlTest,
    testing::Values(
        pass(QStringLiteral("/api/free-download/file/") + kJob, kOriginFile),
        pass(kOriginFile, kOriginFile),
        pass(QStringLiteral("/api/free-download/file/") + kJob + QStringLiteral("?sig=1#top"),
             kOriginFile),
        pass(QStringLiteral("https://tarvik.example:443/api/free-download/file/") + kJob,
             kOriginFile),
        pass(QStringLiteral("HTTPS://TARVIK.Example/api/free-download/file/") + kJob, kOriginFile),
        pass(kHosted, kHosted),
        pass(QStringLiteral("//files.tarvik.example/d/") + kToken20, kHosted),
        pass(QStringLiteral("https://files.tarvik.example/d/") + QString(128, u'x'),
             QStringLiteral("https://files.tarvik.example/d/") + QString(128, u'x')),
        // Scheme, port, user information.
        reject(QStringLiteral("http://tarvik.example/api/free-download/file/") + kJob),
        reject(QStringLiteral("ftp://files.tarvik.example/d/") + kToken20),
        reject(QStringLiteral("https://tarvik.example:8443/api/free-download/file/") + kJob),
        reject(QStringLiteral("https://files.tarvik.example:80/d/") + kToken20),
        reject(QStringLiteral("https://user@tarvik.example/api/free-download/file/") + kJob),
        reject(QStringLiteral("https://user:pw@files.tarvik.example/d/") + kToken20),
        reject(QStringLiteral("https://@files.tarvik.example/d/") + kToken20),
        reject(QStringLiteral("https://files.tarvik.example@evil.example/d/") + kToken20),
        // Hosts.
        reject(QStringLiteral("https://evil.example/d/") + kToken20),
        reject(QStringLiteral("https://files.tarvik.example.evil.example/d/") + kToken20),
        reject(QStringLiteral("https://files.tarvik.example./d/") + kToken20),
        reject(QStringLiteral("https://127.0.0.1/d/") + kToken20),
        reject(QStringLiteral("https://[::1]/d/") + kToken20),
        reject(QStringLiteral("//evil.example/d/") + kToken20),
        reject(QStringLiteral("https:/d/") + kToken20),
        // The origin serves only prepared files; the file host only tokens.
        reject(QStringLiteral("https://tarvik.example/d/") + kToken20),
        reject(QStringLiteral("https://files.tarvik.example/api/free-download/file/") + kJob),
        reject(QStringLiteral("/api/free-download/file/") + kJob.toUpper()),
        reject(QStringLiteral("/api/free-download/file/") + kJob.left(31)),
        reject(QStringLiteral("/api/free-download/file/") + kJob + u'0'),
        reject(QStringLiteral("/api/free-download/file/") + kJob + u'/'),
        reject(QStringLiteral("/api/free-download/status/") + kJob),
        // Token lengths and characters.
        reject(QStringLiteral("https://files.tarvik.example/d/") + kToken20.left(19)),
        reject(QStringLiteral("https://files.tarvik.example/d/") + QString(129, u'x')),
        reject(kHosted + u'/'),
        reject(QStringLiteral("https://files.tarvik.example/d/abc.def0123456789abcdef")),
        reject(QStringLiteral("https://files.tarvik.example/d/") + kToken20 + QStringLiteral("%0A")),
        // Paths that only become acceptable after decoding or removing dot segments.
        reject(QStringLiteral("https://files.tarvik.example/d/") + kToken20.left(19) +
               QStringLiteral("%41")),
        reject(QStringLiteral("https://files.tarvik.example/x/../d/") + kToken20),
        reject(QStringLiteral("https://files.tarvik.example/x/%2E%2E/d/") + kToken20),
        reject(QStringLiteral("https://files.tarvik.example/./d/") + kToken20),
        reject(QStringLiteral("https://files.tarvik.example/d%2F") + kToken20),
        reject(QStringLiteral("https://files.tarvik.example//d/") + kToken20),
        reject(QStringLiteral("/api/free-download/file/../file/") + kJob),
        reject(QStringLiteral("api/free-download/file/") + kJob),
        reject(QStringLiteral("/api/free-download/file/%30") + kJob.mid(1)),
        // Not an address at all.
        reject(QStringLiteral(" ") + kHosted),
        reject(kHosted + u'\n'),
        reject(QStringLiteral("https://files.tarvik.example/d/") + kToken20 + QStringLiteral(" x")),
        reject(QString()),
        reject(QStringLiteral(""))));

// Unlike the gate above, resolve accepts other hosts and keeps the query, so its result must not
// be taken for a checked download address.
TEST_F(ApiFixture, ResolveUsesTheOriginForRelativeLinks) {
    EXPECT_EQ(api.resolve(QStringLiteral("/thumbs/a.jpg")),
              QUrl(QStringLiteral("https://tarvik.example/thumbs/a.jpg")));
    // The origin has no path of its own, so a link without a leading slash lands at the root as
    // well.
    EXPECT_EQ(api.resolve(QStringLiteral("thumbs/a.jpg?s=1")),
              QUrl(QStringLiteral("https://tarvik.example/thumbs/a.jpg?s=1")));
    EXPECT_EQ(api.resolve(QStringLiteral("https://img.example/a.jpg")),
              QUrl(QStringLiteral("https://img.example/a.jpg")));
    // A link that starts with two slashes names its own host and takes just the scheme from the
    // origin.
    EXPECT_EQ(api.resolve(QStringLiteral("//img.example/a.jpg")),
              QUrl(QStringLiteral("https://img.example/a.jpg")));
    // An empty link resolves to the origin itself, whereas the gate refuses an empty value.
    EXPECT_EQ(api.resolve(QString()), QUrl(QStringLiteral("https://tarvik.example")));
    // Links that can't be read raise LinkFormatError instead of giving an empty QUrl. Here a blank
    // in the host is the cause, and in the next line a port above 65535.
    EXPECT_THROW(api.resolve(QStringLiteral("https://exa mple.com/a.jpg")), LinkFormatError);
    EXPECT_THROW(api.resolve(QStringLiteral("https://host:99999/a.jpg")), LinkFormatError);
    // Reads as a link, but resolving it leaves "//d" as a path without a host.
    EXPECT_THROW(api.resolve(QStringLiteral("x:/.//d")), LinkFormatError);
}

TEST_F(ApiFixture, FileAndImageHeadersCarryTheAppsUserAgent) {
    const QString agent = api.userAgent();
    // Start and end are checked separately, which leaves open what stands between the bracket and
    // the system version. These are assertions that stop the test, because agent is the expected
    // value in the comparisons after them.
    ASSERT_TRUE(agent.startsWith(QStringLiteral("Tarvik-App/1.4.2 ("))) << agent.toStdString();
    ASSERT_TRUE(agent.endsWith(QStringLiteral(" 10.0.22631)"))) << agent.toStdString();
    // The header sets are compared whole, so an additional header would fail too. File requests
    // carry an Accept header and image requests do not.
    EXPECT_EQ(api.fileHeaders(), (ApiHeaders{{QStringLiteral("User-Agent"), agent},
                                             {QStringLiteral("Accept"), QStringLiteral("*/*")}}));
    EXPECT_EQ(api.imageHeaders(), (ApiHeaders{{QStringLiteral("User-Agent"), agent}}));
}

} // namespace
