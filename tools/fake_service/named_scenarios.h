#pragma once

#include "scenario.h"

#include <optional>
#include <string>
#include <vector>

namespace fake_service {

// Page links of the demo scenario.
namespace demo_links {
inline constexpr const char *aurora = "https://video.example/watch?v=aurora-fjord"; // choice lists
inline constexpr const char *sourdough = "https://clips.example/v/sourdough-at-home"; // format maps
inline constexpr const char *timelapse = "https://clips.example/v/city-timelapse";     // two qualities
inline constexpr const char *playlist = "https://video.example/playlist?list=weekend-trips";
inline constexpr const char *removed = "https://video.example/watch?v=gone-for-good";
} // namespace demo_links

// "demo": a handful of plausible videos with a few formats each, whose files are small generated
// media-like bytes of the sizes the lookups announce; jobs go queued, preparing, ready.
// With `filesDir`, every plain file in it is offered too, at "https://media.example/<file name>",
// with its own bytes as the one format.
Scenario demoScenario(const std::string &filesDir = {});
// "flaky": the demo, but the first start of each job meets the active-download limit, one status
// poll meets a 503, and each file's first answer is cut half-way.
Scenario flakyScenario(const std::string &filesDir = {});
// "slow": the demo with every file dripping out in 32 KiB steps every 50 ms.
Scenario slowScenario(const std::string &filesDir = {});

std::vector<std::string> scenarioNames();
std::optional<Scenario> namedScenario(const std::string &name, const std::string &filesDir = {});

} // namespace fake_service
