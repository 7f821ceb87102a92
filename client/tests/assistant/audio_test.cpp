// The assistant's audio logic that runs without a sound device: the WAV
// image, the microphone's drain and stop over a fake device, the cue sounds
// sample by sample, the chime's one-at-a-time rule, the speaker setting, and
// how a quit ends a playing cue, an open microphone and the hold watcher.
#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <mutex>
#include <string>
#include <thread>

#include "assistant/audio_devices.h"
#include "assistant/audio_out.h"
#include "assistant/hold_combo.h"
#include "assistant/mic_capture.h"
#include "assistant/wav.h"
#include "base/owned_threads.h"
#include "base/settings.h"
#include "support/bounded_call.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

std::uint32_t le32(const std::vector<std::uint8_t>& b, std::size_t at) {
    return b[at] | (b[at + 1] << 8) | (b[at + 2] << 16) | (static_cast<std::uint32_t>(b[at + 3]) << 24);
}
std::int16_t sampleAt(const PcmBytes& b, std::size_t i) {
    return static_cast<std::int16_t>(b[2 * i] | (b[2 * i + 1] << 8));
}

TEST(Wav, HeaderCarriesTheSizesAndNoSamplesGiveNothing) {
    EXPECT_TRUE(wavFromPcm16k(std::string_view()).empty());
    for (std::size_t n : {std::size_t{1}, std::size_t{640}, std::size_t{960000}}) {
        std::string pcm(n, '\x5a');
        std::vector<std::uint8_t> wav = wavFromPcm16k(pcm);
        ASSERT_EQ(wav.size(), n + 44) << n;
        EXPECT_EQ(le32(wav, 4), n + 36) << n;
        EXPECT_EQ(le32(wav, 40), n) << n;
        EXPECT_EQ(std::memcmp(wav.data(), "RIFF", 4), 0);
        EXPECT_EQ(std::memcmp(wav.data() + 8, "WAVEfmt ", 8), 0);
        EXPECT_EQ(std::memcmp(wav.data() + 36, "data", 4), 0);
        EXPECT_EQ(le32(wav, 16), 16u);
        EXPECT_EQ(le32(wav, 20), 1u | (1u << 16));  // PCM, mono
        EXPECT_EQ(le32(wav, 24), 16000u);
        EXPECT_EQ(le32(wav, 28), 32000u);
        EXPECT_EQ(le32(wav, 32), 2u | (16u << 16));  // block 2, 16 bits
        EXPECT_EQ(wav[44], 0x5a);
        EXPECT_EQ(wav.back(), 0x5a);
    }
}

// A microphone the test feeds: each read hands over what was queued. A read
// call also tells that everything handed over before it is in the recording,
// since the capture thread appends before it reads again.
struct FakeMic {
    std::mutex lock;
    std::condition_variable changed;
    std::deque<std::vector<std::uint8_t>> queued;
    int reads = 0;
    int opens = 0;
    int closes = 0;
    bool lose = false;
    bool failOpen = false;
    // A device that signals its packets: the thread waits on it instead of
    // pausing, and the stop has to wake that wait.
    bool signals = false;
    // A read that does not return until let go, as a sound system's call
    // can hang.
    bool hang = false;
    bool hanging = false;
    bool interrupted = false;
    // A wait that neither a packet nor the stop ends, until let go: the
    // capture thread held away from the device (not run by the system).
    bool waitHang = false;
    bool waitHanging = false;
    int readsOfAClosedDevice = 0;
    int waits = 0;
    int interrupts = 0;
    std::chrono::milliseconds longestWait{0};

    std::optional<MicSource> open() {
        std::lock_guard guard(lock);
        ++opens;
        if (failOpen) return std::nullopt;
        MicSource s;
        s.read = [this](std::vector<std::uint8_t>& out) {
            std::unique_lock g(lock);
            ++reads;
            if (closes == opens) ++readsOfAClosedDevice;
            changed.notify_all();
            if (hang) {
                hanging = true;
                changed.notify_all();
                changed.wait(g, [&] { return !hang; });
                hanging = false;
                changed.notify_all();
            }
            if (lose) return false;
            for (auto& p : queued) out.insert(out.end(), p.begin(), p.end());
            queued.clear();
            return true;
        };
        s.close = [this] {
            std::lock_guard g(lock);
            ++closes;
        };
        if (signals) {
            s.wait = [this](std::chrono::milliseconds most) {
                std::unique_lock g(lock);
                ++waits;
                if (waitHang) {
                    waitHanging = true;
                    changed.notify_all();
                    changed.wait(g, [&] { return !waitHang; });
                    waitHanging = false;
                    changed.notify_all();
                }
                longestWait = std::max(longestWait, most);
                changed.wait_for(g, most, [&] { return !queued.empty() || interrupted; });
                interrupted = false;
            };
            s.interrupt = [this] {
                std::lock_guard g(lock);
                ++interrupts;
                interrupted = true;
                changed.notify_all();
            };
        }
        return s;
    }
    // Queues a packet and waits until the capture thread has appended it.
    void deliver(std::vector<std::uint8_t> packet) {
        std::unique_lock g(lock);
        queued.push_back(std::move(packet));
        changed.notify_all();
        int after = reads;
        changed.wait(g, [&] { return queued.empty() && reads >= after + 2; });
    }
    void loseDevice() {
        std::unique_lock g(lock);
        lose = true;
        int after = reads;
        changed.wait(g, [&] { return reads > after; });
    }
};

// A microphone the user has allowed ("Screen and microphone" on).
struct ScopedFakeMic {
    test::ScopedAppData data;
    FakeMic mic;
    ScopedFakeMic() {
        EXPECT_EQ(settingSet("screen_mic_consent", "1"), 0);
        micSeam().install([this] { return mic.open(); });
    }
    ~ScopedFakeMic() { micSeam().reset(); }
};

std::vector<std::uint8_t> bytes(std::size_t n, std::uint8_t v) { return std::vector<std::uint8_t>(n, v); }

TEST(MicCapture, DrainedBytesAreNotInTheStoppedRecording) {
    ScopedFakeMic fake;
    MicCapture mic;
    ASSERT_TRUE(micCaptureStart(mic));
    fake.mic.deliver(bytes(640, 1));
    EXPECT_EQ(micCaptureDrain(mic), bytes(640, 1));
    EXPECT_TRUE(micCaptureDrain(mic).empty());
    fake.mic.deliver(bytes(320, 2));
    std::vector<std::uint8_t> wav = micCaptureStopWav(mic);
    ASSERT_EQ(wav.size(), 320u + 44);
    EXPECT_EQ(std::vector<std::uint8_t>(wav.begin() + 44, wav.end()), bytes(320, 2));
    EXPECT_EQ(fake.mic.closes, 1);
    EXPECT_TRUE(micCaptureDrain(mic).empty()) << "a stopped capture yields nothing";
}

TEST(MicCapture, StartingAgainKeepsTheSamplesAndOpensNothing) {
    ScopedFakeMic fake;
    MicCapture mic;
    ASSERT_TRUE(micCaptureStart(mic));
    fake.mic.deliver(bytes(100, 7));
    ASSERT_TRUE(micCaptureStart(mic));
    fake.mic.deliver(bytes(50, 8));
    EXPECT_EQ(fake.mic.opens, 1);
    std::vector<std::uint8_t> wav = micCaptureStopWav(mic);
    ASSERT_EQ(wav.size(), 150u + 44);
    EXPECT_EQ(wav[44], 7);
    EXPECT_EQ(wav.back(), 8);
}

TEST(MicCapture, StopsWithoutSamplesGiveNoWavAndCyclesReuseTheObject) {
    ScopedFakeMic fake;
    MicCapture mic;
    EXPECT_TRUE(micCaptureStopWav(mic).empty()) << "never started";
    ASSERT_TRUE(micCaptureStart(mic));
    EXPECT_TRUE(micCaptureStopWav(mic).empty()) << "stopped before any packet: not a bare header";
    ASSERT_TRUE(micCaptureStart(mic));
    fake.mic.deliver(bytes(2, 3));
    EXPECT_EQ(micCaptureStopWav(mic).size(), 46u);
    EXPECT_EQ(fake.mic.opens, 2);
    EXPECT_EQ(fake.mic.closes, 2);
}

TEST(MicCapture, NoDeviceFailsTheStartAndALostDeviceEndsTheCapture) {
    {
        ScopedFakeMic fake;
        fake.mic.failOpen = true;
        MicCapture mic;
        EXPECT_FALSE(micCaptureStart(mic));
        EXPECT_FALSE(mic.started);
        EXPECT_TRUE(micCaptureStopWav(mic).empty());
    }
    ScopedFakeMic fake;
    MicCapture mic;
    ASSERT_TRUE(micCaptureStart(mic));
    fake.mic.deliver(bytes(64, 9));
    EXPECT_FALSE(micCaptureLost(mic));
    fake.mic.loseDevice();
    // The thread has left its loop; the stop still returns what was recorded.
    std::vector<std::uint8_t> wav = micCaptureStopWav(mic);
    EXPECT_TRUE(micCaptureLost(mic));
    EXPECT_EQ(wav.size(), 64u + 44);
    // A new start after the loss opens the device afresh.
    fake.mic.lose = false;
    ASSERT_TRUE(micCaptureStart(mic));
    EXPECT_FALSE(micCaptureLost(mic));
    micCaptureStopWav(mic);
}

TEST(MicCapture, ASignallingDeviceIsWaitedOnAndTheStopWakesTheWait) {
    ScopedFakeMic fake;
    fake.mic.signals = true;
    MicCapture mic;
    ASSERT_TRUE(micCaptureStart(mic));
    fake.mic.deliver(bytes(640, 4));
    EXPECT_EQ(micCaptureDrain(mic), bytes(640, 4));
    fake.mic.deliver(bytes(320, 5));
    {
        std::lock_guard g(fake.mic.lock);
        EXPECT_GT(fake.mic.waits, 0) << "the thread paused instead of waiting on the device";
        EXPECT_LE(fake.mic.longestWait.count(), 20) << "a device whose signal never comes is still read";
    }
    std::vector<std::uint8_t> wav = micCaptureStopWav(mic);
    ASSERT_EQ(wav.size(), 320u + 44);
    EXPECT_EQ(wav.back(), 5);
    EXPECT_EQ(fake.mic.interrupts, 1);
    EXPECT_EQ(fake.mic.closes, 1);
}

// A read the sound system never returns from holds neither the stop (nor what
// waits on it: a session's end, a quit) nor the next recording; the device
// is closed once that read comes back.
TEST(MicCapture, AReadThatDoesNotReturnHoldsUpNeitherTheStopNorTheNextStart) {
    ScopedFakeMic fake;
    MicCapture mic;
    ASSERT_TRUE(micCaptureStart(mic));
    fake.mic.deliver(bytes(64, 1));
    {
        std::unique_lock g(fake.mic.lock);
        fake.mic.hang = true;
        fake.mic.changed.wait(g, [&] { return fake.mic.hanging; });
    }
    std::vector<std::uint8_t> wav =
        test::returnsWithin(std::chrono::seconds(20), "the stop while a read hangs", [&] { return micCaptureStopWav(mic); });
    ASSERT_EQ(wav.size(), 64u + 44) << "what was recorded before the hang is kept";
    EXPECT_EQ(wav.back(), 1);
    {
        std::unique_lock g(fake.mic.lock);
        EXPECT_EQ(fake.mic.closes, 0) << "the device is still in the hanging read";
        fake.mic.hang = false;
        fake.mic.changed.notify_all();
        // Out of its read before the next recording's packet is queued.
        fake.mic.changed.wait(g, [&] { return !fake.mic.hanging; });
    }
    // A new recording opens the device afresh and records.
    ASSERT_TRUE(micCaptureStart(mic));
    fake.mic.deliver(bytes(32, 2));
    EXPECT_EQ(micCaptureStopWav(mic).size(), 32u + 44);
    EXPECT_EQ(fake.mic.opens, 2);
    // The left thread lets go of its device once its read came back.
    ASSERT_TRUE(test::pollUntil([&] {
        std::lock_guard g(fake.mic.lock);
        return fake.mic.closes == 2;
    }));
}

// A capture thread held anywhere but in a device read (a wait, or simply
// not run) does not keep the microphone: the stop reads what the device
// still holds and closes it itself, and the thread never reads it again.
TEST(MicCapture, TheStopClosesTheDeviceWhileTheThreadIsHeldElsewhere) {
    ScopedFakeMic fake;
    fake.mic.signals = true;
    MicCapture mic;
    ASSERT_TRUE(micCaptureStart(mic));
    fake.mic.deliver(bytes(64, 1));
    {
        std::unique_lock g(fake.mic.lock);
        fake.mic.waitHang = true;
        fake.mic.changed.wait(g, [&] { return fake.mic.waitHanging; });
        // Spoken after the thread's last read.
        fake.mic.queued.push_back(bytes(32, 2));
    }
    std::vector<std::uint8_t> wav =
        test::returnsWithin(std::chrono::seconds(20), "the stop while the thread waits", [&] { return micCaptureStopWav(mic); });
    EXPECT_EQ(wav.size(), 64u + 32 + 44) << "the packet after the thread's last read is part of the recording";
    {
        std::unique_lock g(fake.mic.lock);
        EXPECT_EQ(fake.mic.closes, 1) << "the device stays open while the thread is held";
        fake.mic.waitHang = false;
        fake.mic.changed.notify_all();
        fake.mic.changed.wait(g, [&] { return !fake.mic.waitHanging; });
    }
    // The next recording is a device of its own; the left thread, let go,
    // neither reads nor closes the first one again.
    ASSERT_TRUE(micCaptureStart(mic));
    fake.mic.deliver(bytes(16, 3));
    EXPECT_EQ(micCaptureStopWav(mic).size(), 16u + 44);
    std::lock_guard g(fake.mic.lock);
    EXPECT_EQ(fake.mic.opens, 2);
    EXPECT_EQ(fake.mic.closes, 2);
    EXPECT_EQ(fake.mic.readsOfAClosedDevice, 0);
}

#ifndef _WIN32
TEST(MicCapture, TheHostBuildHasNoMicrophoneOfItsOwn) {
    MicCapture mic;
    EXPECT_FALSE(micCaptureStart(mic));
}
#endif

TEST(Chimes, EachCueHasItsLengthAndItsFirstSamples) {
    struct Case {
        std::uint32_t kind;
        std::size_t samples;
        std::vector<std::int16_t> first;  // samples 0..5
        std::vector<std::int16_t> at200;  // samples 200..202
    };
    const Case cases[] = {
        {0, 3328, {0, 28, 95, 167, 212, 226}, {0, 1823, 3103}},
        {1, 3328, {0, 31, 96, 141, 149, 128}, {-2230, -2909, -3197}},
        {2, 1760, {0, 15, 49, 80, 96, 95}, {1443, 916, 306}},
        {3, 3040, {0, 4, 17, 34, 51, 66}, {1178, 945, 690}},
        {7, 0, {}, {}},
    };
    for (const Case& c : cases) {
        PcmBytes sound = chimeSound(c.kind);
        ASSERT_EQ(sound.size(), 2 * c.samples) << "kind " << c.kind;
        for (std::size_t i = 0; i < c.first.size(); ++i) EXPECT_EQ(sampleAt(sound, i), c.first[i]) << c.kind << "@" << i;
        for (std::size_t i = 0; i < c.at200.size(); ++i)
            EXPECT_EQ(sampleAt(sound, 200 + i), c.at200[i]) << c.kind << "@" << 200 + i;
    }
    // The two-tone cues: 1440 samples, 448 silent, then the second tone at
    // 0.92 of the amplitude (its own golden start).
    PcmBytes rising = chimeSound(0);
    for (std::size_t i = 1440; i < 1888; ++i) ASSERT_EQ(sampleAt(rising, i), 0) << i;
    const std::int16_t second[] = {0, 33, 100, 147, 156, 134};
    for (std::size_t i = 0; i < 6; ++i) EXPECT_EQ(sampleAt(rising, 1888 + i), second[i]) << i;
    EXPECT_EQ(buildChime(880.0, 1174.7, 0.34), rising);
    EXPECT_EQ(synthTone(440.0, 0, 1.0).size(), 0u);
}

// Holds each chime's work until the test runs it, so that "a chime is
// playing" lasts exactly as long as the test wants.
struct HeldChimes {
    std::vector<std::function<void(std::stop_token)>> held;
    std::vector<PcmBytes> played;
    bool refuse = false;
    HeldChimes() {
        chimeSeam().install([this](std::function<void(std::stop_token)> work) {
            if (refuse) return false;
            held.push_back(std::move(work));
            return true;
        });
        pcmPlayerSeam().install([this](std::atomic<std::uint8_t>&, const PcmBytes& pcm) {
            played.push_back(pcm);
            return true;
        });
    }
    ~HeldChimes() {
        chimeSeam().reset();
        pcmPlayerSeam().reset();
    }
};

TEST(Chimes, OneCueAtATimeAndNoneWhenCuesAreOff) {
    test::ScopedAppData data;
    HeldChimes chimes;
    playChime(0);
    playChime(1);  // dropped: the first still plays
    ASSERT_EQ(chimes.held.size(), 1u);
    EXPECT_TRUE(chimePlaying());
    chimes.held[0]({});
    EXPECT_FALSE(chimePlaying());
    ASSERT_EQ(chimes.played.size(), 1u);
    EXPECT_EQ(chimes.played[0], chimeSound(0));

    playChime(7);  // silence: a thread that plays nothing and clears the flag
    ASSERT_EQ(chimes.held.size(), 2u);
    chimes.held[1]({});
    EXPECT_EQ(chimes.played.size(), 1u);
    EXPECT_FALSE(chimePlaying());

    ASSERT_EQ(updateAssistantSettings([](AssistantSettings& s) {
                  s.sound_cues = false;
                  return true;
              }),
              StoreWrite::Saved);
    playChime(2);
    EXPECT_EQ(chimes.held.size(), 2u) << "cues off: no thread";
    EXPECT_FALSE(chimePlaying());
}

TEST(Chimes, AThreadThatCannotStartLeavesTheNextCueFree) {
    test::ScopedAppData data;
    HeldChimes chimes;
    chimes.refuse = true;
    playChime(0);
    EXPECT_FALSE(chimePlaying());
    chimes.refuse = false;
    playChime(3);
    ASSERT_EQ(chimes.held.size(), 1u);
    chimes.held[0]({});
    ASSERT_EQ(chimes.played.size(), 1u);
    EXPECT_EQ(chimes.played[0].size(), 2u * 3040);
}

TEST(Player, SpeakerSettingReadsLikeStringToInt) {
    const std::pair<const char*, int> cases[] = {
        {"2", 2}, {"abc", -1}, {"", -1}, {"2x", 2}, {"-1", -1}, {"99999999999", -1}, {"0", 0}, {" 3", 3},
    };
    for (auto [text, device] : cases) EXPECT_EQ(speakerDeviceFromSetting(text), device) << '"' << text << '"';
}

TEST(Player, PlaybackDevicesKeepTheirNumbersWhenOneDoesNotReportItself) {
    // spk_device stores the number: a silent device in the middle must not
    // shift the ones after it onto another device.
    const std::optional<std::string> names[] = {"Speakers", std::nullopt, "Headset \"USB\"", std::nullopt};
    auto nameOf = [&](unsigned i) { return names[i]; };
    EXPECT_EQ(playbackDeviceList(4, nameOf), R"([{"id":"0","name":"Speakers"},{"id":"2","name":"Headset \"USB\""}])");
    EXPECT_EQ(playbackDeviceList(0, nameOf), "[]");
    EXPECT_EQ(playbackDeviceList(2, [](unsigned) { return std::optional<std::string>(); }), "[]");
}

TEST(Player, AnEarlierStopIsForgottenAndEmptyBuffersAreRefused) {
    std::vector<int> stopsSeen;
    pcmPlayerSeam().install([&](std::atomic<std::uint8_t>& stop, const PcmBytes&) {
        stopsSeen.push_back(stop.load());
        return stop.load() == 0;
    });
    std::atomic<std::uint8_t> stop{1};
    EXPECT_FALSE(playPcm16k(stop, {}));
    EXPECT_TRUE(stopsSeen.empty());
    stop = 1;
    EXPECT_TRUE(playPcm16k(stop, PcmBytes(2, 0)));
    EXPECT_EQ(stopsSeen, std::vector<int>{0});
    pcmPlayerSeam().reset();
    EXPECT_EQ(playbackWaitLimit(32000), std::chrono::milliseconds(3000));
    EXPECT_EQ(playbackWaitLimit(0), std::chrono::milliseconds(2000));
}

TEST(Voice, AFakeVoiceSpeaksAndEmptyTextIsRefused) {
    std::vector<std::string> said;
    voiceSpeakerSeam().install([&](std::atomic<std::uint8_t>& cancel, const std::string& text) {
        said.push_back(text);
        return cancel.load() == 0;
    });
    SapiVoice voice;
    voice.cancel = 1;
    EXPECT_TRUE(sapiSpeak(voice, "hello")) << "a cancel before the call is forgotten";
    EXPECT_FALSE(sapiSpeak(voice, ""));
    EXPECT_EQ(said, std::vector<std::string>{"hello"});
    voiceSpeakerSeam().reset();
}

// A thread owner of the test's own, in place of the process's while it
// lives: quitting is its stop(), which answers the threads that did not end.
struct ScopedQuitOwner {
    ThreadOwner owner;
    ScopedQuitOwner() { installThreadOwner(&owner); }
    ~ScopedQuitOwner() { installThreadOwner(nullptr); }
    std::string quit() {
        std::string left;
        for (const std::string& name : owner.stop(std::chrono::steady_clock::now() + std::chrono::seconds(30)))
            left += name + " ";
        return left;
    }
};

// One thing that happened on another thread, waited for.
struct Signal {
    std::mutex lock;
    std::condition_variable changed;
    bool set = false;
    void raise() {
        std::lock_guard g(lock);
        set = true;
        changed.notify_all();
    }
    void wait() {
        std::unique_lock g(lock);
        changed.wait(g, [&] { return set; });
    }
};

TEST(Quit, APlayingCueIsCutShortAndItsThreadEnds) {
    test::ScopedAppData data;
    ScopedQuitOwner quitting;
    Signal began;
    std::atomic<int> stoppedWith{-1};
    // A player that sounds until its stop is set, as a device does.
    ScopedSeam<PcmPlayerPort> player(pcmPlayerSeam(), [&](std::atomic<std::uint8_t>& stop, const PcmBytes&) {
        began.raise();
        while (stop.load() == 0) std::this_thread::yield();
        stoppedWith = stop.load();
        return false;
    });
    playChime(0);
    began.wait();
    ASSERT_TRUE(chimePlaying());
    EXPECT_EQ(quitting.quit(), "");
    EXPECT_EQ(stoppedWith.load(), 1) << "the cue was not stopped";
    EXPECT_FALSE(chimePlaying()) << "the cue's thread was still running after the quit";
    playChime(1);
    EXPECT_FALSE(chimePlaying()) << "a cue asked for while quitting starts no thread";
}

TEST(Quit, AnOpenMicrophoneStopsReadingAndNoCaptureStartsAfter) {
    for (bool signals : {false, true}) {
        SCOPED_TRACE(signals ? "a device that signals its packets" : "a device that is read every 20 ms");
        ScopedFakeMic fake;
        fake.mic.signals = signals;
        ScopedQuitOwner quitting;
        MicCapture mic;
        ASSERT_TRUE(micCaptureStart(mic));
        fake.mic.deliver(bytes(640, 6));
        EXPECT_EQ(quitting.quit(), "");
        EXPECT_EQ(fake.mic.interrupts, signals ? 1 : 0) << "the device's wait was not woken";
        // The voice path that owns the capture still stops it afterwards.
        std::vector<std::uint8_t> wav = micCaptureStopWav(mic);
        ASSERT_EQ(wav.size(), 640u + 44);
        EXPECT_EQ(fake.mic.closes, 1);

        MicCapture late;
        EXPECT_FALSE(micCaptureStart(late)) << "no capture starts while quitting";
        EXPECT_EQ(fake.mic.opens, 2);
        EXPECT_EQ(fake.mic.closes, 2) << "the device opened for a capture that could not start stays open";
    }
}

TEST(Quit, AHeldCombinationIsLetGoAndTheWatcherEnds) {
    ScopedQuitOwner quitting;
    Signal pressed;
    std::mutex lock;
    std::uint64_t now = 0;
    HoldKeyboardPort keys;
    keys.isDown = [](std::int32_t vk) { return vk == 91 || vk == 18; };  // Win + Alt, held throughout
    keys.sendCtrlPair = [] {};
    keys.nowMs = [&] {
        std::lock_guard g(lock);
        return now;
    };
    keys.sleep = [&](std::stop_token, std::uint32_t ms) {
        std::this_thread::yield();
        std::lock_guard g(lock);
        now += ms;
    };
    ScopedSeam<HoldKeyboardPort> keyboard(holdKeyboardSeam(), keys);
    HoldComboWatcher w;
    holdComboStart(w, parseHoldCombo("win+alt"), {[&] { pressed.raise(); }, [] {}, [] {}, [] {}});
    pressed.wait();
    EXPECT_EQ(quitting.quit(), "");
    EXPECT_FALSE(w.held) << "the watcher was still polling after the quit";
    holdComboStop(w);
    EXPECT_FALSE(w.watching());
    holdComboStart(w, parseHoldCombo("win+alt"), {});
    EXPECT_FALSE(w.watching()) << "no watcher starts while quitting";
}

}  // namespace
}  // namespace tamsel
