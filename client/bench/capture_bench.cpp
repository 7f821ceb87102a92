// The host-side cost of what every voice task sends: scaling a monitor's
// picture to the 1536-pixel cap, and turning 30 s of microphone samples into
// the WAV image and its base64 text.
#include <fstream>

#include <benchmark/benchmark.h>

#include "desktop_picture.h"
#include "load_average.h"

#include "assistant/wav.h"
#include "base/text.h"
#include "capture/capture.h"

namespace {

using namespace tamsel;

using bench::loadAverage;

void BM_ScaleToCap(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<std::uint8_t> px = bench::desktopPicture(w, h);
    auto size = captureOutputSize(w, h);
    for (auto _ : state) {
        auto out = scaleBgraToBgr(px.data(), w, h, static_cast<std::uint32_t>(w) * 4, size->w, size->h);
        benchmark::DoNotOptimize(out);
    }
    state.SetLabel(std::to_string(size->w) + "x" + std::to_string(size->h) + " " + loadAverage());
}
BENCHMARK(BM_ScaleToCap)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_WavAndBase64Of30s(benchmark::State& state) {
    std::string pcm(30 * 32000, '\0');
    for (std::size_t i = 0; i < pcm.size(); ++i) pcm[i] = static_cast<char>((i * 7919) & 0xFF);
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::vector<std::uint8_t> wav = wavFromPcm16k(pcm);
        std::string text = base64Encode(std::string_view(reinterpret_cast<const char*>(wav.data()), wav.size()));
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["base64Bytes"] = static_cast<double>(bytes);
    state.SetLabel(loadAverage());
}
BENCHMARK(BM_WavAndBase64Of30s)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
