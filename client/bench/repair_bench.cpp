// "diagStatus" with a repair's output at its cap: the page polls it every
// 700 ms and redraws its console from the whole text, so one call must stay
// far below that. The peer builds the same reply with the JSON library.
#include <fstream>

#include <benchmark/benchmark.h>

#include "load_average.h"

#include "base/text.h"
#include "maintenance/repair.h"

namespace {

using namespace tamsel;

using bench::loadAverage;

// A repair whose console text filled the buffer: progress lines, some with
// characters beyond ASCII, CR LF line ends.
void fillJobOutput() {
    RepairSeams seams = defaultRepairSeams();
    seams.runner = [](const RepairAction&, const RepairSink& sink) {
        for (int i = 0; i < 4000; ++i)
            sink.append("Verification " + std::to_string(i % 100) + "% complete. Vérification \"C:\\Windows\"\r\n");
        return 0;
    };
    setRepairSeams(std::move(seams));
    diagRun("sfc");
    waitRepairJobIdle(std::chrono::minutes(1));
}

void BM_DiagStatusFullOutput(benchmark::State& state) {
    fillJobOutput();
    std::size_t bytes = 0;
    for (auto _ : state) {
        std::string reply = diagStatus();
        bytes = reply.size();
        benchmark::DoNotOptimize(reply);
    }
    state.counters["replyBytes"] = static_cast<double>(bytes);
    state.SetLabel(loadAverage());
}
BENCHMARK(BM_DiagStatusFullOutput)->Unit(benchmark::kMillisecond);

// The same reply through the JSON library, from a copy of the same output.
void BM_JsonLibraryPeer(benchmark::State& state) {
    fillJobOutput();
    const std::string output = nlohmann::json::parse(diagStatus())["output"];
    std::size_t bytes = 0;
    for (auto _ : state) {
        nlohmann::json reply = {{"running", false}, {"id", "sfc"}, {"exitCode", 0}, {"output", output}};
        std::string text = dumpCompact(reply);
        bytes = text.size();
        benchmark::DoNotOptimize(text);
    }
    state.counters["replyBytes"] = static_cast<double>(bytes);
    state.SetLabel(loadAverage());
}
BENCHMARK(BM_JsonLibraryPeer)->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
