#include "assistant/voice_seams.h"

#include <mutex>
#include <thread>

#include "base/log.h"
#include "overlay/cursor_buddy.h"
#include "overlay/edge_glow.h"
#include "overlay/status_hud.h"

namespace tamsel {

namespace {

struct Seams {
    std::mutex lock;
    VoiceClock clock;
    SmartIndicators indicators;
    VoiceThreadStarter starter;
    PointerPoster poster;
    std::chrono::milliseconds watchdog{0};
};

// Never destroyed: detached threads read the seams while the process exits.
Seams& seams() {
    static Seams* s = new Seams;
    return *s;
}

template <class T>
T installed(T Seams::*member) {
    Seams& s = seams();
    std::lock_guard<std::mutex> hold(s.lock);
    return s.*member;
}

}  // namespace

void setVoiceClock(VoiceClock clock) {
    Seams& s = seams();
    std::lock_guard<std::mutex> hold(s.lock);
    s.clock = std::move(clock);
}

std::chrono::steady_clock::time_point voiceNow() {
    VoiceClock c = installed(&Seams::clock);
    return c.now ? c.now() : std::chrono::steady_clock::now();
}

void voiceSleep(std::chrono::milliseconds span) {
    VoiceClock c = installed(&Seams::clock);
    if (c.sleep) {
        c.sleep(span);
        return;
    }
    // Slept towards a deadline: an early wake-up does not shorten the pause.
    const auto end = std::chrono::steady_clock::now() + span;
    while (std::chrono::steady_clock::now() < end) std::this_thread::sleep_until(end);
}

void setSmartIndicators(SmartIndicators indicators) {
    Seams& s = seams();
    std::lock_guard<std::mutex> hold(s.lock);
    s.indicators = std::move(indicators);
}

SmartIndicators smartIndicators() {
    SmartIndicators i = installed(&Seams::indicators);
    if (!i.state) i.state = [](std::string_view, const std::string&) {};
    if (!i.glow) i.glow = [](int mode) { setEdgeGlow(mode); };
    if (!i.buddy) i.buddy = [](int state) { setCursorBuddyState(state); };
    if (!i.hudShow) i.hudShow = [](int state, const std::string& text) { showStatusHud(state, text); };
    if (!i.hudHide) i.hudHide = [] { hideStatusHud(); };
    if (!i.pointersHide) i.pointersHide = [] { platformHidePointers(); };
    return i;
}

void setVoiceThreadStarter(VoiceThreadStarter starter) {
    Seams& s = seams();
    std::lock_guard<std::mutex> hold(s.lock);
    s.starter = std::move(starter);
}

bool startVoiceThread(std::function<void()> work) {
    auto guarded = [work = std::move(work)] {
        try {
            work();
        } catch (...) {
            logCaught("voice thread", caughtExceptionText());
        }
    };
    try {
        if (VoiceThreadStarter starter = installed(&Seams::starter)) return starter(guarded);
        std::thread(guarded).detach();
        return true;
    } catch (...) {
        logCaught("voice thread start", caughtExceptionText());
        return false;
    }
}

void setPointerPoster(PointerPoster poster) {
    Seams& s = seams();
    std::lock_guard<std::mutex> hold(s.lock);
    s.poster = std::move(poster);
}

void postPointers(const ScreenRect& region, std::vector<OverlayItem> items, std::uint32_t autoClearMs) {
    if (PointerPoster poster = installed(&Seams::poster)) {
        poster(region, std::move(items), autoClearMs);
        return;
    }
    platformPostPointers(region, std::move(items), autoClearMs);
}

void setTaskWatchdogLimit(std::chrono::milliseconds limit) {
    Seams& s = seams();
    std::lock_guard<std::mutex> hold(s.lock);
    s.watchdog = limit;
}

std::chrono::milliseconds taskWatchdogLimit() {
    auto limit = installed(&Seams::watchdog);
    return limit.count() > 0 ? limit : kTaskWatchdogLimit;
}

}  // namespace tamsel
