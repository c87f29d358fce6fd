// The service origin: lookup, job start, job status, the file redirect, static documents.

#include "fake_service_state.h"

#include "demo_media.h"
#include "media_bytes.h"

namespace fake_service {
namespace {

// Answers the origin's paths: a lookup, a job start, status polls that move the job along its
// steps, and a redirect to the file host once a poll has reached the ready step. Replies come from
// the scenario, while counters per link, per rule and per job decide which of its scripted answers
// is due. Handlers only fill in the response; the wrapper made in installRoutes holds the lock
// around them, records the request and tells the observer.
const char *const jobParams[] = {"url", "format", "async", "yt_choice", "format_id", "audio_bitrate"};

// An unset field of the rule accepts anything, even a missing parameter. A set field needs the
// parameter to be present and exactly equal, so a rule with no fields set matches every request.
bool matches(const DownloadRule &rule, const std::map<std::string, std::string> &params) {
    const std::pair<const std::optional<std::string> *, const char *> fields[] = {
        {&rule.url, "url"},           {&rule.format, "format"},       {&rule.ytChoice, "yt_choice"},
        {&rule.formatId, "format_id"}, {&rule.audioBitrate, "audio_bitrate"}};
    for (const auto &[expected, name] : fields) {
        if (!*expected)
            continue;
        const auto it = params.find(name);
        if (it == params.end() || it->second != **expected)
            return false;
    }
    return true;
}

// A file name without the characters that no file system takes.
std::string fileNameFrom(const std::string &title, const std::string &ext) {
    std::string name;
    // Each such character becomes an underscore, so "a/b: c" with "mp4" gives "a_b_ c.mp4". An
    // empty title gives "video.mp4".
    for (char c : title.empty() ? std::string("video") : title)
        name.push_back(std::string_view("\\/:*?\"<>|").find(c) == std::string_view::npos ? c : '_');
    return name + "." + ext;
}

// The title of the video a link's lookup names: its last answer with one, else the one that
// links without their own entry get.
std::string titleOf(const Scenario &scenario, const std::string &link) {
    const auto lookup = scenario.lookups.find(link);
    if (lookup == scenario.lookups.end())
        return titleIn(scenario.unknownLookup);
    std::string title;
    for (const Answer &answer : lookup->second) {
        if (std::string found = titleIn(answer); !found.empty())
            title = std::move(found);
    }
    return title;
}

// The prepared file's extension: by its content type when the plan names one, else by the
// requested format.
std::string extOf(const Job &job) {
    // The comparison is exact: a type with anything after it, such as a charset, falls through to
    // the requested format.
    const std::pair<const char *, const char *> types[] = {
        {"video/mp4", "mp4"}, {"video/webm", "webm"}, {"audio/mpeg", "mp3"}, {"audio/mp4", "m4a"}};
    for (const auto &[type, ext] : types) {
        if (job.plan.file.contentType == type)
            return ext;
    }
    const auto format = job.info.params.find("format");
    return format != job.info.params.end() && format->second == "mp3" ? "mp3" : "mp4";
}

Json statusBody(const JobStep &step, const Job &job) {
    const std::int64_t size = static_cast<std::int64_t>(job.bytes->size());
    switch (step.kind) {
    case JobStep::Kind::queued:
        return {{"status", "processing"}, {"phase", "queued"}};
    case JobStep::Kind::preparing: {
        // A fraction of zero or more is taken of the real file size: 0.25 of 1000 bytes reports
        // 250 of 1000. A negative fraction means the step's own byte counts are sent as they are.
        const std::int64_t total = step.fraction >= 0 ? size : step.totalBytes;
        const std::int64_t done =
            step.fraction >= 0 ? static_cast<std::int64_t>(static_cast<double>(size) * step.fraction) : step.downloadedBytes;
        return {{"status", "processing"},
                {"phase", "preparing"},
                {"progress", {{"downloaded_bytes", done}, {"total_bytes", total}}}};
    }
    case JobStep::Kind::ready: {
        const std::string name = job.plan.file.filename.empty() ? fileNameFrom(job.title, extOf(job)) : job.plan.file.filename;
        return {{"status", "ready"}, {"size_bytes", size}, {"filename", name}};
    }
    case JobStep::Kind::failed: {
        Json body = {{"status", "error"}, {"error_kind", step.errorKind}};
        if (!step.message.empty())
            body["message"] = step.message;
        return body;
    }
    // jobStatus sends such a step's own answer and does not call this function for it.
    case JobStep::Kind::answer:
        break;
    }
    return Json::object();
}

} // namespace

std::string titleIn(const Answer &answer) {
    // A body that is not an object, a missing title and a title that is not a string all end as
    // the empty string.
    const auto title = answer.body.is_object() ? answer.body.find("title") : answer.body.end();
    return title != answer.body.end() && title->is_string() ? title->get<std::string>() : std::string();
}

void FakeTarvikService::State::installRoutes() {
    using Handler = void (State::*)(const httplib::Request &, httplib::Response &);
    // The origin answers under the lock; the request is recorded with the status answered, and
    // the observer hears of it once the lock is released.
    auto origin = [this](Handler handler) {
        return [this, handler](const httplib::Request &request, httplib::Response &response) {
            // By then the request has been answered and recorded, so going on would log it twice.
            if (misdirected(request, response, options.originHost))
                return;
            LoggedRequest entry;
            {
                // The mutex is not recursive: a handler run from here must not lock it again or
                // call anything that does.
                std::lock_guard lock(mutex);
                (this->*handler)(request, response);
                entry = record(request, response.status);
            }
            notify(entry, std::nullopt);
        };
    };
    server->Get("/api/video-info", origin(&State::videoInfo));
    server->Get("/download", origin(&State::startDownload));
    server->Get(R"(/api/free-download/status/([^/]*))", origin(&State::jobStatus));
    server->Get(R"(/api/free-download/file/([^/]*))", origin(&State::jobFile));
    server->Get("/static/app/config.json", origin(&State::config));
    server->Get(R"(/static/thumbs/([^/]+))", origin(&State::thumbnail));
    // The file host records and tells itself: a body's end comes after the handler.
    server->Get(R"(/d/([^/]*))", [this](const httplib::Request &request, httplib::Response &response) {
        if (!misdirected(request, response, options.fileHost))
            fileHostFile(request, response);
    });
    // Handlers are tried in the order they were added, so this catch-all has to stay last or it
    // would hide the routes after it.
    server->Get(".*", [this](const httplib::Request &request, httplib::Response &response) {
        response.status = 404;
        response.set_content("{\"error\":\"not_found\"}", "application/json");
        LoggedRequest entry;
        {
            std::lock_guard lock(mutex);
            entry = record(request, 404);
        }
        notify(entry, std::nullopt);
    });
}

void FakeTarvikService::State::videoInfo(const httplib::Request &request, httplib::Response &response) {
    const std::string url = request.get_param_value("url");
    const auto it = scenario.lookups.find(url);
    if (url.empty()) {
        sendAnswer(errorAnswer(400, "missing_url", "Paste a link to a video page."), response);
    } else if (it == scenario.lookups.end() || it->second.empty()) {
        sendAnswer(scenario.unknownLookup, response);
    } else {
        // Counts the lookups of this link from zero. With two scripted answers the requests get
        // the first, the second, and then the second again for good.
        const int index = lookupsAnswered[url]++;
        sendAnswer(it->second[std::min<std::size_t>(index, it->second.size() - 1)], response);
    }
}

void FakeTarvikService::State::startDownload(const httplib::Request &request, httplib::Response &response) {
    std::map<std::string, std::string> params;
    // Parameters outside this list are dropped, so rules and jobs see only these names.
    for (const char *name : jobParams) {
        if (request.has_param(name))
            params[name] = request.get_param_value(name);
    }
    const auto answer = [&](const Answer &a) { sendAnswer(a, response); };
    if (params["url"].empty() || params["format"].empty() || params["async"] != "true")
        return answer(errorAnswer(400, "bad_request", "The download request is missing a parameter."));

    // The default job stands unless a matching rule replaces it below; a scenario may have
    // neither.
    std::optional<JobPlan> plan = scenario.defaultJob;
    const DownloadRule *matched = nullptr;
    for (std::size_t i = 0; i < scenario.downloads.size(); ++i) {
        const DownloadRule &rule = scenario.downloads[i];
        if (!matches(rule, params))
            continue;
        // Only the first matching rule counts the request, because every path from here leaves the
        // loop. With two answers in answersFirst, the first two matching requests get those and
        // the third gets the job.
        const std::size_t seen = static_cast<std::size_t>(rulesMatched[i]++);
        if (seen < rule.answersFirst.size())
            return answer(rule.answersFirst[seen]);
        // A rule without a job never falls back to the default one: it repeats its last scripted
        // answer, or reports the format as unavailable when it has none.
        if (!rule.job)
            return answer(rule.answersFirst.empty() ? formatUnavailableAnswer() : rule.answersFirst.back());
        plan = rule.job;
        matched = &rule;
        break;
    }
    if (!plan)
        return answer(formatUnavailableAnswer());

    Job job;
    job.info.params = params;
    job.plan = std::move(*plan);
    // The plan has to be in place first, since the identity includes the size of its file.
    addressJob(job, fileIdentity(matched, params["format"], job.plan.file));
    // One counter per fault rule, at the same index; planAnswer reads both lists side by side and
    // relies on equal lengths.
    job.faultUses.assign(job.plan.file.faults.size(), 0);
    job.title = titleOf(scenario, params["url"]);
    // Status answers read the size through job.bytes, so it has to be filled before the job can be
    // found.
    refreshBytes(job);
    // Copied out now, because the next line moves the job away.
    const std::string id = job.info.id;
    jobs.push_back(std::move(job));
    answer(jsonAnswer({{"job_id", id}}));
}

void FakeTarvikService::State::jobStatus(const httplib::Request &request, httplib::Response &response) {
    Job *job = findJob(request.matches[1]);
    if (!job)
        job = recognisedJob(request.matches[1], false);
    if (!job) {
        sendAnswer(scenario.unknownJob, response);
    } else {
        const std::vector<JobStep> &steps = job->plan.steps;
        // With the steps queued, preparing and ready, polls 0, 1 and 2 answer them in turn and
        // later polls stay on ready. A plan without steps is ready at the first poll.
        const JobStep step = steps.empty() ? JobStep::ready()
                                           : steps[std::min<std::size_t>(job->info.polls, steps.size() - 1)];
        ++job->info.polls;
        // This is what opens the file: until a poll has answered the ready step, jobFile replies
        // 409 and the file host 404. Nothing here takes it back.
        if (step.kind == JobStep::Kind::ready)
            job->info.ready = true;
        sendAnswer(step.kind == JobStep::Kind::answer ? step.answer : jsonAnswer(statusBody(step, *job)), response);
    }
}

void FakeTarvikService::State::jobFile(const httplib::Request &request, httplib::Response &response) {
    const Job *job = findJob(request.matches[1]);
    // The job may come from an earlier run, so a signed id can lead to its file without a status
    // poll in this one, provided its last step is ready.
    if (!job)
        job = recognisedJob(request.matches[1], false);
    if (!job) {
        sendAnswer(errorAnswer(404, "not_found"), response);
    } else if (!job->info.ready) {
        sendAnswer(errorAnswer(409, "not_ready", "The file is not ready yet."), response);
    } else {
        response.status = 302;
        response.set_header("Location", fileUrl(*job));
    }
}

void FakeTarvikService::State::config(const httplib::Request &, httplib::Response &response) {
    sendAnswer(scenario.config ? *scenario.config : errorAnswer(404, "not_found"), response);
}

void FakeTarvikService::State::thumbnail(const httplib::Request &request, httplib::Response &response) {
    // A committed picture of the demo when there is one of that name, else a made-up one.
    const std::string name = request.matches[1];
    // Only names ending in ".jpg" are looked up. Everything else, and a name with no picture, gets
    // a bitmap made from the name, so this route does not answer 404 for an unknown one.
    const std::optional<std::string> picture = name.ends_with(".jpg") ? demoMediaFile(name) : std::nullopt;
    response.status = 200;
    if (picture)
        response.set_content(*picture, "image/jpeg");
    else
        response.set_content(thumbnailBitmap(name), "image/bmp");
}

} // namespace fake_service
