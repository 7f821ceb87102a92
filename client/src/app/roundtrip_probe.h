#pragma once
// The recorder behind the call-stage marks, linked only into the benchmark's
// build of the program. It keeps the wall-clock time of every stage of the
// last calls, and answers the page's request for them over the page socket,
// so the benchmark can set them beside the page's own send and receive times.
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "app/call_stages.h"

namespace tamsel {

// What the page posts to ask for the recorded times, exactly as its
// JSON.stringify writes it; the answer is {"__tqprobe":[[id,t0,...,t5],...]}
// with times in microseconds since 1970 (0 for a stage not seen) and the
// records taken out of the recorder.
inline constexpr std::string_view kProbeTakeMessage = R"({"__tqprobe":"take"})";

// The id of a reply message ({"__tq":<number>,...}, as bridgeReplyJson
// writes it); nullopt for any other text.
std::optional<double> replyIdOf(std::string_view text);

// Records one mark at time `micros`; true when text is the take message.
// Separated from the clock and the socket so it can be checked by itself.
bool recordCallStage(CallStage stage, double id, std::string_view text, std::int64_t micros);

// The records so far as the answer's JSON text, emptying the recorder.
std::string takeCallStageRecords();

// Installs the hook: marks are recorded from now on, and the take message
// is answered through the interface host.
void installRoundTripProbe();

}  // namespace tamsel
