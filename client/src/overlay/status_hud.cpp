/*
 * Holds the status HUD's platform-free rules: the layouts and hit tests of the full and compact
 * views, the entry points that write shared state and wake the HUD thread, the click rule, the
 * slide and window placement, frame timing and the animated indicator. Callers write state, text
 * and callbacks through the guarded HudShared and the atomics. The HUD thread reads them each
 * frame, steps the slide, places the window and draws the indicator with these helpers. Only the
 * first show starts that thread.
 */
#include "overlay/status_hud.h"

#include <algorithm>
#include <cmath>

namespace tamsel {

HudLayout statusHudLayout(bool compact) {
    // The compact panel is the window's right part from x 176. Its close and collapse rects stay
    // empty, so they never hit and drawButton skips them.
    if (compact) return {{176, 52, 320, 98}, {284, 62, 310, 88}, {}, {}, {254, 62, 280, 88}};
    return {{4, 6, 320, 142}, {256, 16, 280, 40}, {286, 16, 310, 40}, {226, 16, 250, 40}, {}};
}

StatusHud& statusHud() {
    static StatusHud hud;
    return hud;
}

void showStatusHud(std::int32_t state, const std::string& text) {
    StatusHud& hud = statusHud();
    hud.shared.with([&](HudShared& s) {
        s.state = state;
        s.text = text;
    });
    hud.visible = true;
    // The exchange lets only the first show start the thread. A later show, even after a failed or
    // timed-out start, never retries.
    if (!hud.started.exchange(true)) {
        startStatusHudThread(hud);
        if (hud.gate.wait(kOverlayStartBound) != ThreadStartGate::Outcome::Started) hud.failed = true;
    }
    // The wake comes after `visible` and the text are written, so an idle thread sees them on
    // waking.
    wakeStatusHud();
}

void hideStatusHud() {
    statusHud().visible = false;
    wakeStatusHud();
}

void setStatusHudCallbacks(std::function<void(bool)> onMicToggle, std::function<void()> onDismiss) {
    statusHud().shared.with([&](HudShared& s) {
        s.onMicToggle = std::move(onMicToggle);
        s.onDismiss = std::move(onDismiss);
    });
}

void setStatusHudMuted(bool muted) {
    statusHud().muted = muted;
    wakeStatusHud();
}

HudClick statusHudClickAt(bool compact, std::int32_t x, std::int32_t y) {
    HudLayout l = statusHudLayout(compact);
    // In the compact view, every point off the mic button expands the HUD.
    if (compact) return l.mic.contains(x, y) ? HudClick::ToggleMic : HudClick::LeaveCompact;
    if (l.mic.contains(x, y)) return HudClick::ToggleMic;
    if (l.collapse.contains(x, y)) return HudClick::EnterCompact;
    if (l.close.contains(x, y)) return HudClick::Dismiss;
    return HudClick::None;
}

bool statusHudHits(bool compact, std::int32_t x, std::int32_t y) { return statusHudLayout(compact).panel.contains(x, y); }

HudClick applyStatusHudClick(StatusHud& hud, std::int32_t x, std::int32_t y) {
    const bool compact = hud.shared.with([](const HudShared& s) { return s.compact; });
    HudClick click = statusHudClickAt(compact, x, y);
    switch (click) {
        case HudClick::ToggleMic: {
            bool now = !hud.muted.load();
            // The new mute state is stored before the callback runs, so the callback and the next
            // frame agree on it.
            hud.muted = now;
            std::function<void(bool)> call = hud.shared.with([](const HudShared& s) { return s.onMicToggle; });
            if (call) call(now);
            break;
        }
        case HudClick::EnterCompact:
        case HudClick::LeaveCompact:
            hud.shared.with([&](HudShared& s) { s.compact = click == HudClick::EnterCompact; });
            break;
        case HudClick::Dismiss: {
            std::function<void()> call = hud.shared.with([](const HudShared& s) { return s.onDismiss; });
            if (call) call();
            hud.visible = false;
            break;
        }
        case HudClick::None: break;
    }
    return click;
}

float statusHudStepSlide(float slide, bool visible, float dt) {
    // At 33 ms frames each step is 0.198, so a full slide in or out takes about six frames.
    return std::clamp(slide + (visible ? 1.0f : -1.0f) * dt * 6.0f, 0.0f, 1.0f);
}

std::int32_t statusHudX(std::int32_t workRight, float slide) {
    double s = std::clamp(static_cast<double>(slide), 0.0, 1.0);
    // Smoothstep of 352 px. At slide 0 x is workRight + 8, off screen; at 1 it is workRight - 344;
    // at 0.5 the factor is 0.5, giving workRight - 168.
    return static_cast<std::int32_t>(std::lround(workRight + 8 - (3 - 2 * s) * s * s * 352));
}

std::int32_t statusHudY(std::int32_t workTop, std::int32_t workBottom) {
    // The sum is taken in 64 bits so extreme work-area edges cannot overflow. 75 is half of
    // kHudHeight.
    return static_cast<std::int32_t>((static_cast<std::int64_t>(workTop) + workBottom) / 2 - 75);
}

std::uint32_t statusHudNextFrameMs(bool visible, float slide, bool muted) {
    if (!visible && slide <= 0.001f) return kOverlayNoFrame;
    if (visible && muted && slide >= 1.0f) return kHudPlaceCheckMs;
    return kHudFrameMs;
}

const char* statusHudLabel(std::int32_t state, bool muted) {
    if (muted) return "Muted";
    switch (state) {
        case 1: return "Listening";
        case 2: return "Working on it";
        case 3: return "Speaking";
        default: return "Ready";
    }
}

const char* statusHudHint(bool muted) {
    return muted ? "Mic off - tap the mic to talk again" : "Hold the shortcut and ask";
}

std::uint32_t statusHudLabelColour(bool muted) { return muted ? kHudMutedRed : kHudAccent; }

// Heights run from 3 to 10 px, each bar shifted in phase by 0.9.
float statusHudBarHeight(int bar, float t) { return (std::sin(6 * t + 0.9f * bar) + 1) * 3.5f + 3; }

int statusHudDotAlpha(int dot, float t) {
    // Alpha runs from 90 to 255.
    return static_cast<int>((std::sin(5 * t - 0.7f * dot) + 1) * 0.5f * 165 + 90);
}

// The radius runs from 4 to 5.5 px.
float statusHudPulseRadius(float t) { return (std::sin(3.2f * t) + 1) * 0.5f * 1.5f + 4; }

HudPoint statusHudIndicatorCentre(bool compact) { return compact ? HudPoint{212, 75} : HudPoint{36, 53}; }

void drawStatusHudIndicator(BgraImage& box, bool muted, std::int32_t state, float t) {
    const float c = kHudIndicatorBox / 2.0f;
    const std::uint32_t accent = kHudAccent & 0xFFFFFF;
    if (muted) {
        fillDisc(box, c, c, 4, kHudMutedRed & 0xFFFFFF, 1);
    } else if (state == 1) {
        for (int k = 0; k < 4; ++k) {
            const float h = statusHudBarHeight(k, t);
            // With c = 14 the four 3 px bars start at x 5, 10, 15 and 20.
            fillColumnBar(box, static_cast<std::int32_t>(c) - 9 + 5 * k, 3, c - h / 2, c + h / 2, accent, 1);
        }
    } else if (state == 2) {
        // The dot centres fall at x 6, 14 and 22.
        for (int k = 0; k < 3; ++k) fillDisc(box, c - 10 + 8 * k + 2, c, 2, accent, statusHudDotAlpha(k, t) / 255.0f);
    } else {
        const float r = statusHudPulseRadius(t);
        // A halo 2 px wider than the disc, its alpha pulsing from 60 to 140 of 255 in step with
        // the radius.
        fillDisc(box, c, c, r + 2, accent, ((std::sin(3.2f * t) + 1) * 0.5f * 80 + 60) / 255.0f);
        fillDisc(box, c, c, r, accent, 1);
    }
}

}  // namespace tamsel
