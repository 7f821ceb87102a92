// The voice task under Wine or Windows, over the program's own paths with only
// the service's address swapped for the fake service beside it (the screen is
// the real one, the player is waveOut). scripts/bench-voice.sh runs it on its
// own display and sound server.
//
//   voice_task_winbench.exe request [rounds]  end of clip to the agent request
//                                             arriving at the service: the
//                                             process's first clip, then warm
//                                             ones, each with where the time went
//   voice_task_winbench.exe request-bare [rounds]  the same with the glow, the
//                                             buddy and the HUD left hidden
//   voice_task_winbench.exe request-silent [rounds]  and without sound cues
//   voice_task_winbench.exe capture [rounds]  one screenshot alone: the first of
//                                             the process, then warm ones
//   voice_task_winbench.exe abort [rounds]    abortTask during a long spoken line
//                                             to the player having stopped
//   voice_task_winbench.exe sound-floor [rounds]  a bare write to an open output
//                                             device to its first sound there
//   voice_task_winbench.exe post-floor [rounds]  a bare short POST (and a GET)
//                                             to its arrival at the service
//   voice_task_winbench.exe reply-sound [rounds]  the agent's reply sent to the
//                                             first sound at the sound server's
//                                             monitor (chime 2) and to the
//                                             line's speech (a 440 Hz tone
//                                             from the speech endpoint)
//
// Times on both sides are wall-clock milliseconds (the service's are the host's),
// so the arrival is where the service had read the whole request.
#include <windows.h>
#include <mmsystem.h>
#include <winhttp.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <mutex>
#include <numbers>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "../tests/assistant/fake_service.h"
#include "../tests/support/tones.h"
#include "load_average_win.h"

#include "assistant/audio_out.h"
#include "assistant/pcm_format_win.h"
#include "assistant/smart_mode.h"
#include "assistant/task_apartment.h"
#include "assistant/voice_seams.h"
#include "assistant/voice_task.h"
#include "base/settings.h"
#include "base/text.h"
#include "capture/capture.h"

namespace {

using namespace tamsel;
using nlohmann::json;

// Unix time in milliseconds, as the service's clock reads it.
double wallMs() {
    FILETIME ft;
    GetSystemTimePreciseAsFileTime(&ft);
    const auto ticks = (static_cast<std::uint64_t>(ft.dwHighDateTime) << 32) | ft.dwLowDateTime;
    return static_cast<double>(ticks - 116444736000000000ULL) / 10000.0;
}

double median(std::vector<double> v) {
    if (v.empty()) return 0;
    std::sort(v.begin(), v.end());
    return v[v.size() / 2];
}
double best(const std::vector<double>& v) { return v.empty() ? 0 : *std::min_element(v.begin(), v.end()); }

// Waits for the condition, polling; false when it did not come within the bound.
template <class F>
bool waitFor(F done, double boundMs = 30000) {
    const double until = wallMs() + boundMs;
    while (!done()) {
        if (wallMs() > until) return false;
        Sleep(1);
    }
    return true;
}

PcmBytes tone(double freq, double seconds) {
    PcmBytes pcm;
    const auto n = static_cast<std::size_t>(seconds * 16000);
    for (std::size_t i = 0; i < n; ++i) {
        auto v = static_cast<std::int16_t>(0.4 * 32767 * std::sin(2 * std::numbers::pi * freq * i / 16000.0));
        pcm.push_back(static_cast<std::uint8_t>(v & 0xFF));
        pcm.push_back(static_cast<std::uint8_t>((v >> 8) & 0xFF));
    }
    return pcm;
}

std::string b64(const PcmBytes& pcm) { return base64Encode(std::string(pcm.begin(), pcm.end())); }

// The moments one task passes through, noted by the seams it calls.
struct Marks {
    std::mutex lock;
    double captureStart = 0, captureEnd = 0, sessionSent = 0, agentSent = 0, thinking = 0;
    double speechStart = 0, speechEnd = 0;
    std::size_t speechBytes = 0;
    void clear() {
        std::lock_guard<std::mutex> l(lock);
        captureStart = captureEnd = sessionSent = agentSent = thinking = speechStart = speechEnd = 0;
    }
};

// The program's seams pointed at the fake service, with every step noted.
struct World {
    Marks marks;
    // bare: the glow, the buddy, the HUD and the pointers stay hidden;
    // silent: no sound cues either. Each tells its share of the time from
    // the task's own.
    World(const test::FakeService& fake, bool bare, bool silent) {
        auto client = fake.client();
        transportSeam().install([this, client](AssistantClient&, const std::string& path, const std::string& body,
                                             const std::string& type, const std::string& token) {
            {
                std::lock_guard<std::mutex> l(marks.lock);
                if (path == "/v1/agent" && !marks.agentSent) marks.agentSent = wallMs();
                if (path == "/v1/session/start" && !marks.sessionSent) marks.sessionSent = wallMs();
            }
            return platformHttpPost(*client, path, body, type, token);
        });
        const CapturePort real = platformCapturePort();
        captureSeam().install({real.isSupported, [this, real](ScreenPoint at, CaptureResult& out) {
                              const double start = wallMs();
                              const bool ok = real.capture(at, out);
                              std::lock_guard<std::mutex> l(marks.lock);
                              if (!marks.captureStart) {
                                  marks.captureStart = start;
                                  marks.captureEnd = wallMs();
                              }
                              return ok;
                          }});
        pcmPlayerSeam().install([this](std::atomic<std::uint8_t>& stop, const PcmBytes& pcm) {
            const bool speech = pcm.size() == marks.speechBytes;
            if (speech) {
                std::lock_guard<std::mutex> l(marks.lock);
                marks.speechStart = wallMs();
            }
            const bool ok = platformPlayPcm16k(stop, pcm);
            if (speech) {
                std::lock_guard<std::mutex> l(marks.lock);
                marks.speechEnd = wallMs();
            }
            return ok;
        });
        IndicatorPort ind;
        ind.state = [this](std::string_view state, const std::string&) {
            std::lock_guard<std::mutex> l(marks.lock);
            if (state == "thinking" && !marks.thinking) marks.thinking = wallMs();
        };
        if (bare) {
            ind.glow = [](int) {};
            ind.buddy = [](int) {};
            ind.hudShow = [](int, const std::string&) {};
            ind.hudHide = [] {};
            ind.pointersHide = [] {};
        }
        indicatorSeam().install(ind);
        settingSet("auth_token", "acct-bench");
        settingSet("sound_cues", silent ? "0" : "1");
    }
    ~World() {
        waitFor([] { return !smartModeInstance().busy.load() && !chimePlaying(); });
        transportSeam().reset();
        pcmPlayerSeam().reset();
        captureSeam().reset();
        indicatorSeam().reset();
    }
};

bool idle() { return !smartModeInstance().busy.load() && !chimePlaying(); }

// Where the service had the agent request, on its clock; 0 when it never came.
double agentArrival(const test::FakeService& fake) {
    double at = 0;
    for (const json& r : fake.requests()) {
        if (r.value("path", "") == "/v1/agent") at = r.value("received_ms", 0.0);
    }
    return at;
}

int benchRequest(const test::FakeService& fake, int rounds, bool bare, bool silent) {
    World world(fake, bare, silent);
    const char* label = silent ? "no indicators or cues, " : bare ? "no indicators, " : "";
    fake.script("/v1/session/start", json::array({{{"json", {{"token", "sess-bench"}}}}}));
    PcmBytes clip = tone(440, 0.5);
    std::vector<double> warm, warmCapture;
    for (int r = 0; r <= rounds; ++r) {
        fake.script("/v1/agent", json::array({{{"json", {{"done", true}}}}}));
        world.marks.clear();
        const double clipEnd = wallMs();
        smartModeInstance().runVoiceTask(std::vector<std::uint8_t>(clip.begin(), clip.end()), false);
        if (!waitFor(idle)) {
            std::printf("request: the task did not end\n");
            return 1;
        }
        const double arrived = agentArrival(fake);
        if (!arrived) {
            std::printf("request: no agent request reached the service\n");
            return 1;
        }
        Marks& m = world.marks;
        const double total = arrived - clipEnd;
        auto rel = [&](double at) { return at ? at - clipEnd : -1.0; };
        std::printf("%s%s clip: end of clip to the agent request at the service %.1f ms (capture in the task %.1f ms;"
                    " thinking at %.1f, session request sent at %.1f, capture %.1f..%.1f, agent request sent at %.1f,"
                    " on the wire %.1f ms); load %s\n",
                    label, r == 0 ? "cold" : "warm", total, m.captureEnd - m.captureStart, rel(m.thinking),
                    rel(m.sessionSent), rel(m.captureStart), rel(m.captureEnd), rel(m.agentSent),
                    arrived - m.agentSent, bench::loadAverage().c_str());
        if (r > 0) {
            warm.push_back(total);
            warmCapture.push_back(m.captureEnd - m.captureStart);
        }
    }
    if (!warm.empty()) {
        std::printf("%swarm clips, %d rounds: end of clip to the agent request median %.1f ms (best %.1f); capture in"
                    " the task median %.1f ms (best %.1f); load %s\n",
                    label, rounds, median(warm), best(warm), median(warmCapture), best(warmCapture),
                    bench::loadAverage().c_str());
    }
    return 0;
}

int benchCapture(int rounds) {
    TaskApartment com;  // as on the task's own thread
    // Every picture asks the user's Screen and microphone switch first.
    if (settingSet("screen_mic_consent", "1") != 0) {
        std::printf("capture: the settings could not be written\n");
        return 1;
    }
    std::vector<double> warm;
    for (int r = 0; r <= rounds; ++r) {
        CaptureResult out;
        const double start = wallMs();
        if (!captureScreenAt({5, 5}, out)) {
            std::printf("capture: no screenshot on this display\n");
            return 1;
        }
        const double took = wallMs() - start;
        if (r == 0) {
            std::printf("cold capture: %.1f ms (%dx%d, %zu bytes); load %s\n", took, out.outW, out.outH,
                        out.jpeg.size(), bench::loadAverage().c_str());
        } else {
            warm.push_back(took);
        }
    }
    if (!warm.empty()) {
        std::printf("warm captures, %d rounds: median %.1f ms (best %.1f); load %s\n", rounds, median(warm),
                    best(warm), bench::loadAverage().c_str());
    }
    return 0;
}

int benchAbort(const test::FakeService& fake, int rounds) {
    World world(fake, false, false);
    fake.script("/v1/session/start", json::array({{{"json", {{"token", "sess-bench"}}}}}));
    const PcmBytes line = tone(700, 8);
    world.marks.speechBytes = line.size();
    const std::string lineB64 = b64(line);
    PcmBytes clip = tone(440, 0.5);
    std::vector<double> stopped;
    for (int r = 0; r < rounds; ++r) {
        fake.script("/v1/agent", json::array({{{"json", {{"say", "a long line to be cut short"}, {"done", true}}}}}));
        fake.script("/v1/tts", json::array({{{"json", {{"audio_pcm_b64", lineB64}}}}}));
        world.marks.clear();
        smartModeInstance().runVoiceTask(std::vector<std::uint8_t>(clip.begin(), clip.end()), false);
        if (!waitFor([&] {
                std::lock_guard<std::mutex> l(world.marks.lock);
                return world.marks.speechStart != 0;
            })) {
            std::printf("abort: the line never reached the player\n");
            return 1;
        }
        // Well into the line, so the device is sounding when the abort comes.
        const double into = world.marks.speechStart + 400;
        waitFor([&] { return wallMs() >= into; });
        const double abortAt = wallMs();
        abortTask();
        if (!waitFor([&] {
                std::lock_guard<std::mutex> l(world.marks.lock);
                return world.marks.speechEnd != 0;
            })) {
            std::printf("abort: the player never stopped\n");
            return 1;
        }
        const double took = world.marks.speechEnd - abortAt;
        stopped.push_back(took);
        std::printf("abortTask to the player stopped: %.1f ms; load %s\n", took, bench::loadAverage().c_str());
        if (!waitFor(idle)) {
            std::printf("abort: the task did not end\n");
            return 1;
        }
    }
    std::printf("abort, %d rounds: abortTask to the player stopped median %.1f ms (best %.1f, worst %.1f); load %s\n",
                rounds, median(stopped), best(stopped), *std::max_element(stopped.begin(), stopped.end()),
                bench::loadAverage().c_str());
    return 0;
}

// The speaker sink's monitor, recorded from a mark: the recording's sample
// count is read just before the sound is asked for, so sample i sounded
// (i - markSample) / 16 ms after markAt (the wall clock, as the service's).
struct MarkedRecording {
    double markAt = 0;
    std::size_t markSample = 0;
    std::vector<std::int16_t> samples;

    // False without a sound server.
    bool start(const test::FakeService& fake) {
        if (!fake.call("/__fake/audio/record", {{"action", "start"}}).value("ok", false)) return false;
        const double before = wallMs();
        const json mark = fake.call("/__fake/audio/record", {{"action", "mark"}});
        markAt = (before + wallMs()) / 2;
        markSample = static_cast<std::size_t>(mark.value("at", 0));
        return true;
    }
    // Once a sound was heard and 300 ms of quiet followed it.
    void stop(const test::FakeService& fake) {
        const json heard = fake.call("/__fake/audio/record", {{"action", "stop"}, {"quiet_ms", 300}, {"limit_ms", 5000}});
        samples = test::pcmSamples(base64Decode(heard.value("wav", "")), 44);
    }
    double wallAt(std::size_t sample) const { return markAt + (static_cast<double>(sample) - markSample) / 16.0; }
};

// The reply sent to the first sound and to the line's speech, on the sound
// server's clock, marked just before the clip is handed over.
int benchReplySound(const test::FakeService& fake, int rounds) {
    World world(fake, false, false);
    // The program's own player, as a user hears it: the sound is timed at the
    // sound server.
    pcmPlayerSeam().reset();
    fake.script("/v1/session/start", json::array({{{"json", {{"token", "sess-bench"}}}}}));
    const PcmBytes clip = tone(300, 0.5);
    const PcmBytes line = tone(440, 0.6);
    std::vector<double> toChime, toSpeech, tts;
    for (int r = 0; r <= rounds; ++r) {
        fake.script("/v1/agent", json::array({{{"json", {{"say", "on it"}, {"done", true}}}}}));
        fake.script("/v1/tts", json::array({{{"json", {{"audio_pcm_b64", b64(line)}}}}}));
        MarkedRecording heard;
        if (!heard.start(fake)) {
            std::printf("reply-sound: no sound server\n");
            return 1;
        }
        const std::size_t requestsBefore = fake.requests().size();
        smartModeInstance().runVoiceTask(std::vector<std::uint8_t>(clip.begin(), clip.end()), false);
        if (!waitFor(idle)) {
            std::printf("reply-sound: the task did not end\n");
            return 1;
        }
        heard.stop(fake);
        const std::vector<std::int16_t>& s = heard.samples;
        double replied = 0, ttsAsked = 0;
        const json log = fake.requests();
        for (std::size_t i = requestsBefore; i < log.size(); ++i) {
            if (log[i].value("path", "") == "/v1/agent") replied = log[i].value("received_ms", 0.0);
            if (log[i].value("path", "") == "/v1/tts" && !ttsAsked) ttsAsked = log[i].value("received_ms", 0.0);
        }
        // 10 ms windows past the mark: the first loud one, and the first loud
        // one where the line's tone beats the chime's.
        double firstSound = 0, firstSpeech = 0;
        for (std::size_t at = heard.markSample; at + 160 <= s.size(); at += 160) {
            int peak = 0;
            for (std::size_t i = at; i < at + 160; ++i) peak = std::max(peak, std::abs(static_cast<int>(s[i])));
            if (peak < 600) continue;
            const double when = heard.wallAt(at);
            if (!firstSound) firstSound = when;
            if (test::tonePower(s, at, 160, 440) > 4 * test::tonePower(s, at, 160, 987.8)) {
                firstSpeech = when;
                break;
            }
        }
        if (!replied || !firstSound || !firstSpeech) {
            std::printf("reply-sound: round %d heard nothing after the reply (reply %.0f, sound %.0f, speech %.0f)\n", r,
                        replied, firstSound, firstSpeech);
            continue;
        }
        std::printf("%s reply: reply sent -> first sound %.1f ms; -> the line's speech %.1f ms (speech request at "
                    "%.1f ms); load %s\n",
                    r == 0 ? "cold" : "warm", firstSound - replied, firstSpeech - replied, ttsAsked - replied,
                    bench::loadAverage().c_str());
        if (r > 0) {
            toChime.push_back(firstSound - replied);
            toSpeech.push_back(firstSpeech - replied);
            tts.push_back(ttsAsked - replied);
        }
    }
    if (!toChime.empty())
        std::printf("warm replies, %zu rounds: reply sent -> first sound median %.1f ms (best %.1f); -> the line's "
                    "speech median %.1f ms (best %.1f); speech request at median %.1f ms; load %s\n",
                    toChime.size(), median(toChime), best(toChime), median(toSpeech), best(toSpeech), median(tts),
                    bench::loadAverage().c_str());
    return 0;
}

// The floor under "reply sent -> first sound": a program that only writes a
// tone to an output device it holds open, timed from the write to the first
// sound at the sound server's monitor, on the same clock as above. What the
// sound system costs between a write and the speaker, whatever the program
// does before it.
int benchSoundFloor(const test::FakeService& fake, int rounds) {
    WAVEFORMATEX format = pcm16kMonoFormat();
    HWAVEOUT out = nullptr;
    if (waveOutOpen(&out, WAVE_MAPPER, &format, 0, 0, CALLBACK_NULL) != MMSYSERR_NOERROR) {
        std::printf("sound floor: no output device\n");
        return 1;
    }
    PcmBytes pcm = tone(987.8, 0.2);
    std::vector<double> toSound;
    for (int r = 0; r <= rounds; ++r) {
        MarkedRecording heard;
        if (!heard.start(fake)) {
            std::printf("sound floor: no sound server\n");
            waveOutClose(out);
            return 1;
        }
        WAVEHDR header{};
        header.lpData = reinterpret_cast<LPSTR>(pcm.data());
        header.dwBufferLength = static_cast<DWORD>(pcm.size());
        waveOutPrepareHeader(out, &header, sizeof(header));
        const double written = wallMs();
        waveOutWrite(out, &header, sizeof(header));
        waitFor([&] { return (header.dwFlags & WHDR_DONE) != 0; });
        waveOutUnprepareHeader(out, &header, sizeof(header));
        heard.stop(fake);
        const auto loud = std::find_if(heard.samples.begin() + static_cast<std::ptrdiff_t>(
                                                                    std::min(heard.markSample, heard.samples.size())),
                                       heard.samples.end(), [](std::int16_t v) { return std::abs(v) >= 600; });
        if (loud == heard.samples.end()) {
            std::printf("sound floor: round %d heard nothing\n", r);
            continue;
        }
        // The first write wakes the stream.
        if (r > 0) toSound.push_back(heard.wallAt(static_cast<std::size_t>(loud - heard.samples.begin())) - written);
    }
    waveOutClose(out);
    if (!toSound.empty())
        std::printf("bare output, %zu rounds: write -> first sound median %.1f ms (best %.1f); load %s\n",
                    toSound.size(), median(toSound), best(toSound), bench::loadAverage().c_str());
    return 0;
}

// The floor under a short request's trip to the service: bare WinHTTP
// calls on one kept connection, from the send to the request's arrival at
// the fake service (its own clock, the same wall clock), a POST with a short
// body, as the speech request is, beside a GET without one.
int benchPostFloor(const test::FakeService& fake, int rounds) {
    HINTERNET session = WinHttpOpen(L"TamselBench/1.0", WINHTTP_ACCESS_TYPE_NO_PROXY, WINHTTP_NO_PROXY_NAME,
                                    WINHTTP_NO_PROXY_BYPASS, 0);
    const std::wstring host = utf8ToWideText(fake.address.host);
    HINTERNET connect =
        session ? WinHttpConnect(session, host.c_str(), static_cast<INTERNET_PORT>(fake.address.port), 0) : nullptr;
    if (!connect) {
        std::printf("post floor: no connection\n");
        return 1;
    }
    std::string body = R"({"text":"on it","voice":"default"})";
    auto trip = [&](const wchar_t* verb, bool withBody) -> double {
        HINTERNET request = WinHttpOpenRequest(connect, verb, L"/v1/diag", nullptr, WINHTTP_NO_REFERER,
                                               WINHTTP_DEFAULT_ACCEPT_TYPES, 0);
        if (!request) return -1;
        const std::size_t before = fake.requests().size();
        const double sent = wallMs();
        const DWORD length = withBody ? static_cast<DWORD>(body.size()) : 0;
        bool ok = WinHttpSendRequest(request, L"Content-Type: application/json\r\n", static_cast<DWORD>(-1L),
                                     withBody ? body.data() : WINHTTP_NO_REQUEST_DATA, length, length, 0) &&
                  WinHttpReceiveResponse(request, nullptr);
        DWORD available = 0;
        std::vector<char> sink;
        while (ok && WinHttpQueryDataAvailable(request, &available) && available > 0) {
            sink.resize(available);
            DWORD read = 0;
            if (!WinHttpReadData(request, sink.data(), available, &read) || read == 0) break;
        }
        WinHttpCloseHandle(request);
        const json log = fake.requests();
        if (!ok || log.size() <= before) return -1;
        return log[before].value("received_ms", 0.0) - sent;
    };
    std::vector<double> posts, gets;
    for (int r = 0; r <= rounds; ++r) {
        const double post = trip(L"POST", true), get = trip(L"GET", false);
        if (r == 0) continue;  // the first opens the connection
        if (post >= 0) posts.push_back(post);
        if (get >= 0) gets.push_back(get);
    }
    WinHttpCloseHandle(connect);
    WinHttpCloseHandle(session);
    if (!posts.empty() && !gets.empty())
        std::printf("bare requests, %zu rounds: send -> arrival, POST with a %zu-byte body median %.1f ms (best %.1f); "
                    "GET without one median %.1f ms (best %.1f); load %s\n",
                    posts.size(), body.size(), median(posts), best(posts), median(gets), best(gets),
                    bench::loadAverage().c_str());
    return 0;
}

}  // namespace

int wmain(int argc, wchar_t** argv) {
    std::wstring mode = argc > 1 ? argv[1] : L"request";
    int n = argc > 2 ? std::max(1, _wtoi(argv[2])) : 0;
    if (mode == L"capture") return benchCapture(n ? n : 10);
    auto fake = test::FakeService::find();
    if (!fake) {
        std::printf("no fake service: run through with_fake_service.js (scripts/bench-voice.sh does)\n");
        return 1;
    }
    if (mode == L"request") return benchRequest(*fake, n ? n : 10, false, false);
    if (mode == L"request-bare") return benchRequest(*fake, n ? n : 10, true, false);
    if (mode == L"request-silent") return benchRequest(*fake, n ? n : 10, true, true);
    if (mode == L"abort") return benchAbort(*fake, n ? n : 5);
    if (mode == L"reply-sound") return benchReplySound(*fake, n ? n : 8);
    if (mode == L"sound-floor") return benchSoundFloor(*fake, n ? n : 8);
    if (mode == L"post-floor") return benchPostFloor(*fake, n ? n : 8);
    std::printf("usage: voice_task_winbench.exe request|request-bare|request-silent|capture|abort|reply-sound|sound-floor|"
                "post-floor [count]\n");
    return 2;
}
