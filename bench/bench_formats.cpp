// The lookup answer of a video with 200 formats, from the bytes of the body to the rows the
// Formats screen shows. The screen rebuilds them on every refresh, so this must stay far below
// one frame (16 ms).
#include "api/json.h"
#include "api/service_members.h"
#include "api/service_rules.h"
#include "formats/format_logic.h"

#include <benchmark/benchmark.h>

#include <QByteArray>
#include <QString>

#include <string>

namespace {

const QString pageUrl = QStringLiteral("https://video.example/watch?v=bench");

// Heights and frame rates as a video site offers them; every list repeats some of them, the way
// the service answers when the same quality comes from two sources.
constexpr int heights[] = {144, 240, 360, 480, 720, 1080, 1440, 2160};
constexpr int frameRates[] = {24, 25, 30, 48, 50, 60};

// Appended rather than "x" + text: GCC 12 warns falsely about the latter when optimising.
std::string numbered(const char *prefix, int k) {
    std::string text(prefix);
    text += std::to_string(k);
    return text;
}

std::string sizeMb(int i) {
    return std::to_string(3 + i * 7 % 400) + "." + std::to_string(i % 10);
}

Json videoChoices(int count, int offset) {
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        const int k = i + offset;
        const int height = heights[k % std::size(heights)];
        Json entry = {{"choice_id", numbered("c", k)},
                      {"height", height},
                      {"fps", frameRates[k % std::size(frameRates)]},
                      {"estimated_size_bytes", 1000000LL * (k * 13 % 900 + 5)}};
        if (k % 3 == 0)
            entry["resolution"] = std::to_string(height) + "p";
        list.push_back(entry);
    }
    return list;
}

Json mp3Choices(int count) {
    constexpr int bitrates[] = {64, 128, 160, 192, 256, 320};
    Json list = Json::array();
    for (int i = 0; i < count; ++i) {
        Json entry = {{"choice_id", numbered("m", i)}};
        // Numbers as texts now and then, as the service sends them.
        const int bitrate = bitrates[i % std::size(bitrates)];
        entry["bitrate_kbps"] = i % 4 == 0 ? Json(std::to_string(bitrate)) : Json(bitrate);
        entry["size_mb"] = sizeMb(i);
        list.push_back(entry);
    }
    return list;
}

Json videoMap(int count, int offset) {
    Json map = Json::object();
    for (int i = 0; i < count; ++i) {
        const int k = i + offset;
        const int height = heights[k % std::size(heights)];
        const int fps = frameRates[k % std::size(frameRates)];
        const std::string rate = fps > 30 ? std::to_string(fps) : std::string();
        const std::string name = std::to_string(height) + "p" + rate + numbered(" #", k);
        Json value = {{"format_id", std::to_string(100 + k)},
                      {"container", k % 5 == 0 ? "WEBM" : "Video"},
                      {"fps", std::to_string(fps) + ".0"},
                      {"size_mb", k % 7 == 0 ? Json(nullptr) : Json(sizeMb(k))}};
        if (k % 2 == 0)
            value["quality_edge"] = std::to_string(height) + "p";
        else
            value["height"] = height;
        map[name] = value;
    }
    return map;
}

Json audioMap(int count) {
    constexpr int bitrates[] = {128, 256, 320};
    Json map = Json::object();
    for (int i = 0; i < count; ++i) {
        const int bitrate = bitrates[i % std::size(bitrates)];
        map[numbered("a", i)] = {{"bitrate", i % 2 ? Json(std::to_string(bitrate)) : Json(bitrate)},
                                        {"estimated_size_bytes", 40000LL * bitrate + i}};
    }
    return map;
}

// 200 formats over the four list shapes: 70 video choices in two lists, 30 MP3 choices, 80
// entries in the two video maps and 20 in the audio map.
QByteArray lookupAnswer() {
    namespace m = service_members;
    Json answer = {{"success", true},
                   {"title", "A long video with many formats"},
                   {"thumbnail", "/thumbs/bench.jpg"},
                   {"duration", 3725.4},
                   {"normalized_url", pageUrl.toStdString()}};
    answer[m::videoChoices] = {{m::videoChoicesFirst, videoChoices(35, 0)},
                               {m::videoChoicesSecond, videoChoices(35, 20)}};
    answer[m::mp3Choices] = mp3Choices(30);
    answer[m::videoFormats] = videoMap(40, 0);
    answer[m::moreVideoFormats] = videoMap(40, 30);
    answer[m::audioFormats] = audioMap(20);
    const std::string body = answer.dump();
    return QByteArray(body.data(), static_cast<qsizetype>(body.size()));
}

std::vector<FormatChoice> rowsOf(const QByteArray &body) {
    const Json json = service_rules::decodeJson(body);
    return normalizeFormats(service_rules::flattenFormats(json, pageUrl));
}

void BM_LookupOf200FormatsNormalised(benchmark::State &state) {
    const QByteArray body = lookupAnswer();
    const auto flat = service_rules::flattenFormats(service_rules::decodeJson(body), pageUrl);
    if (flat.size() != 200) {
        state.SkipWithError("the answer did not flatten into 200 formats");
        return;
    }
    std::size_t rows = 0;
    for (auto _ : state) {
        const auto choices = rowsOf(body);
        rows = choices.size();
        benchmark::DoNotOptimize(choices.data());
    }
    state.counters["formats"] = static_cast<double>(flat.size());
    state.counters["rows"] = static_cast<double>(rows);
    state.counters["body_bytes"] = static_cast<double>(body.size());
}
BENCHMARK(BM_LookupOf200FormatsNormalised)->Unit(benchmark::kMicrosecond);

// The normalisation alone, as the Formats screen repeats it on every rebuild.
void BM_Normalise200Formats(benchmark::State &state) {
    const auto flat = service_rules::flattenFormats(service_rules::decodeJson(lookupAnswer()), pageUrl);
    for (auto _ : state) {
        const auto choices = normalizeFormats(flat);
        benchmark::DoNotOptimize(choices.data());
    }
    state.counters["formats"] = static_cast<double>(flat.size());
}
BENCHMARK(BM_Normalise200Formats)->Unit(benchmark::kMicrosecond);

} // namespace

BENCHMARK_MAIN();
