// "benchmark" and "pcReport" as the page runs them, under Wine or Windows;
// scripts/bench-hardware.sh sets the figures beside a native peer.
//
//   hardware_winbench.exe [benchmark runs] [report calls]
#include <windows.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "sysinfo/benchmark.h"
#include "sysinfo/inventory.h"

// Runs the benchmark several times and keeps the best of each figure, then times repeated pcReport
// calls.
int wmain(int argc, wchar_t** argv) {
    // Both counts default to 3 and 10, and anything below 1, including text _wtoi reads as 0,
    // becomes 1.
    const int runs = argc > 1 ? std::max(1, _wtoi(argv[1])) : 3;
    const int calls = argc > 2 ? std::max(1, _wtoi(argv[2])) : 10;

    double single = 0, multi = 0, mem = 0;
    for (int run = 0; run < runs; ++run) {
        const std::string reply = tamsel::benchmark();
        std::printf("reply\t%s\n", reply.c_str());
        const auto r = nlohmann::json::parse(reply);
        // Each figure keeps its own best over the runs, so the printed three may come from
        // different runs.
        single = std::max(single, r["single"].get<double>());
        multi = std::max(multi, r["multi"].get<double>());
        mem = std::max(mem, r["memGBs"].get<double>());
    }
    SYSTEM_INFO info;
    GetSystemInfo(&info);
    std::printf("single\t%.0f\nmulti\t%.0f\nmemGBs\t%.1f\nthreads\t%d\n", single, multi, mem,
                tamsel::benchWorkerCount(info.dwNumberOfProcessors));

    std::vector<double> ms;
    std::size_t bytes = 0;
    for (int i = 0; i < calls; ++i) {
        const auto start = std::chrono::steady_clock::now();
        // Only the last call's reply size is kept and printed.
        bytes = tamsel::pcReport().size();
        ms.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - start).count());
    }
    std::sort(ms.begin(), ms.end());
    // With ms sorted ascending, ms[size/2] is the upper median: ten calls give index 5, the sixth
    // fastest. Because calls is at least 1, ms is never empty.
    std::printf("pcReport\tp50 %.0f ms\tmax %.0f ms\t%zu bytes\n", ms[ms.size() / 2], ms.back(), bytes);
    return 0;
}
