// One voice task's road through the service, end to end over loopback: the
// session start, the first agent turn, a connector step run by the plan
// executor, and the replanning turn that reports it.
#include <windows.h>

#include <gtest/gtest.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <mutex>
#include <numbers>

#include "agent/executor.h"
#include "agent/journal.h"
#include "agent/tools.h"
#include "assistant/audio_out.h"
#include "assistant/endpoints.h"
#include "assistant/history.h"
#include "assistant/smart_mode.h"
#include "assistant/speech.h"
#include "assistant/task_apartment.h"
#include "assistant/voice_seams.h"
#include "assistant/voice_session.h"
#include "assistant/voice_task.h"
#include "base/settings.h"
#include "base/text.h"
#include "capture/capture_win.h"
#include "fake_service.h"
#include "support/in_flight.h"
#include "support/poll.h"
#include "support/temp_dir.h"

namespace tamsel {
namespace {

using nlohmann::json;

TEST(ServiceEndToEnd, SessionAgentConnectorContinuation) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    fake.script("/v1/session/start", json::array({{{"json", {{"token", "sess-e2e"}}}}}));
    // Each path answers in script order. The agent path gets the plan on the first turn and the
    // closing "done" on the continuation.
    fake.script("/v1/agent", json::array({
        {{"json", {{"title", "Mail the report"}, {"say", "on it"},
                   {"plan", json::array({{{"tool", "e2e.mail"}, {"args", {{"to", "boss@x.test"}}}, {"say", "sending"}}})}}}},
        {{"json", {{"say", "sent it"}, {"done", true}}}},
    }));
    fake.script("/v1/connector", json::array({{{"json", {{"detail", "sent to boss@x.test"}}}}}));

    // A connector tool as the connector family builds them: the service does the work.
    ToolRegistry::add({"e2e.mail", 0, true, "gmail", [](const json& args) {
                           // Goes through the published session rather than the client created
                           // below, so the session must be published before the plan runs. On
                           // failure, the error code becomes the step's detail.
                           ConnectorReply r = assistantConnector("gmail", "send", args);
                           return ToolResult{r.ok, r.ok ? r.detail : r.error, "", false};
                       }});

    auto client = fake.client();
    SessionStartReply session = assistantStartSession(*client, "acct-1");
    ASSERT_TRUE(session.ok) << session.error;
    publishAssistantSession(client, session.token);

    // A few bytes are enough, because only their base64 forms are checked in the log.
    const Bytes wav{'R', 'I', 'F', 'F'};
    const Bytes jpeg{0xFF, 0xD8};
    AgentPlan first = assistantAgentStart(*client, session.token, "conv-e2e", wav, jpeg, 640, 480,
                                          ToolRegistry::listJson(), "mail the report to my boss");
    ASSERT_TRUE(first.ok) << first.error;
    EXPECT_EQ(first.title, "Mail the report");

    AgentRunContext ctx;
    std::vector<std::string> spoken;
    ctx.say = [&](const std::string& line) { spoken.push_back(line); };
    // Sends the step results as a continuation on the same conversation id. This is why the fourth
    // logged request carries "conv-e2e".
    ctx.replan = [&](const json& observations, const std::vector<std::uint8_t>& image, int w, int h) {
        return assistantAgentContinue(*client, session.token, "conv-e2e", observations, image, w, h);
    };
    AgentRunOutcome outcome = runAgentPlan(ctx, first, 8);
    // Unpublished before the checks, so an ASSERT that fails below leaves no session behind for
    // later tests.
    publishAssistantSession(nullptr, "");

    EXPECT_TRUE(outcome.completed);
    EXPECT_EQ(outcome.stepsRun, 1);
    // Only the plan-level lines reach say. The step's own "sending" is not spoken through this
    // context.
    EXPECT_EQ(spoken, (std::vector<std::string>{"on it", "sent it"}));

    json log = fake.requests();
    // Exactly four requests: the session start, the first agent turn, one connector call and one
    // continuation.
    ASSERT_EQ(log.size(), 4u) << log.dump();
    EXPECT_EQ(log[0]["path"], "/v1/session/start");
    // Session start carries the account token. The agent and connector requests checked below
    // carry the session token it returned.
    EXPECT_EQ(log[0]["headers"]["authorization"], "Bearer acct-1");
    EXPECT_EQ(log[1]["path"], "/v1/agent");
    EXPECT_EQ(log[1]["headers"]["authorization"], "Bearer sess-e2e");
    EXPECT_EQ(log[1]["body"]["text"], "mail the report to my boss");
    EXPECT_EQ(log[1]["body"]["audio_wav_b64"], "UklGRg==");
    EXPECT_EQ(log[1]["body"]["image_jpeg_b64"], "/9g=");
    EXPECT_EQ(log[1]["body"]["want_audio"], false);
    bool listed = false;
    // The last entry named e2e.mail decides the result. It counts only if its connector field
    // names the family given at registration.
    for (const json& tool : log[1]["body"]["tools"]) {
        if (tool["name"] == "e2e.mail") listed = tool.value("connector", "") == "gmail";
    }
    EXPECT_TRUE(listed) << log[1]["body"]["tools"].dump();
    EXPECT_EQ(log[2]["path"], "/v1/connector");
    EXPECT_EQ(log[2]["headers"]["authorization"], "Bearer sess-e2e");
    // The raw body has its keys in sorted order and the step's arguments unchanged.
    EXPECT_EQ(log[2]["raw"], R"({"action":"send","args":{"to":"boss@x.test"},"service":"gmail"})");
    EXPECT_EQ(log[3]["path"], "/v1/agent");
    EXPECT_EQ(log[3]["body"]["conversation_id"], "conv-e2e");
    // Each step result carries the tool name, its ok flag and the connector's detail.
    EXPECT_EQ(log[3]["body"]["step_results"],
              json::parse(R"([{"detail":"sent to boss@x.test","ok":true,"tool":"e2e.mail"}])"));
    // The continuation was given no image bytes. Its body therefore drops the image field but
    // still reports a zero width.
    EXPECT_FALSE(log[3]["body"].contains("image_jpeg_b64"));  // no new screenshot was taken
    EXPECT_EQ(log[3]["body"]["image_w"], 0);
}

// The program's own paths with only the service's address swapped: requests
// go to the fake, the screen, the overlays, the player and the microphone are
// the real ones (BitBlt on Xvfb, waveOut on PulseAudio). The player is watched
// on its way through, and every state is noted. A turn's threads may still be
// inside one of the world's fakes as it ends: each enters through its door.
struct RealVoiceWorld {
    // Members are destroyed in reverse order, so this one outlives every other member.
    test::InFlight calls;  // made first: every fake below carries its door
    test::ScopedAppData data;
    // Made from the fake so that every request the task sends reaches it. The hook keeps its own
    // copy of the pointer.
    std::shared_ptr<AssistantClient> fakeClient;
    // Guards played, states and sent. The hooks fill these from the task's threads while the test
    // reads them.
    std::mutex lock;
    std::vector<std::string> played, states;
    // The path and send time of each request, used to print how long the clip took to reach the
    // agent.
    std::vector<std::pair<std::string, std::chrono::steady_clock::time_point>> sent;

    explicit RealVoiceWorld(const test::FakeService& fake) : fakeClient(fake.client()) {
        // The lambda captures this local shared_ptr by value, so the client stays alive for as
        // long as the hook can run.
        auto client = fakeClient;
        transportSeam().install([this, client, door = calls.door()](AssistantClient&, const std::string& path,
                                                                    const std::string& body, const std::string& type,
                                                                    const std::string& token) {
            // An empty hold means the door has closed. The hook then returns an empty result,
            // which the reply readers treat as "network", and touches nothing in the world.
            test::InFlight::Hold h = door.enter();
            if (!h) return HttpPostResult{};
            {
                std::lock_guard<std::mutex> l(lock);
                sent.emplace_back(path, std::chrono::steady_clock::now());
            }
            // Forwards to the real platform post with the fake's client. The client the caller
            // passed in is ignored.
            return platformHttpPost(*client, path, body, type, token);
        });
        pcmPlayerSeam().install([this, door = calls.door()](std::atomic<std::uint8_t>& stop, const PcmBytes& pcm) {
            test::InFlight::Hold h = door.enter();
            if (!h) return false;
            // Labels each play with its byte count, or as "chime N" when the bytes equal one of
            // the four chime sounds. The tests compare against these labels.
            std::string what = "play " + std::to_string(pcm.size());
            for (std::uint32_t kind = 0; kind < 4; ++kind) {
                if (pcm == chimeSound(kind)) what = "chime " + std::to_string(kind);
            }
            {
                std::lock_guard<std::mutex> l(lock);
                played.push_back(what);
            }
            // Runs outside the lock, so a long clip never blocks the test's reads.
            bool ok = platformPlayPcm16k(stop, pcm);
            // A failed play adds a second entry with " failed" appended. The first voice test
            // requires that no entry of this kind appears.
            if (!ok) {
                std::lock_guard<std::mutex> l(lock);
                played.push_back(what + " failed");
            }
            return ok;
        });
        IndicatorPort ind;
        ind.state = [this, door = calls.door()](std::string_view state, const std::string& detail) {
            test::InFlight::Hold h = door.enter();
            if (!h) return;
            std::lock_guard<std::mutex> l(lock);
            // Stores the state, followed by a space and the detail when there is one. lastState
            // compares against values such as "done" or "aborted".
            states.push_back(std::string(state) + (detail.empty() ? "" : " " + detail));
        };
        indicatorSeam().install(ind);
        // Same as the first test's tool, but it counts its calls in mails. Once the door has
        // closed, it fails without reaching the service.
        ToolRegistry::add({"e2e.mail", 0, true, "gmail", [this, door = calls.door()](const json& args) {
                               test::InFlight::Hold h = door.enter();
                               if (!h) return ToolResult{false, "the test's world is gone", "", false};
                               ++mails;
                               ConnectorReply r = assistantConnector("gmail", "send", args);
                               return ToolResult{r.ok, r.ok ? r.detail : r.error, "", false};
                           }});
        EXPECT_EQ(settingSet("auth_token", "acct-voice"), 0);
        EXPECT_EQ(settingSet("sound_cues", "1"), 0);
        // The user has switched on Screen and microphone.
        EXPECT_EQ(settingSet("screen_mic_consent", "1"), 0);
    }
    ~RealVoiceWorld() {
        // The task and the last chime must finish first. Then the hooks are removed, and
        // closeAndWait waits for any call already inside a hook. After that, nothing captured from
        // this world is used.
        EXPECT_TRUE(test::pollUntil([] { return !smartModeInstance().busy.load(); }));
        // The chime that closes the last line may still be playing.
        EXPECT_TRUE(test::pollUntil([] { return !chimePlaying(); }));
        transportSeam().reset();
        pcmPlayerSeam().reset();
        indicatorSeam().reset();
        calls.closeAndWait();
        // Clears both the published session and the voice session's stored token, so the next test
        // must start its own session.
        publishAssistantSession(nullptr, "");
        VoiceSessionContext& ctx = voiceSessionInstance();
        auto l = ctx.state.lock();
        l->token.clear();
    }
    // Returns a copy under the lock, because the player hook may still be appending.
    std::vector<std::string> playedCopy() {
        std::lock_guard<std::mutex> l(lock);
        return played;
    }
    std::string lastState() {
        std::lock_guard<std::mutex> l(lock);
        return states.empty() ? "" : states.back();
    }
    // Atomic, because the tool runs on the task's thread while the test reads the count.
    std::atomic<int> mails{0};
};

// Builds mono 16-bit little-endian PCM at 16000 samples a second and returns it base64-encoded.
// For example, 0.6 s gives 9600 samples, which is 19200 bytes.
std::string toneBase64(double freq, double seconds) {
    std::string pcm;
    const auto n = static_cast<std::size_t>(seconds * 16000);
    for (std::size_t i = 0; i < n; ++i) {
        // At half of 32767 the peak stays near 16383, well inside int16 range.
        auto v = static_cast<std::int16_t>(0.5 * 32767 * std::sin(2 * std::numbers::pi * freq * i / 16000.0));
        pcm.push_back(static_cast<char>(v & 0xFF));
        pcm.push_back(static_cast<char>((v >> 8) & 0xFF));
    }
    return base64Encode(pcm);
}

// The width and height in a JPEG's first start-of-frame segment; 0 x 0 when
// there is none.
std::pair<int, int> jpegSize(const std::string& jpeg) {
    // Starts after the two-byte start-of-image marker. Each segment is 0xFF, a marker byte, then a
    // big-endian length that counts itself but not the marker, so the next segment starts 2 +
    // length bytes on. The i + 9 bound keeps the reads up to i + 8 inside the string.
    for (std::size_t i = 2; i + 9 < jpeg.size();) {
        // Reaching a byte that does not start a marker, before any frame header, ends the search
        // with 0 x 0.
        if (static_cast<unsigned char>(jpeg[i]) != 0xFF) return {0, 0};
        const auto marker = static_cast<unsigned char>(jpeg[i + 1]);
        const std::size_t length = (static_cast<unsigned char>(jpeg[i + 2]) << 8) | static_cast<unsigned char>(jpeg[i + 3]);
        // Markers C0 to C3 are frame headers. After the length come one precision byte, then the
        // height and the width, each two bytes and big-endian.
        if (marker >= 0xC0 && marker <= 0xC3) {
            const int h = (static_cast<unsigned char>(jpeg[i + 5]) << 8) | static_cast<unsigned char>(jpeg[i + 6]);
            const int w = (static_cast<unsigned char>(jpeg[i + 7]) << 8) | static_cast<unsigned char>(jpeg[i + 8]);
            return {w, h};
        }
        i += 2 + length;
    }
    return {0, 0};
}

// A pixel near colour (0xRRGGBB) somewhere in the area of the screen.
bool screenShows(const ScreenRect& area, std::uint32_t colour, int tolerance) {
    std::vector<std::uint8_t> bgra;
    if (!copyScreenBgra(area, bgra)) return false;
    // Splits 0xRRGGBB into channels and compares each channel of each BGRA pixel within the
    // tolerance. Alpha is ignored.
    const int r = (colour >> 16) & 0xFF, g = (colour >> 8) & 0xFF, b = colour & 0xFF;
    for (std::size_t i = 0; i + 3 < bgra.size(); i += 4) {
        if (std::abs(bgra[i] - b) <= tolerance && std::abs(bgra[i + 1] - g) <= tolerance &&
            std::abs(bgra[i + 2] - r) <= tolerance)
            return true;
    }
    return false;
}

TEST(ServiceEndToEnd, OneClipThroughTheVoiceTask) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    // The screen and overlay checks need a display, so the test skips without one.
    if (!std::getenv("DISPLAY")) GTEST_SKIP() << "no display: scripts/test.sh runs the tests on Xvfb";
    // Only a "no_sound_server" error from the probe turns off the speaker check. Any other answer
    // keeps it on.
    const bool sound = fake.call("/__fake/audio/record", {{"action", "probe"}}).value("error", "") != "no_sound_server";
    RealVoiceWorld world(fake);
    // Kept alive for the whole task.
    TaskApartment com;  // the screenshot's encoder, as on the task's own thread
    // The pointer away from the middle, where the reply's arrow goes.
    SetCursorPos(5, 5);
    resetChangeJournal();
    fake.script("/v1/session/start", json::array({{{"json", {{"token", "sess-voice"}}}}}));
    CaptureResult probe;
    const auto probeStart = std::chrono::steady_clock::now();
    // A capture at the same cursor spot gives the output size the task's screenshot should have.
    // It also gives the time one capture takes, which is printed.
    ASSERT_TRUE(captureScreenAt({5, 5}, probe)) << "no screenshot on this display";
    const auto captureTime = std::chrono::steady_clock::now() - probeStart;
    // The reply's pointer aims at the centre of the probe's output image.
    const double midX = probe.outW / 2.0, midY = probe.outH / 2.0;
    fake.script("/v1/agent", json::array({
        {{"json", {{"title", "Mail the report"}, {"say", "on it"},
                   {"pointers", json::array({{{"type", "arrow"}, {"x", midX}, {"y", midY}}})},
                   {"plan", json::array({{{"tool", "e2e.mail"}, {"args", {{"to", "boss@x.test"}}}, {"say", "sending"}}})}}}},
        {{"json", {{"say", "sent it"}, {"done", true}}}},
    }));
    // Two speech replies of 0.6 s each, matching the two spoken lines counted below.
    fake.script("/v1/tts", json::array({{{"json", {{"audio_pcm_b64", toneBase64(1000, 0.6)}}}},
                                        {{"json", {{"audio_pcm_b64", toneBase64(1000, 0.6)}}}}}));
    if (sound) {
        ASSERT_TRUE(fake.call("/__fake/audio/record", {{"action", "start"}}).value("ok", false));
    }

    // The decoded tone bytes serve as the clip. The first agent body must carry them back
    // unchanged.
    std::string clip = base64Decode(toneBase64(440, 0.5));
    std::vector<std::uint8_t> wav(clip.begin(), clip.end());
    // Taken just before the task starts, as the start of the printed latency.
    const auto clipEnd = std::chrono::steady_clock::now();
    smartModeInstance().runVoiceTask(wav, false);
    ASSERT_TRUE(test::pollUntil([] { return !smartModeInstance().busy.load(); }));
    {
        std::lock_guard<std::mutex> l(world.lock);
        // Only the first agent request is timed. The loop then stops.
        for (auto& [path, when] : world.sent) {
            if (path != "/v1/agent") continue;
            using std::chrono::duration_cast;
            using std::chrono::milliseconds;
            std::printf("[ info ] end of clip to the agent request: %lld ms; one screenshot alone: %lld ms\n",
                        static_cast<long long>(duration_cast<milliseconds>(when - clipEnd).count()),
                        static_cast<long long>(duration_cast<milliseconds>(captureTime).count()));
            break;
        }
    }

    json log = fake.requests();
    std::vector<std::string> paths;
    for (const json& r : log) paths.push_back(r.value("path", ""));
    // At least four requests are expected. Speech requests may come in between, so the
    // continuation is found below by its path.
    ASSERT_GE(paths.size(), 4u) << log.dump().substr(0, 2000);
    EXPECT_EQ(paths[0], "/v1/session/start");
    EXPECT_EQ(paths[1], "/v1/agent");
    const json& first = log[1]["body"];
    EXPECT_EQ(base64Decode(first.value("audio_wav_b64", "")), clip);
    // The uploaded screenshot's encoded size must equal the probe's output size.
    const auto [w, h] = jpegSize(base64Decode(first.value("image_jpeg_b64", "")));
    EXPECT_EQ(w, probe.outW);
    EXPECT_EQ(h, probe.outH);
    EXPECT_EQ(first.value("image_w", 0), probe.outW);
    EXPECT_EQ(first.value("image_h", 0), probe.outH);
    // The step ran through the service's connector, and the continuation reported it.
    EXPECT_EQ(world.mails, 1);
    int continuation = -1;
    // The last agent request after the first turn is taken as the continuation.
    for (std::size_t i = 2; i < log.size(); ++i) {
        if (log[i]["path"] == "/v1/agent") continuation = static_cast<int>(i);
    }
    ASSERT_GT(continuation, 0);
    EXPECT_EQ(log[continuation]["body"]["step_results"][0]["tool"], "e2e.mail");
    // The continuation must reuse the conversation id the task chose for its first turn.
    EXPECT_EQ(log[continuation]["body"]["conversation_id"], first["conversation_id"]);
    ASSERT_EQ(journalLastTaskSteps().size(), 1u);
    EXPECT_EQ(journalLastTaskSteps()[0].tool, "e2e.mail");

    // Each line: chime 2 (dropped when the last line's closing chime still
    // plays), its speech, then chime 3 once the speech has played.
    ASSERT_TRUE(test::pollUntil([] { return !chimePlaying(); }));
    std::vector<std::string> played = world.playedCopy();
    // The label the player hook gives one speech line: "play " followed by the decoded byte count,
    // 19200.
    const std::string speech = "play " + std::to_string(base64Decode(toneBase64(1000, 0.6)).size());
    int speeches = 0;
    // Every speech entry must be followed, at or after its position, by a closing "chime 3".
    for (std::size_t i = 0; i < played.size(); ++i) {
        if (played[i] != speech) continue;
        ++speeches;
        EXPECT_NE(std::find(played.begin() + static_cast<std::ptrdiff_t>(i), played.end(), "chime 3"), played.end())
            << testing::PrintToString(played);
    }
    EXPECT_EQ(speeches, 2) << testing::PrintToString(played);
    EXPECT_EQ(played.front(), "chime 2") << testing::PrintToString(played);
    EXPECT_EQ(std::count_if(played.begin(), played.end(), [](const std::string& p) { return p.find("failed") != std::string::npos; }), 0)
        << testing::PrintToString(played);
    std::printf("[ info ] played: %s\n", testing::PrintToString(played).c_str());
    if (sound) {
        json heard = fake.call("/__fake/audio/record", {{"action", "stop"}, {"quiet_ms", 300}, {"limit_ms", 10000}});
        std::string rec = base64Decode(heard.value("wav", ""));
        std::size_t loud = 0;
        // Reads 16-bit little-endian samples from byte 44 on. The unsigned low byte is joined with
        // the shifted high byte, and the int16 cast restores the sign. Samples louder than 1500
        // are counted.
        for (std::size_t i = 44; i + 1 < rec.size(); i += 2) {
            if (std::abs(static_cast<std::int16_t>(static_cast<unsigned char>(rec[i]) | (rec[i + 1] << 8))) > 1500) ++loud;
        }
        // Two lines of 0.6 s each and four chimes: well over a second of sound.
        EXPECT_GT(loud, 16000u) << "the speaker heard " << loud << " loud samples";
    } else {
        std::printf("[ info ] no sound server: the speech was checked at the player only\n");
    }

    json history = loadAssistantHistory();
    ASSERT_EQ(history.size(), 1u);
    EXPECT_EQ(history[0]["title"], "Mail the report");
    // History keeps all three lines in order, including the step's "sending", which was not spoken
    // in the first test.
    EXPECT_EQ(history[0]["fixed"], json({"on it", "sending", "sent it"}));
    EXPECT_EQ(world.lastState(), "done");

    // The arrow's head sits just right of and below the mapped point.
    MappedPoint at = mapReplyPointToScreen(probe, midX, midY);
    ASSERT_TRUE(at.valid);
    // A box 22 by 26 pixels, starting 2 pixels right of and 4 below the mapped point.
    const ScreenRect head{at.x + 2, at.y + 4, at.x + 24, at.y + 30};
    // Polls for up to ten seconds, since the overlay may be drawn after the task has finished.
    EXPECT_TRUE(test::pollUntil([&] { return screenShows(head, 0x1743FA, 60); }, std::chrono::seconds(10)))
        << "no arrow at " << at.x << "," << at.y;
}

TEST(ServiceEndToEnd, AnEscapeDuringAHeldAgentRequestRunsNothingAndFreesTheNextClip) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    RealVoiceWorld world(fake);
    resetChangeJournal();
    // The first agent reply is held back for 20 s. The escape arrives while that request is still
    // pending, so the mail step in its plan must never run.
    fake.script("/v1/agent", json::array({
        {{"delay_ms", 20000}, {"json", {{"plan", json::array({{{"tool", "e2e.mail"}, {"args", json::object()}}})}}}},
        {{"json", {{"say", "done."}, {"done", true}}}},
    }));
    // The clip's content does not matter to the scripted replies.
    std::vector<std::uint8_t> wav(16000, 0);
    smartModeInstance().runVoiceTask(wav, false);
    // Waits until the fake has logged the agent request, so that the abort lands while it is
    // pending.
    ASSERT_TRUE(test::pollUntil([&] {
        for (const json& r : fake.requests()) {
            if (r["path"] == "/v1/agent") return true;
        }
        return false;
    }));
    const auto escape = std::chrono::steady_clock::now();
    // The time from the abort until the task is no longer busy is printed, not asserted.
    abortTask();
    ASSERT_TRUE(test::pollUntil([] { return !smartModeInstance().busy.load(); }));
    const auto freed = std::chrono::steady_clock::now();
    EXPECT_EQ(world.lastState(), "aborted");

    // The second clip's agent request takes the next scripted reply: a "done" turn with no plan.
    smartModeInstance().runVoiceTask(wav, false);
    const auto again = std::chrono::steady_clock::now();
    ASSERT_TRUE(test::pollUntil([] { return !smartModeInstance().busy.load(); }));
    // Stays default-constructed if no agent request was recorded. The loop keeps the last agent
    // request, which belongs to the second clip.
    std::chrono::steady_clock::time_point secondSent{};
    {
        std::lock_guard<std::mutex> l(world.lock);
        for (auto& [path, when] : world.sent) {
            if (path == "/v1/agent") secondSent = when;
        }
    }
    // No mail was sent and no journal step was recorded, so the aborted plan ran nothing.
    EXPECT_EQ(world.mails, 0);
    EXPECT_TRUE(journalLastTaskSteps().empty());
    EXPECT_EQ(world.lastState(), "done");
    using std::chrono::duration_cast;
    using std::chrono::milliseconds;
    std::printf("[ info ] escape to free: %lld ms; next clip to its agent request: %lld ms\n",
                static_cast<long long>(duration_cast<milliseconds>(freed - escape).count()),
                static_cast<long long>(duration_cast<milliseconds>(secondSent - again).count()));
}

TEST(ServiceEndToEnd, SpeechOfAnOddLengthPlaysAndTheLineEnds) {
    TAMSEL_NEED_FAKE_SERVICE(fake);
    RealVoiceWorld world(fake);
    fake.script("/v1/session/start", json::array({{{"json", {{"token", "sess-odd"}}}}}));
    // The session is started up front, so the speech request below has a token.
    ASSERT_TRUE(ensureServiceSession(true));
    // Half a sample dangles at the end. The line outlasts the opening chime,
    // whose cue would otherwise still play and drop the closing one.
    const std::string odd = base64Decode(toneBase64(800, 0.5)) + "\x7f";
    fake.script("/v1/tts", json::array({{{"json", {{"audio_pcm_b64", base64Encode(odd)}}}}}));
    sayText("an odd line");
    ASSERT_TRUE(test::pollUntil([] { return !chimePlaying(); }));
    std::vector<std::string> played = world.playedCopy();
    // The player must receive every byte, including the dangling one.
    EXPECT_NE(std::find(played.begin(), played.end(), "play " + std::to_string(odd.size())), played.end())
        << testing::PrintToString(played);
    // The last sound is the closing chime, so the line ended despite the half sample.
    EXPECT_EQ(played.back(), "chime 3") << testing::PrintToString(played);
}

}  // namespace
}  // namespace tamsel
