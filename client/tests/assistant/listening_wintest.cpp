// Listening under Wine with the test run's PulseAudio, Xvfb and the fake
// service: the hold combination pressed with SendInput while speech plays
// into the microphone, conversation mode, the live session with its pill,
// and stops that do not wait for a reply the service holds.
#include <windows.h>

#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <cmath>
#include <mutex>
#include <numbers>
#include <optional>

#include "assistant/history.h"
#include "assistant/listening.h"
#include "assistant/live_session.h"
#include "assistant/smart_mode.h"
#include "assistant/voice_seams.h"
#include "assistant/voice_session.h"
#include "assistant/wav.h"
#include "base/settings.h"
#include "base/text.h"
#include "fake_service.h"
#include "support/bounded_call.h"
#include "support/click_win.h"
#include "support/in_flight.h"
#include "support/poll.h"
#include "support/temp_dir.h"
#include "support/tones.h"

namespace tamsel {
namespace {

using nlohmann::json;
using namespace std::chrono_literals;

using test::pcmSamples;
using test::tonePower;

// The dominant tone of each loud 50 ms window, with 0 for quiet ones, runs
// collapsed: the order in which tones were heard.
std::vector<double> toneSequence(const std::vector<std::int16_t>& s, std::initializer_list<double> tones) {
    std::vector<double> out;
    for (std::size_t at = 0; at + 800 <= s.size(); at += 800) {
        long peak = 0;
        for (std::size_t i = at; i < at + 800; ++i) peak = std::max<long>(peak, std::abs(s[i]));
        double best = 0;
        if (peak > 600) {
            double bestPower = -1;
            for (double f : tones) {
                double p = tonePower(s, at, 800, f);
                if (p > bestPower) bestPower = p, best = f;
            }
        }
        if (out.empty() || out.back() != best) out.push_back(best);
    }
    return out;
}

bool inOrder(const std::vector<double>& heard, const std::vector<double>& wanted) {
    std::size_t k = 0;
    for (double h : heard)
        if (k < wanted.size() && h == wanted[k]) ++k;
    return k == wanted.size();
}

// Speech to the detector: 0.4 s quiet, 1 s of a tone, 1.2 s quiet.
std::vector<std::uint8_t> utteranceWav(double freq) {
    std::string pcm;
    auto add = [&](double seconds, double amplitude) {
        for (int i = 0; i < seconds * 16000; ++i) {
            auto v = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * std::numbers::pi * freq * i / 16000.0));
            pcm.push_back(static_cast<char>(v & 0xFF));
            pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
        }
    };
    add(0.4, 0);
    add(1.0, 0.5);
    add(1.2, 0);
    return wavFromPcm16k(pcm);
}

std::string base64Of(const std::vector<std::uint8_t>& bytes) {
    return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

std::string tonePcmB64(double freq, double seconds) {
    auto wav = utteranceWav(freq);
    (void)seconds;
    return base64Encode(std::string_view(reinterpret_cast<const char*>(wav.data()) + 44, wav.size() - 44));
}

int countPath(const test::FakeService& fake, const std::string& path) {
    int n = 0;
    for (const json& r : fake.requests()) n += r.value("path", "") == path;
    return n;
}

json firstBody(const test::FakeService& fake, const std::string& path) {
    for (const json& r : fake.requests())
        if (r.value("path", "") == path) return r.value("body", json::object());
    return json::object();
}

void keys(std::initializer_list<WORD> vks, bool up) {
    std::vector<INPUT> in;
    for (WORD vk : vks) {
        INPUT i{};
        i.type = INPUT_KEYBOARD;
        i.ki.wVk = vk;
        i.ki.dwFlags = up ? KEYEVENTF_KEYUP : 0;
        in.push_back(i);
    }
    SendInput(static_cast<UINT>(in.size()), in.data(), sizeof(INPUT));
}

// The real microphone, with a copy of every sample it delivers, so a test
// can wait until the device has heard what was played before it lets go of
// the keys: under load the capture runs behind the player.
// A capture thread keeps its source past the scope's end when its recording
// outlives the test: each copy enters through the scope's door.
class HeardByMic {
public:
    HeardByMic() {
        micSeam().install([this, door = calls_.door()]() -> std::optional<MicSource> {
            auto src = platformOpenMic();
            if (!src) return src;
            {
                test::InFlight::Hold h = door.enter();
                if (!h) return src;
                std::lock_guard<std::mutex> g(lock_);
                heard_.clear();  // what the newest recording has heard
            }
            auto read = src->read;
            src->read = [this, door, read](std::vector<std::uint8_t>& out) {
                std::size_t before = out.size();
                bool ok = read(out);
                test::InFlight::Hold h = door.enter();
                if (!h) return ok;
                std::lock_guard<std::mutex> g(lock_);
                heard_.insert(heard_.end(), out.begin() + static_cast<std::ptrdiff_t>(before), out.end());
                return ok;
            };
            return src;
        });
    }
    ~HeardByMic() {
        micSeam().reset();
        calls_.closeAndWait();
    }
    std::vector<std::int16_t> samples() {
        std::lock_guard<std::mutex> g(lock_);
        std::string bytes(heard_.begin(), heard_.end());
        return pcmSamples(bytes, 0);
    }

private:
    test::InFlight calls_;
    std::mutex lock_;
    std::vector<std::uint8_t> heard_;
};

#define TAMSEL_NEED_SOUND(fake)                                                                              \
    TAMSEL_NEED_FAKE_SERVICE(fake);                                                                          \
    if (fake.call("/__fake/audio/record", {{"action", "probe"}}).value("error", "") == "no_sound_server") \
    GTEST_SKIP() << "no sound server: scripts/test.sh starts PulseAudio for the run"

// A signed-in, consenting user whose voice session talks to the fake.
class WineListening : public ::testing::Test {
protected:
    void signIn(const test::FakeService& fake) {
        grantAssistantConsent();
        ASSERT_EQ(settingSet("auth_token", "wine-account"), 0);
        VoiceSessionContext& ctx = voiceSessionInstance();
        auto g = ctx.state.lock();
        g->client = fake.client();
        g->token.clear();
    }
    ~WineListening() override {
        smartModeInstance().disarm();
        stopLiveSession();
        keys({VK_LWIN, VK_MENU}, true);
        indicatorSeam().reset();
        // The next test starts without this one's session.
        VoiceSessionContext& ctx = voiceSessionInstance();
        auto g = ctx.state.lock();
        g->client.reset();
        g->token.clear();
        g->sessionStartedAt = {};
    }
    // Plays speech once the microphone is open (the chime's moment): a
    // device that opens late would otherwise miss the start of the words.
    void speak(const test::FakeService& fake) {
        ASSERT_TRUE(test::pollUntil([&] { return mic.samples().size() >= 1600; }, 60s))
            << "the microphone delivered nothing";
        json played = fake.call("/__fake/audio/play", {{"wav", base64Of(utteranceWav(440))}});
        ASSERT_TRUE(played.value("ok", false)) << played.dump();
    }
    test::ScopedAppData data;
    HeardByMic mic;
    // What an installed indicator shows; a member, since the fixture's end
    // (its disarm) still shows a state before the indicator is reset.
    std::atomic<int> glow{-1};
};

TEST_F(WineListening, HoldingWinAltDuringSpeechSendsItOnceBetweenTheTwoChimes) {
    TAMSEL_NEED_SOUND(fake);
    signIn(fake);
    ASSERT_TRUE(fake.call("/__fake/audio/record", {{"action", "start"}}).value("ok", false));
    std::string err;
    SmartMode& m = smartModeInstance();
    ASSERT_TRUE(m.arm(parseHoldCombo("win+alt"), err)) << err;

    keys({VK_LWIN, VK_MENU}, false);
    ASSERT_TRUE(test::pollUntil([&] { return m.recording.load(); }, 30s)) << "the held keys were not seen";
    ASSERT_NO_FATAL_FAILURE(speak(fake));
    // A user lets go after speaking; the microphone must have heard the end.
    ASSERT_TRUE(test::pollUntil([&] { return inOrder(toneSequence(mic.samples(), {440.0, 880.0, 1174.7}), {440.0, 0.0}); }, 60s))
        << "the microphone never heard the tone end; it heard "
        << json(toneSequence(mic.samples(), {440.0, 880.0, 1174.7})).dump() << " in " << mic.samples().size()
        << " samples";
    keys({VK_LWIN, VK_MENU}, true);
    ASSERT_TRUE(test::pollUntil([&] { return countPath(fake, "/v1/agent") >= 1; }, 60s)) << "nothing was sent";
    ASSERT_TRUE(test::pollUntil([&] { return !m.busy.load(); }, 60s));
    m.disarm();
    EXPECT_EQ(countPath(fake, "/v1/agent"), 1);

    // The clip sent is the tone that was played.
    std::string wav = base64Decode(firstBody(fake, "/v1/agent").value("audio_wav_b64", ""));
    auto sent = pcmSamples(wav, 44);
    ASSERT_GT(sent.size(), 16000u);
    auto order = toneSequence(sent, {220.0, 440.0, 880.0});
    EXPECT_TRUE(inOrder(order, {440.0})) << "no 440 Hz tone in the clip sent";

    json heard = fake.call("/__fake/audio/record", {{"action", "stop"}, {"quiet_ms", 300}, {"limit_ms", 15000}});
    ASSERT_TRUE(heard.value("ok", false)) << heard.dump();
    auto speaker = pcmSamples(base64Decode(heard.value("wav", "")), 44);
    auto tones = toneSequence(speaker, {587.3, 880.0, 987.8, 1174.7});
    // Chime 0 rises 880 -> 1174.7 as recording starts; chime 1 falls back
    // 1174.7 -> 880 when it ends.
    EXPECT_TRUE(inOrder(tones, {880.0, 1174.7, 0.0, 1174.7, 880.0}))
        << "tones heard: " << json(tones).dump();
}

TEST_F(WineListening, TwoUtterancesInConversationModeAreTwoRequests) {
    TAMSEL_NEED_SOUND(fake);
    signIn(fake);
    IndicatorPort shown;
    shown.glow = [this](int mode) { glow = mode; };
    indicatorSeam().install(shown);
    startConversation();
    ASSERT_TRUE(test::pollUntil([&] { return glow.load() > 0; }, 30s)) << "the loop never listened";
    SmartMode& m = smartModeInstance();
    for (int n = 1; n <= 2; ++n) {
        ASSERT_NO_FATAL_FAILURE(speak(fake));
        ASSERT_TRUE(test::pollUntil([&] { return countPath(fake, "/v1/agent") >= n; }, 60s)) << "utterance " << n;
        ASSERT_TRUE(test::pollUntil([&] { return !m.busy.load(); }, 60s));
    }
    stopConversation();
    EXPECT_EQ(countPath(fake, "/v1/agent"), 2);
}

TEST_F(WineListening, TheLiveSessionAnswersAloudAndAPillClickEndsAndSummarisesIt) {
    TAMSEL_NEED_SOUND(fake);
    signIn(fake);
    fake.script("/v1/assist", json::array({{{"json", {{"speech", "That is a tone."},
                                                       {"transcript", "what is this"},
                                                       {"audio_pcm_b64", tonePcmB64(660, 1.0)}}}}}));
    fake.script("/v1/summarize", json::array({{{"json", {{"title", "Asked about a tone"}, {"fixed", json::array()}}}}}));
    ASSERT_TRUE(fake.call("/__fake/audio/record", {{"action", "start"}}).value("ok", false));
    std::string reason;
    ASSERT_TRUE(startLiveSession(reason)) << reason;
    HWND pill = nullptr;
    ASSERT_TRUE(test::pollUntil([&] { return (pill = FindWindowW(L"TamselLivePill", nullptr)) != nullptr; }, 30s));
    EXPECT_EQ(countPath(fake, "/v1/session/start"), 1);

    ASSERT_NO_FATAL_FAILURE(speak(fake));
    ASSERT_TRUE(test::pollUntil([] { return liveSession().turns.load() >= 1; }, 60s)) << "no answered turn";
    json heard = fake.call("/__fake/audio/record", {{"action", "stop"}, {"quiet_ms", 300}, {"limit_ms", 15000}});
    ASSERT_TRUE(heard.value("ok", false)) << heard.dump();
    auto speaker = pcmSamples(base64Decode(heard.value("wav", "")), 44);
    EXPECT_TRUE(inOrder(toneSequence(speaker, {440.0, 660.0, 880.0}), {660.0})) << "the answer was not heard";

    // A click on the pill ends the session.
    RECT r{};
    ASSERT_TRUE(GetWindowRect(pill, &r));
    const POINT centre{(r.left + r.right) / 2, (r.top + r.bottom) / 2};
    ASSERT_EQ(GetAncestor(WindowFromPoint(centre), GA_ROOT), pill) << "the pill is covered";
    ASSERT_TRUE(test::clickAt(centre));
    ASSERT_TRUE(test::pollUntil([] { return !aiRunning(); }, 30s)) << "the click did not end the session";
    ASSERT_TRUE(test::pollUntil(
        [] {
            json h = loadAssistantHistory();
            return h.is_array() && !h.empty();
        },
        30s));
    stopLiveSession();
    EXPECT_EQ(countPath(fake, "/v1/summarize"), 1);
    EXPECT_EQ(loadAssistantHistory()[0].value("title", ""), "Asked about a tone");
    EXPECT_FALSE(IsWindow(pill));
}

TEST_F(WineListening, StopsReturnWhileTheServiceHoldsItsReply) {
    TAMSEL_NEED_SOUND(fake);
    signIn(fake);
    fake.script("/v1/assist", json::array({{{"delay_ms", 120000}, {"json", {{"speech", "late"}}}}}));
    fake.script("/v1/agent", json::array({{{"delay_ms", 120000}, {"json", {{"say", "late"}, {"done", true}}}}}));
    std::string reason;
    ASSERT_TRUE(startLiveSession(reason)) << reason;
    ASSERT_TRUE(test::pollUntil([&] { return FindWindowW(L"TamselLivePill", nullptr) != nullptr; }, 30s));
    ASSERT_NO_FATAL_FAILURE(speak(fake));
    ASSERT_TRUE(test::pollUntil([&] { return countPath(fake, "/v1/assist") >= 1; }, 60s));
    auto t0 = std::chrono::steady_clock::now();
    test::returnsWithin(20s, "the live session's stop", [] {
        stopLiveSession();
        return true;
    });
    auto liveMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();

    std::string err;
    SmartMode& m = smartModeInstance();
    ASSERT_TRUE(m.arm(parseHoldCombo("win+alt"), err)) << err;
    startConversation();
    ASSERT_NO_FATAL_FAILURE(speak(fake));
    ASSERT_TRUE(test::pollUntil([&] { return countPath(fake, "/v1/agent") >= 1; }, 60s));
    t0 = std::chrono::steady_clock::now();
    test::returnsWithin(20s, "disarming during a held task", [&m] {
        m.disarm();
        return true;
    });
    auto disarmMs = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
    std::printf("[ info ] with the reply held: stopLiveSession %lld ms, disarm %lld ms\n",
                static_cast<long long>(liveMs), static_cast<long long>(disarmMs));
    EXPECT_FALSE(m.hold.watching());
    EXPECT_FALSE(m.conversationLoop.running());
    EXPECT_FALSE(liveSession().worker.running());
}

}  // namespace
}  // namespace tamsel
