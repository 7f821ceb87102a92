// From the end of a clip to the moment the agent request reaches the
// transport: the session check, the screenshot hand-over, the tool list and
// the request body (20 s of audio and a 300 KB JPEG in base64). The service,
// screen, player and indicators are stand-ins that cost nothing, so the
// figure is the voice task's own work.
#include <benchmark/benchmark.h>

#include <chrono>
#include <condition_variable>
#include <mutex>
#include <filesystem>
#include <optional>
#include <thread>

#include <unistd.h>

#include "load_average.h"

#include "agent/tools.h"
#include "assistant/audio_out.h"
#include "assistant/client.h"
#include "assistant/smart_mode.h"
#include "assistant/voice_seams.h"
#include "assistant/voice_session.h"
#include "base/app_data.h"
#include "base/settings.h"

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;

struct SendWatch {
    std::mutex lock;
    std::condition_variable changed;
    std::optional<Clock::time_point> sent;
};

void BM_ClipToAgentRequest(benchmark::State& state) {
    SendWatch watch;
    transportSeam().install([&](AssistantClient&, const std::string& path, const std::string&, const std::string&,
                              const std::string&) {
        HttpPostResult r;
        r.received = true;
        if (path == "/v1/session/start") r.body = R"({"token":"sess"})";
        if (path == "/v1/agent") {
            {
                std::lock_guard<std::mutex> l(watch.lock);
                watch.sent = Clock::now();
            }
            watch.changed.notify_all();
            r.body = R"({"done":true})";
        }
        return r;
    });
    CaptureResult shot;
    shot.jpeg.assign(300 * 1024, 0x42);
    shot.region = {0, 0, 1920, 1080};
    shot.monitorRect = shot.region;
    shot.srcW = 1920;
    shot.srcH = 1080;
    shot.outW = 1536;
    shot.outH = 864;
    setCaptureSource({[] { return true; }, [&](ScreenPoint, CaptureResult& out) {
                          out = shot;
                          return true;
                      }});
    SmartIndicators quiet;
    quiet.glow = [](int) {};
    quiet.buddy = [](int) {};
    quiet.hudShow = [](int, const std::string&) {};
    quiet.hudHide = [] {};
    quiet.pointersHide = [] {};
    setSmartIndicators(quiet);
    setPcmPlayer([](std::atomic<std::uint8_t>&, const PcmBytes&) { return true; });
    // A tool list of the size the armed assistant sends.
    for (int i = 0; i < 150; ++i) {
        ToolRegistry::add({"bench.tool" + std::to_string(i), i % 3, false, "", [](const nlohmann::json&) {
                               return ToolResult{true, "", "", false};
                           }});
    }
    // The settings (the sign-in) and history of a throw-away folder.
    const auto folder = std::filesystem::temp_directory_path() / ("tamsel-voice-bench-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder);
    setAppDataFolderProvider([folder] { return folder; });
    setSecretBackend({[](std::string_view b) -> std::optional<std::string> { return std::string(b); },
                      [](std::string_view b) -> std::optional<std::string> { return std::string(b); }});
    settingSet("auth_token", "acct");
    ensureServiceSession(false);

    const std::vector<std::uint8_t> clip(44 + 20 * 32000, 0x11);
    for (auto _ : state) {
        std::vector<std::uint8_t> wav = clip;
        {
            std::lock_guard<std::mutex> l(watch.lock);
            watch.sent.reset();
        }
        const auto start = Clock::now();
        smartModeInstance().runVoiceTask(std::move(wav), false);
        Clock::time_point sent;
        {
            std::unique_lock<std::mutex> l(watch.lock);
            watch.changed.wait(l, [&] { return watch.sent.has_value(); });
            sent = *watch.sent;
        }
        state.SetIterationTime(std::chrono::duration<double>(sent - start).count());
        while (smartModeInstance().busy.load()) std::this_thread::yield();
    }
    state.SetLabel(bench::loadAverage());
    transportSeam().reset();
    setCaptureSource({});
    setSmartIndicators({});
    setPcmPlayer({});
    setSecretBackend({});
    setAppDataFolderProvider({});
    std::error_code ignored;
    std::filesystem::remove_all(folder, ignored);
}
BENCHMARK(BM_ClipToAgentRequest)->UseManualTime()->Unit(benchmark::kMillisecond);

}  // namespace

BENCHMARK_MAIN();
