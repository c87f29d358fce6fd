// The error vocabulary of the service client: kinds, messages, flags and how a service answer
// is read. All pure rules, one table per rule.
#include "api/errors.h"
#include "api/service_rules.h"
#include "api/tarvik_api.h"
#include "qstring_printer.h"

#include <gtest/gtest.h>

#include <limits>
#include <ostream>
#include <optional>

namespace {

using Opt = std::optional<QString>;

// Keeps absent and empty apart in the tables: nullptr becomes std::nullopt, while "" becomes a
// present, empty string. A rule that returned an empty text instead of nothing would therefore
// fail its row.
Opt opt(const char *text) {
    return text ? Opt(QString::fromUtf8(text)) : std::nullopt;
}

// Parses the text directly instead of through decodeJson(), so the rules below are tested on JSON
// that has already been read.
Json json(const char *text) {
    return Json::parse(text);
}

// ---------------------------------------------------------------------------------------------
// Default messages: by kind first, then by status.

struct DefaultMessageRow {
    // Decides the message only when the kind has no text of its own.
    int status;
    const char *kind;
    const char *message;
};

// GoogleTest finds this overload through the namespace of the row type. Without it a failing row
// would be printed as the raw bytes of the struct, which are mostly pointers.
void PrintTo(const DefaultMessageRow &row, std::ostream *out) {
    *out << row.status << " " << row.kind;
}

class DefaultMessageTest : public testing::TestWithParam<DefaultMessageRow> {};

TEST_P(DefaultMessageTest, MessageForKindAndStatus) {
    const auto &row = GetParam();
    EXPECT_EQ(service_rules::defaultMessage(row.status, QString::fromUtf8(row.kind)),
              QString::fromUtf8(row.message));
}

// adult_handoff and its neighbours carry status 400, whose own text is "The server couldn't
// process this request.", so looking at the status first would fail them. Status 503 shows both
// ways: network_refresh has its own text, while tier3_blocked has none and gets the busy text of
// the status. 499 and 500 mark an edge: 499 still gives the general text, 500 the busy one.
INSTANTIATE_TEST_SUITE_P(
    ByKindThenStatus, DefaultMessageTest,
    testing::Values(
        DefaultMessageRow{400, "adult_handoff", "This video isn't supported on Tarvik."},
        DefaultMessageRow{400, "routing_only", "Playlists aren't supported in the app yet."},
        DefaultMessageRow{400, "playlist_blocked", "Playlists aren't supported in the app yet."},
        DefaultMessageRow{400, "no_video", "No downloadable media was found on this page."},
        DefaultMessageRow{400, "no_media_found", "No downloadable media was found on this page."},
        DefaultMessageRow{400, "source_not_found", "No downloadable media was found on this page."},
        DefaultMessageRow{400, "unsupported_url", "This video isn't supported here."},
        DefaultMessageRow{400, "drm_protected", "This video is protected and can't be downloaded."},
        DefaultMessageRow{400, "live_url_disabled", "Live videos can't be downloaded."},
        DefaultMessageRow{504, "download_timeout", "Preparing this file took too long. Try again."},
        DefaultMessageRow{503, "network_refresh", "The server is refreshing. Try again in a moment."},
        DefaultMessageRow{429, "rate_limited_active_downloads",
                          "Too many downloads are running at once. Wait for a free slot."},
        DefaultMessageRow{429, "rate_limited_daily_downloads",
                          "Today's downloads are used up. Try again later."},
        // Any other kind falls back to the status.
        DefaultMessageRow{429, "", "Too many requests right now. Wait a moment and try again."},
        DefaultMessageRow{451, "geo_blocked", "This content isn't available in your region."},
        DefaultMessageRow{403, "", "The server refused this request. Try again later."},
        DefaultMessageRow{404, "", "This download is no longer available."},
        DefaultMessageRow{409, "", "This download changed. Open the video and try again."},
        DefaultMessageRow{500, "", "The server is busy right now. Try again in a moment."},
        DefaultMessageRow{503, "tier3_blocked", "The server is busy right now. Try again in a moment."},
        DefaultMessageRow{200, "", "This download failed. Try again."},
        DefaultMessageRow{418, "", "The server couldn't process this request."},
        DefaultMessageRow{0, "", "The server couldn't process this request."},
        DefaultMessageRow{499, "", "The server couldn't process this request."}));

// ---------------------------------------------------------------------------------------------
// Messages of failed jobs.

struct FailureMessageRow {
    // There is no status beside it, because failureMessage() works from the kind alone.
    const char *kind;
    const char *message;
};

void PrintTo(const FailureMessageRow &row, std::ostream *out) {
    *out << row.kind;
}

class FailureMessageTest : public testing::TestWithParam<FailureMessageRow> {};

TEST_P(FailureMessageTest, MessageForKind) {
    EXPECT_EQ(failureMessage(QString::fromUtf8(GetParam().kind)),
              QString::fromUtf8(GetParam().message));
}

// A kind can read differently here than in defaultMessage(). geo_blocked speaks of the country the
// server is in rather than of your region, and rate_limited_active_downloads says "Waiting for a
// free slot" where the request error says "Wait for a free slot". unsupported_url has no text in
// this table and gets the same general one as the empty kind, so the two lists must not be merged.
INSTANTIATE_TEST_SUITE_P(
    Kinds, FailureMessageTest,
    testing::Values(
        FailureMessageRow{"geo_blocked", "The site blocks this video in the country the server is in."},
        FailureMessageRow{"media_unavailable", "This video is unavailable, private, or removed."},
        FailureMessageRow{"paid_content", "This video is paid content and can't be downloaded."},
        FailureMessageRow{"upstream_download_failed",
                          "The site couldn't deliver this file. Try again or choose another quality."},
        FailureMessageRow{"preparation_timeout",
                          "Preparing this file took too long. Try another quality."},
        FailureMessageRow{"merge_failed",
                          "The video and audio couldn't be combined. Try another quality."},
        FailureMessageRow{"media_url_expired", "The video link expired. Try again."},
        FailureMessageRow{"expired_format_ref", "This format list expired. Open the video again."},
        FailureMessageRow{"artifact_missing", "The prepared file is gone. Start the download again."},
        FailureMessageRow{"automated_client_blocked",
                          "The server refused this app. Update the app and try again."},
        FailureMessageRow{"rate_limited_active_downloads",
                          "Too many downloads are running at once. Waiting for a free slot."},
        FailureMessageRow{"unsupported_url", "This download failed. Try again."},
        FailureMessageRow{"", "This download failed. Try again."}));

// ---------------------------------------------------------------------------------------------
// Kinds: permanence and mapping.

TEST(KindRules, Permanence) {
    // The live rows pin a prefix, not a word: "live_" alone already counts, "live" lacks the
    // underscore, and "not_live_now" has the letters in the wrong place. The comparison is also
    // case-sensitive, since DMCA_BLOCKED does not count as dmca_blocked.
    const struct {
        const char *kind;
        // Not the opposite of retryable. geo_blocked is not permanent here, yet the failed status
        // table further down expects it not to be retryable either.
        bool permanent;
    } rows[] = {
        {"dmca_blocked", true},           {"drm_protected", true},
        {"unsupported_url", true},        {"no_media_found", true},
        {"source_not_found", true},       {"youtube_age_restricted", true},
        {"youtube_members_only", true},   {"soundcloud_set_not_single", true},
        {"soundcloud_preview_only", true}, {"live_url_disabled", true},
        {"cancelled", true},              {"playlist_blocked", true},
        {"adult_handoff", true},          {"no_video", true},
        {"live_stream_ongoing", true},    {"live_", true},
        {"live", false},                  {"not_live_now", false},
        {"rate_limited_daily_downloads", false}, {"expired_format_ref", false},
        {"geo_blocked", false},           {"", false},
        {"DMCA_BLOCKED", false},
    };
    // EXPECT_EQ lets the loop go on after a mismatch, so the kind is added to the output to tell
    // the failing rows apart.
    for (const auto &row : rows)
        EXPECT_EQ(service_rules::isPermanent(QString::fromUtf8(row.kind)), row.permanent) << row.kind;
}

TEST(KindRules, Mapping) {
    // The mapped names are the ones the exception flags answer to: format_unavailable becomes
    // expired_format_ref for isExpiredFormatRef(), and both active download limits become
    // rate_limited_active_downloads for isActiveLimit(). A kind without an entry, the empty one
    // included, passes through unchanged.
    const struct {
        const char *kind;
        const char *mapped;
    } rows[] = {
        {"format_unavailable", "expired_format_ref"},
        {"per_ip_active_download_limit", "rate_limited_active_downloads"},
        {"duplicate_active_download", "rate_limited_active_downloads"},
        {"rate_limited_daily_downloads", "rate_limited_daily_downloads"},
        {"dmca_blocked", "dmca_blocked"},
        {"", ""},
    };
    for (const auto &row : rows)
        EXPECT_EQ(service_rules::mapKind(QString::fromUtf8(row.kind)), QString::fromUtf8(row.mapped))
            << row.kind;
}

// ---------------------------------------------------------------------------------------------
// Reading the kind and the message out of a service answer.

struct JsonTextRow {
    // Goes through json(), so it has to be well-formed; broken bodies are covered by the
    // DecodeJson test. KindFromTest and MessageFromTest share this row type.
    const char *body;
    const char *expected; // nullptr: absent
};

void PrintTo(const JsonTextRow &row, std::ostream *out) {
    *out << row.body;
}

class KindFromTest : public testing::TestWithParam<JsonTextRow> {};

TEST_P(KindFromTest, FirstRuleThatGivesAValueWins) {
    EXPECT_EQ(service_rules::kindFrom(json(GetParam().body)), opt(GetParam().expected))
        << GetParam().body;
}

// A rule that finds nothing usable passes on to the next: an error_kind that is empty or the
// number 7 leaves the choice to error. With tier3_blocked true and network_refresh 0, the answer
// is network_refresh, since 0 is neither null nor false and that rule comes first. The tier3_zeta
// row needs a Json type that keeps the order of members; a sorted one would give tier3_alpha. The
// names come out unmapped, as per_ip_active_download_limit shows; buildError() is where the mapped
// kind appears.
INSTANTIATE_TEST_SUITE_P(
    Rules, KindFromTest,
    testing::Values(
        // 1. error_kind beats every flag.
        JsonTextRow{R"({"dmca_blocked":true,"error":"x","error_kind":"geo_blocked"})", "geo_blocked"},
        JsonTextRow{R"({"error_kind":"","error":"unsupported_url"})", "unsupported_url"},
        JsonTextRow{R"({"error_kind":7,"error":"unsupported_url"})", "unsupported_url"},
        // 2. The flags in their fixed order, whatever the order in the object; only true counts.
        JsonTextRow{R"({"per_ip_active_download_limit":true,"format_unavailable":true})",
                    "format_unavailable"},
        JsonTextRow{R"({"playlist_blocked":true,"dmca_blocked":true})", "dmca_blocked"},
        JsonTextRow{R"({"duplicate_active_download":true,"dmca_blocked":true})",
                    "duplicate_active_download"},
        JsonTextRow{R"({"format_unavailable":1,"format_unavailable_x":true})", nullptr},
        JsonTextRow{R"({"dmca_blocked":"true","playlist_blocked":false})", nullptr},
        JsonTextRow{R"({"per_ip_active_download_limit":true,"network_refresh":true})",
                    "per_ip_active_download_limit"},
        // 3. network_refresh: anything but null and false.
        JsonTextRow{R"({"tier3_blocked":true,"network_refresh":0})", "network_refresh"},
        JsonTextRow{R"({"network_refresh":"soon"})", "network_refresh"},
        JsonTextRow{R"({"network_refresh":false,"error":"busy"})", "busy"},
        JsonTextRow{R"({"network_refresh":null})", nullptr},
        // 4. The first tier3_ member in the object's order whose value is true.
        JsonTextRow{R"({"tier3_zeta":true,"tier3_alpha":true,"error":"code"})", "tier3_zeta"},
        JsonTextRow{R"({"tier3_zeta":1,"tier3_alpha":true})", "tier3_alpha"},
        JsonTextRow{R"({"xtier3_a":true})", nullptr},
        // 5. error only when it is a code, not a sentence.
        JsonTextRow{R"({"error":"unsupported_url"})", "unsupported_url"},
        JsonTextRow{R"({"error":"Something went wrong"})", nullptr},
        JsonTextRow{R"({"error":""})", nullptr},
        JsonTextRow{R"({"error":{"code":"x"}})", nullptr},
        JsonTextRow{R"({})", nullptr}));

class MessageFromTest : public testing::TestWithParam<JsonTextRow> {};

// The counterpart of the fifth rule for kinds: an error such as "unsupported_url" is a code and no
// message, while "Something went wrong" is a message and no code.
TEST_P(MessageFromTest, FirstSentenceWins) {
    EXPECT_EQ(service_rules::messageFrom(json(GetParam().body)), opt(GetParam().expected))
        << GetParam().body;
}

// The members are tried in the order message, detail, error, whatever their order in the object. A
// text counts as a sentence only if whitespace remains inside it after trimming: "  padded_code  "
// has spaces only at its ends and is skipped, so error supplies the message. Values that are not
// strings are skipped too, even an array holding "a b". The result comes back trimmed.
INSTANTIATE_TEST_SUITE_P(
    Members, MessageFromTest,
    testing::Values(
        JsonTextRow{R"({"error":"Third.  x","detail":"Second one.","message":"First one."})",
                    "First one."},
        JsonTextRow{R"({"message":"code_word","detail":"  A sentence here.  "})", "A sentence here."},
        JsonTextRow{R"({"message":"  padded_code  ","error":"Failed to fetch"})", "Failed to fetch"},
        JsonTextRow{R"({"message":42,"detail":["a b"],"error":"It broke"})", "It broke"},
        JsonTextRow{R"({"error":"one_word"})", nullptr},
        JsonTextRow{R"({"msg":"Not a member we read"})", nullptr}));

// ---------------------------------------------------------------------------------------------
// Which service texts may be shown.

struct SafeTextRow {
    std::optional<QString> text;
    // Absent means the text may not be shown. buildError() then uses the default message, as its
    // row with a link in error shows.
    std::optional<QString> expected;
};

// Cut to 60 characters because the long rows hold 300 and more.
void PrintTo(const SafeTextRow &row, std::ostream *out) {
    *out << (row.text ? row.text->left(60).toStdString() : std::string("(absent)"));
}

class SafeTextTest : public testing::TestWithParam<SafeTextRow> {};

TEST_P(SafeTextTest, PlainTextOnly) {
    EXPECT_EQ(service_rules::safeText(GetParam().text), GetParam().expected);
}

// The opening has 13 characters, and each further letter follows from its position, so position 13
// gives "n". A shorter result is therefore a prefix of a longer one, longSentence(300) being the
// first 300 characters of longSentence(310), and the table relies on this. The letters run from a
// to z and start over, so "dl" never occurs and cannot get the text refused. A length below 13
// still returns the whole opening.
QString longSentence(int length) {
    QString text = QStringLiteral("Service says ");
    while (text.size() < length)
        text += QChar(char16_t(u'a' + text.size() % 26));
    return text;
}

// The order of steps is trim, cut to 300, then check. In the last row two spaces precede 310
// characters; cutting before trimming would leave only 298 of them. In the row before it, "
// <script>" starts right after character 300, so it is gone when the check runs. One angle bracket
// is enough to refuse a text, and links and words ending in "dl" are found in either case:
// "savefromdl" and "SomethingDL" fail, while "ytdl" has only two letters before the ending and
// passes.
INSTANTIATE_TEST_SUITE_P(
    Texts, SafeTextTest,
    testing::Values(
        SafeTextRow{std::nullopt, std::nullopt},
        SafeTextRow{QStringLiteral("   "), std::nullopt},
        SafeTextRow{QStringLiteral("  The video is private.  "), QStringLiteral("The video is private.")},
        SafeTextRow{QStringLiteral("Use <b>bold</b> text"), std::nullopt},
        SafeTextRow{QStringLiteral("Size > limit"), std::nullopt},
        SafeTextRow{QStringLiteral("See http://example.com for help"), std::nullopt},
        SafeTextRow{QStringLiteral("See HTTPS://example.com"), std::nullopt},
        SafeTextRow{QStringLiteral("Try again with savefromdl now"), std::nullopt},
        SafeTextRow{QStringLiteral("SomethingDL failed"), std::nullopt},
        // Fewer than three letters before "dl", or "dl" not ending the word, is harmless.
        SafeTextRow{QStringLiteral("ytdl failed"), QStringLiteral("ytdl failed")},
        SafeTextRow{QStringLiteral("Use the dl button"), QStringLiteral("Use the dl button")},
        SafeTextRow{QStringLiteral("The handler dlx broke"), QStringLiteral("The handler dlx broke")},
        SafeTextRow{QStringLiteral("Tarvik could not do it"), QStringLiteral("Tarvik could not do it")},
        SafeTextRow{QStringLiteral("The file is idle"), QStringLiteral("The file is idle")},
        SafeTextRow{longSentence(400), longSentence(400).left(300)},
        // Markup beyond the first 300 characters is cut away before the check.
        SafeTextRow{longSentence(300) + QStringLiteral(" <script>"), longSentence(300)},
        SafeTextRow{QStringLiteral("  ") + longSentence(310), longSentence(300)}));

// ---------------------------------------------------------------------------------------------
// Building the error of a failed request.

TEST(BuildError, RowsFromTheServiceAnswer) {
    const struct {
        // Covers the whole path at once: the kind is read and mapped, the message is read and
        // checked, and the defaults fill what is left.
        const char *body;
        int status;
        // The kind after mapping, so format_unavailable is expected as expired_format_ref. It is
        // empty when the answer holds only a sentence.
        const char *kind;
        // The sentence of the service is used if it may be shown, otherwise the default for kind
        // and status. In the dmca_blocked row the markup rules the message out, and as that kind
        // has no text of its own, status 451 supplies the one about the region.
        const char *message;
        // Status 503, 502 and a plain 429 are retryable by themselves, while 400 becomes so only
        // with transient set to true; the string "yes" does not count. The kind can overrule both:
        // rate_limited_daily_downloads stays false despite status 429 and transient true, but the
        // active download limit with the same status is true.
        bool retryable;
        bool permanent;
    } rows[] = {
        {R"({"error":"The backend is down for a moment."})", 503, "",
         "The backend is down for a moment.", true, false},
        {R"({})", 429, "", "Too many requests right now. Wait a moment and try again.", true, false},
        {R"({"error":"unsupported_url"})", 400, "unsupported_url", "This video isn't supported here.",
         false, true},
        {R"({"transient":true,"error_kind":"rate_limited_daily_downloads"})", 429,
         "rate_limited_daily_downloads", "Today's downloads are used up. Try again later.", false,
         false},
        {R"({"transient":true})", 400, "", "The server couldn't process this request.", true, false},
        {R"({"transient":"yes"})", 400, "", "The server couldn't process this request.", false, false},
        {R"({"format_unavailable":true,"message":"That format is gone now."})", 410,
         "expired_format_ref", "That format is gone now.", false, false},
        {R"({"per_ip_active_download_limit":true})", 429, "rate_limited_active_downloads",
         "Too many downloads are running at once. Wait for a free slot.", true, false},
        // The handoff message is fixed, whatever the service wrote.
        {R"({"error_kind":"adult_handoff","message":"Go to the other site."})", 403, "adult_handoff",
         "This video isn't supported on Tarvik.", false, true},
        {R"({"error":"dmca_blocked","message":"See <a href=x>why</a>."})", 451, "dmca_blocked",
         "This content isn't available in your region.", false, true},
        {R"({"error":"Fetch via https://cdn.example failed"})", 502, "",
         "The server is busy right now. Try again in a moment.", true, false},
    };
    for (const auto &row : rows) {
        // Adds the body to each failure reported in this pass of the loop; the expectations alone
        // would not tell which row they belong to.
        SCOPED_TRACE(row.body);
        const ApiException error = service_rules::buildError(json(row.body), row.status);
        EXPECT_EQ(error.statusCode, row.status);
        EXPECT_EQ(error.kind, QString::fromUtf8(row.kind));
        EXPECT_EQ(error.message, QString::fromUtf8(row.message));
        EXPECT_EQ(error.retryable, row.retryable);
        EXPECT_EQ(error.permanent, row.permanent);
        // None of the bodies has a retry member and no headers are passed, so no wait may appear.
        EXPECT_EQ(error.retryAfterSeconds, 0);
        // Stays false even where the service wrote the message. The flag is expected to be true
        // only for texts taken from a failed job status, which FailedStatus tests.
        EXPECT_FALSE(error.messageFromStatus);
    }
}

// ---------------------------------------------------------------------------------------------
// How long the service asked us to wait.

TEST(RetryAfter, MembersThenHeaders) {
    // A fixed time is passed in so that the header dates give exact differences: 12:01:40 is 100
    // seconds after it, whenever the test runs.
    const QDateTime now = QDateTime::fromString(QStringLiteral("2030-06-01T12:00:00Z"), Qt::ISODate);
    const QDateTime localNow = now.toLocalTime();
    // Carries no zone, so it has to be read as local time. Building it from the local form of now
    // makes the expected 90 seconds hold in whatever zone the test machine is set to.
    const QString localIn90s = localNow.addSecs(90).toString(QStringLiteral("yyyy-MM-ddTHH:mm:ss"));
    const struct {
        const char *body;
        // Names are matched without regard to case, and a value that cannot be read does not end
        // the search: after "later" in RETRY-AFTER, the next Retry-After still gives 8.
        net::HeaderList headers;
        // Fractions are cut towards zero, 2.9 to 2 and -3.7 to -3, and values too large for an int
        // stop at its maximum. A negative member is kept, but a header date in the past gives 0.
        // With retry_after true and retry_after_seconds "4.5", neither member is usable, so the
        // header's 9 counts. The date 14:00:30+02:00 is 12:00:30 in UTC, hence 30.
        int seconds;
    } rows[] = {
        {R"({"retry_after":"7","retry_after_seconds":30})", {}, 7},
        {R"({"retry_after":null,"retry_after_seconds":30})", {}, 30},
        {R"({"retry_after":"soon","retry_after_seconds":"15"})", {}, 15},
        {R"({"retry_after":2.9})", {}, 2},
        {R"({"retry_after":-3.7})", {}, -3},
        {R"({"retry_after":-5})", {}, -5},
        {R"({"retry_after":true,"retry_after_seconds":"4.5"})", {{"Retry-After", "9"}}, 9},
        {R"({"retry_after":1e12})", {}, std::numeric_limits<int>::max()},
        {R"({"retry_after":"99999999999999999999999"})", {}, std::numeric_limits<int>::max()},
        {R"({"retry_after":5})", {{"Retry-After", "9"}}, 5},
        {R"({})", {{"Retry-After", "12"}}, 12},
        {R"({})", {{"retry-after", "  12  "}}, 12},
        {R"({})", {{"X-Other", "3"}, {"RETRY-AFTER", "later"}, {"Retry-After", "8"}}, 8},
        {R"({})", {{"Retry-After", "2030-06-01T12:01:40Z"}}, 100},
        {R"({})", {{"Retry-After", "2030-06-01T12:00:10.900Z"}}, 10},
        {R"({})", {{"Retry-After", "2030-06-01T14:00:30+02:00"}}, 30},
        {R"({})", {{"Retry-After", localIn90s.toUtf8()}}, 90},
        {R"({})", {{"Retry-After", "2001-01-01T00:00:00Z"}}, 0},
        {R"({})", {{"Retry-After", "Wed, 21 Oct 2015 07:28:00 GMT"}}, 0},
        {R"({})", {}, 0},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.body);
        // Many rows share the body {}, so the last header value helps to tell them apart. The
        // check for an empty list has to come first, because last() needs at least one element.
        SCOPED_TRACE(row.headers.isEmpty() ? std::string() : row.headers.last().second.toStdString());
        EXPECT_EQ(service_rules::retryAfter(json(row.body), row.headers, now), row.seconds);
    }
}

// The body is an empty object, so the 12 can only come from the header. It is a number of seconds
// rather than a date, which keeps the result independent of the clock, as buildError() is given no
// time here.
TEST(RetryAfter, BuildErrorTakesItFromTheHeaders) {
    const ApiException error =
        service_rules::buildError(Json::object(), 429, {{"Retry-After", "12"}});
    EXPECT_EQ(error.retryAfterSeconds, 12);
}

// ---------------------------------------------------------------------------------------------
// Failed job statuses.

TEST(FailedStatus, BecomesAnException) {
    const struct {
        // An absent kind becomes the empty kind in the exception and gets the general failure
        // text.
        Opt kind;
        Opt message;
        // Handed in by the caller and expected unchanged in the exception. It is not worked out
        // from the kind: media_unavailable stays false here.
        bool permanent;
        const char *expectedKind;
        const char *expectedMessage;
        // True only if something is left of the given message after trimming. "  ffmpeg exited.  "
        // gives true and the trimmed text, while three spaces give false and the text
        // failureMessage() has for merge_failed.
        bool messageFromStatus;
        // Goes false in two ways: through the permanent argument, as for upstream_download_failed,
        // or through the kind alone, as for geo_blocked, media_unavailable and paid_content, whose
        // permanent is false. merge_failed and the absent kind remain retryable.
        bool retryable;
    } rows[] = {
        {QStringLiteral("merge_failed"), QStringLiteral("  ffmpeg exited.  "), false, "merge_failed",
         "ffmpeg exited.", true, true},
        {QStringLiteral("merge_failed"), QStringLiteral("   "), false, "merge_failed",
         "The video and audio couldn't be combined. Try another quality.", false, true},
        {QStringLiteral("geo_blocked"), std::nullopt, false, "geo_blocked",
         "The site blocks this video in the country the server is in.", false, false},
        {QStringLiteral("media_unavailable"), std::nullopt, false, "media_unavailable",
         "This video is unavailable, private, or removed.", false, false},
        {QStringLiteral("paid_content"), QStringLiteral("Pay first."), false, "paid_content",
         "Pay first.", true, false},
        {QStringLiteral("upstream_download_failed"), std::nullopt, true, "upstream_download_failed",
         "The site couldn't deliver this file. Try again or choose another quality.", false, false},
        {std::nullopt, std::nullopt, false, "", "This download failed. Try again.", false, true},
    };
    for (const auto &row : rows) {
        // The kind would not do as a label: it is absent in one row, and merge_failed occurs
        // twice.
        SCOPED_TRACE(row.expectedMessage);
        const ApiException error = exceptionFromFailedStatus(row.kind, row.message, row.permanent);
        // The exception reports 200 although the job failed, so the status cannot be used to
        // recognise such an error; kind and message have to tell.
        EXPECT_EQ(error.statusCode, 200);
        EXPECT_EQ(error.kind, QString::fromUtf8(row.expectedKind));
        EXPECT_EQ(error.message, QString::fromUtf8(row.expectedMessage));
        EXPECT_EQ(error.messageFromStatus, row.messageFromStatus);
        EXPECT_EQ(error.retryable, row.retryable);
        EXPECT_EQ(error.permanent, row.permanent);
        EXPECT_EQ(error.retryAfterSeconds, 0);
    }
}

// ---------------------------------------------------------------------------------------------
// The exception itself.

TEST(ApiExceptionFlags, DerivedFromStatusKindAndRetryable) {
    const struct {
        // The arguments are status, kind, message and retryable. Only the last of them separates
        // the two rows with status 400.
        ApiException error;
        // Either status 404 or the kind invalid_download_ref is enough; the latter is tested with
        // status 200.
        bool expiredDownload;
        // 429 and 500 count even with retryable false, whereas 400 counts only with retryable
        // true. An expired download does not count although it is retryable, as the rows for 404
        // and invalid_download_ref show, so polling for a file that is gone is not taken for a
        // passing fault.
        bool transientPoll;
        // Depends on the kind and not on the status: a plain 429 is no active limit, while the
        // kind counts even with status 200.
        bool activeLimit;
        bool expiredFormatRef;
    } rows[] = {
        {ApiException::timeout(), false, true, false, false},
        {ApiException::network(), false, true, false, false},
        {ApiException(404, {}, {}, true), true, false, false, false},
        {ApiException(200, QStringLiteral("invalid_download_ref"), {}, true), true, false, false, false},
        {ApiException(429, {}, {}, false), false, true, false, false},
        {ApiException(500, {}, {}, false), false, true, false, false},
        {ApiException(400, {}, {}, true), false, true, false, false},
        {ApiException(400, {}, {}, false), false, false, false, false},
        {ApiException(200, QStringLiteral("rate_limited_active_downloads"), {}, false), false, false,
         true, false},
        {ApiException(410, QStringLiteral("expired_format_ref"), {}, false), false, false, false, true},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.error.what());
        EXPECT_EQ(row.error.isExpiredDownload(), row.expiredDownload);
        EXPECT_EQ(row.error.isTransientPoll(), row.transientPoll);
        EXPECT_EQ(row.error.isActiveLimit(), row.activeLimit);
        EXPECT_EQ(row.error.isExpiredFormatRef(), row.expiredFormatRef);
    }
}

TEST(ApiExceptionFactories, ClientMadeErrors) {
    const struct {
        // Made by the client itself, so kind and message are fixed by the factory and not read
        // from an answer.
        ApiException error;
        const char *kind;
        const char *message;
    } rows[] = {
        {ApiException::network(), "network", "Can't reach the server. Check your connection."},
        {ApiException::timeout(), "timeout", "The server took too long to answer. Try again."},
        {ApiException::unexpected(), "unexpected_response",
         "The server returned an unexpected answer. Try again."},
    };
    for (const auto &row : rows) {
        // Status 0 is shared by all three, so they can be told apart only by their kind.
        EXPECT_EQ(row.error.statusCode, 0);
        EXPECT_EQ(row.error.kind, QString::fromUtf8(row.kind));
        EXPECT_EQ(row.error.message, QString::fromUtf8(row.message));
        // Has to be true for each of them: a retry may succeed once the connection or the server
        // recovers, and none is marked permanent.
        EXPECT_TRUE(row.error.retryable);
        EXPECT_EQ(row.error.retryAfterSeconds, 0);
        EXPECT_FALSE(row.error.messageFromStatus);
        EXPECT_FALSE(row.error.permanent);
    }
}

TEST(ApiExceptionText, ToStringAndWhat) {
    const ApiException error = ApiException::timeout();
    EXPECT_EQ(error.toString(),
              QStringLiteral("ApiException(0, timeout, The server took too long to answer. Try again.)"));
    // EXPECT_STREQ compares the characters; EXPECT_EQ on two C strings would compare their
    // addresses.
    EXPECT_STREQ(error.what(),
                 "ApiException(0, timeout, The server took too long to answer. Try again.)");
    // An empty kind keeps its place between the commas, and the percent sign in the message must
    // come through untouched.
    const ApiException empty(503, {}, QStringLiteral("50% done"), true);
    EXPECT_EQ(empty.toString(), QStringLiteral("ApiException(503, , 50% done)"));
}

// ---------------------------------------------------------------------------------------------
// Decoding answers.

TEST(DecodeJson, OnlyObjectsCount) {
    // Whatever is not a readable object becomes {}, so the rules that look up members have an
    // object to work on, even after an HTML error page. A byte order mark in front is skipped.
    // Broken UTF-8 does not spoil the answer: each bad byte in these rows becomes U+FFFD, the
    // bytes EF BF BD, so \xFF\xFE gives two of them, and the quote after the lone \xC3 still
    // closes its string.
    const struct {
        QByteArray body;
        const char *expected;
    } rows[] = {
        {"", "{}"},
        {"<html><body>Bad gateway</body></html>", "{}"},
        {"[1,2]", "{}"},
        {"42", "{}"},
        {"\"text\"", "{}"},
        {"null", "{}"},
        {"{\"a\":1,", "{}"},
        {"{\"z\":1,\"a\":{\"y\":2,\"b\":3}}", R"({"z":1,"a":{"y":2,"b":3}})"},
        {"\xEF\xBB\xBF{\"a\":true}", R"({"a":true})"},
        {"{\"t\":\"ok\xC3\"}", "{\"t\":\"ok\xEF\xBF\xBD\"}"},
        {"{\"t\":\"\xFF\xFEx\"}", "{\"t\":\"\xEF\xBF\xBD\xEF\xBF\xBDx\"}"},
    };
    for (const auto &row : rows) {
        SCOPED_TRACE(row.body.toStdString());
        // Comparing the dumped text also checks the order of members, "z" before "a", which the
        // tier3_ rule of kindFrom() depends on.
        EXPECT_EQ(service_rules::decodeJson(row.body).dump(), std::string(row.expected));
    }

    // Nested deeper than any answer of the service: not an answer that can be read.
    const auto deep = [](int depth) {
        // The object is the first level and the arrays are the rest, so a depth of 3 gives
        // {"a":[[1]]}. The number inside adds no level.
        return "{\"a\":" + QByteArray(depth - 1, '[') + "1" + QByteArray(depth - 1, ']') + "}";
    };
    // Tests both sides of the limit: maxAnswerDepth itself is still read, one level more gives the
    // empty object. The depth of 100'000 checks that extreme nesting is also answered with an
    // empty object and does not bring the reader down.
    for (const int depth : {service_rules::maxAnswerDepth, service_rules::maxAnswerDepth + 1, 100'000}) {
        SCOPED_TRACE(depth);
        EXPECT_EQ(service_rules::decodeJson(deep(depth)).empty(), depth > service_rules::maxAnswerDepth);
    }
    // More values than any answer of the service holds: not readable either.
    const auto wide = [](qint64 count) {
        // A count of 3 gives {"a":[0,0,0]}, which is five values, since the object and the array
        // count as well.
        QByteArray text = "{\"a\":[";
        for (qint64 i = 0; i < count; ++i)
            text += i ? ",0" : "0";
        return text + "]}";
    };
    EXPECT_FALSE(service_rules::decodeJson(wide(service_rules::maxAnswerValues - 2)).empty()); // with the object and the array
    // With the object and the array this makes maxAnswerValues + 1, the first total that is
    // refused.
    EXPECT_TRUE(service_rules::decodeJson(wide(service_rules::maxAnswerValues - 1)).empty());
}

// ---------------------------------------------------------------------------------------------
// The User-Agent.

TEST(UserAgent, ProductVersionAndPlatform) {
    const struct {
        // Goes into the result exactly as given: " 1.4.2 " keeps both its spaces.
        const char *appVersion;
        // Unlike the app version it is trimmed, so a trailing line break cannot end up in the
        // header value. If nothing is left, "unknown" takes its place and the parentheses still
        // hold two parts.
        const char *osVersion;
        const char *platform;
        const char *expected;
    } rows[] = {
        {"1.4.2", "10.0.22631", "Windows", "Tarvik-App/1.4.2 (Windows 10.0.22631)"},
        {"1.4.2", "  10.0.22631\n", "Windows", "Tarvik-App/1.4.2 (Windows 10.0.22631)"},
        {"1.4.2", "", "Windows", "Tarvik-App/1.4.2 (Windows unknown)"},
        {"1.4.2", " \t ", "Windows", "Tarvik-App/1.4.2 (Windows unknown)"},
        {" 1.4.2 ", "10.0", "Windows", "Tarvik-App/ 1.4.2  (Windows 10.0)"},
        {"0.1.0", "6.1.0-18-amd64", "Linux", "Tarvik-App/0.1.0 (Linux 6.1.0-18-amd64)"},
    };
    for (const auto &row : rows) {
        EXPECT_EQ(buildUserAgent(QString::fromUtf8(row.appVersion), QString::fromUtf8(row.osVersion),
                                 QString::fromUtf8(row.platform)),
                  QString::fromUtf8(row.expected));
    }
}

// Leaves out the third argument, so the platform name has to come from the default, which depends
// on the system the test is built for.
TEST(UserAgent, DefaultsToTheRunningPlatform) {
#if defined(Q_OS_WIN)
    const QString expected = QStringLiteral("Tarvik-App/0.1.0 (Windows 10.0.22631)");
    // The version is still passed in, so the result does not depend on the release of the machine
    // running the test.
    const QString os = QStringLiteral("10.0.22631");
#else
    const QString expected = QStringLiteral("Tarvik-App/0.1.0 (Linux 6.1.0-18-amd64)");
    const QString os = QStringLiteral("6.1.0-18-amd64");
#endif
    EXPECT_EQ(buildUserAgent(QStringLiteral("0.1.0"), os), expected);
}

} // namespace
