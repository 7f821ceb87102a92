#pragma once
// The voice session's links to the world that tests replace: the clock and
// its sleeps, the three indicators, where reply pointers go, and the task
// watchdog's limit. The service, the microphone, the player, voice and chimes
// and the screen have their own seams beside the code they replace. Threads
// of the voice turn start through the process's thread owner, in its Voice
// lane.
#include <chrono>
#include <cstdint>
#include <functional>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

#include "base/seam.h"
#include "capture/capture.h"
#include "overlay/annotations.h"

namespace tamsel {

struct VoiceClockPort {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
void fillMissing(VoiceClockPort& installed, const VoiceClockPort& platform);
Seam<VoiceClockPort>& voiceClockSeam();
std::chrono::steady_clock::time_point voiceNow();
void voiceSleep(std::chrono::milliseconds span);

// The edge glow (0 hide, 1 glow, 2 with the listening pill), the cursor buddy
// (0..4), the status HUD (state 1 listening, 2 working, 3 speaking, and its
// text; or hidden) and the annotation overlay's hide; `state` hears every
// state and detail first (nothing by default).
struct IndicatorPort {
    std::function<void(std::string_view state, const std::string& detail)> state;
    std::function<void(int mode)> glow;
    std::function<void(int state)> buddy;
    std::function<void(int state, const std::string& text)> hudShow;
    std::function<void()> hudHide;
    std::function<void()> pointersHide;
};
void fillMissing(IndicatorPort& installed, const IndicatorPort& platform);
Seam<IndicatorPort>& indicatorSeam();

// Starts work on a thread of the owner's Voice lane; false when no thread
// could be started (the owner is stopping, or the system has none). Work that
// throws leaves a line in the log.
bool startVoiceThread(std::string name, std::function<void(std::stop_token)> work);

// Draws items (pixels relative to region's top-left) over region, cleared
// after autoClearMs (0: never).
using PointerPort = std::function<void(const ScreenRect& region, std::vector<OverlayItem> items,
                                       std::uint32_t autoClearMs)>;
Seam<PointerPort>& pointerSeam();
// Through the installed port, else to the annotation overlay's thread.
void postPointers(const ScreenRect& region, std::vector<OverlayItem> items, std::uint32_t autoClearMs);
// The annotation overlay's thread (Windows; nothing on the host build): it is
// started on the first post, which waits for it at most 2 s.
void platformPostPointers(const ScreenRect& region, std::vector<OverlayItem> items, std::uint32_t autoClearMs);
void platformHidePointers();

// How long a task may run before its watchdog stops it; nothing installed
// (zero) is 90 s.
inline constexpr std::chrono::milliseconds kTaskWatchdogLimit{90'000};
Seam<std::chrono::milliseconds>& taskWatchdogSeam();
std::chrono::milliseconds taskWatchdogLimit();

}  // namespace tamsel
