#include "named_scenarios.h"

#include <cmath>
#include <filesystem>
#include <fstream>
#include <sstream>

namespace fake_service {
namespace {

constexpr double mebibyte = 1048576.0;

std::vector<JobStep> demoSteps() {
    return {JobStep::queued(), JobStep::preparingPart(0.3), JobStep::preparingPart(0.7), JobStep::ready()};
}

DownloadRule ruleFor(const std::string &link, std::int64_t size) {
    DownloadRule rule;
    rule.url = link;
    rule.job = JobPlan{demoSteps(), FileSpec{}};
    rule.job->file.size = size;
    return rule;
}

void addAurora(Scenario &scenario) {
    const std::string link = demo_links::aurora;
    Json lookup = videoLookup("Aurora over the fjord", link, "/static/thumbs/aurora.bmp", 187.0);
    const std::pair<const char *, std::int64_t> sizes[] = {
        {"m360", 900'000}, {"m720", 2'100'000}, {"a1080", 3'400'000}, {"mp3-128", 450'000}, {"mp3-320", 1'100'000}};
    addVideoChoice(lookup, false, "m360", 360, sizes[0].second, 30);
    addVideoChoice(lookup, false, "m720", 720, sizes[1].second, 30);
    addVideoChoice(lookup, true, "a1080", 1080, sizes[2].second, 60);
    addMp3Choice(lookup, "mp3-128", 128, sizes[3].second);
    addMp3Choice(lookup, "mp3-320", 320, sizes[4].second);
    scenario.lookups[link] = {jsonAnswer(lookup)};
    for (const auto &[choice, size] : sizes) {
        DownloadRule rule = ruleFor(link, size);
        rule.ytChoice = choice;
        scenario.downloads.push_back(rule);
    }
}

void addSourdough(Scenario &scenario) {
    const std::string link = demo_links::sourdough;
    Json lookup = videoLookup("Making sourdough at home", link, "/static/thumbs/sourdough.bmp", 642.0);
    addVideoFormat(lookup, false, "480p", "hls-480", 480, 1.6);
    addVideoFormat(lookup, false, "720p", "hls-720", 720, 2.9);
    addVideoFormat(lookup, true, "1080p", "dash-1080", 1080, 4.2);
    addAudioFormat(lookup, 128, 0.6);
    addAudioFormat(lookup, 320, 1.4);
    scenario.lookups[link] = {jsonAnswer(lookup)};
    const std::pair<const char *, double> videos[] = {{"hls-480", 1.6}, {"hls-720", 2.9}, {"dash-1080", 4.2}};
    for (const auto &[id, megabytes] : videos) {
        DownloadRule rule = ruleFor(link, std::llround(megabytes * mebibyte));
        rule.formatId = id;
        scenario.downloads.push_back(rule);
    }
    for (const auto &[bitrate, megabytes] : {std::pair{"128", 0.6}, std::pair{"320", 1.4}}) {
        DownloadRule rule = ruleFor(link, std::llround(megabytes * mebibyte));
        rule.audioBitrate = bitrate;
        scenario.downloads.push_back(rule);
    }
}

void addTimelapse(Scenario &scenario) {
    const std::string link = demo_links::timelapse;
    Json lookup = videoLookup("City timelapse, dusk to dawn", link, "/static/thumbs/timelapse.bmp", 48.5);
    addVideoFormat(lookup, false, "360p", "t360", 360, 0.7);
    addVideoFormat(lookup, false, "720p", "t720", 720, 1.5);
    scenario.lookups[link] = {jsonAnswer(lookup)};
    for (const auto &[id, megabytes] : {std::pair{"t360", 0.7}, std::pair{"t720", 1.5}}) {
        DownloadRule rule = ruleFor(link, std::llround(megabytes * mebibyte));
        rule.formatId = id;
        scenario.downloads.push_back(rule);
    }
}

std::string contentTypeOf(const std::string &ext) {
    if (ext == ".mp4" || ext == ".m4v")
        return "video/mp4";
    if (ext == ".webm")
        return "video/webm";
    if (ext == ".mp3")
        return "audio/mpeg";
    if (ext == ".m4a")
        return "audio/mp4";
    return "application/octet-stream";
}

void addFiles(Scenario &scenario, const std::string &folder) {
    namespace fs = std::filesystem;
    std::error_code error;
    for (const fs::directory_entry &entry : fs::directory_iterator(folder, error)) {
        if (!entry.is_regular_file())
            continue;
        std::ifstream in(entry.path(), std::ios::binary);
        std::ostringstream bytes;
        bytes << in.rdbuf();
        const std::string name = entry.path().filename().string();
        const std::string link = "https://media.example/" + name;
        Json lookup = videoLookup(entry.path().stem().string(), link, "/static/thumbs/" + name + ".bmp");
        const bool audio = contentTypeOf(entry.path().extension().string()).starts_with("audio/");
        if (audio)
            addAudioFormat(lookup, 320, static_cast<double>(bytes.str().size()) / mebibyte);
        else
            addVideoFormat(lookup, false, "Original", "original", 720, static_cast<double>(bytes.str().size()) / mebibyte);
        scenario.lookups[link] = {jsonAnswer(lookup)};

        DownloadRule rule;
        rule.url = link;
        rule.job = JobPlan{demoSteps(), FileSpec{}};
        rule.job->file.filename = name;
        rule.job->file.contentType = contentTypeOf(entry.path().extension().string());
        rule.job->file.content = bytes.str();
        scenario.downloads.push_back(rule);
    }
}

} // namespace

Scenario demoScenario(const std::string &filesDir) {
    Scenario scenario;
    addAurora(scenario);
    addSourdough(scenario);
    addTimelapse(scenario);
    scenario.lookups[demo_links::playlist] = {jsonAnswer(playlistLookup("Weekend trips"))};
    scenario.lookups[demo_links::removed] =
        {jsonAnswer(failedLookup("no_media_found", "This video was removed by its owner."))};
    if (!filesDir.empty())
        addFiles(scenario, filesDir);
    scenario.defaultJob.reset(); // a format the lookups never offered is unknown to the service
    scenario.config = jsonAnswer(
        {{"schema", 1},
         {"notice", {{"id", "demo-welcome"}, {"text", "Welcome to the Tarvik demo."}}},
         {"platforms",
          {{"windows", {{"latest_version", "0.1.0"}, {"min_version", "0.1.0"}}},
           {"linux", {{"latest_version", "0.1.0"}, {"min_version", "0.1.0"}}}}}});
    return scenario;
}

Scenario flakyScenario(const std::string &filesDir) {
    Scenario scenario = demoScenario(filesDir);
    for (DownloadRule &rule : scenario.downloads) {
        rule.answersFirst = {activeLimitAnswer(2)};
        JobPlan &job = *rule.job;
        job.steps.insert(job.steps.begin() + 2, JobStep::raw(errorAnswer(503, "", "The server is restarting, one moment.")));
        const std::int64_t size = job.file.content ? static_cast<std::int64_t>(job.file.content->size()) : job.file.size;
        job.file.faults.push_back(FaultRule::cut(size / 2));
    }
    return scenario;
}

Scenario slowScenario(const std::string &filesDir) {
    Scenario scenario = demoScenario(filesDir);
    for (DownloadRule &rule : scenario.downloads)
        rule.job->file.faults.push_back(FaultRule::slow(32 * 1024, std::chrono::milliseconds(50)));
    return scenario;
}

std::vector<std::string> scenarioNames() {
    return {"demo", "flaky", "slow"};
}

std::optional<Scenario> namedScenario(const std::string &name, const std::string &filesDir) {
    if (name == "demo")
        return demoScenario(filesDir);
    if (name == "flaky")
        return flakyScenario(filesDir);
    if (name == "slow")
        return slowScenario(filesDir);
    return std::nullopt;
}

} // namespace fake_service
