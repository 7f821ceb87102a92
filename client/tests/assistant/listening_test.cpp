// The hold-to-talk gesture and the utterance detector that both hands-free
// modes share, driven by scripted key polls and synthetic microphone frames.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <string>
#include <vector>

#include "assistant/hold_combo.h"
#include "assistant/speech_segmenter.h"

namespace tamsel {
namespace {

// Tests the hold-to-talk gesture, the parsing of hold combinations and the utterance detector,
// without a real keyboard or microphone. Scripted polls of key state with millisecond times drive
// a HoldMachine directly and are checked against the events it reports. The watcher thread instead
// runs against a fake keyboard port installed through the seam; its sleep advances a shared fake
// clock by the requested milliseconds, so thread timing follows poll counts rather than wall time.
// SpeechSegmenter is fed synthetic 16-bit PCM frames of known mean amplitude, cut into odd-sized
// pieces, and each case checks what it sends and what state it keeps.
struct Poll {
    std::uint64_t t;
    bool down;
    bool esc;
};

// Within one poll the words are appended in a fixed order (pressed, cancelled, released, escape),
// so the expected strings depend on that order and not on the order the machine set them.
std::string runPolls(HoldMachine& m, const std::vector<Poll>& polls) {
    std::string log;
    for (const Poll& p : polls) {
        HoldEvents ev = m.poll(p.t, p.down, p.esc);
        if (ev.pressed) log += "pressed ";
        if (ev.cancelled) log += "cancelled ";
        if (ev.released) log += "released ";
        if (ev.escape) log += "escape ";
    }
    return log;
}

// The cases bound the thresholds from both sides: a 219 ms hold is cancelled and 220 ms presses,
// while a let-go of 150 ms is ignored and 160 ms releases. For example, in "let go for 160 ms" the
// keys go up at 230; the poll at 389 is 159 ms later and reports nothing, and the poll at 390
// reaches 160 and reports released.
TEST(HoldMachine, TimelineTable) {
    struct Case {
        const char* what;
        std::vector<Poll> polls;
        const char* events;
    } cases[] = {
        {"held 219 ms then let go", {{0, true, false}, {219, true, false}, {234, false, false}, {600, false, false}},
         "cancelled "},
        {"held 220 ms", {{0, true, false}, {220, true, false}, {400, true, false}}, "pressed "},
        {"let go 150 ms after the press, then down again",
         {{0, true, false}, {220, true, false}, {230, false, false}, {380, false, false}, {390, true, false},
          {700, true, false}},
         "pressed "},
        {"let go for 160 ms after the press",
         {{0, true, false}, {220, true, false}, {230, false, false}, {389, false, false}, {390, false, false},
          {900, false, false}},
         "pressed released "},
        {"a let-go shorter than 160 ms restarts nothing: the next let-go is timed afresh",
         {{0, true, false}, {220, true, false}, {230, false, false}, {300, true, false}, {310, false, false},
          {469, false, false}, {470, false, false}},
         "pressed released "},
        {"Escape after the press, then let go",
         {{0, true, false}, {220, true, false}, {240, true, true}, {260, true, true}, {280, false, false},
          {500, false, false}, {900, false, false}},
         "pressed cancelled "},
        {"after an Escape cancel the combination must be let go before it counts again",
         {{0, true, false}, {220, true, false}, {240, true, true}, {255, true, false}, {700, true, false},
          {715, false, false}, {730, true, false}, {950, true, false}},
         "pressed cancelled pressed "},
        {"Escape before the press is only an Escape",
         {{0, true, false}, {100, true, true}, {115, true, true}, {320, true, false}},
         "escape pressed "},
        {"Escape held down counts once",
         {{0, false, true}, {15, false, true}, {30, false, true}, {45, false, false}, {60, false, true}},
         "escape escape "},
    };
    // A fresh machine per case keeps a held or cancelled state from leaking into the next
    // timeline.
    for (const Case& c : cases) {
        HoldMachine m;
        EXPECT_EQ(runPolls(m, c.polls), c.events) << c.what;
    }
}

// Names match regardless of case; "Off" gives no keys and an empty label, while unknown or empty
// names fall back to Win + Shift (keys 91 and 16).
TEST(HoldCombo, NamesParseIntoKeysAndLabels) {
    struct Case {
        const char* name;
        std::vector<std::int32_t> keys;
        const char* label;
    } cases[] = {
        {"WIN+ALT", {91, 18}, "Win + Alt"},  {"win+alt", {91, 18}, "Win + Alt"},
        {"ctrl+shift", {17, 16}, "Ctrl + Shift"}, {"Off", {}, ""},
        {"alt+q", {91, 16}, "Win + Shift"},  {"", {91, 16}, "Win + Shift"},
    };
    for (const Case& c : cases) {
        HoldCombo combo = parseHoldCombo(c.name);
        EXPECT_EQ(combo.keys, c.keys) << c.name;
        EXPECT_EQ(combo.label, c.label) << c.name;
    }
    // With every key reported down, an empty key list still does not count as held, so "off" can
    // never press; a combo with any key up does not count either.
    auto allKeysDown = [](std::int32_t) { return true; };
    EXPECT_FALSE(holdKeysAllDown(parseHoldCombo("off").keys, allKeysDown));
    EXPECT_TRUE(holdKeysAllDown(parseHoldCombo("win+alt").keys, allKeysDown));
    EXPECT_FALSE(holdKeysAllDown({91, 18}, [](std::int32_t vk) { return vk == 91; }));
}

// A keyboard the test presses: every poll advances a fake clock by 15 ms and
// records what the watcher sent, so the thread's timeline is the machine's.
struct FakeKeyboard {
    std::mutex m;
    std::condition_variable cv;
    std::vector<std::int32_t> down;
    std::uint64_t now = 0;
    std::uint64_t polls = 0;
    // Words from the hold callbacks and the ctrl pair, appended in the order the watcher thread
    // produced them.
    std::string log;

    void set(std::vector<std::int32_t> keys) {
        std::lock_guard<std::mutex> g(m);
        down = std::move(keys);
    }
    void note(const std::string& s) {
        std::lock_guard<std::mutex> g(m);
        log += s;
        cv.notify_all();
    }
    // Waits for the log to hold `text`, or for `pollsMore` further polls.
    bool waitFor(const std::string& text, std::uint64_t pollsMore = 2000) {
        std::unique_lock<std::mutex> g(m);
        // The bound is taken on entry: with the default 2000 further polls, about 30 s of fake
        // time, the wait gives up, and only then can it return false.
        std::uint64_t until = polls + pollsMore;
        cv.wait(g, [&] { return log.find(text) != std::string::npos || polls >= until; });
        return log.find(text) != std::string::npos;
    }
    // Lets `n` polls pass, so none of them still holds keys copied earlier.
    void waitPolls(std::uint64_t n) {
        // Each poll is one call of the fake sleep, so waiting for n polls guarantees the watcher
        // has read key state after the last set().
        std::unique_lock<std::mutex> g(m);
        std::uint64_t until = polls + n;
        cv.wait(g, [&] { return polls >= until; });
    }
    std::string logNow() {
        std::lock_guard<std::mutex> g(m);
        return log;
    }
};

struct ScopedHoldKeyboard {
    explicit ScopedHoldKeyboard(FakeKeyboard& k) {
        HoldKeyboardPort hk;
        // Reads the key list under the same lock as set(), so a poll sees either the old or the
        // new list, never a half-written one.
        hk.isDown = [&k](std::int32_t vk) {
            std::lock_guard<std::mutex> g(k.m);
            for (auto d : k.down)
                if (d == vk) return true;
            return false;
        };
        hk.sendCtrlPair = [&k] { k.note("ctrl-down ctrl-up "); };
        hk.nowMs = [&k] {
            std::lock_guard<std::mutex> g(k.m);
            return k.now;
        };
        // Nothing actually sleeps: the watcher loops as fast as it is scheduled, and each call
        // advances the clock by the requested milliseconds and counts a poll, waking any waiter
        // that is measuring polls.
        hk.sleep = [&k](std::stop_token, std::uint32_t ms) {
            std::this_thread::yield();
            std::lock_guard<std::mutex> g(k.m);
            k.now += ms;
            ++k.polls;
            k.cv.notify_all();
        };
        holdKeyboardSeam().install(hk);
    }
    // Removing the port at scope end keeps later tests from reaching this keyboard, whose lambdas
    // capture it by reference.
    ~ScopedHoldKeyboard() { holdKeyboardSeam().reset(); }
};

// Stops the watcher thread even when an ASSERT leaves the test early; declared after the keyboard
// scope, it is destroyed first, so the thread ends before the port goes away.
struct ScopedWatcher {
    HoldComboWatcher w;
    ~ScopedWatcher() { holdComboStop(w); }
};

// The four callbacks are given positionally, each noting its own word in the log.
HoldCallbacks logging(FakeKeyboard& k) {
    return {[&k] { k.note("pressed "); }, [&k] { k.note("released "); }, [&k] { k.note("cancelled "); },
            [&k] { k.note("escape "); }};
}

TEST(HoldWatcher, APressAndLetGoSendsOneCtrlPairBeforeTheRelease) {
    FakeKeyboard k;
    ScopedHoldKeyboard kb(k);
    ScopedWatcher sw;
    holdComboStart(sw.w, parseHoldCombo("win+alt"), logging(k));
    k.set({91, 18});
    ASSERT_TRUE(k.waitFor("pressed "));
    EXPECT_TRUE(sw.w.held);
    k.set({});
    ASSERT_TRUE(k.waitFor("released "));
    // The ctrl pair is sent after the press and before the release.
    EXPECT_EQ(k.logNow(), "pressed ctrl-down ctrl-up released ");
    EXPECT_FALSE(sw.w.held);

    // A second start while it runs changes the keys, not the callbacks.
    holdComboStart(sw.w, parseHoldCombo("ctrl+shift"),
                   {[&k] { k.note("other "); }, [] {}, [] {}, [] {}});
    // Two polls let the watcher pick up the new combination before the old keys are pressed again.
    k.waitPolls(2);
    k.set({91, 18});
    // Holding the old keys for 40 polls must not press, because the combination was replaced.
    EXPECT_FALSE(k.waitFor("pressed pressed", 40));
    k.set({17, 16});
    // Going from Win + Alt straight to Ctrl + Shift is expected to log a release and then a press,
    // both through the original callbacks.
    ASSERT_TRUE(k.waitFor("released pressed ")) << k.logNow();
    EXPECT_EQ(k.logNow().find("other"), std::string::npos);
    holdComboStop(sw.w);
    EXPECT_FALSE(sw.w.watching());
}

// With every key down for 100 polls, about 1.5 s of fake time, an "off" combination reports
// nothing.
TEST(HoldWatcher, OffNeverPresses) {
    FakeKeyboard k;
    ScopedHoldKeyboard kb(k);
    ScopedWatcher sw;
    k.set({91, 18, 17, 16});
    holdComboStart(sw.w, parseHoldCombo("off"), logging(k));
    EXPECT_FALSE(k.waitFor("pressed", 100));
    EXPECT_EQ(k.logNow(), "");
}

// Writes count frames of little-endian signed 16-bit samples; each frame is kSpeechFrameBytes
// long.
std::vector<std::uint8_t> frames(int count, std::int16_t amplitude) {
    std::vector<std::uint8_t> out(static_cast<std::size_t>(count) * kSpeechFrameBytes);
    for (std::size_t i = 0; i < out.size() / 2; ++i) {
        // Alternating sign: the mean of absolute values is the amplitude.
        std::int16_t v = (i % 2) ? amplitude : static_cast<std::int16_t>(-amplitude);
        auto u = static_cast<std::uint16_t>(v);
        out[2 * i] = static_cast<std::uint8_t>(u & 0xff);
        out[2 * i + 1] = static_cast<std::uint8_t>(u >> 8);
    }
    return out;
}

std::vector<std::uint8_t> concat(std::initializer_list<std::vector<std::uint8_t>> parts) {
    std::vector<std::uint8_t> out;
    for (const auto& p : parts) out.insert(out.end(), p.begin(), p.end());
    return out;
}

// kLoud is above both the starting threshold of 900 and the settled one of 600; kQuiet is below
// both.
constexpr std::int16_t kLoud = 3000, kQuiet = 100;

// Each frame is 20 ms: 17 loud frames (340 ms) are dropped and 18 (360 ms) are kept, the end comes
// after 38 quiet frames (760 ms), at most 15 quiet frames (300 ms) are kept before the speech, and
// speech stops at 1000 frames (20 s).
TEST(SpeechSegmenter, UtterancesAreKeptOrDroppedByTheirSpeech) {
    struct Case {
        const char* what;
        int quietBefore, loud, quietAfter;
        std::size_t sentBytes;  // 0: nothing sent
    } cases[] = {
        {"340 ms of speech and 750 ms of quiet", 25, 17, 38, 0},
        // 300 ms of the 500 ms before, the speech and the 760 ms of quiet
        // that reach the 750 ms end.
        {"360 ms of speech", 25, 18, 38, (15 + 18 + 38) * kSpeechFrameBytes},
        {"speech with no quiet before it has no pre-roll", 0, 18, 38, (18 + 38) * kSpeechFrameBytes},
        {"a short quiet before gives a short pre-roll", 5, 18, 38, (5 + 18 + 38) * kSpeechFrameBytes},
        {"25 s of speech is cut at 20 s", 25, 1250, 0, (15 + 1000) * kSpeechFrameBytes},
        {"speech that has not ended yet", 25, 100, 30, 0},
    };
    for (const Case& c : cases) {
        SpeechSegmenter s;
        auto audio = concat({frames(c.quietBefore, kQuiet), frames(c.loud, kLoud), frames(c.quietAfter, kQuiet)});
        // Pieces that cut frames in two read like whole frames.
        std::optional<std::vector<std::uint8_t>> sent;
        // 333 bytes is odd, so pieces split samples as well as frames; feeding stops at the first
        // clip sent.
        for (std::size_t at = 0; at < audio.size() && !sent; at += 333) {
            std::size_t n = std::min<std::size_t>(333, audio.size() - at);
            sent = speechSegmenterFeed(s, audio.data() + at, n);
        }
        if (c.sentBytes == 0) {
            EXPECT_FALSE(sent.has_value()) << c.what;
            continue;
        }
        ASSERT_TRUE(sent.has_value()) << c.what;
        EXPECT_EQ(sent->size(), c.sentBytes) << c.what;
        // The kept quiet before the speech is min(quietBefore, 15) frames; with 5 quiet frames
        // that is 5, and with none the check reads 0 bytes and expects 0.
        std::size_t pre = static_cast<std::size_t>(std::min(c.quietBefore, 15)) * kSpeechFrameBytes;
        EXPECT_EQ(pcmMeanAbs(sent->data(), pre), pre ? kQuiet : 0.0) << c.what;
        EXPECT_EQ(pcmMeanAbs(sent->data() + pre, kSpeechFrameBytes), kLoud) << c.what;
        // After sending, the detector holds no buffered audio and is out of speech, ready for the
        // next utterance.
        EXPECT_TRUE(s.pending.empty() && s.utterance.empty() && s.preRoll.empty() && !s.inSpeech) << c.what;
    }
}

TEST(SpeechSegmenter, ADroppedUtteranceLetsTheNextOneThrough) {
    SpeechSegmenter s;
    auto audio = concat({frames(10, kQuiet), frames(10, kLoud), frames(40, kQuiet), frames(20, kLoud),
                         frames(40, kQuiet)});
    // Worked case: the first 10 loud frames are too short and are dropped along with 38 of the
    // following 40 quiet frames, which ended them; the 2 left over become the kept quiet before
    // the 20 loud frames.
    auto sent = speechSegmenterFeed(s, audio);
    ASSERT_TRUE(sent.has_value());
    // The dropped one took its 760 ms of quiet with it: the pre-roll starts
    // afresh with the 2 quiet frames after them.
    EXPECT_EQ(sent->size(), (2 + 20 + 38) * kSpeechFrameBytes);
}

// The threshold is 900 before any noise is measured; once 400 quiet frames bring the noise
// estimate to about 100, the test expects 600 rather than a lower value, and one level report per
// frame.
TEST(SpeechSegmenter, TheNoiseFloorFollowsAQuietRoomButTheThresholdStaysAt600) {
    SpeechSegmenter s;
    std::vector<float> levels;
    EXPECT_EQ(speechThreshold(s), 900.0);
    EXPECT_FALSE(speechSegmenterFeed(s, frames(400, kQuiet), [&](float l) { levels.push_back(l); }).has_value());
    EXPECT_NEAR(s.noise, 100.0, 0.5);
    EXPECT_EQ(speechThreshold(s), 600.0);
    ASSERT_EQ(levels.size(), 400u);
    EXPECT_FLOAT_EQ(levels.back(), 100.0f / 2600.0f);
    // A frame of 700 now counts as speech, as it would not have at the start.
    speechSegmenterFeed(s, frames(1, 700));
    EXPECT_TRUE(s.inSpeech);
}

// A skip drops the 15 loud frames, so the following 60 quiet frames end nothing and send nothing;
// the noise estimate is expected to stay close to what it was before the skip.
TEST(SpeechSegmenter, ASkipForgetsWhatWasHeardButNotTheNoiseFloor) {
    SpeechSegmenter s;
    speechSegmenterFeed(s, concat({frames(200, kQuiet), frames(15, kLoud)}));
    ASSERT_TRUE(s.inSpeech);
    double noise = s.noise;
    speechSegmenterSkip(s);
    EXPECT_FALSE(speechSegmenterFeed(s, frames(60, kQuiet)).has_value());
    EXPECT_FALSE(s.inSpeech);
    EXPECT_LT(s.noise, noise + 1.0);
}

// A single byte holds no whole sample and reads as 0; the most negative sample reads as 32768,
// which pcmLevel maps to exactly 1.
TEST(SpeechSegmenter, LevelOfOddPieces) {
    const std::uint8_t one[1] = {0x7f};
    EXPECT_EQ(pcmMeanAbs(one, 1), 0.0);
    const std::uint8_t loudest[2] = {0x00, 0x80};  // -32768
    EXPECT_EQ(pcmMeanAbs(loudest, 2), 32768.0);
    EXPECT_EQ(pcmLevel(32768.0), 1.0f);
}

}  // namespace
}  // namespace tamsel
