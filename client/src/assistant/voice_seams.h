#pragma once
// The voice session's links to the world that tests replace: the clock and
// its sleeps, the three indicators, how detached threads start, where reply
// pointers go, and the task watchdog's limit. The service (transportSeam()),
// the microphone (setMicSourceOpener), the player, voice and chimes
// (setPcmPlayer, setVoiceSpeaker, setChimeLauncher) and the screen
// (setCaptureSource) have their own seams beside the code they replace.
// Every setter takes an empty value to restore the platform's.
#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "capture/capture.h"
#include "overlay/annotations.h"

namespace tamsel {

struct VoiceClock {
    std::function<std::chrono::steady_clock::time_point()> now;
    std::function<void(std::chrono::milliseconds)> sleep;
};
void setVoiceClock(VoiceClock clock);
std::chrono::steady_clock::time_point voiceNow();
void voiceSleep(std::chrono::milliseconds span);

// The edge glow (0 hide, 1 glow, 2 with the listening pill), the cursor buddy
// (0..4), the status HUD (state 1 listening, 2 working, 3 speaking, and its
// text; or hidden) and the annotation overlay's hide; `state` hears every
// state and detail first (nothing by default).
struct SmartIndicators {
    std::function<void(std::string_view state, const std::string& detail)> state;
    std::function<void(int mode)> glow;
    std::function<void(int state)> buddy;
    std::function<void(int state, const std::string& text)> hudShow;
    std::function<void()> hudHide;
    std::function<void()> pointersHide;
};
void setSmartIndicators(SmartIndicators indicators);
// The installed indicators, each member filled (the platform's where the
// installed one is empty).
SmartIndicators smartIndicators();

// Starts work on a detached thread; false when no thread could be started.
using VoiceThreadStarter = std::function<bool(std::function<void()> work)>;
void setVoiceThreadStarter(VoiceThreadStarter starter);
// Never throws; work that throws leaves a line in the log.
bool startVoiceThread(std::function<void()> work);

// Draws items (pixels relative to region's top-left) over region, cleared
// after autoClearMs (0: never).
using PointerPoster = std::function<void(const ScreenRect& region, std::vector<OverlayItem> items,
                                         std::uint32_t autoClearMs)>;
void setPointerPoster(PointerPoster poster);
// Through the installed poster, else to the annotation overlay's thread.
void postPointers(const ScreenRect& region, std::vector<OverlayItem> items, std::uint32_t autoClearMs);
// The annotation overlay's thread (Windows; nothing on the host build): it is
// started on the first post, which waits for it at most 2 s.
void platformPostPointers(const ScreenRect& region, std::vector<OverlayItem> items, std::uint32_t autoClearMs);
void platformHidePointers();

// How long a task may run before its watchdog stops it; zero restores 90 s.
inline constexpr std::chrono::milliseconds kTaskWatchdogLimit{90'000};
void setTaskWatchdogLimit(std::chrono::milliseconds limit);
std::chrono::milliseconds taskWatchdogLimit();

}  // namespace tamsel
