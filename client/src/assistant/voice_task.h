#pragma once
// The voice task's helpers that others call: the abort, the screenshot that
// goes with a request, step progress and the reply's pointers.
#include <cstdint>
#include <string>
#include <vector>

#include <functional>

#include "agent/plan.h"
#include "capture/capture.h"

namespace tamsel {

// Stops the running task (its plan between steps, its call in flight, any
// speech and the acknowledgement clip) and shows "aborted". Callable from any
// thread; a task that starts afterwards is not affected.
void abortTask();

// The current task's number; abortTask raises it.
std::uint64_t taskGeneration();

// A JPEG of the monitor under the pointer with its encoded size; empty (and
// sizes 0) when the capture fails, which keeps the last good geometry.
std::vector<std::uint8_t> captureContextScreenshot(int& width, int& height);
// Starts the thread that takes the screenshots, unless it runs already: once
// armed, the first request does not wait for its start and display connection.
void prepareScreenshots();

// "step" with the detail "2/5 Opening Settings".
void showStepProgress(std::int32_t step, std::int32_t count, const std::string& label);

// The reply's pointers over the last good screenshot's monitor; nothing when
// there never was one.
void showReplyPointers(const AgentPlan& reply);

// The lines the task speaks of its own.
inline constexpr char kOfflineLine[] =
    "I can't reach my assistant service right now. Check your internet - or if you're running the local beta, "
    "make sure the server window is open.";
inline constexpr char kErrorLine[] = "something went wrong there.";
inline constexpr char kGoodbyeLine[] = "Very good. I'll be right here when you need me.";
inline constexpr char kTimeoutLine[] = "that's taking longer than it should - let's try that again.";

}  // namespace tamsel

namespace tamsel {

// The smallest spoken answer sent for transcription.
inline constexpr std::size_t kMinAnswerBytes = 8000;

// Runs call on a detached thread and waits for it: true when it finished;
// false at once when the task of that generation is aborted first (whatever
// the call brings back then is dropped) or when no thread could start. The
// call owns everything it uses: it may outlive the caller's frame.
bool runUnlessAborted(std::uint64_t generation, std::function<void()> call);

// A new task's number: a later abort stops it, an earlier watchdog does not.
std::uint64_t beginTaskGeneration();

// The pointer under which the screenshot is taken.
ScreenPoint pointerPosition();

}  // namespace tamsel
