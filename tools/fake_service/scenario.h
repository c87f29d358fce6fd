#pragma once

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// What the fake Tarvik service answers: a scenario, chosen per test, and builders for the
// service's usual answers.
namespace fake_service {

using Json = nlohmann::ordered_json;
using HeaderPairs = std::vector<std::pair<std::string, std::string>>;

// One canned HTTP answer: a JSON body (compact) or a raw body, a status and extra headers.
struct Answer {
    int status = 200;
    Json body = Json::object();
    HeaderPairs headers;                // e.g. {"Retry-After", "12"}
    std::optional<std::string> rawBody; // sent instead of `body` when set
    std::string contentType = "application/json";
};

Answer jsonAnswer(Json body, int status = 200, HeaderPairs headers = {});
Answer rawAnswer(int status, std::string body, std::string contentType, HeaderPairs headers = {});
// {"error": kind, "error_kind": kind, "message": message}; members left out when empty.
Answer errorAnswer(int status, const std::string &kind, const std::string &message = {},
                   HeaderPairs headers = {});
// 429 {"error_kind":"rate_limited_active_downloads", ..., "retry_after": seconds} (+ Retry-After).
Answer activeLimitAnswer(int retryAfterSeconds = 2);
// 429 {"error_kind":"rate_limited_daily_downloads", ...}.
Answer dailyLimitAnswer();
// 410 {"format_unavailable": true, ...}: the format reference is no longer accepted.
Answer formatUnavailableAnswer();

// Lookup answers ("/api/video-info"). Build one with videoLookup() and add entries to the lists.
Json videoLookup(const std::string &title, const std::string &normalizedUrl = {},
                 const std::string &thumbnail = {}, std::optional<double> durationSeconds = {});
// An element of the first (second = false) or second list of "youtube_video_choices".
void addVideoChoice(Json &lookup, bool second, const std::string &choiceId, int height,
                    std::optional<std::int64_t> sizeBytes = {}, std::optional<double> fps = {});
void addMp3Choice(Json &lookup, const std::string &choiceId, int bitrateKbps,
                  std::optional<std::int64_t> sizeBytes = {});
// A member of "video_formats" (extra = false) or of its companion map, named `name` (e.g. 720p).
void addVideoFormat(Json &lookup, bool extra, const std::string &name, const std::string &formatId,
                    int height, std::optional<double> sizeMb = {}, const std::string &container = "mp4");
// A member of "audio_formats" named "<bitrate>k".
void addAudioFormat(Json &lookup, int bitrate, std::optional<double> sizeMb = {});
// A lookup that carries one entry of every list shape (two video choices, one MP3 choice, one
// video format, one extra video format, one audio format).
Json allShapesLookup(const std::string &title, const std::string &normalizedUrl = {});
// {"success": true, "routing_only": true, "title": title}: a playlist.
Json playlistLookup(const std::string &title = "A playlist");
// {"success": false, "error": kind, "error_kind": kind, "message": message}.
Json failedLookup(const std::string &kind, const std::string &message = {});

// One answer of the job status poll. Each poll of a job answers its next step; the last step
// repeats once the list is used up.
struct JobStep {
    enum class Kind { queued, preparing, ready, failed, answer };
    Kind kind = Kind::ready;
    std::int64_t downloadedBytes = 0; // preparing
    std::int64_t totalBytes = 0;      // preparing
    double fraction = -1;             // preparing: when >= 0, the progress is this part of the file
    std::string errorKind;            // failed
    std::string message;              // failed (left out when empty)
    Answer answer;                    // answer: sent as it is

    // {"status":"processing","phase":"queued"}
    static JobStep queued();
    // {"status":"processing","phase":"preparing","progress":{"downloaded_bytes":..,"total_bytes":..}}
    static JobStep preparing(std::int64_t downloadedBytes, std::int64_t totalBytes);
    // The same, with "total_bytes" the file's size and "downloaded_bytes" that part of it.
    static JobStep preparingPart(double fraction);
    // {"status":"ready","size_bytes":<file size>,"filename":<file name>}; the file becomes available.
    static JobStep ready();
    // {"status":"error","error_kind":kind,"message":message}
    static JobStep failed(const std::string &errorKind, const std::string &message = {});
    // {"status": word}, e.g. "not_found" or a word the client does not know.
    static JobStep statusWord(const std::string &word);
    // Any answer, e.g. a 503 while the service restarts.
    static JobStep raw(Answer answer);
};

// What the file host does wrong, for fault injection. A rule applies from the file's answer
// number `after` (0 = the first answer) on, to at most `times` answers (-1: every answer).
struct FaultRule {
    enum class Kind {
        cutAfter,      // sends `bytes` bytes of the body, then drops the connection
        changeEtag,    // the file changes before this answer: new entity tag (and new bytes when generated)
        ignoreRange,   // answers a range request with 200 and the whole file
        rangeNotSatisfiable, // answers a range request with 416
        shortBody,     // a complete answer `bytes` bytes shorter than it should be (Content-Length matches)
        slowDrip,      // sends `bytes` bytes every `interval`
        htmlErrorPage, // a text/html error page with status 200
    };
    Kind kind = Kind::cutAfter;
    std::int64_t bytes = 0;
    std::chrono::milliseconds interval{0};
    int times = 1;
    int after = 0;

    static FaultRule cut(std::int64_t afterBytes, int times = 1);
    static FaultRule slow(std::int64_t bytesPerTick, std::chrono::milliseconds interval, int times = -1);
    static FaultRule of(Kind kind, int times = 1);
};

// How fast the file host sends a file when no fault slows it further: `bytes` of the body every
// `interval`, on every answer (a whole file or a range).
struct Pace {
    std::int64_t bytes = 0;
    std::chrono::milliseconds interval{0};
};

// The prepared file of a job.
struct FileSpec {
    std::string filename;                 // "filename" of the ready status; empty: "<title>.<mp4|mp3>"
    std::string contentType;              // empty: video/mp4, or audio/mpeg for "mp3" jobs
    std::shared_ptr<const std::string> content; // exact bytes (shared, never changed); null: generated media-like bytes
    std::int64_t size = 256 * 1024;       // size of generated bytes
    std::vector<FaultRule> faults;
    std::optional<Pace> pace;             // none: as fast as the connection takes it
};

// A server job: the status answers in order, and its file.
struct JobPlan {
    std::vector<JobStep> steps{JobStep::queued(), JobStep::preparingPart(0.5), JobStep::ready()};
    FileSpec file;
};

// How "/download" answers requests that match. Every match field that is set must equal the
// request's parameter of that name ("url", "format", "yt_choice", "format_id", "audio_bitrate").
struct DownloadRule {
    std::optional<std::string> url;
    std::optional<std::string> format;
    std::optional<std::string> ytChoice;
    std::optional<std::string> formatId;
    std::optional<std::string> audioBitrate;
    // The first matching requests get these answers, in order; later ones start a job by `job`,
    // or, without a job, get the last of these answers again.
    std::vector<Answer> answersFirst;
    std::optional<JobPlan> job;
};

struct Scenario {
    // "/api/video-info" by the exact "url" parameter; the answers are given in order and the last
    // repeats. A link without an entry gets `unknownLookup`.
    std::map<std::string, std::vector<Answer>> lookups;
    Answer unknownLookup = errorAnswer(400, "unsupported_url");
    // "/download": the first matching rule decides; without one, a job by `defaultJob`, or,
    // without that, formatUnavailableAnswer().
    std::vector<DownloadRule> downloads;
    std::optional<JobPlan> defaultJob = JobPlan{};
    // "/api/free-download/status/<id>" for an id the service does not know.
    Answer unknownJob = jsonAnswer({{"status", "not_found"}});
    // "/static/app/config.json"; 404 when absent.
    std::optional<Answer> config;
};

} // namespace fake_service
