#pragma once
// What the assistant shows and says about itself: one state call over the
// edge glow, the status HUD and the cursor buddy; a spoken line framed by
// chimes; a spoken yes/no question whose answer is heard and transcribed;
// and a reminder spoken on a thread of its own.
#include <cstddef>
#include <cstdint>
#include <stop_token>
#include <string>
#include <string_view>
#include <vector>

namespace tamsel {

// The smallest spoken answer sent for transcription.
inline constexpr std::size_t kMinAnswerBytes = 8000;

// "listening", "thinking", "step", "confirm", "say"; any other name ("done",
// "aborted", "idle") hides the glow and the HUD and sets the buddy to 0.
void setSmartState(std::string_view state, const std::string& detail);

// The HUD's part of setSmartState: its state (0 hidden) and text.
struct PillText {
    int state = 0;
    std::string text;
};
PillText statusPillText(std::string_view state, const std::string& detail);

// Speaks a line and returns when it has been heard: the service's speech
// between chimes 2 and 3, else the local voice, else silence after chime 2.
// No service call is made without a session token. A task abort while the
// speech is being fetched drops the line.
void sayText(const std::string& text);
// The same in the voice the caller read from the settings (a voice turn reads
// them once).
void sayText(const std::string& text, const std::string& voice);

// Asks the question aloud, listens (after the closing chime) until 650 ms of
// quiet follow speech or timeoutMs pass, and returns the service's transcript
// of the answer; empty when nothing was heard or there is no microphone.
std::string askConfirmByVoice(const std::string& prompt, std::int32_t timeoutMs);
std::string askConfirmByVoice(const std::string& prompt, std::int32_t timeoutMs, const std::string& voice);

// A reminder: the service's speech, else the local voice; no state, no chimes.
// Run on an owned thread: a stop cuts the playback and the local voice.
void ttsThreadMain(std::stop_token stop, std::string text);

// The answer detector, fed one drained piece of 16-bit PCM at a time.
struct AnswerListener {
    double noise = 300.0;
    bool heard = false;
    std::int32_t quietMs = 0;
    std::vector<std::uint8_t> answer;
    // False when the answer has ended (quiet for more than 650 ms after
    // speech). pieceMs is the time the piece stands for.
    bool feed(const std::vector<std::uint8_t>& piece, std::int32_t pieceMs);
};
// Mean absolute sample of a piece of 16-bit PCM; 0 under two bytes.
double pcmEnergy(const std::vector<std::uint8_t>& piece);

}  // namespace tamsel
