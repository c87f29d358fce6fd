// The file host: "/d/<token>" with ranges, entity tags and injected faults.

#include "fake_service_state.h"

#include "byte_range.h"
#include "media_bytes.h"

namespace fake_service {
namespace {

using Kind = FaultRule::Kind;

const char *faultName(Kind kind) {
    switch (kind) {
    case Kind::cutAfter: return "cut";
    case Kind::changeEtag: return "changed-etag";
    case Kind::ignoreRange: return "ignored-range";
    case Kind::rangeNotSatisfiable: return "416";
    case Kind::shortBody: return "short-body";
    case Kind::slowDrip: return "slow";
    case Kind::htmlErrorPage: return "html-page";
    }
    return "";
}

// What one answer of the file host is made of, decided under the lock.
struct FilePlan {
    std::shared_ptr<const std::string> bytes;
    std::string etag;
    std::string contentType;
    std::optional<FaultRule> fault; // the one fault that shapes this answer
    std::string faultText;
    std::optional<Pace> pace;
};

bool appliesTo(const FaultRule &rule, bool rangeRequest) {
    const bool needsRange = rule.kind == Kind::ignoreRange || rule.kind == Kind::rangeNotSatisfiable;
    return rangeRequest || !needsRange;
}

// Picks the faults of this answer: every due change of the entity tag, then the first other due
// rule. Counts their uses.
FilePlan planAnswer(Job &job, bool rangeRequest, const std::function<void(Job &)> &refresh) {
    FilePlan plan;
    const int answer = job.info.fileAnswers++;
    std::vector<FaultRule> &rules = job.plan.file.faults;
    for (std::size_t i = 0; i < rules.size(); ++i) {
        const FaultRule &rule = rules[i];
        const bool due = answer >= rule.after && (rule.times < 0 || job.faultUses[i] < rule.times);
        if (!due || !appliesTo(rule, rangeRequest))
            continue;
        if (rule.kind == Kind::changeEtag) {
            ++job.faultUses[i];
            ++job.info.fileVersion;
            refresh(job);
            plan.faultText += plan.faultText.empty() ? "changed-etag" : ",changed-etag";
        } else if (!plan.fault) {
            ++job.faultUses[i];
            plan.fault = rule;
            plan.faultText += std::string(plan.faultText.empty() ? "" : ",") + faultName(rule.kind);
        }
    }
    plan.bytes = job.bytes;
    plan.etag = job.etag;
    plan.contentType = job.plan.file.contentType;
    plan.pace = job.plan.file.pace;
    if (plan.contentType.empty())
        plan.contentType = job.info.params["format"] == "mp3" ? "audio/mpeg" : "video/mp4";
    return plan;
}

// Sends [first, first + length) of `bytes`, stopping early for a cut and pacing the drip: a slow
// fault's, else the file's own pace. `ended` hears once how many body bytes went out.
void sendBody(httplib::Response &response, const FilePlan &plan, std::int64_t first, std::int64_t length,
              const std::atomic<bool> &stopping, std::atomic<std::int64_t> &sent,
              std::function<void(std::int64_t)> ended) {
    const auto bytes = plan.bytes;
    const std::optional<FaultRule> fault = plan.fault;
    const std::int64_t cutAt = fault && fault->kind == Kind::cutAfter ? fault->bytes : -1;
    std::optional<Pace> drip = plan.pace;
    if (fault && fault->kind == Kind::slowDrip)
        drip = Pace{fault->bytes, fault->interval};
    if (drip && drip->bytes <= 0)
        drip.reset();
    // The provider and the releaser run on the one thread that sends this answer.
    struct Progress {
        std::int64_t sent = 0;
        bool told = false;
    };
    const auto progress = std::make_shared<Progress>();
    response.set_content_provider(
        static_cast<std::size_t>(length), plan.contentType.c_str(),
        [bytes, first, cutAt, drip, progress, &stopping, &sent](std::size_t offset, std::size_t available,
                                                                httplib::DataSink &sink) {
            std::int64_t chunk = std::min<std::int64_t>(static_cast<std::int64_t>(available), 64 * 1024);
            if (cutAt >= 0) {
                if (static_cast<std::int64_t>(offset) >= cutAt)
                    return false; // drops the connection mid-body
                chunk = std::min<std::int64_t>(chunk, cutAt - static_cast<std::int64_t>(offset));
            }
            if (drip) {
                chunk = std::min(chunk, drip->bytes);
                // Sleep in short steps so that stopping the server is not held up.
                const auto until = std::chrono::steady_clock::now() + drip->interval;
                while (std::chrono::steady_clock::now() < until) {
                    if (stopping)
                        return false;
                    std::this_thread::sleep_for(std::min<std::chrono::milliseconds>(drip->interval,
                                                                                    std::chrono::milliseconds(10)));
                }
            }
            if (!sink.write(bytes->data() + first + static_cast<std::int64_t>(offset), static_cast<std::size_t>(chunk)))
                return false;
            sent += chunk;
            progress->sent += chunk;
            return true;
        },
        // Called when the answer is done with, sent or not (responses may be copied: tell once).
        [progress, ended = std::move(ended)](bool) {
            if (!std::exchange(progress->told, true))
                ended(progress->sent);
        });
}

} // namespace

void FakeTarvikService::State::fileHostFile(const httplib::Request &request, httplib::Response &response) {
    // The file host answers ranges itself; the server must not apply them a second time.
    const_cast<httplib::Request &>(request).ranges.clear();
    const std::string rangeHeader = request.get_header_value("Range");

    FilePlan plan;
    std::optional<LoggedRequest> notFound;
    {
        std::lock_guard lock(mutex);
        Job *job = findJobByToken(request.matches[1]);
        if (!job)
            job = recognisedJob(request.matches[1], true);
        if (job && job->info.ready) {
            plan = planAnswer(*job, !rangeHeader.empty(), [this](Job &j) { refreshBytes(j); });
        } else {
            response.status = 404;
            response.set_content("Not found", "text/plain");
            notFound = record(request, 404);
        }
    }
    if (notFound) {
        notify(*notFound, std::nullopt);
        return;
    }

    const std::int64_t size = static_cast<std::int64_t>(plan.bytes->size());
    const Kind fault = plan.fault ? plan.fault->kind : Kind::changeEtag; // changeEtag: nothing shapes the answer
    std::optional<ByteRange> range = parseByteRange(rangeHeader, size);
    if (request.has_header("If-Range") && request.get_header_value("If-Range") != plan.etag)
        range.reset(); // the file changed: the whole new file
    if (fault == Kind::ignoreRange)
        range.reset();

    response.set_header("ETag", plan.etag);
    response.set_header("Accept-Ranges", "bytes");
    std::int64_t first = -1, length = 0; // the part of the file this answer carries; none: -1
    if (fault == Kind::htmlErrorPage) {
        response.status = 200;
        response.set_content("<!DOCTYPE html><html><head><title>Error</title></head>"
                             "<body><h1>Something went wrong</h1><p>Please try again later.</p></body></html>",
                             "text/html; charset=utf-8");
    } else if (fault == Kind::rangeNotSatisfiable || (range && !range->satisfiable)) {
        response.status = 416;
        response.set_header("Content-Range", "bytes */" + std::to_string(size));
        response.set_content("", "text/plain");
    } else {
        first = range ? range->first : 0;
        length = range ? range->length() : size;
        response.status = range ? 206 : 200;
        if (range) {
            response.set_header("Content-Range", "bytes " + std::to_string(first) + "-" + std::to_string(range->last) +
                                                     "/" + std::to_string(size));
        }
        if (fault == Kind::shortBody)
            length = std::max<std::int64_t>(0, length - plan.fault->bytes);
    }
    LoggedRequest entry;
    {
        std::lock_guard lock(mutex);
        entry = record(request, response.status, plan.faultText);
    }
    if (length > 0) {
        sendBody(response, plan, first, length, stopping, fileBytesSent,
                 [this, entry = std::move(entry), first, size](std::int64_t sent) {
                     notify(entry, SentRange{first, sent, size});
                 });
        return;
    }
    if (first >= 0)
        response.set_content("", plan.contentType.c_str());
    notify(entry, first >= 0 ? std::optional(SentRange{first, 0, size}) : std::nullopt);
}

} // namespace fake_service
