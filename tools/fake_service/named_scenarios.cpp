/*
 * Assembles the ready-made scenarios that the fake service can be started with. A scenario pairs
 * lookup answers, keyed by page link, with download rules that say which job and file a request
 * gets. The demo is built from one table of formats, which feeds both its lookups and its rules so
 * that what is offered can also be downloaded. The flaky and slow scenarios build the demo first
 * and then alter its rules, while the large-file and soak scenarios use generated media. File
 * contents are held through shared pointers, so many rules can serve the same bytes.
 */
#include "named_scenarios.h"

#include "demo_media.h"
#include "media_bytes.h"

#include "api/service_members.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <functional>
#include <sstream>
#include <stdexcept>

namespace fake_service {
namespace {

constexpr double mebibyte = 1048576.0;

// One format of the demo video and the committed file behind it.
struct DemoFormat {
    const char *file;
    const char *name;     // its member name in the lookup's maps
    const char *formatId; // video: the map's format id; audio: empty
    int height;           // video only
    int bitrate;          // audio only
    bool extra;           // in the companion map of further qualities
    bool exactSize;       // announced in bytes (the file's own size), else in MB, rounded
    const char *choiceId; // in the choice lists shape; null: not offered there
};

// The lookups and the download rules both walk this table, so a new row appears in both. An audio
// row's name must be its bitrate followed by "k", the key addAudioFormat makes; with another name,
// putSize would write the size into a separate entry. A row without a choice id, like the 480p
// one, is left out of the choice lists and of their rules.
const DemoFormat demoFormats[] = {
    {"demo-1080p.mp4", "1080p", "demo-1080", 1080, 0, false, false, "a1080"},
    {"demo-720p.mp4", "720p", "demo-720", 720, 0, false, true, "m720"},
    {"demo-480p.webm", "480p", "demo-480-webm", 480, 0, true, false, nullptr},
    {"demo-360p.mp4", "360p", "demo-360", 360, 0, false, true, "m360"},
    {"demo-320k.mp3", "320k", "", 0, 320, false, false, "mp3-320"},
    {"demo-128k.mp3", "128k", "", 0, 128, false, true, "mp3-128"},
};

constexpr double demoSeconds = 6.0;

std::vector<JobStep> demoSteps() {
    return {JobStep::queued(), JobStep::preparingPart(0.4), JobStep::ready()};
}

// Many small steps: about half a minute at the app's two-second polls.
std::vector<JobStep> slowSteps() {
    std::vector<JobStep> steps{JobStep::queued(), JobStep::queued(), JobStep::queued()};
    // Dividing by 13 keeps the last of the 12 parts at 12/13, short of complete. With three queued
    // steps before and one ready step after, a job has 16 steps, or about 30 seconds at one step
    // per two-second poll.
    for (int step = 1; step <= 12; ++step)
        steps.push_back(JobStep::preparingPart(step / 13.0));
    steps.push_back(JobStep::ready());
    return steps;
}

// The committed files, read once per scenario and shared by every rule that serves them.
class DemoFiles {
public:
    std::shared_ptr<const std::string> bytes(const std::string &name) {
        // The reference points into the map, so filling the slot below is what caches the file. If
        // the file is missing, the slot stays null and a later call tries again and throws again.
        auto &slot = m_files[name];
        if (!slot) {
            std::optional<std::string> file = demoMediaFile(name);
            if (!file)
                throw std::logic_error("the demo media lack " + name);
            slot = std::make_shared<const std::string>(std::move(*file));
        }
        return slot;
    }

private:
    std::map<std::string, std::shared_ptr<const std::string>> m_files;
};

// Writes one of two size members, so that a lookup shows both ways of announcing a size. The
// rounded form keeps one decimal: 2500000 bytes are 2.38 MiB and become 2.4.
void putSize(Json &entry, const DemoFormat &format, std::int64_t size) {
    if (format.exactSize)
        entry["estimated_size_bytes"] = size;
    else
        entry["size_mb"] = std::round(static_cast<double>(size) / mebibyte * 10) / 10;
}

std::string extOf(const std::string &file) {
    // For a name without a dot, rfind gives npos, and adding 1 wraps to 0, so the whole name is
    // returned.
    return file.substr(file.rfind('.') + 1);
}

// The demo video's lookup in the shape of most sites: format maps.
Json mapsLookup(DemoFiles &files, const std::string &title, const std::string &normalizedUrl,
                const std::string &thumbnail) {
    Json lookup = videoLookup(title, normalizedUrl, "/static/thumbs/" + thumbnail, demoSeconds);
    for (const DemoFormat &format : demoFormats) {
        const auto size = static_cast<std::int64_t>(files.bytes(format.file)->size());
        // A height above zero marks a video row; audio rows have 0 there and use the bitrate
        // instead.
        if (format.height > 0) {
            addVideoFormat(lookup, format.extra, format.name, format.formatId, format.height, std::nullopt,
                           extOf(format.file));
            // The entry must exist before its size is added: addVideoFormat assigns a whole new
            // object, which would wipe a size written earlier. It gets no size itself, so putSize
            // alone decides which member appears. The map chosen here has to match the `extra`
            // flag passed above.
            putSize(lookup[format.extra ? service_members::moreVideoFormats : service_members::videoFormats][format.name],
                    format, size);
        } else {
            addAudioFormat(lookup, format.bitrate);
            putSize(lookup[service_members::audioFormats][format.name], format, size);
        }
    }
    return lookup;
}

// The same formats in the shape of the big video site: choice lists with sizes in bytes.
Json choicesLookup(DemoFiles &files, const std::string &title, const std::string &normalizedUrl,
                   const std::string &thumbnail) {
    Json lookup = videoLookup(title, normalizedUrl, "/static/thumbs/" + thumbnail, demoSeconds);
    for (const DemoFormat &format : demoFormats) {
        if (!format.choiceId)
            continue;
        const auto size = static_cast<std::int64_t>(files.bytes(format.file)->size());
        if (format.height > 0)
            addVideoChoice(lookup, format.height >= 1080, format.choiceId, format.height, size, 25);
        else
            addMp3Choice(lookup, format.choiceId, format.bitrate, size);
    }
    return lookup;
}

// A download rule for every demo format (by its map's id, or by its choice id), serving the
// committed file through `plan`, then `adjust`ed. Without `url` they answer any link.
void addDemoDownloads(Scenario &scenario, DemoFiles &files, const std::optional<std::string> &url, bool choices,
                      const JobPlan &plan, const std::function<void(FileSpec &)> &adjust = {}) {
    for (const DemoFormat &format : demoFormats) {
        if (choices && !format.choiceId)
            continue;
        DownloadRule rule;
        rule.url = url;
        // Each rule names its format in exactly one way, matching the lookup that goes with it: a
        // choice id for choicesLookup, and a format id or a bitrate as text for mapsLookup.
        if (choices)
            rule.ytChoice = format.choiceId;
        else if (format.height > 0)
            rule.formatId = format.formatId;
        else
            rule.audioBitrate = std::to_string(format.bitrate);
        // Every rule gets its own copy of the plan, whose file part is then filled in per format.
        // The content itself is shared, not copied.
        rule.job = plan;
        rule.job->file.content = files.bytes(format.file);
        rule.job->file.contentType = mediaContentType(format.file);
        rule.job->file.pace = demoPace;
        // This runs after the content, type and pace are set, so that `adjust` can read them or
        // override them; the unsteady link computes its cut from the content's size.
        if (adjust)
            adjust(rule.job->file);
        scenario.downloads.push_back(std::move(rule));
    }
}

// Gives each special link its lookup and, where something can be started, its download rules. The
// rules carry the link's URL and have to be added before the demo's rules without one, which
// answer any link.
void addDocumentedLinks(Scenario &scenario, DemoFiles &files) {
    const std::string aurora = demo_links::aurora;
    scenario.lookups[aurora] = {jsonAnswer(choicesLookup(files, "Aurora over the fjord", aurora, "aurora.jpg"))};
    addDemoDownloads(scenario, files, aurora, true, JobPlan{demoSteps(), FileSpec{}});

    const std::string geo = demo_links::geoBlocked;
    scenario.lookups[geo] = {jsonAnswer(mapsLookup(files, "Not in this country", geo, "geo-blocked.jpg"))};
    // One rule without a format is enough here: the job ends in a failure and has no ready step,
    // so its FileSpec stays empty. Code that walks the rules must therefore expect a job without
    // content.
    DownloadRule blocked;
    blocked.url = geo;
    blocked.job = JobPlan{{JobStep::queued(), JobStep::preparingPart(0.1), JobStep::failed("geo_blocked")}, FileSpec{}};
    scenario.downloads.push_back(blocked);

    const std::string slow = demo_links::slowPreparation;
    scenario.lookups[slow] = {jsonAnswer(mapsLookup(files, "A long preparation", slow, "slow-preparation.jpg"))};
    addDemoDownloads(scenario, files, slow, false, JobPlan{slowSteps(), FileSpec{}});

    // The first two answers break off after a third of what they carry: the app resumes by range.
    const std::string unsteady = demo_links::unsteadyConnection;
    scenario.lookups[unsteady] = {
        jsonAnswer(mapsLookup(files, "An unsteady connection", unsteady, "unsteady-connection.jpg"))};
    addDemoDownloads(scenario, files, unsteady, false, JobPlan{demoSteps(), FileSpec{}}, [](FileSpec &file) {
        file.faults = {FaultRule::cut(static_cast<std::int64_t>(file.content->size()) / 3, 2)};
    });

    // The playlist and the removed video get a lookup but no download rules, as neither answer
    // offers a format.
    scenario.lookups[demo_links::playlist] = {jsonAnswer(playlistLookup("Weekend trips"))};
    scenario.lookups[demo_links::removed] =
        {jsonAnswer(failedLookup("no_media_found", "This video was removed by its owner."))};
}

// Offers each regular file directly inside the folder; subfolders are not entered. Every file is
// read into memory whole, and its lookup and download rule are built from those bytes.
void addFiles(Scenario &scenario, const std::string &folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    // With the error code passed, a folder that cannot be opened gives an empty loop instead of an
    // exception, so the scenario simply gains no files.
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file())
            continue;
        // Binary mode keeps Windows from translating line ends, which would change the bytes and
        // their count.
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string name = entry.path().filename().string();
        const std::string link = "https://media.example/" + name;
        const auto content = std::make_shared<const std::string>(bytes.str());
        Json lookup = videoLookup(entry.path().stem().string(), link, "/static/thumbs/" + name + ".bmp");
        const std::string type = mediaContentType(name);
        // The labels are fixed and say nothing about the real quality: audio is offered as 320
        // kbps, and whatever is not audio as a 720p video. The size is the file's own, in MiB and
        // unrounded.
        if (type.starts_with("audio/"))
            addAudioFormat(lookup, 320, static_cast<double>(content->size()) / mebibyte);
        else
            addVideoFormat(lookup, false, "Original", "original", 720, static_cast<double>(content->size()) / mebibyte);
        scenario.lookups[link] = {jsonAnswer(lookup)};

        // The rule matches by link alone and names no format, since the lookup offers just one.
        DownloadRule rule;
        rule.url = link;
        rule.job = JobPlan{demoSteps(), FileSpec{}};
        rule.job->file.filename = name;
        rule.job->file.contentType = type;
        rule.job->file.content = content;
        rule.job->file.pace = demoPace;
        scenario.downloads.push_back(rule);
    }
}

std::string appVersion() {
    return TARVIK_APP_VERSION;
}

} // namespace

std::vector<DemoLink> demoLinks() {
    return {
        {demo_links::video, "the demo video (any other link too): 360p to 1080p, WebM, MP3; about 8 s for 720p"},
        {demo_links::aurora, "another site's way of listing the formats: choice lists and MP3 choices"},
        {demo_links::playlist, "a playlist: the app does not take playlists yet"},
        {demo_links::geoBlocked, "the site blocks this video in the server's country: the download fails"},
        {demo_links::slowPreparation, "the service prepares the file for about half a minute"},
        {demo_links::unsteadyConnection, "the connection breaks twice during the transfer; the app resumes by range"},
        {demo_links::removed, "a removed video: nothing to download"},
    };
}

Scenario demoScenario(const std::string &filesDir) {
    Scenario scenario;
    // This cache lives only while the scenario is built. The rules hold shared pointers to the
    // contents, which keep the bytes alive after it is gone.
    DemoFiles files;
    addDocumentedLinks(scenario, files);
    if (!filesDir.empty())
        addFiles(scenario, filesDir);
    // Every other link is the demo video; its rules come last, after those of the named links.
    scenario.unknownLookup = jsonAnswer(mapsLookup(files, "Tarvik demo video", {}, "demo.jpg"));
    addDemoDownloads(scenario, files, std::nullopt, false, JobPlan{demoSteps(), FileSpec{}});
    scenario.defaultJob.reset(); // a format the lookups never offered is unknown to the service
    // The build's own version is the latest: the demo shows no update banner.
    scenario.config = jsonAnswer(
        {{"schema", 1},
         {"notice", {{"id", "demo-welcome"}, {"text", "Welcome to the Tarvik demo."}}},
         {"platforms",
          {{"windows", {{"latest_version", appVersion()}, {"min_version", appVersion()}}},
           {"linux", {{"latest_version", appVersion()}, {"min_version", appVersion()}}}}}});
    return scenario;
}

// Builds on the finished demo, so its named links and the files from `filesDir` get the same
// troubles.
Scenario flakyScenario(const std::string &filesDir) {
    Scenario scenario = demoScenario(filesDir);
    for (DownloadRule &rule : scenario.downloads) {
        rule.answersFirst = {activeLimitAnswer(2)};
        // Each rule that demoScenario adds has a job, which is why the optional is dereferenced
        // without a check here and in slowScenario. A rule added there without a job would break
        // both.
        JobPlan &job = *rule.job;
        // The 503 becomes the third step, or the last one if there are fewer than two. The usual
        // queued, preparing, ready turns into queued, preparing, 503, ready; the long preparation
        // gets it between its second and third queued steps.
        const std::size_t at = std::min<std::size_t>(2, job.steps.size());
        job.steps.insert(job.steps.begin() + static_cast<std::ptrdiff_t>(at),
                         JobStep::raw(errorAnswer(503, "", "The server is restarting, one moment.")));
        // The geo-blocked job has no content, so its size comes from the FileSpec's own field.
        const std::int64_t size = job.file.content ? static_cast<std::int64_t>(job.file.content->size()) : job.file.size;
        // Appending keeps faults that are already there: a file of the unsteady link has its two
        // cuts at a third first and this one after them.
        job.file.faults.push_back(FaultRule::cut(size / 2));
    }
    return scenario;
}

Scenario slowScenario(const std::string &filesDir) {
    Scenario scenario = demoScenario(filesDir);
    for (DownloadRule &rule : scenario.downloads)
        rule.job->file.pace = Pace{8 * 1024, std::chrono::milliseconds(100)};
    return scenario;
}

std::string largeFileLink(int index) {
    return "https://video.example/watch?v=large-file-" + std::to_string(index);
}

// Adds lookups but no download rules, so every download falls to the default job and its one
// shared file. Links count from 0 and titles from 1: the link ending in 0 is "Large file 1".
Scenario largeFilesScenario(std::int64_t fileBytes) {
    Scenario scenario;
    for (int i = 0; i < largeFileCount; ++i) {
        const std::string link = largeFileLink(i);
        scenario.lookups[link] = {jsonAnswer(allShapesLookup("Large file " + std::to_string(i + 1), link))};
    }
    JobPlan plan;
    plan.file.content = std::make_shared<const std::string>(generatedMedia("mp4", fileBytes, 1));
    scenario.defaultJob = plan;
    return scenario;
}

namespace {

constexpr std::int64_t kibibyte = 1024;
constexpr std::int64_t soakMiB = 1024 * kibibyte;
// About 2.5 MiB/s: long enough on loopback for a kill to land mid-transfer.
constexpr Pace soakPace{128 * kibibyte, std::chrono::milliseconds(50)};

// One file of the soak: its link's last word, title, size, seed and how it is sent.
struct SoakPlan {
    const char *name;
    const char *title;
    std::int64_t bytes;
    std::uint64_t seed;
    // Sets the pace or faults of a file; soakScenario calls it once the content is in place.
    std::function<void(FileSpec &)> shape;
};

// The sizes are all different and a few bytes past a whole MiB, and each file has its own seed.
// The clash pair shares a title, yet its contents differ in size and bytes, so the two downloads
// can be told apart.
std::vector<SoakPlan> soakPlans() {
    // The lambda that builds on this one captures it by value, because the stored function runs
    // after this one has returned and its locals are gone.
    const auto paced = [](FileSpec &file) { file.pace = soakPace; };
    return {
        {"paced", "Soak paced", 4 * soakMiB + 17, 101, paced},
        {"cut", "Soak cut", 3 * soakMiB + 5, 102,
         [paced](FileSpec &file) {
             paced(file);
             // The file is 3 MiB and 5 bytes long, so a cut after 1 MiB falls well inside it.
             file.faults = {FaultRule::cut(soakMiB, 2)};
         }},
        {"drip", "Soak drip", 2 * soakMiB + 3, 103,
         [](FileSpec &file) { file.faults = {FaultRule::slow(64 * kibibyte, std::chrono::milliseconds(100))}; }},
        {"fast", "Soak fast", 5 * soakMiB + 1, 104, [](FileSpec &) {}},
        {"clash-a", "Soak clash", 3 * soakMiB + 7, 105, paced},
        {"clash-b", "Soak clash", 3 * soakMiB + 9, 106, paced},
    };
}

std::string soakLink(const char *name) {
    return std::string("https://video.example/watch?v=soak-") + name;
}

} // namespace

// Generates the bytes anew on each call. As sizes and seeds are fixed, a separate call gives the
// same contents that soakScenario serves, and a caller can compare a finished download against
// them.
std::vector<SoakFile> soakFiles() {
    std::vector<SoakFile> files;
    for (const SoakPlan &plan : soakPlans())
        files.push_back({soakLink(plan.name), plan.title,
                         std::make_shared<const std::string>(generatedMedia("mp4", plan.bytes, plan.seed))});
    return files;
}

Scenario soakScenario() {
    Scenario scenario;
    const std::vector<SoakPlan> plans = soakPlans();
    const std::vector<SoakFile> files = soakFiles();
    // Plans and files are matched by index, which holds because soakFiles adds one file per plan
    // in the same order. Filtering or sorting one list alone would give files the wrong shape.
    for (std::size_t i = 0; i < plans.size(); ++i) {
        const SoakFile &file = files[i];
        Json lookup = videoLookup(file.title, file.link, "/static/thumbs/soak.bmp");
        addVideoFormat(lookup, false, "720p", "soak-720", 720,
                       static_cast<double>(file.bytes->size()) / mebibyte);
        scenario.lookups[file.link] = {jsonAnswer(lookup)};
        DownloadRule rule;
        rule.url = file.link;
        rule.job = JobPlan{{JobStep::queued(), JobStep::preparingPart(0.5), JobStep::ready()}, FileSpec{}};
        rule.job->file.content = file.bytes;
        rule.job->file.contentType = "video/mp4";
        plans[i].shape(rule.job->file);
        scenario.downloads.push_back(std::move(rule));
    }
    // As in the demo, a format without a rule gets no job.
    scenario.defaultJob.reset();
    return scenario;
}

// Keep this list in step with the names that namedScenario compares against.
std::vector<std::string> scenarioNames() {
    return {"demo", "flaky", "slow", "soak"};
}

// An unknown name gives no scenario rather than a default, so the caller has to handle the empty
// result. The soak ignores `filesDir`.
std::optional<Scenario> namedScenario(const std::string &name, const std::string &filesDir) {
    if (name == "demo")
        return demoScenario(filesDir);
    if (name == "flaky")
        return flakyScenario(filesDir);
    if (name == "slow")
        return slowScenario(filesDir);
    if (name == "soak")
        return soakScenario();
    return std::nullopt;
}

} // namespace fake_service
