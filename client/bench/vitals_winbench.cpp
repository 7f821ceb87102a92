// Wall time of the live reading under Wine or Windows, with the time each
// source takes; scripts/bench-vitals.sh runs it.
//
//   vitals_winbench.exe [calls] [pause ms]
//
// Without a pause the calls run back to back, so most processor-load
// readings find the kept sample too young and repeat the last load; a pause
// of 100 ms or more (the page's is 1,000) has each work out the load since
// the one before.
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <string>
#include <vector>

#include "sysinfo/vitals.h"
#include "sysinfo/vitals_win.h"

namespace {

using Clock = std::chrono::steady_clock;

double msSince(Clock::time_point start) {
    return std::chrono::duration<double, std::milli>(Clock::now() - start).count();
}

// The source with its time added to totals[name] on every call.
template <typename R, typename... A>
std::function<R(A...)> timed(std::function<R(A...)> source, std::map<std::string, double>& totals,
                             const std::string& name) {
    if (!source) return source;
    totals[name] += 0;  // listed even when never called
    return [source, &totals, name](A... args) -> R {
        auto start = Clock::now();
        R r = source(std::forward<A>(args)...);
        totals[name] += msSince(start);
        return r;
    };
}

double percentile(std::vector<double> v, double p) {
    std::sort(v.begin(), v.end());
    std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
    return v[std::min(i, v.size() - 1)];
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    int calls = argc > 1 ? std::max(1, _wtoi(argv[1])) : 100;
    int pauseMs = argc > 2 ? std::max(0, _wtoi(argv[2])) : 0;
    std::map<std::string, double> totals;
    tamsel::VitalsSources s = tamsel::systemVitalsSources();
    s.cpuLoad = timed(s.cpuLoad, totals, "cpu load (kept sample)");
    s.cpuTemperature = timed(s.cpuTemperature, totals, "cpu temperature (WMI)");
    s.memory = timed(s.memory, totals, "memory");
    s.gpuMemory = timed(s.gpuMemory, totals, "adapter memory (DXGI, PDH)");
    s.nvml = timed(s.nvml, totals, "nvml");
    s.engineLoad = timed(s.engineLoad, totals, "engine load (PDH)");
    s.primaryGpuName = timed(s.primaryGpuName, totals, "adapter name fallback (DXGI)");
    s.battery = timed(s.battery, totals, "battery");

    std::vector<double> walls;
    std::size_t bytes = 0;
    for (int i = 0; i < calls; ++i) {
        if (i > 0 && pauseMs > 0) Sleep(static_cast<DWORD>(pauseMs));
        auto start = Clock::now();
        bytes += tamsel::buildVitals(s).size();
        walls.push_back(msSince(start));
    }
    double sum = 0;
    for (double w : walls) sum += w;
    std::printf("getVitals\t%d calls, %d ms apart\tp50 %.1f ms\tp95 %.1f ms\tmax %.1f ms\tmean %.1f ms\t"
                "(%zu reply bytes)\n",
                calls, pauseMs,
                percentile(walls, 0.50), percentile(walls, 0.95), *std::max_element(walls.begin(), walls.end()),
                sum / calls, bytes / static_cast<std::size_t>(calls));
    for (const auto& [name, total] : totals)
        std::printf("  %-30s\tmean %.1f ms\t%.1f%% of the wall time\n", name.c_str(), total / calls,
                    sum > 0 ? total / sum * 100 : 0.0);
    tamsel::VitalsSlowPaths slow = tamsel::vitalsSlowPaths();
    tamsel::GpuMemoryReading gpu = tamsel::gpuMemoryUsage();
    std::printf("  adapter: \"%s\", %s\n", gpu.name.c_str(),
                gpu.totalMB >= 0      ? "its memory reported"
                : gpu.name.empty()    ? "none listed, or no graphics factory"
                                      : "named only (no adapter whose memory is reported)");
    std::printf("  slow paths over the %d calls: %llu cpu load windows (120 ms), %llu graphics factory attempts, "
                "%llu thermal zone queries\n",
                calls, static_cast<unsigned long long>(slow.cpuWindows),
                static_cast<unsigned long long>(slow.adapterFactories),
                static_cast<unsigned long long>(slow.temperatureQueries));
    return 0;
}
