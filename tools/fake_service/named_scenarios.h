#pragma once

#include "scenario.h"

#include <optional>
#include <string>
#include <vector>

namespace fake_service {

// Page links of the demo scenario. Any link that is none of these answers the demo video.
namespace demo_links {
inline constexpr const char *video = "https://video.example/watch?v=tarvik-demo";
inline constexpr const char *aurora = "https://video.example/watch?v=aurora-fjord";
inline constexpr const char *playlist = "https://video.example/playlist?list=weekend-trips";
inline constexpr const char *geoBlocked = "https://video.example/watch?v=not-in-this-country";
inline constexpr const char *slowPreparation = "https://video.example/watch?v=long-preparation";
inline constexpr const char *unsteadyConnection = "https://video.example/watch?v=unsteady-connection";
inline constexpr const char *removed = "https://video.example/watch?v=gone-for-good";
} // namespace demo_links

// A documented link of the demo and, in one line, what it shows.
struct DemoLink {
    const char *url;
    const char *description;
};
// The links of demo_links, the demo video first.
std::vector<DemoLink> demoLinks();

// The committed media file (demoMediaFile) that the demo video's "720p" row downloads.
inline constexpr const char *demo720pFile = "demo-720p.mp4";
// The address key (ServiceOptions::addressKey) of every demo run, so that a restarted demo serves
// the file addresses of the one before. Not a secret: the demo answers on loopback only.
inline constexpr const char *demoAddressKey = "tarvik demo service";
// The demo file host's pace: 10 KiB every 100 ms, so the 720p file takes about 8 seconds.
inline constexpr Pace demoPace{10 * 1024, std::chrono::milliseconds(100)};

// "demo": the demo video for any link, with real media from demoMediaFile (MP4 at 360p, 720p and
// 1080p, WebM at 480p, MP3 at 128 and 320 kbps) and real thumbnails, sent at demoPace; and the
// documented links of demo_links for the other paths. Jobs go queued, preparing, ready.
// With `filesDir`, every plain file in it is offered too, at "https://media.example/<file name>",
// with its own bytes as the one format.
Scenario demoScenario(const std::string &filesDir = {});
// "flaky": the demo, but the first start of each job meets the active-download limit, one status
// poll meets a 503, and each file's first answer is cut half-way.
Scenario flakyScenario(const std::string &filesDir = {});
// "slow": the demo with every file dripping out in 8 KiB steps every 100 ms.
Scenario slowScenario(const std::string &filesDir = {});

// "large-files": largeFileCount videos at largeFileLink(0, 1, ...), every format of each the
// same generated MP4 of `fileBytes`, sent as fast as the connection takes it (for measuring the
// app under full-speed transfers). The bytes are made once, shared by every job. Not among
// scenarioNames(): it takes its size from the caller.
inline constexpr int largeFileCount = 3;
std::string largeFileLink(int index);
Scenario largeFilesScenario(std::int64_t fileBytes);

// "soak": soakFiles() at their links, each a generated MP4 of a few MiB offered as one 720p
// format and prepared in three status polls: one paced file, one cut mid-body twice, one
// dripping slowly, one sent as fast as the connection takes it, and two (the clash pair) whose
// titles, and so file names, are the same. For runs that kill and restart the app.
struct SoakFile {
    std::string link;
    std::string title;
    std::shared_ptr<const std::string> bytes;
};
std::vector<SoakFile> soakFiles();
Scenario soakScenario();

std::vector<std::string> scenarioNames();
std::optional<Scenario> namedScenario(const std::string &name, const std::string &filesDir = {});

} // namespace fake_service
