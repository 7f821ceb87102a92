// The hold-to-talk gesture and the utterance detector that both hands-free
// modes share, driven by scripted key polls and synthetic microphone frames.
#include <gtest/gtest.h>

#include <condition_variable>
#include <cstring>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "assistant/hold_combo.h"
#include "assistant/speech_segmenter.h"
#include "base/seam.h"
#include "support/poll.h"

namespace tamsel {
namespace {

struct Poll {
    std::uint64_t t;
    bool down;
    bool esc;
};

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
    for (const Case& c : cases) {
        HoldMachine m;
        EXPECT_EQ(runPolls(m, c.polls), c.events) << c.what;
    }
}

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
        std::uint64_t until = polls + pollsMore;
        cv.wait(g, [&] { return log.find(text) != std::string::npos || polls >= until; });
        return log.find(text) != std::string::npos;
    }
    // Lets `n` polls pass, so none of them still holds keys copied earlier.
    void waitPolls(std::uint64_t n) {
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
        hk.sleep = [&k](std::stop_token, std::uint32_t ms) {
            std::this_thread::yield();
            std::lock_guard<std::mutex> g(k.m);
            k.now += ms;
            ++k.polls;
            k.cv.notify_all();
        };
        holdKeyboardSeam().install(hk);
    }
    ~ScopedHoldKeyboard() { holdKeyboardSeam().reset(); }
};

struct ScopedWatcher {
    HoldComboWatcher w;
    ~ScopedWatcher() { holdComboStop(w); }
};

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
    EXPECT_EQ(k.logNow(), "pressed ctrl-down ctrl-up released ");
    EXPECT_FALSE(sw.w.held);

    // A second start while it runs changes the keys, not the callbacks.
    holdComboStart(sw.w, parseHoldCombo("ctrl+shift"),
                   {[&k] { k.note("other "); }, [] {}, [] {}, [] {}});
    k.waitPolls(2);
    k.set({91, 18});
    EXPECT_FALSE(k.waitFor("pressed pressed", 40));
    k.set({17, 16});
    ASSERT_TRUE(k.waitFor("released pressed ")) << k.logNow();
    EXPECT_EQ(k.logNow().find("other"), std::string::npos);
    holdComboStop(sw.w);
    EXPECT_FALSE(sw.w.watching());
}

TEST(HoldWatcher, OffNeverPresses) {
    FakeKeyboard k;
    ScopedHoldKeyboard kb(k);
    ScopedWatcher sw;
    k.set({91, 18, 17, 16});
    holdComboStart(sw.w, parseHoldCombo("off"), logging(k));
    EXPECT_FALSE(k.waitFor("pressed", 100));
    EXPECT_EQ(k.logNow(), "");
}

struct Press {
    std::uint64_t t;
    std::int32_t vk;
    bool down;
};

// Runs the event-fed machine as the watcher's thread does: a step at each key
// event and at each time the driver asked to be woken, never otherwise.
// Counts the timed wake-ups and ends with "idle" when nothing is left to time.
std::string runPresses(const std::vector<std::int32_t>& combo, const std::vector<Press>& presses,
                       const std::vector<std::int32_t>& lostUps, int& timedWakes) {
    HoldDriver d;
    std::string log;
    std::optional<std::uint64_t> due;
    auto note = [&](std::uint64_t now, const HoldEvents& ev) {
        if (ev.pressed) log += "pressed ";
        if (ev.cancelled) log += "cancelled ";
        if (ev.released) log += "released ";
        if (ev.escape) log += "escape ";
        auto wait = d.waitMs(now, combo);
        due = wait ? std::optional<std::uint64_t>(now + *wait) : std::nullopt;
    };
    auto stillDown = [&](std::int32_t vk) {
        for (std::int32_t lost : lostUps)
            if (lost == vk) return false;
        return true;
    };
    auto timersUntil = [&](std::uint64_t t) {
        while (due && *due <= t && timedWakes < 100) {
            std::uint64_t now = *due;
            ++timedWakes;
            note(now, d.step(now, combo, nullptr));
        }
    };
    for (const Press& p : presses) {
        timersUntil(p.t);
        HoldKeyEvent e{p.vk, p.down};
        note(p.t, d.step(p.t, combo, &e, stillDown));
    }
    timersUntil(presses.empty() ? 0 : presses.back().t + 100000);
    if (!due) log += "idle";
    return log;
}

TEST(HoldDriver, KeyEventsGiveThePolledTimelineWakingOnlyToTimeAPressOrALetGo) {
    const std::vector<std::int32_t> winAlt = parseHoldCombo("win+alt").keys;
    const std::vector<std::int32_t> ctrlShift = parseHoldCombo("ctrl+shift").keys;
    struct Case {
        const char* what;
        std::vector<std::int32_t> combo;
        std::vector<Press> presses;
        std::vector<std::int32_t> lostUps;  // keys the system reads as up whose up never came
        const char* events;
        int timedWakes;
    } cases[] = {
        {"held 220 ms, let go for 160 ms", winAlt, {{0, 91, true}, {5, 164, true}, {400, 164, false}, {410, 91, false}},
         {}, "pressed released idle", 2},
        {"held 219 ms", winAlt, {{0, 91, true}, {0, 18, true}, {219, 18, false}, {230, 91, false}}, {},
         "cancelled idle", 0},
        {"let go 150 ms after the press and down again keeps the press", winAlt,
         {{0, 91, true}, {0, 18, true}, {300, 18, false}, {450, 18, true}, {2000, 18, true}}, {}, "pressed idle", 1},
        {"the right Alt counts, the right Win does not", winAlt, {{0, 92, true}, {0, 165, true}, {900, 165, false}},
         {}, "idle", 0},
        {"either Shift holds the combination", ctrlShift,
         {{0, 162, true}, {10, 161, true}, {300, 160, true}, {310, 161, false}, {600, 160, false}}, {},
         "pressed released idle", 2},
        {"Escape held down repeats but counts once", winAlt,
         {{0, 27, true}, {30, 27, true}, {60, 27, true}, {90, 27, false}, {120, 27, true}}, {}, "escape escape idle", 0},
        {"Escape while pressed cancels; the combination counts again only after a let-go", winAlt,
         {{0, 91, true}, {0, 18, true}, {300, 27, true}, {310, 27, false}, {700, 18, true}, {800, 18, false},
          {900, 18, true}},
         {}, "pressed cancelled pressed idle", 2},
        {"a key whose up was lost is let go at the next event", winAlt, {{0, 91, true}, {5000, 18, true}}, {91},
         "idle", 0},
        {"the same without the loss presses", winAlt, {{0, 91, true}, {5000, 18, true}}, {}, "pressed idle", 1},
    };
    for (const Case& c : cases) {
        int wakes = 0;
        EXPECT_EQ(runPresses(c.combo, c.presses, c.lostUps, wakes), c.events) << c.what;
        EXPECT_EQ(wakes, c.timedWakes) << c.what;
    }
}

TEST(HoldKeyFeed, QueuesOnlyTheCombinationAndEscapeAndWakesForAChange) {
    HoldKeyFeed feed;
    feed.watch(parseHoldCombo("ctrl+shift").keys);
    struct Case {
        std::int32_t vk;
        bool counts;
    } cases[] = {{162, true}, {163, true}, {17, true}, {161, true}, {16, true},
                 {27, true},  {65, false}, {91, false}, {164, false}};
    std::size_t counting = 0;
    for (const Case& c : cases) {
        EXPECT_EQ(feed.push({c.vk, true}), c.counts) << c.vk;
        counting += c.counts;
    }
    std::vector<HoldKeyEvent> out;
    feed.wait({}, std::nullopt, out);
    ASSERT_EQ(out.size(), counting);
    EXPECT_EQ(out.front().vk, 162);
    EXPECT_EQ(out.back().vk, 27);

    feed.watch(parseHoldCombo("win+alt").keys);
    EXPECT_TRUE(feed.counts(91));
    EXPECT_TRUE(feed.counts(165));
    EXPECT_FALSE(feed.counts(162));
    // A wake with nothing queued ends a wait that has no time limit.
    out.clear();
    feed.wake();
    feed.wait({}, std::nullopt, out);
    EXPECT_TRUE(out.empty());
}

// A keyboard hook the test types into: the watcher's feed, what the system
// reads as down, and what the watcher did, each waited for.
struct FakeHook {
    std::mutex m;
    std::condition_variable cv;
    HoldKeyFeed* feed = nullptr;
    std::vector<std::int32_t> down;
    int removed = 0;
    std::string log;

    void note(const std::string& s) {
        std::lock_guard<std::mutex> g(m);
        log += s;
        cv.notify_all();
    }
    void type(std::int32_t vk, bool isDown) {
        HoldKeyFeed* f;
        {
            std::lock_guard<std::mutex> g(m);
            std::erase(down, vk);
            if (isDown) down.push_back(vk);
            f = feed;
        }
        f->push({vk, isDown});
    }
    bool waitFor(const std::function<bool()>& done) {
        std::unique_lock<std::mutex> g(m);
        return cv.wait_for(g, std::chrono::seconds(60), done);  // a bound on a hang, not a timing
    }
    HoldKeyboardPort port() {
        HoldKeyboardPort hk;
        hk.hook = [this](HoldKeyFeed& f) {
            std::lock_guard<std::mutex> g(m);
            feed = &f;
            cv.notify_all();
            return std::shared_ptr<void>(static_cast<void*>(this), [this](void*) {
                std::lock_guard<std::mutex> g2(m);
                ++removed;
                cv.notify_all();
            });
        };
        hk.isDown = [this](std::int32_t vk) {
            std::lock_guard<std::mutex> g(m);
            for (auto d : down)
                if (holdKeyOf(d) == vk) return true;
            return false;
        };
        hk.sendCtrlPair = [this] { note("ctrl-down ctrl-up "); };
        hk.sleep = [this](std::stop_token, std::uint32_t) { note("polled "); };
        return hk;
    }
};

TEST(HoldWatcher, AHookedWatcherIsFedByKeyEventsAndRemovesItsHookWhenStopped) {
    FakeHook k;
    ScopedSeam<HoldKeyboardPort> keyboard(holdKeyboardSeam(), k.port());
    ScopedWatcher sw;
    // Held before the watcher starts: no event will say so.
    k.down = {91, 164};
    holdComboStart(sw.w, parseHoldCombo("win+alt"),
                   {[&k] { k.note("pressed "); }, [&k] { k.note("released "); }, [&k] { k.note("cancelled "); },
                    [&k] { k.note("escape "); }});
    ASSERT_TRUE(k.waitFor([&] { return k.feed != nullptr; }));
    EXPECT_TRUE(sw.w.hooked);
    ASSERT_TRUE(k.waitFor([&] { return k.log == "pressed "; })) << k.log;
    EXPECT_TRUE(sw.w.held);
    k.type(164, false);
    k.type(91, false);
    ASSERT_TRUE(k.waitFor([&] { return k.log.find("released ") != std::string::npos; })) << k.log;
    k.type(27, true);
    k.type(27, false);
    ASSERT_TRUE(k.waitFor([&] { return k.log.find("escape ") != std::string::npos; })) << k.log;
    k.type(91, true);
    k.type(164, true);
    ASSERT_TRUE(k.waitFor([&] { return k.log.find("escape pressed ") != std::string::npos; })) << k.log;
    k.type(91, false);
    ASSERT_TRUE(k.waitFor([&] { return k.log.find("escape pressed ctrl-down ctrl-up released ") != std::string::npos; }))
        << k.log;
    EXPECT_EQ(k.log, "pressed ctrl-down ctrl-up released escape pressed ctrl-down ctrl-up released ");

    // A new combination reaches the sleeping thread and its feed.
    holdComboStart(sw.w, parseHoldCombo("ctrl+shift"), {});
    ASSERT_TRUE(test::pollUntil([&] { return k.feed->counts(17) && !k.feed->counts(91); }));
    holdComboStop(sw.w);
    EXPECT_EQ(k.removed, 1);
    EXPECT_FALSE(sw.w.hooked);
    EXPECT_EQ(k.log.find("polled"), std::string::npos);
}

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

constexpr std::int16_t kLoud = 3000, kQuiet = 100;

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
        std::size_t pre = static_cast<std::size_t>(std::min(c.quietBefore, 15)) * kSpeechFrameBytes;
        EXPECT_EQ(pcmMeanAbs(sent->data(), pre), pre ? kQuiet : 0.0) << c.what;
        EXPECT_EQ(pcmMeanAbs(sent->data() + pre, kSpeechFrameBytes), kLoud) << c.what;
        EXPECT_TRUE(s.pending.empty() && s.utterance.empty() && s.preRoll.empty() && !s.inSpeech) << c.what;
    }
}

TEST(SpeechSegmenter, ADroppedUtteranceLetsTheNextOneThrough) {
    SpeechSegmenter s;
    auto audio = concat({frames(10, kQuiet), frames(10, kLoud), frames(40, kQuiet), frames(20, kLoud),
                         frames(40, kQuiet)});
    auto sent = speechSegmenterFeed(s, audio);
    ASSERT_TRUE(sent.has_value());
    // The dropped one took its 760 ms of quiet with it: the pre-roll starts
    // afresh with the 2 quiet frames after them.
    EXPECT_EQ(sent->size(), (2 + 20 + 38) * kSpeechFrameBytes);
}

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

TEST(SpeechSegmenter, LevelOfOddPieces) {
    const std::uint8_t one[1] = {0x7f};
    EXPECT_EQ(pcmMeanAbs(one, 1), 0.0);
    const std::uint8_t loudest[2] = {0x00, 0x80};  // -32768
    EXPECT_EQ(pcmMeanAbs(loudest, 2), 32768.0);
    EXPECT_EQ(pcmLevel(32768.0), 1.0f);
}

}  // namespace
}  // namespace tamsel
