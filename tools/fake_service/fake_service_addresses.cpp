// Job ids and file tokens: random ones, or signed ones that a later instance recognises.

#include "fake_service_state.h"

#include "signed_address.h"

namespace fake_service {
namespace {

// Gives each job the id and token it is reached by, and rebuilds a job from either one when the
// job list does not hold it. With an address key both come from a nonce and the file's identity
// text, so a lookup can take the nonce back, sign every file the scenario could make and compare.
// This holds only while the identity text of a file stays the same and its format is listed here.
// The job list, generator and expired ids are shared state, so callers hold the mutex.
const char *const requestedFormats[] = {"mp4", "mp3"};

std::string randomText(std::mt19937_64 &random, std::string_view alphabet, int length) {
    std::string text;
    for (int i = 0; i < length; ++i)
        text.push_back(alphabet[random() % alphabet.size()]);
    return text;
}

} // namespace

// A rule that sets only format "mp3", for a file of 5 bytes, gives "rule url=* format=mp3
// yt_choice=* format_id=* audio_bitrate=* requested=mp3 bytes=5". Any change to this text, even to
// the order of the fields, makes signed addresses handed out before it unrecognisable.
std::string fileIdentity(const DownloadRule *rule, const std::string &format, const FileSpec &file) {
    // What the rule matches rather than its place in the list: a scenario that gains rules
    // elsewhere still knows the files of the others.
    std::string identity = rule ? "rule" : "default";
    if (rule) {
        const std::pair<const char *, const std::optional<std::string> *> fields[] = {
            {"url", &rule->url}, {"format", &rule->format}, {"yt_choice", &rule->ytChoice},
            {"format_id", &rule->formatId}, {"audio_bitrate", &rule->audioBitrate}};
        for (const auto &[name, value] : fields)
            identity += std::string(" ") + name + "=" + (*value ? **value : std::string("*"));
    }
    // Given content decides the size; the declared size counts only without it.
    const std::int64_t size = file.content ? static_cast<std::int64_t>(file.content->size()) : file.size;
    return identity + " requested=" + format + " bytes=" + std::to_string(size);
}

void FakeTarvikService::State::addressJob(Job &job, const std::string &identity) {
    job.identity = identity;
    do {
        if (signsAddresses()) {
            // Each pass draws a new nonce, so jobs for the same file still get different addresses
            // and a clash can be resolved by trying again.
            SignedAddress address = signedAddress(options.addressKey, random(), identity);
            job.info.id = std::move(address.jobId);
            job.info.token = std::move(address.token);
        } else {
            job.info.id = randomText(random, "0123456789abcdef", 32);
            job.info.token =
                randomText(random, "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789_-", 43);
        }
    } while (findJob(job.info.id) || findJobByToken(job.info.token) || expiredIds.contains(job.info.id));
}

Job *FakeTarvikService::State::recognisedJob(const std::string &idOrToken, bool token) {
    const std::optional<std::uint64_t> nonce = signsAddresses() ? addressNonce(idOrToken) : std::nullopt;
    if (!nonce)
        return nullptr;
    // Every file the scenario can make, in every format the app asks for.
    std::vector<std::pair<const DownloadRule *, const JobPlan *>> plans;
    for (const DownloadRule &rule : scenario.downloads) {
        if (rule.job)
            plans.emplace_back(&rule, &*rule.job);
    }
    if (scenario.defaultJob)
        plans.emplace_back(nullptr, &*scenario.defaultJob);

    for (const auto &[rule, plan] : plans) {
        for (const char *format : requestedFormats) {
            const std::string identity = fileIdentity(rule, format, plan->file);
            SignedAddress address = signedAddress(options.addressKey, *nonce, identity);
            // Expiry is kept by job id, so a token is also checked through the id signed along
            // with it.
            if ((token ? address.token : address.jobId) != idOrToken || expiredIds.contains(address.jobId))
                continue;
            // The earlier instance prepared it: the job stands at its last step.
            Job job;
            job.info.id = std::move(address.jobId);
            job.info.token = std::move(address.token);
            job.info.params = {{"format", format}};
            job.plan = *plan;
            job.identity = identity;
            job.faultUses.assign(job.plan.file.faults.size(), 0);
            job.title = titleIn(scenario.unknownLookup);
            const std::vector<JobStep> &steps = job.plan.steps;
            // Three steps give polls 2, so the next status request answers the third step.
            job.info.polls = steps.empty() ? 0 : static_cast<int>(steps.size() - 1);
            job.info.ready = steps.empty() || steps.back().kind == JobStep::Kind::ready;
            refreshBytes(job);
            jobs.push_back(std::move(job));
            // Points into the vector: the next job added may move it.
            return &jobs.back();
        }
    }
    return nullptr;
}

} // namespace fake_service
