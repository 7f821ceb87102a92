// The host-side cost of what every voice task sends: scaling a monitor's
// picture to the 1536-pixel cap, and turning 30 s of microphone samples into
// the WAV image and its base64 text.
#include <fstream>

#include <benchmark/benchmark.h>

#include "load_average.h"

#include "assistant/wav.h"
#include "base/text.h"
#include "capture/capture.h"

namespace {

using namespace tamsel;

using bench::loadAverage;

// A desktop-like picture: flat areas with text-like fine detail.
std::vector<std::uint8_t> desktop(int w, int h) {
    std::vector<std::uint8_t> px(static_cast<std::size_t>(w) * h * 4);
    for (int y = 0; y < h; ++y)
        for (int x = 0; x < w; ++x) {
            std::uint8_t* p = px.data() + (static_cast<std::size_t>(y) * w + x) * 4;
            bool glyph = ((x / 3) ^ (y / 5)) % 7 == 0;
            p[0] = glyph ? 20 : static_cast<std::uint8_t>(200 + (x % 40));
            p[1] = glyph ? 20 : static_cast<std::uint8_t>(180 + (y % 60));
            p[2] = glyph ? 20 : 230;
            p[3] = 255;
        }
    return px;
}

void BM_ScaleToCap(benchmark::State& state) {
    const int w = static_cast<int>(state.range(0)), h = static_cast<int>(state.range(1));
    const std::vector<std::uint8_t> px = desktop(w, h);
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
