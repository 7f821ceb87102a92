// The overlays' own drawing and frame step on the host: the edge glow's ring
// image (drawn once per monitor size and tint; each frame only changes the
// window's constant alpha) and one frame of the cursor buddy.
#include <benchmark/benchmark.h>

#include "load_average.h"

#include "overlay/cursor_buddy.h"
#include "overlay/edge_glow.h"

namespace {

using namespace tamsel;

using bench::loadAverage;

void BM_EdgeGlowRingImage(benchmark::State& state) {
    const auto w = static_cast<std::int32_t>(state.range(0)), h = static_cast<std::int32_t>(state.range(1));
    BgraImage image;
    int tint = 0;
    for (auto _ : state) {
        rasteriseEdgeGlow(image, w, h, tint);
        tint = (tint + 1) % 3;
        benchmark::DoNotOptimize(image.px.data());
    }
    state.SetLabel(std::to_string(w) + "x" + std::to_string(h) + " " + loadAverage());
}
BENCHMARK(BM_EdgeGlowRingImage)->Args({1920, 1080})->Args({3840, 2160})->Unit(benchmark::kMillisecond);

void BM_CursorBuddyFrameStep(benchmark::State& state) {
    BuddyModel m;
    placeBuddy(m, 0, 0);
    BuddyInput in;
    in.state = static_cast<std::int32_t>(state.range(0));
    in.level = 0.4f;
    float x = 0;
    for (auto _ : state) {
        // The cursor keeps moving, so the follower spring never rests.
        x += 3;
        if (x > 1900) x = 0;
        in.cursorX = x;
        benchmark::DoNotOptimize(cursorBuddyStep(m, in, 1.0f / 60));
    }
    state.SetLabel("state " + std::to_string(in.state) + " " + loadAverage());
}
BENCHMARK(BM_CursorBuddyFrameStep)->Arg(2)->Arg(0)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
