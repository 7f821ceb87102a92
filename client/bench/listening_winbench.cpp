// What listening costs under Wine: an armed, idle assistant (its hold
// watcher's 15 ms poll is the only periodic wake-up), how long disarming
// takes, how soon the end of an utterance and the let-go of the combination (typed with SendInput) become a
// request, and the conversation loop's cost while it listens to a quiet room.
// scripts/bench-latency.sh runs it beside an older tree's build.
// The microphone and the service are stand-ins: a quiet stream paced by the
// capture thread, and a transport that answers at once.
//
//   listening_winbench.exe [seconds per figure, 20 unless told] [push-to-talk turns, 8 unless told] [real]
//
// With "real" the push-to-talk turns record from the sound server's default
// source through the program's own microphone instead of the stand-in.
#include <windows.h>

#include <objbase.h>

#include <pthread.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cwchar>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "load_average_win.h"

#include "assistant/client.h"
#include "assistant/hold_combo.h"
#include "assistant/listening.h"
#include "assistant/smart_mode.h"
#include "assistant/voice_session.h"
#include "base/settings.h"
#include "capture/capture.h"

namespace {

using namespace tamsel;
using Clock = std::chrono::steady_clock;

double processCpuMs() {
    FILETIME created, exited, kernel, user;
    GetProcessTimes(GetCurrentProcess(), &created, &exited, &kernel, &user);
    auto t = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return (t(kernel) + t(user)) / 10000.0;
}

// CPU time of a thread of ours (its handle through winpthreads).
double threadCpuMs(std::thread& t) {
    HANDLE h = static_cast<HANDLE>(pthread_gethandle(t.native_handle()));
    FILETIME created, exited, kernel, user;
    if (!h || !GetThreadTimes(h, &created, &exited, &kernel, &user)) return -1;
    auto v = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return (v(kernel) + v(user)) / 10000.0;
}

// The hold watcher's thread, as the keyboard reads it names it: the owner
// starts it, so the bench has no std::thread of it to ask.
std::atomic<DWORD> holdThreadId{0};

// Keys read as the platform reads them, noting which thread reads them.
HoldKeyboardPort namingKeyboard() {
    HoldKeyboardPort k;
    k.isDown = [read = platformHoldKeyboard().isDown](std::int32_t vk) {
        if (holdThreadId.load(std::memory_order_relaxed) == 0) holdThreadId = GetCurrentThreadId();
        return read(vk);
    };
    return k;
}

// CPU time of the hold watcher's thread.
double holdThreadCpuMs() {
    HANDLE h = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, holdThreadId.load());
    if (!h) return -1;
    FILETIME created, exited, kernel, user;
    const bool read = GetThreadTimes(h, &created, &exited, &kernel, &user);
    CloseHandle(h);
    if (!read) return -1;
    auto v = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return (v(kernel) + v(user)) / 10000.0;
}

// CPU time of a thread of ours by its id (the conversation loop is an owned
// thread: its id is noted when it first says it listens).
double threadCpuMs(DWORD id) {
    HANDLE h = OpenThread(THREAD_QUERY_LIMITED_INFORMATION, FALSE, id);
    if (!h) return -1;
    FILETIME created, exited, kernel, user;
    const BOOL ok = GetThreadTimes(h, &created, &exited, &kernel, &user);
    CloseHandle(h);
    if (!ok) return -1;
    auto v = [](const FILETIME& f) { return (static_cast<ULONGLONG>(f.dwHighDateTime) << 32) | f.dwLowDateTime; };
    return (v(kernel) + v(user)) / 10000.0;
}
std::atomic<DWORD> loopThread{0};

double msSince(Clock::time_point t) { return std::chrono::duration<double, std::milli>(Clock::now() - t).count(); }

// The microphone: quiet frames, and a scripted utterance handed over when
// asked; `lastSpeechFed` is when the chunk that ends it was delivered.
struct BenchMic {
    std::mutex m;
    std::vector<std::uint8_t> pending;
    Clock::time_point endFed{};
    bool endQueued = false;
};
BenchMic mic;

std::vector<std::uint8_t> frames(int count, std::int16_t amplitude) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * 640);
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        auto v = static_cast<std::uint16_t>((i % 2) ? amplitude : -amplitude);
        out[2 * i] = static_cast<std::uint8_t>(v & 0xff);
        out[2 * i + 1] = static_cast<std::uint8_t>(v >> 8);
    }
    return out;
}

std::atomic<bool> requestSeen{false};
Clock::time_point requestAt;
Clock::time_point handedAt;
std::atomic<std::size_t> handedBytes{0};
// The last state push-to-talk showed, for a turn that sent nothing.
std::mutex stateLock;
std::string lastState;
// The task's own screenshot: when the first one after the hand-over began and ended.
std::mutex shotLock;
Clock::time_point shotBegan, shotEnded;
bool shotTaken = false;

// What a wake-up costs on this host whatever the thread does: a thread that
// only waits, the way the measured thread waits, over the same span. Its CPU
// is the floor the measured thread cannot go below.
struct BareWaiter {
    std::atomic<bool> running{true};
    std::thread thread;
    explicit BareWaiter(void (*wait)()) : thread([this, wait] {
        while (running.load()) wait();
    }) {}
    ~BareWaiter() {
        running = false;
        thread.join();
    }
};

}  // namespace

int wmain(int argc, wchar_t** argv) {
    const double seconds = argc > 1 ? std::wcstod(argv[1], nullptr) : 20.0;
    const int pushTurns = argc > 2 ? std::max(1, static_cast<int>(std::wcstol(argv[2], nullptr, 10))) : 8;
    const bool realMic = argc > 3 && std::wcscmp(argv[3], L"real") == 0;
    CoInitializeEx(nullptr, COINIT_APARTMENTTHREADED);
    grantAssistantConsent();
    settingSet("auth_token", "bench-account");

    micSeam().install([]() -> std::optional<MicSource> {
        MicSource s;
        s.read = [](std::vector<std::uint8_t>& out) {
            std::lock_guard<std::mutex> g(mic.m);
            if (!mic.pending.empty()) {
                out.swap(mic.pending);
                mic.pending.clear();
                if (mic.endQueued) {
                    mic.endFed = Clock::now();
                    mic.endQueued = false;
                }
            } else {
                auto quiet = frames(1, 60);
                out.insert(out.end(), quiet.begin(), quiet.end());
            }
            return true;
        };
        s.close = [] {};
        return s;
    });
    transportSeam().install([](AssistantClient&, const std::string& path, const std::string&, const std::string&,
                             const std::string&) -> HttpPostResult {
        if (path.find("/session/start") != std::string::npos) return {R"({"token":"bench"})", true, 1};
        if (path.find("/agent") != std::string::npos) {
            // Written before the flag, which the waiting side reads first.
            auto now = Clock::now();
            if (!requestSeen.load()) {
                requestAt = now;
                requestSeen = true;
            }
            return {R"({"say":"","done":true,"plan":[]})", true, 1};
        }
        return {"{}", true, 1};
    });
    {
        VoiceSessionContext& ctx = voiceSessionInstance();
        auto g = ctx.state.lock();
        g->client = std::make_shared<AssistantClient>("bench.invalid", "/v1", true, 0);
    }

    SmartMode& m = smartModeInstance();
    std::string err;
    holdKeyboardSeam().install(namingKeyboard());
    if (!m.arm(parseHoldCombo("win+alt"), err)) {
        std::printf("arming refused: %s\n", err.c_str());
        return 1;
    }
    Sleep(1000);  // the reminder sync and the scheduler's first pass settle

    // Armed and idle, beside a thread that only sleeps 15 ms at a time.
    double cpuBefore, cpu, span;
    {
        BareWaiter bare([] { Sleep(kHoldPollMs); });
        Sleep(200);
        std::uint64_t wakeBefore = m.hold.wakeUps.load();
        cpuBefore = processCpuMs();
        double holdBefore = holdThreadCpuMs();
        double bareBefore = threadCpuMs(bare.thread);
        auto t0 = Clock::now();
        Sleep(static_cast<DWORD>(seconds * 1000));
        span = msSince(t0) / 1000.0;
        cpu = processCpuMs() - cpuBefore;
        double holdCpu = holdThreadCpuMs() - holdBefore;
        double bareCpu = threadCpuMs(bare.thread) - bareBefore;
        std::printf("armed, idle  %6.2f s  hold thread cpu %7.1f ms (%5.2f %% of a core)  whole process %7.1f ms (%5.2f %%)  "
                    "hold-poll wake-ups %5.1f/s  %s\n",
                    span, holdCpu, 100.0 * holdCpu / (span * 1000), cpu - bareCpu, 100.0 * (cpu - bareCpu) / (span * 1000),
                    (m.hold.wakeUps.load() - wakeBefore) / span, bench::loadAverage().c_str());
        std::printf("                 beside it, a thread that only sleeps 15 ms at a time: %5.2f %% of a core (the "
                    "floor of one such wake-up on this host)\n",
                    100.0 * bareCpu / (span * 1000));
    }

    // What one poll does besides waking: the same watcher with its wait taken
    // out, reading the real keyboard as fast as it can.
    {
        m.disarm();
        HoldKeyboardPort spin = namingKeyboard();
        spin.sleep = [](std::stop_token, std::uint32_t) {};
        holdKeyboardSeam().install(spin);
        holdThreadId = 0;
        m.arm(parseHoldCombo("win+alt"), err);
        Sleep(100);
        std::uint64_t before = m.hold.wakeUps.load();
        double threadBefore = holdThreadCpuMs();
        Sleep(2000);
        double used = holdThreadCpuMs() - threadBefore;
        std::uint64_t polls = m.hold.wakeUps.load() - before;
        m.disarm();
        holdKeyboardSeam().install(namingKeyboard());
        holdThreadId = 0;
        m.arm(parseHoldCombo("win+alt"), err);
        std::printf("one hold poll without its wait: %6.2f us of cpu (%llu polls)  %s\n",
                    polls ? 1000.0 * used / static_cast<double>(polls) : 0.0, static_cast<unsigned long long>(polls),
                    bench::loadAverage().c_str());
    }

    // Disarming, armed idle, and again with conversation mode listening.
    std::vector<double> plain, listening;
    for (int i = 0; i < 10; ++i) {
        m.arm(parseHoldCombo("win+alt"), err);
        Sleep(50);
        auto d = Clock::now();
        m.disarm();
        plain.push_back(msSince(d));
        m.arm(parseHoldCombo("win+alt"), err);
        startConversation();
        Sleep(100);
        d = Clock::now();
        m.disarm();
        listening.push_back(msSince(d));
    }
    std::sort(plain.begin(), plain.end());
    std::sort(listening.begin(), listening.end());
    std::printf("disarm           median %6.2f ms  max %6.2f ms; with conversation mode on: median %6.2f ms  max %6.2f ms  %s\n",
                plain[plain.size() / 2], plain.back(), listening[listening.size() / 2], listening.back(),
                bench::loadAverage().c_str());

    // The conversation loop listening to a quiet room.
    VoicePort noted;
    noted.setState = [](const std::string& state, const std::string& detail) {
        DWORD none = 0;
        if (state == "listening") loopThread.compare_exchange_strong(none, GetCurrentThreadId());
        defaultVoicePort().setState(state, detail);
    };
    voiceSeam().install(noted);
    m.arm(parseHoldCombo("win+alt"), err);
    startConversation();
    Sleep(500);
    {
        BareWaiter bare([] { std::this_thread::sleep_for(std::chrono::milliseconds(30)); });
        Sleep(200);
        cpuBefore = processCpuMs();
        double loopBefore = threadCpuMs(loopThread.load());
        double bareBefore = threadCpuMs(bare.thread);
        auto t0 = Clock::now();
        Sleep(static_cast<DWORD>(seconds * 1000));
        span = msSince(t0) / 1000.0;
        cpu = processCpuMs() - cpuBefore;
        double loopCpu = threadCpuMs(loopThread.load()) - loopBefore;
        double bareCpu = threadCpuMs(bare.thread) - bareBefore;
        std::printf("conversation     %6.2f s  loop thread cpu %7.1f ms (%5.2f %% of a core); whole process with the "
                    "overlays shown %7.1f ms (%5.2f %%), quiet room  %s\n",
                    span, loopCpu, 100.0 * loopCpu / (span * 1000), cpu - bareCpu, 100.0 * (cpu - bareCpu) / (span * 1000),
                    bench::loadAverage().c_str());
        std::printf("                 beside it, a thread that only sleeps 30 ms at a time: %5.2f %% of a core\n",
                    100.0 * bareCpu / (span * 1000));
    }

    // The loop reads the settings once a second for the pause switch.
    {
        auto t0 = Clock::now();
        int paused = 0;
        for (int i = 0; i < 50; ++i) paused += loadAssistantSettings().paused ? 1 : 0;
        std::printf("one settings read (the loop's look at the pause switch): %6.2f ms  %s\n", msSince(t0) / 50,
                    bench::loadAverage().c_str());
    }

    // End of an utterance to its request, beside the screenshot the task takes.
    std::vector<double> latency, handed;
    VoicePort timed;
    timed.setState = [](const std::string& state, const std::string& detail) {
        {
            std::lock_guard<std::mutex> g(stateLock);
            lastState = state + (detail.empty() ? "" : ":" + detail);
        }
        defaultVoicePort().setState(state, detail);
    };
    timed.runTask = [](std::vector<std::uint8_t> wav, bool conversationTurn) {
        handedAt = Clock::now();
        handedBytes = wav.size();
        smartModeInstance().runVoiceTask(std::move(wav), conversationTurn);
    };
    stopConversation();
    voiceSeam().install(timed);
    CapturePort timedShot;
    timedShot.isSupported = [] { return platformCapturePort().isSupported(); };
    timedShot.capture = [](ScreenPoint at, CaptureResult& out) {
        auto began = Clock::now();
        bool ok = platformCapturePort().capture(at, out);
        std::lock_guard<std::mutex> g(shotLock);
        if (!shotTaken) {
            shotTaken = true;
            shotBegan = began;
            shotEnded = Clock::now();
        }
        return ok;
    };
    captureSeam().install(timedShot);
    startConversation();
    Sleep(500);
    std::vector<double> toShot, inTaskShot, afterShot, beyondTask;
    for (int round = 0; round < 5; ++round) {
        while (m.busy.load()) Sleep(10);
        requestSeen = false;
        {
            std::lock_guard<std::mutex> g(shotLock);
            shotTaken = false;
        }
        {
            std::lock_guard<std::mutex> g(mic.m);
            auto speech = frames(20, 3000);
            auto quiet = frames(38, 60);  // 760 ms: the last frame ends it
            mic.pending = speech;
            mic.pending.insert(mic.pending.end(), quiet.begin(), quiet.end());
            mic.endQueued = true;
        }
        for (int i = 0; i < 500 && !requestSeen.load(); ++i) Sleep(10);
        if (!requestSeen.load()) {
            std::printf("no request for round %d\n", round);
            continue;
        }
        std::lock_guard<std::mutex> g(mic.m);
        latency.push_back(std::chrono::duration<double, std::milli>(requestAt - mic.endFed).count());
        handed.push_back(std::chrono::duration<double, std::milli>(handedAt - mic.endFed).count());
        std::lock_guard<std::mutex> s(shotLock);
        if (shotTaken) {
            toShot.push_back(std::chrono::duration<double, std::milli>(shotBegan - handedAt).count());
            inTaskShot.push_back(std::chrono::duration<double, std::milli>(shotEnded - shotBegan).count());
            afterShot.push_back(std::chrono::duration<double, std::milli>(requestAt - shotEnded).count());
            beyondTask.push_back(latency.back() - inTaskShot.back());
        }
    }
    stopConversation();
    captureSeam().reset();
    std::vector<double> shots;
    for (int i = 0; i < 5; ++i) {
        CaptureResult r;
        auto s = Clock::now();
        captureScreenAt({400, 300}, r);
        shots.push_back(msSince(s));
    }
    std::sort(latency.begin(), latency.end());
    std::sort(handed.begin(), handed.end());
    std::sort(shots.begin(), shots.end());
    if (!latency.empty())
        std::printf("utterance end -> voice task  median %6.1f ms  max %6.1f ms; -> request  median %6.1f ms  max %6.1f ms; "
                    "screenshot median %6.1f ms; request beyond the screenshot %6.1f ms  %s\n",
                    handed[handed.size() / 2], handed.back(), latency[latency.size() / 2], latency.back(),
                    shots[shots.size() / 2], latency[latency.size() / 2] - shots[shots.size() / 2],
                    bench::loadAverage().c_str());
    auto median = [](std::vector<double> v) {
        std::sort(v.begin(), v.end());
        return v.empty() ? 0.0 : v[v.size() / 2];
    };
    if (!inTaskShot.empty()) {
        std::printf("inside the task: hand-over -> screenshot begins  median %6.1f ms; the screenshot  median %6.1f ms; "
                    "screenshot ends -> request  median %6.1f ms; utterance end -> request beyond the task's own "
                    "screenshot  median %6.1f ms  max %6.1f ms\n",
                    median(toShot), median(inTaskShot), median(afterShot), median(beyondTask),
                    *std::max_element(beyondTask.begin(), beyondTask.end()));
    }
    // The let-go of the combination to its request: Win + Alt typed with
    // SendInput, held 800 ms past the start of the recording, then let go.
    // The release is confirmed 160 ms after the let-go.
    {
        std::vector<double> toRequest, toHanded;
        // Where the slow turns' time went: let-go -> voice task, and the
        // task's own screenshot, which the curtain frames.
        struct Slow {
            int round;
            double toHanded, toRequest, shot;
        };
        std::vector<Slow> slow;
        captureSeam().install(timedShot);
        if (realMic) micSeam().reset();
        auto type = [](bool up) {
            INPUT in[2] = {};
            for (int i = 0; i < 2; ++i) {
                in[i].type = INPUT_KEYBOARD;
                in[i].ki.wVk = i == 0 ? VK_LWIN : VK_MENU;
                in[i].ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
            }
            SendInput(2, in, sizeof(INPUT));
        };
        for (int round = 0; round < pushTurns; ++round) {
            while (m.busy.load()) Sleep(10);
            Sleep(300);
            requestSeen = false;
            handedBytes = 0;
            {
                std::lock_guard<std::mutex> g(stateLock);
                lastState.clear();
            }
            {
                std::lock_guard<std::mutex> g(shotLock);
                shotTaken = false;
            }
            type(false);
            for (int i = 0; i < 500 && !m.recording.load(); ++i) Sleep(5);
            if (!m.recording.load()) {
                type(true);
                std::printf("push-to-talk round %d: the held keys were not seen\n", round);
                continue;
            }
            Sleep(800);
            auto letGo = Clock::now();
            type(true);
            // A turn that sends nothing goes back to idle: no request follows.
            auto sentNothing = [] {
                std::lock_guard<std::mutex> g(stateLock);
                return lastState == "idle";
            };
            auto waitEnd = Clock::now() + std::chrono::seconds(10);
            while (!requestSeen.load() && !sentNothing() && Clock::now() < waitEnd) Sleep(2);
            if (!requestSeen.load() && sentNothing()) Sleep(50);  // a request already on its way still counts
            if (!requestSeen.load()) {
                std::lock_guard<std::mutex> g(stateLock);
                std::printf("push-to-talk round %d: no request (%zu bytes handed to the voice task; last state %s)\n",
                            round, handedBytes.load(), lastState.c_str());
                continue;
            }
            toRequest.push_back(std::chrono::duration<double, std::milli>(requestAt - letGo).count());
            toHanded.push_back(std::chrono::duration<double, std::milli>(handedAt - letGo).count());
            if (toRequest.back() > 600) {
                std::lock_guard<std::mutex> g(shotLock);
                slow.push_back({round, toHanded.back(), toRequest.back(),
                                shotTaken ? std::chrono::duration<double, std::milli>(shotEnded - shotBegan).count() : -1});
            }
        }
        captureSeam().reset();
        for (const Slow& s : slow)
            std::printf("push-to-talk round %d over 600 ms: -> voice task %6.1f ms; -> request %6.1f ms; its screenshot "
                        "%6.1f ms\n",
                        s.round, s.toHanded, s.toRequest, s.shot);
        if (!toRequest.empty())
            std::printf("key released -> voice task  median %6.1f ms; -> request  median %6.1f ms  max %6.1f ms "
                        "(%zu rounds, %zu over 600 ms; 160 ms of it confirm the release; %s microphone)  %s\n",
                        median(toHanded), median(toRequest), *std::max_element(toRequest.begin(), toRequest.end()),
                        toRequest.size(), slow.size(), realMic ? "the sound server's" : "a stand-in",
                        bench::loadAverage().c_str());
    }
    voiceSeam().reset();
    m.disarm();
    transportSeam().reset();
    micSeam().reset();
    holdKeyboardSeam().reset();
    std::fflush(stdout);
    TerminateProcess(GetCurrentProcess(), 0);
    return 0;
}
