/*
 * Drives what the assistant shows and says. setSmartState maps a state name to a HUD pill, then
 * sets the glow, buddy and HUD through the indicator seam. sayText fetches the service's speech
 * and plays it between chimes, falling back to the local voice. askConfirmByVoice speaks a prompt,
 * waits out the closing chime, then feeds microphone pieces to an AnswerListener until quiet or
 * the deadline, and sends the WAV for transcription. Each step compares taskGeneration with the
 * value read at its start, so a newer task or an abort drops the rest; ttsThreadMain runs the
 * reminder path under its own stop flag and COM apartment.
 */
#include "assistant/speech.h"

#include <algorithm>
#include <cstdlib>

#include "assistant/audio_out.h"
#include "assistant/endpoints.h"
#include "assistant/task_apartment.h"
#include "assistant/voice_seams.h"
#include "assistant/voice_session.h"
#include "assistant/wav.h"
#include "base/settings.h"
#include "overlay/status_hud.h"

namespace tamsel {

using std::chrono::milliseconds;

namespace {

// Pause between the opening chime and the speech; an abort during it is caught by the generation
// check right after.
constexpr milliseconds kChimeGap{180};
// How often the confirm loop drains the microphone; each drained piece is credited to the listener
// as 80 ms, whatever its real length.
constexpr milliseconds kListenPoll{80};
// The closing chime lasts about 210 ms; listening starts once it has ended.
constexpr milliseconds kClosingChimeWait{300};
// With 80 ms pieces the answer ends on the ninth quiet piece: 8 × 80 = 640 is not over 650, but 9
// × 80 = 720 is.
constexpr std::int32_t kAnswerEndQuietMs = 650;

}  // namespace

// "say" keeps detail even when it is empty; the other shown names get a default text for an empty
// detail; any other name gives state 0.
PillText statusPillText(std::string_view state, const std::string& detail) {
    if (state == "listening") return {1, detail.empty() ? std::string("Listening") : detail};
    if (state == "thinking" || state == "step" || state == "confirm")
        return {2, detail.empty() ? std::string("Working on it") : detail};
    if (state == "say") return {3, detail};
    return {0, ""};
}

// The indicator port is read once, so the state hook, glow, buddy and HUD all go to the same
// installed set; the hook hears every name before the switch.
void setSmartState(std::string_view state, const std::string& detail) {
    IndicatorPort ind = indicatorSeam().get();
    ind.state(state, detail);
    PillText pill = statusPillText(state, detail);
    switch (pill.state) {
        case 1:
            ind.glow(2);
            ind.buddy(2);
            break;
        case 2:
            ind.glow(1);
            ind.buddy(3);
            break;
        case 3:
            ind.glow(1);
            ind.buddy(4);
            break;
        // Unknown states return before hudShow, so the HUD is hidden rather than shown with state
        // 0.
        default:
            ind.glow(0);
            ind.buddy(0);
            ind.hudHide();
            return;
    }
    ind.hudShow(pill.state, pill.text);
}

void sayText(const std::string& text) {
    if (text.empty()) return;
    sayText(text, loadAssistantSettings().voice);
}

void sayText(const std::string& text, const std::string& voice) {
    if (text.empty()) return;
    // The generation is read first, so an abort during the state change, the fetch or the chime
    // gap is caught by the comparisons below.
    const std::uint64_t generation = taskGeneration();
    ackStop() = 1;
    setSmartState("say", text);
    ServiceSnapshot service = serviceSnapshot();
    PcmBytes audio;
    // Without a session the line goes straight to the local voice rather than
    // waiting out requests that cannot succeed.
    if (service.client && !service.token.empty()) {
        // The fetch writes into a buffer the lambda co-owns, and it captures service, text and
        // voice by value, so it needs nothing from this frame.
        auto fetched = std::make_shared<PcmBytes>();
        bool answered = runUnlessAborted(generation, [fetched, service, text, voice] {
            *fetched = assistantTts(*service.client, service.token, text, voice);
        });
        if (!answered) return;  // stopped while the speech was fetched: the line is dropped
        audio = std::move(*fetched);
    }
    // Chime 2 plays even when the fetch was skipped or returned nothing.
    playChime(2);
    voiceSleep(kChimeGap);
    if (taskGeneration() != generation) return;
    VoiceSessionContext& ctx = voiceSessionInstance();
    // Service audio wins; empty audio (no session or a failed fetch) falls to the local voice, and
    // chime 3 follows only when that voice reports it spoke.
    if (!audio.empty()) {
        playPcm16k(ctx.playbackStop, audio);
        playChime(3);
        return;
    }
    if (sapiSpeak(voiceSessionVoice(), text)) playChime(3);
}

// Mean absolute sample value; e.g. bytes 0x10 0x00 0xF0 0xFF are samples 16 and -16, so the energy
// is 16.
double pcmEnergy(const std::vector<std::uint8_t>& piece) {
    const std::size_t samples = piece.size() / 2;
    if (samples == 0) return 0;
    double sum = 0;
    for (std::size_t i = 0; i < samples; ++i) {
        // Little-endian: low byte first, high byte shifted up; the int16 cast restores the sign.
        auto v = static_cast<std::int16_t>(piece[2 * i] | (piece[2 * i + 1] << 8));
        sum += std::abs(static_cast<int>(v));
    }
    return sum / static_cast<double>(samples);
}

// The threshold is three times the noise floor but never under 600; at the starting floor of 300
// it is 900.
bool AnswerListener::feed(const std::vector<std::uint8_t>& piece, std::int32_t pieceMs) {
    const double energy = pcmEnergy(piece);
    const double threshold = std::max(noise * 3.0, 600.0);
    // Only quiet pieces pull the floor, 3% toward their energy, so speech never raises the
    // threshold it is measured against.
    if (energy < threshold) noise = noise * 0.97 + energy * 0.03;
    answer.insert(answer.end(), piece.begin(), piece.end());
    if (energy >= threshold) {
        heard = true;
        quietMs = 0;
    } else if (heard) {
        quietMs += pieceMs;
        if (quietMs > kAnswerEndQuietMs) return false;
    }
    return true;
}

std::string askConfirmByVoice(const std::string& prompt, std::int32_t timeoutMs) {
    return askConfirmByVoice(prompt, timeoutMs, loadAssistantSettings().voice);
}

std::string askConfirmByVoice(const std::string& prompt, std::int32_t timeoutMs, const std::string& voice) {
    const std::uint64_t generation = taskGeneration();
    setSmartState("confirm", prompt);
    sayText(prompt, voice);
    setSmartState("listening", "");
    // The closing chime would count as the start of the answer.
    const auto chimeEnd = voiceNow() + kClosingChimeWait;
    while (chimePlaying() && voiceNow() < chimeEnd) voiceSleep(milliseconds(10));
    // The answer is heard whatever the conversation's mute said.
    setStatusHudMuted(false);

    // Without a microphone the state moves on to thinking and the question counts as unanswered.
    MicCapture mic;
    if (!micCaptureStart(mic)) {
        setSmartState("thinking", "");
        return "";
    }
    AnswerListener listener;
    // A negative timeout is clamped to zero, which skips the loop and returns empty.
    const auto deadline = voiceNow() + milliseconds(std::max<std::int32_t>(timeoutMs, 0));
    while (voiceNow() < deadline && taskGeneration() == generation) {
        voiceSleep(kListenPoll);
        std::vector<std::uint8_t> piece = micCaptureDrain(mic);
        // Empty drains are not fed, so they neither add quiet time nor end the answer.
        if (!piece.empty() && !listener.feed(piece, static_cast<std::int32_t>(kListenPoll.count()))) break;
    }
    micCaptureStopWav(mic);
    setSmartState("thinking", "");
    // 8000 bytes is 250 ms of 16 kHz 16-bit audio.
    if (!listener.heard || listener.answer.size() < kMinAnswerBytes || taskGeneration() != generation) return "";
    ServiceSnapshot service = serviceSnapshot();
    // Without a session there is no transcription and no local fallback.
    if (!service.client || service.token.empty()) return "";
    auto transcript = std::make_shared<std::string>();
    std::vector<std::uint8_t> wav = wavFromPcm16k(listener.answer);
    bool answered = runUnlessAborted(generation, [transcript, service, wav = std::move(wav)] {
        *transcript = assistantStt(*service.client, service.token, wav);
    });
    // An aborted wait returns empty whatever the transcript becomes.
    return answered ? *transcript : std::string();
}

// The COM apartment is entered first and left last, so the local voice below is made and released
// inside it.
void ttsThreadMain(std::stop_token stop, std::string text) {
    TaskApartment apartment;
    // The reminder's own stop flag: a task's abort never silences it; a stop
    // of its thread (the program quits) does.
    std::atomic<std::uint8_t> cut{0};
    // cut is playPcm16k's stop flag; this callback is its only setter.
    std::stop_callback onStop(stop, [&cut] { cut = 1; });
    ServiceSnapshot service = serviceSnapshot();
    AssistantSettings settings = loadAssistantSettings();
    if (service.client && !service.token.empty()) {
        PcmBytes audio = assistantTts(*service.client, service.token, text, settings.voice);
        // A stop during the fetch skips both the playback and the local fallback.
        if (stop.stop_requested()) return;
        if (!audio.empty()) {
            playPcm16k(cut, audio);
            return;
        }
    }
    if (stop.stop_requested()) return;
    // Made here, on this thread with COM, and released before its apartment
    // leaves.
    SapiVoice voice;
    // Declared after the voice, so it is destroyed first and the callback never touches a released
    // voice.
    std::stop_callback cancel(stop, [&voice] { voice.cancel = 1; });
    sapiSpeak(voice, text);
}

}  // namespace tamsel
