// The assistant's sound under Wine with the test run's PulseAudio: the
// microphone is the monitor of the sink the fake service plays into, the
// speaker a sink whose monitor it records. Without a sound server these skip.
// The diagnostics report against the fake service.
#include <windows.h>
#include <mmdeviceapi.h>

#include <gtest/gtest.h>

#include <chrono>
#include <cmath>
#include <numbers>
#include <thread>

#include "assistant/audio_devices.h"
#include "assistant/audio_out.h"
#include "assistant/fake_service.h"
#include "assistant/mic_capture.h"
#include "assistant/wav.h"
#include "base/com_win.h"
#include "base/settings.h"
#include "base/text.h"
#include "support/bounded_call.h"
#include "support/temp_dir.h"
#include "support/tones.h"

namespace tamsel {
namespace {

using nlohmann::json;

using test::pcmSamples;
using test::tonePower;

// The frequency among the candidates with the most power in the window.
double peakOf(const std::vector<std::int16_t>& s, std::size_t from, std::size_t count,
              std::initializer_list<double> candidates) {
    double best = 0, bestPower = -1;
    for (double f : candidates) {
        double p = tonePower(s, from, count, f);
        if (p > bestPower) {
            bestPower = p;
            best = f;
        }
    }
    return best;
}

// First and last sample louder than the threshold; -1 when none is.
std::pair<long, long> loudSpan(const std::vector<std::int16_t>& s, int threshold = 1500) {
    long first = -1, last = -1;
    for (std::size_t i = 0; i < s.size(); ++i) {
        if (std::abs(s[i]) > threshold) {
            if (first < 0) first = static_cast<long>(i);
            last = static_cast<long>(i);
        }
    }
    return {first, last};
}

std::vector<std::uint8_t> toneWav(double freq, double seconds, double amplitude) {
    std::string pcm;
    auto n = static_cast<std::size_t>(seconds * 16000);
    for (std::size_t i = 0; i < n; ++i) {
        auto v = static_cast<std::int16_t>(amplitude * 32767 * std::sin(2 * std::numbers::pi * freq * i / 16000.0));
        pcm.push_back(static_cast<char>(v & 0xFF));
        pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    // The fake hands the bytes to paplay, which reads the header.
    return wavFromPcm16k(pcm);
}

std::string b64(const std::vector<std::uint8_t>& bytes) {
    return base64Encode(std::string_view(reinterpret_cast<const char*>(bytes.data()), bytes.size()));
}

#define TAMSEL_NEED_SOUND(fake)                                                                     \
    TAMSEL_NEED_FAKE_SERVICE(fake);                                                                 \
    if (fake.call("/__fake/audio/record", {{"action", "probe"}}).value("error", "") == "no_sound_server") \
    GTEST_SKIP() << "no sound server: scripts/test.sh starts PulseAudio for the run"

TEST(Microphone, A440HzToneArrivesAt16kHzEvenWithAnUnpluggedDeviceConfigured) {
    TAMSEL_NEED_SOUND(fake);
    test::ScopedAppData data;
    ASSERT_EQ(updateAssistantSettings([](AssistantSettings& s) {
                  s.mic_device = "{0.0.1.00000000}.{00000000-dead-beef-0000-000000000000}";
                  return true;
              }),
              StoreWrite::Saved);
    // The user has switched on Screen and microphone.
    ASSERT_EQ(settingSet("screen_mic_consent", "1"), 0);
    ApartmentScope com;
    MicCapture mic;
    ASSERT_TRUE(micCaptureStart(mic)) << "a missing mic_device falls back to the default microphone";
    // Two seconds of tone, played to the end before the call answers.
    json played = fake.call("/__fake/audio/play", {{"wav", b64(toneWav(440, 2.0, 0.5))}});
    ASSERT_TRUE(played.value("ok", false)) << played.dump();
    // Keep recording until the tone has ended in what arrived: 300 ms of
    // quiet after it (bounded, in case it never comes).
    std::vector<std::uint8_t> recorded;
    const auto bound = std::chrono::steady_clock::now() + std::chrono::seconds(10);
    for (;;) {
        std::vector<std::uint8_t> more = micCaptureDrain(mic);
        recorded.insert(recorded.end(), more.begin(), more.end());
        auto all = pcmSamples(recorded, 0);
        auto [first, last] = loudSpan(all);
        if ((last >= 0 && static_cast<long>(all.size()) - last > 4800) || std::chrono::steady_clock::now() > bound) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    EXPECT_FALSE(micCaptureLost(mic));
    std::vector<std::uint8_t> rest = micCaptureStopWav(mic);
    if (!rest.empty()) recorded.insert(recorded.end(), rest.begin() + 44, rest.end());
    auto all = pcmSamples(recorded, 0);
    auto [first, last] = loudSpan(all);
    ASSERT_GE(first, 0) << "no tone arrived in " << all.size() << " samples";
    const long toneSamples = last - first + 1;
    std::printf("[ info ] 2 s of tone arrived as %ld samples (%.1f per second)\n", toneSamples, toneSamples / 2.0);
    EXPECT_NEAR(toneSamples, 32000, 320) << "16000 samples a second, within 1 %";
    const auto middle = static_cast<std::size_t>(first + 8000);
    EXPECT_EQ(peakOf(all, middle, 16000, {220, 330, 400, 440, 480, 550, 880}), 440);
}

TEST(Speaker, ARisingChimeIsHeardAt880ThenAt1174Hz) {
    TAMSEL_NEED_SOUND(fake);
    test::ScopedAppData data;
    ASSERT_TRUE(fake.call("/__fake/audio/record", {{"action", "start"}}).value("ok", false));
    playChime(0);
    test::returnsWithin(std::chrono::seconds(30), "the chime's thread ends", [] {
        while (chimePlaying()) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        return true;
    });
    json heard = fake.call("/__fake/audio/record", {{"action", "stop"}, {"quiet_ms", 200}, {"limit_ms", 10000}});
    ASSERT_TRUE(heard.value("ok", false)) << heard.dump();
    std::string wav = base64Decode(heard.value("wav", ""));
    auto all = pcmSamples(std::vector<std::uint8_t>(wav.begin(), wav.end()), 44);
    auto [first, last] = loudSpan(all, 600);
    ASSERT_GE(first, 0) << "the chime was not heard";
    // Each tone is read where the sound server cannot have shifted it: the
    // first from where the chime begins, the second from where it ends (a
    // short gap in the stream between the two moves the second tone's start).
    ASSERT_GE(last - first, 2400) << "the chime was cut short";
    const auto start = static_cast<std::size_t>(first);
    const auto end = static_cast<std::size_t>(last);
    EXPECT_EQ(peakOf(all, start, 1000, {587.3, 880.0, 987.8, 1174.7}), 880.0);
    EXPECT_EQ(peakOf(all, end - 1100, 1000, {587.3, 880.0, 987.8, 1174.7}), 1174.7);
}

TEST(Speaker, AStopMidBufferEndsThePlaybackWithFalse) {
    TAMSEL_NEED_SOUND(fake);
    test::ScopedAppData data;
    ASSERT_TRUE(fake.call("/__fake/audio/record", {{"action", "start"}}).value("ok", false));
    std::vector<std::uint8_t> wav = toneWav(660, 6.0, 0.4);
    PcmBytes pcm(wav.begin() + 44, wav.end());
    std::atomic<std::uint8_t> stop{0};
    std::atomic<int> result{-1};
    std::thread player([&] { result = playPcm16k(stop, pcm) ? 1 : 0; });
    json started = fake.call("/__fake/audio/record", {{"action", "wait_sound"}, {"limit_ms", 10000}});
    // The recording's length just before the stop: where in the speaker's
    // sound the stop came. The mark lags the true moment (the recorder's
    // latency, the call), so what follows it is if anything too long.
    json mark = fake.call("/__fake/audio/record", {{"action", "mark"}});
    stop = 1;
    test::returnsWithin(std::chrono::seconds(10), "the player returns after its stop", [&] {
        player.join();
        return true;
    });
    EXPECT_TRUE(started.value("heard", false));
    EXPECT_EQ(result.load(), 0);
    ASSERT_TRUE(mark.value("ok", false)) << mark.dump();
    json heard = fake.call("/__fake/audio/record", {{"action", "stop"}, {"quiet_ms", 300}, {"limit_ms", 10000}});
    std::string rec = base64Decode(heard.value("wav", ""));
    auto all = pcmSamples(std::vector<std::uint8_t>(rec.begin(), rec.end()), 44);
    auto [first, last] = loudSpan(all);
    ASSERT_GE(first, 0);
    const long markedAt = mark.value("at", 0L);
    // How soon the sound goes quiet depends on how busy the machine is (the
    // sound server's and Wine's threads): the 40 ms figure is measured by
    // scripts/bench-capture.sh. Here: the stop cut the buffer short.
    std::printf("[ info ] the stopped playback sounded for %ld ms of its 6000, %ld ms of it after the stop\n",
                (last - first + 1) / 16, (last - markedAt) / 16);
    EXPECT_LT(last - markedAt, 16000 * 3) << "the sound went on after the stop";
}

// Run by its own test entry, whose environment names a sound server where
// none listens (client/CMakeLists.txt): every sound path fails cleanly.
TEST(NoSoundServer, ListsAreEmptyAndNothingStarts) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    if (fake.call("/__fake/audio/record", {{"action", "probe"}}).value("error", "") != "no_sound_server")
        GTEST_SKIP() << "a sound server is reachable: this runs in the entry without one";
    test::ScopedAppData data;
    // Allowed, so that a refused start is the missing server's doing.
    ASSERT_EQ(settingSet("screen_mic_consent", "1"), 0);
    ApartmentScope com;
    ASSERT_TRUE(com.entered);
    EXPECT_EQ(audioInputs(), "[]");
    EXPECT_EQ(audioOutputs(), "[]");
    MicCapture mic;
    EXPECT_FALSE(micCaptureStart(mic));
    EXPECT_TRUE(micCaptureStopWav(mic).empty());
    std::atomic<std::uint8_t> stop{0};
    EXPECT_FALSE(playPcm16k(stop, PcmBytes(3200, 0)));
}

TEST(DiagReport, AnswersForEveryWayTheServiceCanRespond) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    auto diagRequests = [&] {
        int n = 0;
        for (const json& r : fake.requests()) n += r.value("path", "") == "/v1/diag";
        return n;
    };
    EXPECT_EQ(sendDiagWith(fake.client(), ""), 1);
    EXPECT_EQ(diagRequests(), 0) << "nothing to send: no request";

    EXPECT_EQ(sendDiagWith(fake.client(), R"({"screen":"home"})"), 0);
    json log = fake.requests();
    ASSERT_EQ(log.size(), 1u);
    json body = log[0]["body"];
    EXPECT_FALSE(body.value("device_id", "").empty());
    EXPECT_EQ(body["report"], json({{"screen", "home"}}));

    fake.script("/v1/diag", json::array({{{"body", "<html>busy</html>"}}}));
    EXPECT_EQ(sendDiagWith(fake.client(), "{}"), 2) << "a reply that is not JSON";
    fake.script("/v1/diag", json::array({{{"json", {{"ok", false}}}}}));
    EXPECT_EQ(sendDiagWith(fake.client(), "{}"), 2);

    ServiceAddress closed = fake.address;
    closed.port = 1;  // nothing listens there
    EXPECT_EQ(sendDiagWith(makeClientFor(closed), "{}"), 2);

}


TEST(DiagReport, AReplyHeldTwoMinutesIsGivenUpWithinSixteenSeconds) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    // A reply held for two minutes: the report's own time-outs give up on it
    // long before the session's, so the bridge worker is not held.
    fake.script("/v1/diag", json::array({{{"delay_ms", 120000}, {"json", {{"ok", true}}}}}));
    auto client = fake.client();
    auto startedAt = std::chrono::steady_clock::now();
    int held = test::returnsWithin(std::chrono::seconds(16), "a held report gives up", [client] {
        return sendDiagWith(client, "{}");
    });
    std::printf("[ info ] the held report gave up after %lld ms\n",
                static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(
                                           std::chrono::steady_clock::now() - startedAt)
                                           .count()));
    EXPECT_EQ(held, 2);
}

}  // namespace
}  // namespace tamsel
