#pragma once
// The voice task's helpers that others call: the abort, the screenshot that
// goes with a request, step progress and the reply's pointers.
#include <cstdint>
#include <string>
#include <vector>

#include "agent/plan.h"
#include "capture/capture.h"

namespace tamsel {

// Stops the running task (its plan between steps, its call in flight, any
// speech and the acknowledgement clip) and shows "aborted". Callable from any
// thread; a task that starts afterwards is not affected.
void abortTask();

// Aborts only while the task of that generation is the current one (0: any):
// what a watchdog that wakes late, or a stop of the task's thread, asks.
void abortTaskOf(std::uint64_t generation);

// Hands one finished WAV clip to a voice task on a thread of the owner's
// Voice lane and returns at once; what SmartMode::runVoiceTask does.
void startVoiceTask(std::vector<std::uint8_t> wav, bool conversation);

// A JPEG of the monitor under the pointer with its encoded size; empty (and
// sizes 0) when the capture fails, which keeps the last good geometry.
std::vector<std::uint8_t> captureContextScreenshot(int& width, int& height);
// Begins the next task's screenshot now: push-to-talk asks it as the keys
// are let go, so that it is taken while the microphone stops. The next
// startVoiceTask takes it (or drops it when no task starts).
void beginTaskScreenshot();
// Starts the thread that takes the screenshots, unless it runs already: once
// armed, the first request does not wait for its start and display connection.
void prepareScreenshots();

// "step" with the detail "2/5 Opening Settings".
void showStepProgress(std::int32_t step, std::int32_t count, const std::string& label);

// The reply's pointers over the last good screenshot's monitor; nothing when
// there never was one. False (and nothing drawn) when the reply has more
// pointers than one reply may draw.
bool showReplyPointers(const AgentPlan& reply, std::uint32_t autoClearMs);

// The lines the task speaks of its own.
inline constexpr char kOfflineLine[] =
    "I can't reach my assistant service right now. Check your internet - or if you're running the local beta, "
    "make sure the server window is open.";
inline constexpr char kErrorLine[] = "something went wrong there.";
inline constexpr char kGoodbyeLine[] = "Very good. I'll be right here when you need me.";
inline constexpr char kTimeoutLine[] = "that's taking longer than it should - let's try that again.";

}  // namespace tamsel

namespace tamsel {

// The pointer under which the screenshot is taken.
ScreenPoint pointerPosition();

}  // namespace tamsel
