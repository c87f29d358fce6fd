// Service answers at the limits of what the app reads (the HTTP client's body limit, the
// answer reader's depth and value limits): what reading one costs the worker thread that decodes
// it, what the GUI thread still pays (taking the value over, the reading the operations do
// there, dropping it), and what the parser's own object builder would cost.
#include "api/json_reader.h"
#include "api/service_rules.h"
#include "net/http_client.h"

#include <benchmark/benchmark.h>

#include <QByteArray>

#include <cstring>
#include <functional>
#include <memory>
#include <string>

namespace {

const qint64 cap = net::HttpClientOptions{}.maxBodyBytes;
constexpr qint64 values = service_rules::maxAnswerValues;

// Appends `piece(i)` for i = 0, 1, ... while the whole stays within `room` bytes and `count`
// pieces.
QByteArray fill(const char *open, const std::function<std::string(int)> &piece, const char *close,
                qint64 count = cap) {
    QByteArray text(open);
    const qsizetype room = cap - qsizetype(std::strlen(close));
    for (int i = 0; i < count; ++i) {
        const std::string next = (i ? "," : "") + piece(i);
        if (text.size() + qsizetype(next.size()) > room)
            break;
        text += QByteArray::fromStdString(next);
    }
    return text + close;
}

std::string deepChain(int depth) {
    return std::string(depth, '[') + std::string(depth, ']');
}

// Shapes at the body limit, and the largest of each shape that the value limit lets through.
enum Shape {
    wideObjectAtCap,
    longArrayAtCap,
    objectsAtCap,
    deepArraysAtCap,
    tooDeepAtCap,
    longTextAtCap,
    wideObject,
    longArray,
    objects,
    deepArrays,
    formatMap,
    wideObject20k,
};
const char *const shapeNames[] = {"wide object at 4 MiB", "long array at 4 MiB", "array of {} at 4 MiB",
                                  "64-deep arrays at 4 MiB", "2M deep at 4 MiB", "one text of 4 MiB",
                                  "wide object at value limit", "long array at value limit",
                                  "array of {} at value limit", "64-deep arrays at value limit",
                                  "format map at value limit", "wide object of 20k members"};

QByteArray answer(Shape shape) {
    const int deep = service_rules::maxAnswerDepth - 2;
    switch (shape) {
    case wideObjectAtCap:
        return fill("{", [](int i) { return "\"" + std::to_string(i) + "\":0"; }, "}");
    case longArrayAtCap:
        return fill("{\"a\":[", [](int) { return std::string("0"); }, "]}");
    case objectsAtCap:
        return fill("{\"a\":[", [](int) { return std::string("{}"); }, "]}");
    case deepArraysAtCap:
        return fill("{\"a\":[", [deep](int) { return deepChain(deep); }, "]}");
    case tooDeepAtCap:
        return "{\"a\":" + QByteArray::fromStdString(deepChain(int(cap / 2) - 4)) + "}";
    case longTextAtCap:
        return "{\"a\":\"" + QByteArray(cap - 8, 'x') + "\"}";
    case wideObject:
        return fill("{", [](int i) { return "\"" + std::to_string(i) + "\":0"; }, "}", values / 2 - 1);
    case longArray:
        return fill("{\"a\":[", [](int) { return std::string("0"); }, "]}", values - 2);
    case objects:
        return fill("{\"a\":[", [](int) { return std::string("{}"); }, "]}", values - 2);
    case deepArrays:
        return fill("{\"a\":[", [deep](int) { return deepChain(deep); }, "]}", (values - 2) / deep);
    case formatMap: // as many formats as the limit lets through, each one the app reads
        return fill("{\"video_formats\":{",
                    [](int i) {
                        return "\"" + std::to_string(i) + "\":{\"format_id\":\"f" + std::to_string(i) + "\"}";
                    },
                    "}}", values / 3 - 1);
    case wideObject20k:
        return fill("{", [](int i) { return "\"" + std::to_string(i) + "\":0"; }, "}", 20'000);
    }
    return {};
}

void describe(benchmark::State &state, const QByteArray &text) {
    state.SetLabel(shapeNames[state.range(0)]);
    state.counters["KiB"] = double(text.size()) / 1024;
}

// The worker's part: UTF-8 clean-up, reading, the limits.
void BM_DecodeOnWorker(benchmark::State &state) {
    const QByteArray text = answer(Shape(state.range(0)));
    for (auto _ : state) {
        Json json = service_rules::decodeJson(text);
        benchmark::DoNotOptimize(json);
        state.PauseTiming();
        json = Json(); // dropping is measured with the GUI thread's part
        state.ResumeTiming();
    }
    describe(state, text);
    state.counters["read"] = service_rules::decodeJson(text).empty() ? 0 : 1;
}

// The GUI thread's part for a job answer or an error answer: taking the decoded value over,
// reading it as status() and an error answer do, and dropping it.
void BM_GuiThreadShare(benchmark::State &state) {
    const QByteArray text = answer(Shape(state.range(0)));
    for (auto _ : state) {
        state.PauseTiming();
        auto decoded = std::make_shared<Json>(service_rules::decodeJson(text));
        state.ResumeTiming();
        {
            Json json = std::move(*decoded);
            benchmark::DoNotOptimize(service_rules::buildError(json, 503));
            try {
                benchmark::DoNotOptimize(service_rules::statusFrom(json));
            } catch (const ApiException &) {
            }
        }
    }
    describe(state, text);
}

// A lookup answer: its result is built on a worker (_extractFrom); the GUI thread receives the
// list and drops it when the screen is done with it.
void BM_LookupResult(benchmark::State &state) {
    const QByteArray text = answer(Shape(state.range(0)));
    const Json json = service_rules::decodeJson(text);
    const bool onWorker = state.range(1) == 0;
    for (auto _ : state) {
        if (onWorker) {
            ExtractResult result = service_rules::extractFrom(json, QStringLiteral("https://v.example/watch?v=1"));
            benchmark::DoNotOptimize(result);
            state.PauseTiming();
            result = ExtractResult();
            state.ResumeTiming();
        } else {
            state.PauseTiming();
            auto result = std::make_shared<ExtractResult>(
                service_rules::extractFrom(json, QStringLiteral("https://v.example/watch?v=1")));
            state.ResumeTiming();
            ExtractResult taken = std::move(*result);
            benchmark::DoNotOptimize(taken);
        }
    }
    describe(state, text);
    state.counters["formats"] =
        double(service_rules::extractFrom(json, QStringLiteral("https://v.example/watch?v=1")).formats.size());
    state.SetLabel(std::string(shapeNames[state.range(0)]) + (onWorker ? ", built on the worker" : ", GUI thread"));
}

// The parser's own object builder, as answers were read before. Only on the smaller wide object:
// at the body limit it takes minutes.
void BM_ParserObjectBuilder(benchmark::State &state) {
    const QByteArray text = answer(Shape(state.range(0)));
    for (auto _ : state) {
        Json json = Json::parse(text.begin(), text.end(), nullptr, false);
        benchmark::DoNotOptimize(json);
    }
    describe(state, text);
}

void allShapes(benchmark::internal::Benchmark *b) {
    for (int shape = wideObjectAtCap; shape <= wideObject20k; ++shape)
        b->Arg(shape);
}

} // namespace

BENCHMARK(BM_DecodeOnWorker)->Apply(allShapes)->Unit(benchmark::kMillisecond);
// Each iteration decodes untimed first: a fixed count keeps the run short.
BENCHMARK(BM_GuiThreadShare)->Apply(allShapes)->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_LookupResult)->Args({formatMap, 0})->Args({formatMap, 1})->Iterations(20)->Unit(benchmark::kMillisecond);
BENCHMARK(BM_ParserObjectBuilder)->Arg(wideObject20k)->Arg(wideObject)->Iterations(2)->Unit(benchmark::kMillisecond);

BENCHMARK_MAIN();
