/*
 * Provides the building blocks from which scenarios are put together: answers, lookup bodies, job
 * steps and transfer faults. A lookup starts as a JSON object from videoLookup, and the add
 * functions then extend it in place, creating the lists and maps they need on first use. The
 * finished body is wrapped into an answer with a status and headers. Steps and faults are plain
 * values made by named constructors that set the fields their kind uses and leave the others at
 * their defaults.
 */
#include "scenario.h"

#include "api/service_members.h"

#include <algorithm>

namespace fake_service {

Answer jsonAnswer(Json body, int status, HeaderPairs headers) {
    Answer answer;
    answer.status = status;
    answer.body = std::move(body);
    answer.headers = std::move(headers);
    return answer;
}

// Fills the raw body and leaves the JSON body untouched, for answers that are not to be built from
// a JSON value.
Answer rawAnswer(int status, std::string body, std::string contentType, HeaderPairs headers) {
    Answer answer;
    answer.status = status;
    answer.rawBody = std::move(body);
    answer.contentType = std::move(contentType);
    answer.headers = std::move(headers);
    return answer;
}

Answer errorAnswer(int status, const std::string &kind, const std::string &message, HeaderPairs headers) {
    // Starting from an object matters when both texts are empty: the body is then {} and not null.
    Json body = Json::object();
    if (!kind.empty()) {
        // The kind is written under two names with the same value, as failedLookup does too.
        body["error"] = kind;
        body["error_kind"] = kind;
    }
    if (!message.empty())
        body["message"] = message;
    return jsonAnswer(std::move(body), status, std::move(headers));
}

// States the wait twice, as text in the Retry-After header and as a number in the body. Both come
// from the one argument, so they cannot disagree.
Answer activeLimitAnswer(int retryAfterSeconds) {
    Answer answer = errorAnswer(429, "rate_limited_active_downloads",
                                "You have too many downloads running. Wait for one to finish.",
                                {{"Retry-After", std::to_string(retryAfterSeconds)}});
    answer.body["transient"] = true;
    answer.body["retry_after"] = retryAfterSeconds;
    return answer;
}

Answer dailyLimitAnswer() {
    return errorAnswer(429, "rate_limited_daily_downloads", "You have used up today's downloads.");
}

Answer formatUnavailableAnswer() {
    return jsonAnswer({{"error", "format_unavailable"}, {"format_unavailable", true}}, 410);
}

// Members without a value are left out altogether instead of being sent as empty or null.
Json videoLookup(const std::string &title, const std::string &normalizedUrl, const std::string &thumbnail,
                 std::optional<double> durationSeconds) {
    Json lookup = {{"success", true}, {"title", title}};
    if (!thumbnail.empty())
        lookup["thumbnail"] = thumbnail;
    if (durationSeconds)
        lookup["duration"] = *durationSeconds;
    if (!normalizedUrl.empty())
        lookup["normalized_url"] = normalizedUrl;
    return lookup;
}

namespace {

// Returns the named list, creating it when it is missing and replacing a value of another type,
// whose contents are lost. The reference points into `object`, so use it before the object is
// changed elsewhere. mapIn does the same for maps.
Json &listIn(Json &object, const char *name) {
    if (!object.contains(name) || !object[name].is_array())
        object[name] = Json::array();
    return object[name];
}

Json &mapIn(Json &object, const char *name) {
    if (!object.contains(name) || !object[name].is_object())
        object[name] = Json::object();
    return object[name];
}

} // namespace

void addVideoChoice(Json &lookup, bool second, const std::string &choiceId, int height,
                    std::optional<std::int64_t> sizeBytes, std::optional<double> fps) {
    Json choice = {{"choice_id", choiceId}, {"resolution", std::to_string(height) + "p"}, {"height", height}};
    if (fps)
        choice["fps"] = *fps;
    if (sizeBytes)
        choice["estimated_size_bytes"] = *sizeBytes;
    // The choices are nested two deep, a map in the lookup that holds the two lists. Going through
    // both helpers lets the first choice create the whole path and later ones append to it.
    Json &choices = mapIn(lookup, service_members::videoChoices);
    listIn(choices, second ? service_members::videoChoicesSecond : service_members::videoChoicesFirst)
        .push_back(std::move(choice));
}

void addMp3Choice(Json &lookup, const std::string &choiceId, int bitrateKbps, std::optional<std::int64_t> sizeBytes) {
    Json choice = {{"choice_id", choiceId}, {"bitrate_kbps", bitrateKbps}};
    if (sizeBytes)
        choice["estimated_size_bytes"] = *sizeBytes;
    listIn(lookup, service_members::mp3Choices).push_back(std::move(choice));
}

void addVideoFormat(Json &lookup, bool extra, const std::string &name, const std::string &formatId, int height,
                    std::optional<double> sizeMb, const std::string &container) {
    Json format = {{"format_id", formatId}, {"height", height}, {"container", container}};
    if (sizeMb)
        format["size_mb"] = *sizeMb;
    // Formats are keyed by name, so adding the same name again replaces the earlier entry, unlike
    // the choice lists, which would hold both.
    mapIn(lookup, extra ? service_members::moreVideoFormats : service_members::videoFormats)[name] = std::move(format);
}

void addAudioFormat(Json &lookup, int bitrate, std::optional<double> sizeMb) {
    Json format = {{"bitrate", bitrate}};
    if (sizeMb)
        format["size_mb"] = *sizeMb;
    // The key follows from the bitrate: 320 is stored as "320k". Code that extends the entry
    // afterwards has to use that same key.
    mapIn(lookup, service_members::audioFormats)[std::to_string(bitrate) + "k"] = std::move(format);
}

// Fills both choice lists, the MP3 choices and the three format maps, so that a single answer
// covers every way of offering a format found here.
Json allShapesLookup(const std::string &title, const std::string &normalizedUrl) {
    Json lookup = videoLookup(title, normalizedUrl, "/static/thumbs/all-shapes.bmp", 212.0);
    addVideoChoice(lookup, false, "c360", 360, 4'000'000, 30);
    addVideoChoice(lookup, true, "c1080", 1080, 21'000'000, 60);
    addMp3Choice(lookup, "a192", 192, 3'100'000);
    addVideoFormat(lookup, false, "720p", "22", 720, 10);
    addVideoFormat(lookup, true, "480p", "18", 480, 6.5);
    addAudioFormat(lookup, 320, 8.1);
    return lookup;
}

// Carries a title but no formats, and is marked as successful nonetheless.
Json playlistLookup(const std::string &title) {
    return {{"success", true}, {"routing_only", true}, {"title", title}};
}

// The failure is told in the body alone; the HTTP status is set where the body is wrapped into an
// answer.
Json failedLookup(const std::string &kind, const std::string &message) {
    Json body = {{"success", false}};
    if (!kind.empty()) {
        body["error"] = kind;
        body["error_kind"] = kind;
    }
    if (!message.empty())
        body["message"] = message;
    return body;
}

JobStep JobStep::queued() {
    JobStep step;
    step.kind = Kind::queued;
    return step;
}

JobStep JobStep::preparing(std::int64_t downloadedBytes, std::int64_t totalBytes) {
    JobStep step;
    step.kind = Kind::preparing;
    step.downloadedBytes = downloadedBytes;
    step.totalBytes = totalBytes;
    return step;
}

JobStep JobStep::preparingPart(double fraction) {
    JobStep step;
    step.kind = Kind::preparing;
    // Keeps the share between 0 and 1 whatever the caller computes: 1.2 becomes 1.0 and -0.1
    // becomes 0.0.
    step.fraction = std::clamp(fraction, 0.0, 1.0);
    return step;
}

JobStep JobStep::ready() {
    // A ready step is the default-constructed one, so the defaults of JobStep must go on
    // describing a finished job.
    return JobStep{};
}

JobStep JobStep::failed(const std::string &errorKind, const std::string &message) {
    JobStep step;
    step.kind = Kind::failed;
    step.errorKind = errorKind;
    step.message = message;
    return step;
}

// Sends a status body with any word at all, for states that the other constructors do not cover.
JobStep JobStep::statusWord(const std::string &word) {
    return raw(jsonAnswer({{"status", word}}));
}

// The given answer is carried whole, so a step can hold any status and body, such as the 503 of
// the flaky scenario.
JobStep JobStep::raw(Answer answer) {
    JobStep step;
    step.kind = Kind::answer;
    step.answer = std::move(answer);
    return step;
}

FaultRule FaultRule::cut(std::int64_t afterBytes, int times) {
    FaultRule rule;
    rule.kind = Kind::cutAfter;
    // The same field has two meanings: here the number of bytes after which the transfer is cut,
    // in slow() the bytes sent per tick.
    rule.bytes = afterBytes;
    rule.times = times;
    return rule;
}

FaultRule FaultRule::slow(std::int64_t bytesPerTick, std::chrono::milliseconds interval, int times) {
    FaultRule rule;
    rule.kind = Kind::slowDrip;
    rule.bytes = bytesPerTick;
    rule.interval = interval;
    rule.times = times;
    return rule;
}

// For kinds that need no numbers of their own: bytes and interval keep their defaults. Use cut()
// or slow() where those matter.
FaultRule FaultRule::of(Kind kind, int times) {
    FaultRule rule;
    rule.kind = kind;
    rule.times = times;
    return rule;
}

} // namespace fake_service
