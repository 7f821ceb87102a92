/*
 * Animates a companion beside the mouse cursor as a pure per-frame model, plus a process-wide
 * record through which other threads hand it a state, a sound level and target points. Each frame,
 * takeCursorBuddyInput collects that input. cursorBuddyStep then advances a four-phase machine:
 * springs follow the cursor, a curved flight reaches a target, a bubble types the label there, and
 * a flight returns. buddyPicture quantises what the frame would show, and buddyFrameStep compares
 * it with the last push to ask for nothing, a move or a redraw. The setters write atomics or the
 * guarded target, start the thread on first use and wake it.
 */
#include "overlay/cursor_buddy.h"

#include <algorithm>
#include <cmath>

#include "base/text.h"

namespace tamsel {

namespace {

constexpr float kPiF = 3.14159265f;

// Integrates one spring axis over dt in steps no longer than kBuddyMaxSpringStep.
void springAxis(float& pos, float& vel, float goal, float stiffness, float damping, float dt) {
    // Semi-implicit Euler: velocity is updated first and the position uses the new velocity. A 0.1
    // s frame becomes about 12 substeps of 1/120 s; a zero dt gives one substep that changes
    // nothing.
    int steps = std::max(1, static_cast<int>(std::ceil(dt / kBuddyMaxSpringStep)));
    float h = dt / steps;
    for (int i = 0; i < steps; ++i) {
        vel += (-stiffness * (pos - goal) - damping * vel) * h;
        pos += vel * h;
    }
}

void startReturn(BuddyModel& m, const BuddyInput& in) {
    // The cursor position at the start of the return lets phase 3 abandon the flight if the cursor
    // moves far.
    m.returnCursorX = in.cursorX;
    m.returnCursorY = in.cursorY;
    m.flight = {};
    planBuddyFlight(m, in.cursorX + kBuddyOffsetX, in.cursorY + kBuddyOffsetY);
    m.phase = 3;
    // Bubble step 2 with zero alpha keeps the bubble hidden during the return.
    m.bubbleStep = 2;
    m.bubbleAlpha = 0;
}

void restPose(BuddyModel& m, float glow) {
    m.angle = -35;
    m.scale = 1;
    m.glow = glow;
}

}  // namespace

void placeBuddy(BuddyModel& m, float cursorX, float cursorY) {
    m.posX = cursorX + kBuddyOffsetX;
    m.posY = cursorY + kBuddyOffsetY;
    m.velX = m.velY = 0;
}

void planBuddyFlight(BuddyModel& m, float toX, float toY) {
    // The flight starts from the current position, so a new target mid-flight continues smoothly.
    // The control point is the midpoint lifted by 20% of the distance, at most 80 px. The duration
    // is the distance over 800 px/s, clamped to 0.6..1.4 s: 500 px gives a lift of 80 and 0.625 s.
    float dx = toX - m.posX, dy = toY - m.posY;
    float d = std::sqrt(dx * dx + dy * dy);
    m.flight.fromX = m.posX;
    m.flight.fromY = m.posY;
    m.flight.toX = toX;
    m.flight.toY = toY;
    m.flight.ctrlX = (m.posX + toX) / 2;
    m.flight.ctrlY = (m.posY + toY) / 2 - std::min(d * 0.2f, 80.0f);
    m.flight.duration = std::clamp(d / 800.0f, 0.6f, 1.4f);
    m.flight.elapsed = 0;
}

bool advanceBuddyFlight(BuddyModel& m, float dt) {
    BuddyFlight& f = m.flight;
    f.elapsed += dt;
    // A zero duration completes at once. Smoothstep easing feeds the quadratic Bezier weights, and
    // the curve's tangent sets the heading. The scale peaks at 1.3 mid-flight, which takes the
    // glow from 8 to 14.
    float u = std::clamp(f.duration > 0 ? f.elapsed / f.duration : 1.0f, 0.0f, 1.0f);
    float s = u * u * (3 - 2 * u);
    float a = (1 - s) * (1 - s), b = 2 * (1 - s) * s, c = s * s;
    m.posX = a * f.fromX + b * f.ctrlX + c * f.toX;
    m.posY = a * f.fromY + b * f.ctrlY + c * f.toY;
    float dx = 2 * (1 - s) * (f.ctrlX - f.fromX) + 2 * s * (f.toX - f.ctrlX);
    float dy = 2 * (1 - s) * (f.ctrlY - f.fromY) + 2 * s * (f.toY - f.ctrlY);
    m.angle = std::atan2(dy, dx) * 180.0f / kPiF + 90.0f;
    m.scale = 1 + 0.3f * std::sin(u * kPiF);
    m.glow = (m.scale - 1) * 20 + 8;
    return u >= 1;
}

bool cursorBuddyStep(BuddyModel& m, const BuddyInput& in, float dt) {
    // A zero, negative or NaN dt becomes about one 60 Hz frame, and long frames are capped.
    if (!(dt > 0)) dt = 0.0166f;
    dt = std::min(dt, kBuddyFrameCap);
    m.time += dt;
    // A new target restarts the flight from wherever the buddy is, whatever the phase.
    if (in.targetPending) {
        m.label = in.targetLabel;
        planBuddyFlight(m, in.targetX, in.targetY);
        m.phase = 1;
    }
    // The level jumps up at once but decays by 0.72 a frame.
    m.smoothLevel = std::max(m.smoothLevel * 0.72f, std::clamp(in.level, 0.0f, 1.0f));
    // The blend rate per frame: at 60 Hz, k is 0.2 of the remaining gap.
    float k = std::min(dt * 12, 1.0f);
    auto blend = [&](float& v, int state) { v += k * ((in.state == state ? 1.0f : 0.0f) - v); };
    blend(m.listenBlend, 2);
    blend(m.thinkBlend, 3);
    blend(m.speakBlend, 4);
    blend(m.pointerBlend, 1);
    // Visibility ramps fully in or out over about 1/6 s.
    m.visibility = std::clamp(m.visibility + (in.state != 0 ? 1.0f : -1.0f) * dt * 6, 0.0f, 1.0f);

    const float goalX = in.cursorX + kBuddyOffsetX, goalY = in.cursorY + kBuddyOffsetY;
    switch (m.phase) {
        case 0: {
            if (in.state == 0 && m.visibility <= 0.001f) {
                // Nobody sees it: rest beside the cursor instead of chasing it.
                m.posX = goalX;
                m.posY = goalY;
                m.velX = m.velY = 0;
            } else {
                springAxis(m.posX, m.velX, goalX, 986.0f, 37.7f, dt);
                springAxis(m.posY, m.velY, goalY, 986.0f, 37.7f, dt);
            }
            restPose(m, 8);
            break;
        }
        case 1:
            // On arrival the bubble starts at half size and full alpha. An empty label skips
            // typing, and its timer starts at 2.4 s so only 0.6 s of the 3 s hold remains.
            if (advanceBuddyFlight(m, dt)) {
                m.posX = m.flight.toX;
                m.posY = m.flight.toY;
                restPose(m, 8);
                m.phase = 2;
                m.bubbleStep = 0;
                m.typed = 0;
                m.bubbleScale = 0.5f;
                m.bubbleVel = 0;
                m.bubbleAlpha = 1;
                m.typeClock = 0;
                m.typeDelay = 45;
                if (m.label.empty()) {
                    m.bubbleStep = 1;
                    m.stepTimer = 2.4f;
                }
            }
            break;
        case 2:
            restPose(m, 10);
            if (m.bubbleStep == 0) {
                springAxis(m.bubbleScale, m.bubbleVel, 1.0f, 246.7f, 18.85f, dt);
                m.typeClock += dt * 1000;
                const auto length = static_cast<std::int32_t>(m.label.size());
                // A long frame can type several characters. Each next delay comes from a linear
                // congruential step, (seed >> 16) % 31 + 30, so it lies between 30 and 60 ms.
                while (m.typeClock >= m.typeDelay && m.typed < length) {
                    m.typeClock -= m.typeDelay;
                    ++m.typed;
                    m.seed = m.seed * 1103515245u + 12345u;
                    m.typeDelay = static_cast<float>(((m.seed >> 16) % 31) + 30);
                }
                if (m.typed >= length) {
                    m.bubbleStep = 1;
                    m.stepTimer = 0;
                }
            } else if (m.bubbleStep == 1) {
                m.bubbleScale += std::min(dt * 10, 1.0f) * (1 - m.bubbleScale);
                m.stepTimer += dt;
                if (m.stepTimer >= 3.0f) {
                    m.bubbleStep = 2;
                    m.stepTimer = 0;
                }
            } else {
                m.stepTimer += dt;
                // The bubble fades over 0.5 s, then the return flight starts.
                m.bubbleAlpha = std::max(1 - 2 * m.stepTimer, 0.0f);
                if (m.stepTimer >= 0.5f) startReturn(m, in);
            }
            break;
        case 3: {
            float mx = in.cursorX - m.returnCursorX, my = in.cursorY - m.returnCursorY;
            // A cursor moving more than 100 px since the return began abandons the flight; the
            // follow springs take over from the current position at rest.
            if (mx * mx + my * my > 100.0f * 100.0f) {
                m.phase = 0;
                m.velX = m.velY = 0;
            } else if (advanceBuddyFlight(m, dt)) {
                m.phase = 0;
                m.velX = m.velY = 0;
                restPose(m, 8);
            }
            break;
        }
        default: m.phase = 0;
    }
    // Idle only when hidden, fully faded and following the cursor.
    return !(in.state == 0 && m.visibility <= 0.001f && m.phase == 0);
}

float buddyBarHalfHeight(int bar, float smoothLevel, float time) {
    static constexpr float kWeights[5] = {0.4f, 0.7f, 1.0f, 0.7f, 0.4f};
    if (bar < 0 || bar > 4) return 0;
    // Levels below 0.008 give no amplitude and full amplitude arrives near 0.36. At level 0, time
    // 0 and bar 0 the half-height is (3 + 0.75) × 1.4 = 5.25.
    float a = std::pow(std::clamp((smoothLevel - 0.008f) * 2.85f, 0.0f, 1.0f), 0.76f);
    return (a * 10 * kWeights[bar] + 3 + (std::sin(0.35f * bar + 3.6f * time) + 1) * 0.75f) * 1.4f;
}

std::wstring buddyTypedLabel(const BuddyModel& m) {
    // typed is clamped to the label's length before cutting.
    return m.label.substr(0, static_cast<std::size_t>(std::clamp<std::int32_t>(m.typed, 0, static_cast<std::int32_t>(m.label.size()))));
}

double clampScreenCoord(double v) {
    // NaN becomes 0; infinities clamp to the limit.
    if (std::isnan(v)) return 0;
    return std::clamp(v, -kOverlayCoordLimit, kOverlayCoordLimit);
}

BuddyOrigin buddyWindowOrigin(const BuddyModel& m) {
    // Position (500, 400) gives the window origin (404, 270).
    return {static_cast<std::int32_t>(std::lround(clampScreenCoord(static_cast<double>(m.posX) - 96))),
            static_cast<std::int32_t>(std::lround(clampScreenCoord(static_cast<double>(m.posY) - 130)))};
}

BuddyArea buddyDrawArea(const BuddyModel& m) {
    // The whole canvas only while the bubble is visible; otherwise a 112 px square around the
    // origin.
    if (m.phase == 2 && !m.label.empty() && m.bubbleAlpha > 0.003f) return {0, 0, kBuddyWidth, kBuddyHeight};
    return {96 - kBuddyReach, 130 - kBuddyReach, 96 + kBuddyReach, 130 + kBuddyReach};
}

namespace {

std::int32_t level255(float opacity) {
    // The drawing leaves out a shape at 0.003 or less.
    return opacity <= 0.003f ? 0 : static_cast<std::int32_t>(std::lround(std::min(opacity, 1.0f) * 255));
}

std::int32_t hundredths(float v) { return static_cast<std::int32_t>(std::lround(v * 100)); }

}  // namespace

BuddyPicture buddyPicture(const BuddyModel& m) {
    BuddyPicture p;
    p.area = buddyDrawArea(m);
    bool timed = false;
    float scale = m.scale, glow = m.glow;
    // In flight only the pointer shows, faded by visibility alone.
    if (m.phase == 1 || m.phase == 3) {
        p.flying = 1;
        p.pointerAlpha = level255(m.visibility);
    } else {
        p.barsAlpha = level255(m.visibility * m.listenBlend);
        p.spinnerAlpha = level255(m.visibility * m.thinkBlend);
        p.pointerAlpha = level255(std::max(m.speakBlend, m.pointerBlend) * m.visibility);
        timed = p.barsAlpha > 0 || p.spinnerAlpha > 0;
        // While speaking, scale and glow oscillate with time.
        if (m.speakBlend > 0.5f) {
            scale *= 1 + 0.06f * std::sin(6 * m.time);
            glow += 4 + 3 * std::sin(6 * m.time);
        }
        if (m.phase == 2 && !m.label.empty() && m.bubbleAlpha > 0.003f) {
            p.bubbleAlpha = level255(m.bubbleAlpha);
            p.bubbleScale = static_cast<std::int32_t>(std::lround(m.bubbleScale * 1000));
            p.typed = m.typed;
            p.label = m.label;
        }
    }
    // The pointer's turn, size and halo stay zero while it is invisible, so their changes cannot
    // force a redraw.
    if (p.pointerAlpha > 0) {
        p.angle = hundredths(m.angle);
        p.scale = static_cast<std::int32_t>(std::lround(scale * 1000));
        p.glow = hundredths(glow);
    }
    // The time enters the picture only while bars or the spinner show, so otherwise identical
    // frames compare equal.
    if (timed) p.time = m.time;
    return p;
}

BuddyPush buddyFrameStep(BuddyPushed& pushed, const BuddyModel& m) {
    BuddyPicture picture = buddyPicture(m);
    const BuddyOrigin origin = buddyWindowOrigin(m);
    BuddyPush push = BuddyPush::Draw;
    // An equal picture needs at most a move; the origin decides between None and Move.
    if (pushed.valid && picture == pushed.picture) {
        push = origin.x == pushed.origin.x && origin.y == pushed.origin.y ? BuddyPush::None : BuddyPush::Move;
    }
    pushed.valid = true;
    pushed.origin = origin;
    // The stored picture changes only on Draw, so a Move keeps comparing against the pixels the
    // window still holds.
    if (push == BuddyPush::Draw) pushed.picture = std::move(picture);
    return push;
}

std::wstring overlayLabel(const std::string& utf8) {
    // Four bytes a character at most: cut the bytes first so a huge label is
    // never converted whole.
    std::wstring wide = utf8ToWideText(cutUtf8(utf8, kOverlayLabelMax * 4));
    // After conversion the wide string is cut to the character limit.
    if (wide.size() > kOverlayLabelMax) wide.resize(kOverlayLabelMax);
    return wide;
}

CursorBuddy& cursorBuddy() {
    // A function-local static, made on first use.
    static CursorBuddy buddy;
    return buddy;
}

void cursorBuddyStart() {
    CursorBuddy& buddy = cursorBuddy();
    // Only the first caller starts the thread; later callers return at once, even after a failed
    // start.
    if (buddy.started.exchange(true)) return;
    startCursorBuddyThread(buddy);
    if (buddy.gate.wait(kOverlayStartBound) != ThreadStartGate::Outcome::Started) buddy.failed = true;
}

void setCursorBuddyState(std::int32_t state) {
    // The state is stored before starting and waking, so the thread's first look sees it.
    cursorBuddy().state = state;
    cursorBuddyStart();
    wakeCursorBuddy();
}

void setCursorBuddyLevel(float level) {
    cursorBuddy().level = std::isnan(level) ? 0.0f : std::clamp(level, 0.0f, 1.0f);
}

bool requestCursorBuddyTarget(CursorBuddy& buddy, double x, double y, const std::string& labelUtf8) {
    // NaN coordinates are rejected. The others are clamped and the label is converted before the
    // lock is taken, and a newer request replaces any still pending.
    if (std::isnan(x) || std::isnan(y)) return false;
    BuddyTarget asked{true, static_cast<float>(clampScreenCoord(x)), static_cast<float>(clampScreenCoord(y)),
                      overlayLabel(labelUtf8)};
    buddy.target.with([&](BuddyTarget& t) { t = std::move(asked); });
    return true;
}

void setCursorBuddyTarget(double x, double y, const std::string& labelUtf8) {
    if (!requestCursorBuddyTarget(cursorBuddy(), x, y, labelUtf8)) return;
    cursorBuddyStart();
    wakeCursorBuddy();
}

void takeCursorBuddyInput(CursorBuddy& buddy, BuddyInput& in) {
    in.state = buddy.state.load();
    in.level = buddy.level.load();
    // Copying and clearing pending under one lock hands each request to exactly one frame.
    buddy.target.with([&](BuddyTarget& t) {
        in.targetPending = t.pending;
        if (t.pending) {
            in.targetX = t.x;
            in.targetY = t.y;
            in.targetLabel = t.label;
            t.pending = false;
        }
    });
}

}  // namespace tamsel
