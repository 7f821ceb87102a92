#pragma once
// Marks along one page call inside the program, for the interface benchmark:
// the host's reader thread reading the page's message, the bridge queuing it,
// the worker taking it up, the reply handed to the host, and its writing to
// the page's socket beginning and ending (on the thread that writes it). The shipped program installs no hook, and each mark
// is then one test of an empty pointer; the benchmark's build of the program
// installs one that records the times (roundtrip_probe.h).
#include <string_view>

namespace tamsel {

enum class CallStage : unsigned char { HostRead, Queued, WorkerStart, ReplyPosted, HostWrite, Written };
inline constexpr int kCallStageCount = 6;

// id: the call's id where the mark knows it; text: the message where it does
// not (the host sees JSON text, not calls). Returns true when the hook took
// the message for itself (HostRead only): the bridge then never sees it.
using CallStageHook = bool (*)(CallStage stage, double id, std::string_view text);

inline CallStageHook& callStageHook() {
    static CallStageHook hook = nullptr;
    return hook;
}

inline bool markCallStage(CallStage stage, double id, std::string_view text = {}) {
    CallStageHook hook = callStageHook();
    return hook && hook(stage, id, text);
}

}  // namespace tamsel
