/*
 * Holds the platform defaults behind the voice session's seams. Each seam is a function-local
 * static built on first use, and callers read it through get(). fillMissing fills each empty
 * member of an installed port from the platform's, so a test that replaces one hook keeps the
 * others. voiceNow and voiceSleep route voice timing through the clock seam; startVoiceThread
 * wraps its work so a throw is logged; taskWatchdogLimit falls back to the 90 s constant.
 */
#include "assistant/voice_seams.h"

#include <thread>

#include "base/log.h"
#include "base/owned_threads.h"
#include "overlay/cursor_buddy.h"
#include "overlay/edge_glow.h"
#include "overlay/status_hud.h"

namespace tamsel {

namespace {

VoiceClockPort platformVoiceClock() {
    VoiceClockPort c;
    c.now = [] { return std::chrono::steady_clock::now(); };
    c.sleep = [](std::chrono::milliseconds span) {
        // Slept towards a deadline: an early wake-up does not shorten the pause.
        const auto end = std::chrono::steady_clock::now() + span;
        while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_until(end);
    };
    return c;
}

IndicatorPort platformIndicators() {
    IndicatorPort i;
    // The platform's state hook ignores every call; only an installed hook hears the states.
    i.state = [](std::string_view, const std::string&) {};
    i.glow = [](int mode) { setEdgeGlow(mode); };
    i.buddy = [](int state) { setCursorBuddyState(state); };
    i.hudShow = [](int state, const std::string& text) { showStatusHud(state, text); };
    i.hudHide = [] { hideStatusHud(); };
    i.pointersHide = [] { platformHidePointers(); };
    return i;
}

}  // namespace

void fillMissing(VoiceClockPort& installed, const VoiceClockPort& platform) {
    fillPart(installed.now, platform.now);
    fillPart(installed.sleep, platform.sleep);
}

Seam<VoiceClockPort>& voiceClockSeam() {
    // A function-local static is built once, even when the first calls race.
    static Seam<VoiceClockPort> seam(platformVoiceClock());
    return seam;
}

std::chrono::steady_clock::time_point voiceNow() { return voiceClockSeam().get().now(); }

void voiceSleep(std::chrono::milliseconds span) { voiceClockSeam().get().sleep(span); }

void fillMissing(IndicatorPort& installed, const IndicatorPort& platform) {
    fillPart(installed.state, platform.state);
    fillPart(installed.glow, platform.glow);
    fillPart(installed.buddy, platform.buddy);
    fillPart(installed.hudShow, platform.hudShow);
    fillPart(installed.hudHide, platform.hudHide);
    fillPart(installed.pointersHide, platform.pointersHide);
}

Seam<IndicatorPort>& indicatorSeam() {
    static Seam<IndicatorPort> seam(platformIndicators());
    return seam;
}

// Two catches: the inner one logs a throw from the work so the thread ends normally; the outer one
// turns a failed start into false.
bool startVoiceThread(std::string name, std::function<void(std::stop_token)> work) {
    try {
        return startOwnedThread(ThreadLane::Voice, std::move(name),
                                [work = std::move(work)](std::stop_token stop) {
                                    try {
                                        work(stop);
                                    } catch (...) {
                                        logCaught("voice thread", caughtExceptionText());
                                    }
                                });
    } catch (...) {
        logCaught("voice thread start", caughtExceptionText());
        return false;
    }
}

Seam<PointerPort>& pointerSeam() {
    // Starts with the platform's poster; postPointers always calls whatever get() returns.
    static Seam<PointerPort> seam{PointerPort(platformPostPointers)};
    return seam;
}

void postPointers(const ScreenRect& region, std::vector<OverlayItem> items, std::uint32_t autoClearMs) {
    pointerSeam().get()(region, std::move(items), autoClearMs);
}

Seam<std::chrono::milliseconds>& taskWatchdogSeam() {
    // Default-constructed to a zero limit, which taskWatchdogLimit reads as unset.
    static Seam<std::chrono::milliseconds> seam;
    return seam;
}

std::chrono::milliseconds taskWatchdogLimit() {
    auto limit = taskWatchdogSeam().get();
    // A zero or negative installed limit gives the 90 s default; e.g. 5000 ms is used as is.
    return limit.count() > 0 ? limit : kTaskWatchdogLimit;
}

}  // namespace tamsel
