/*
 * Builds each service endpoint's JSON request body, posts it under the client's base path with a
 * token, and reads the reply into the caller's type. The session start, assist, agent and diag
 * bodies carry the device id from assistantDeviceId. Every reader goes through replyObject first,
 * so a lost reply or a body that is not an object becomes a discarded value. Each reader turns
 * that into its own empty or failed result. Bodies carrying audio and an image are written by hand
 * in mediaBody; the rest go through dumpCompact.
 */
#include "assistant/endpoints.h"

#include "assistant/device_id.h"
#include "base/json_read.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

// The content type of every post made here.
constexpr char kJson[] = "application/json";

json str(std::string_view text) { return json(std::string(text)); }

// The reply body as an object, or a discarded value when it is anything else.
json replyObject(const HttpPostResult& reply) {
    // A missing reply is treated like a malformed one, so the readers need only the one discarded
    // check.
    if (!reply.received) return json(json::value_t::discarded);
    json value = parseJson(reply.body);
    // Whatever parseJson returns that is not an object, including arrays and numbers, is turned
    // into a discarded value.
    if (!value.is_object()) return json(json::value_t::discarded);
    return value;
}

// The service's own error code; one that is not text cannot be shown as is.
std::string errorCode(const json& object) {
    // Callers check contains("error") first, because at() throws when the key is missing.
    const json& e = object.at("error");
    return e.is_string() ? e.get<std::string>() : std::string("server_error");
}

// Reads the bytes in place without copying them, so the view is valid only while the Bytes lives.
std::string_view view(const Bytes& bytes) {
    return {reinterpret_cast<const char*>(bytes.data()), bytes.size()};
}

Bytes toBytes(const std::string& text) { return Bytes(text.begin(), text.end()); }

HttpPostResult post(AssistantClient& client, std::string_view endpoint, const std::string& body,
                    const std::string& token) {
    // The endpoint is appended to basePath; a base path of "/api" plus "/assist" posts to
    // "/api/assist".
    return assistantHttpPost(client, client.basePath + std::string(endpoint), body, kJson, token);
}

// The body of a request that carries a clip and a screenshot, exactly as the
// serialiser would write the object (keys in order, compact), but with the two
// base64 members put in directly: they are most of the megabyte, need no
// escaping, and the serialiser would copy them several times over.
std::string mediaBody(std::string_view deviceId, std::string_view conversationId, std::string_view wav,
                      std::string_view jpeg, std::int64_t imageW, std::int64_t imageH, std::string_view text,
                      const json* tools) {
    const std::string audio = base64Encode(wav);
    const std::string image = base64Encode(jpeg);
    const std::string toolsText = tools ? dumpCompact(*tools) : std::string();
    std::string out;
    // Text is counted twice as slack for escaping, and 256 more covers the keys and the two
    // numbers.
    out.reserve(audio.size() + image.size() + toolsText.size() + conversationId.size() + deviceId.size() +
                text.size() * 2 + 256);
    // Keys are written in sorted order, matching nlohmann::json's own output. Each base64 value
    // goes inside quotes without escaping, since its alphabet needs none.
    out += R"({"audio_wav_b64":")";
    out += audio;
    out += R"(","conversation_id":)";
    // The ids and text go through the serialiser, so any quotes or control characters in them are
    // escaped.
    out += dumpCompact(str(conversationId));
    out += R"(,"device_id":)";
    out += dumpCompact(str(deviceId));
    out += R"(,"image_h":)";
    out += std::to_string(imageH);
    out += R"(,"image_jpeg_b64":")";
    out += image;
    out += R"(","image_w":)";
    out += std::to_string(imageW);
    // An empty text leaves the member out entirely; it is not sent as "".
    if (!text.empty()) {
        out += R"(,"text":)";
        out += dumpCompact(str(text));
    }
    // Only the agent start passes tools. That alone adds want_audio:false, so the assist body has
    // neither member.
    if (tools) {
        out += R"(,"tools":)";
        out += toolsText;
        out += R"(,"want_audio":false)";
    }
    out += '}';
    return out;
}

}  // namespace

// An empty account token leaves auth_token out, giving just {"device_id":"..."}.
std::string sessionStartBody(std::string_view deviceId, std::string_view accountToken) {
    json body = json::object();
    body["device_id"] = str(deviceId);
    if (!accountToken.empty()) body["auth_token"] = str(accountToken);
    return dumpCompact(body);
}

std::string assistBody(std::string_view deviceId, std::string_view conversationId,
                       std::string_view wav, std::string_view jpeg, std::int64_t imageW,
                       std::int64_t imageH, std::string_view text) {
    return mediaBody(deviceId, conversationId, wav, jpeg, imageW, imageH, text, nullptr);
}

// The local list is sent only if it parses as an array; anything else, or nothing, gives {}.
std::string remindersBody(std::string_view localRemindersJson) {
    json body = json::object();
    if (!localRemindersJson.empty()) {
        json local = parseJson(localRemindersJson);
        if (local.is_array()) body["reminders"] = std::move(local);
    }
    return dumpCompact(body);
}

std::string diagBody(std::string_view deviceId, std::string_view reportJsonText) {
    json report = parseJson(reportJsonText);
    // A report that parses as discarded is sent as {}. Any other parsed value, object or not, is
    // sent as it is.
    if (report.is_discarded()) report = json::object();
    json body = json::object();
    body["device_id"] = str(deviceId);
    body["report"] = std::move(report);
    return dumpCompact(body);
}

std::string ttsBody(std::string_view text, std::string_view voice) {
    return dumpCompact(json{{"text", str(text)}, {"voice", str(voice)}});
}

std::string sttBody(std::string_view wav) {
    return dumpCompact(json{{"audio_wav_b64", base64Encode(wav)}});
}

std::string agentStartBody(std::string_view deviceId, std::string_view conversationId,
                           std::string_view wav, std::string_view jpeg, std::int64_t imageW,
                           std::int64_t imageH, const json& tools, std::string_view text) {
    return mediaBody(deviceId, conversationId, wav, jpeg, imageW, imageH, text, &tools);
}

// The image size is always sent, but the image member only when a JPEG is given.
std::string agentContinueBody(std::string_view deviceId, std::string_view conversationId,
                              const json& stepResults, std::string_view jpeg, std::int64_t imageW,
                              std::int64_t imageH) {
    json body = json::object();
    body["conversation_id"] = str(conversationId);
    body["device_id"] = str(deviceId);
    body["image_h"] = imageH;
    body["image_w"] = imageW;
    if (!jpeg.empty()) body["image_jpeg_b64"] = base64Encode(jpeg);
    body["step_results"] = stepResults;
    body["want_audio"] = false;
    return dumpCompact(body);
}

// args are embedded as they are, with no check of their shape.
std::string connectorBody(std::string_view service, std::string_view action, const json& args) {
    return dumpCompact(json{{"action", str(action)}, {"args", args}, {"service", str(service)}});
}

std::string acksBody(std::string_view voice) { return dumpCompact(json{{"voice", str(voice)}}); }

std::string summarizeBody(std::string_view conversationId) {
    return dumpCompact(json{{"conversation_id", str(conversationId)}});
}

namespace {

// The replies that are either the service's error code or one text member:
// "network" when nothing came back, "bad_json" when it is not an object.
template <class Reply>
Reply readCodeOrText(const HttpPostResult& reply, const char* key, std::string Reply::*field) {
    // The pointer to member picks which string field of the reply type gets the text member.
    Reply r;
    // "network" is decided before any parsing, so a lost reply is never reported as "bad_json".
    if (!reply.received) {
        r.error = "network";
        return r;
    }
    json object = replyObject(reply);
    if (object.is_discarded()) {
        r.error = "bad_json";
    } else if (object.contains("error")) {
        r.error = errorCode(object);
    } else {
        r.ok = true;
        // A missing text member still counts as success, with an empty field. Example:
        // {"detail":"Sent"} gives ok with detail "Sent"; {"error":"not_connected"} gives that
        // code.
        r.*field = jsonString(object, key, "");
    }
    return r;
}

}  // namespace

SessionStartReply readSessionStartReply(const HttpPostResult& reply) {
    return readCodeOrText(reply, "token", &SessionStartReply::token);
}

ConnectorReply readConnectorReply(const HttpPostResult& reply) {
    return readCodeOrText(reply, "detail", &ConnectorReply::detail);
}

std::string readRemindersReply(const HttpPostResult& reply) {
    json object = replyObject(reply);
    if (object.is_discarded()) return {};
    auto it = object.find("reminders");
    if (it == object.end() || !it->is_array()) return {};
    // A failure gives "" while an empty list gives "[]", so callers can tell the two apart.
    return dumpCompact(*it);
}

bool readDiagReply(const HttpPostResult& reply) {
    json object = replyObject(reply);
    // Success only when the reply says ok; a missing ok reads as false.
    return !object.is_discarded() && jsonBool(object, "ok", false);
}

std::string readAudioReply(const HttpPostResult& reply) {
    json object = replyObject(reply);
    if (object.is_discarded()) return {};
    // A missing audio member decodes the default empty text.
    return base64Decode(jsonString(object, "audio_pcm_b64", ""));
}

std::string readSttReply(const HttpPostResult& reply) {
    json object = replyObject(reply);
    if (object.is_discarded()) return {};
    return jsonString(object, "transcript", "");
}

std::vector<std::string> readAcksReply(const HttpPostResult& reply) {
    std::vector<std::string> clips;
    json object = replyObject(reply);
    if (object.is_discarded()) return clips;
    auto it = object.find("clips");
    if (it == object.end() || !it->is_array()) return clips;
    for (const json& clip : *it) {
        // Entries that are not strings are dropped, so there may be fewer clips than array items.
        if (clip.is_string()) clips.push_back(base64Decode(clip.get<std::string>()));
    }
    return clips;
}

SummaryReply readSummaryReply(const HttpPostResult& reply) {
    SummaryReply r;
    json object = replyObject(reply);
    // Either kind of failure leaves ok false. A title-less success has ok true and an empty title.
    if (object.is_discarded() || object.contains("error")) return r;
    r.ok = true;
    r.title = jsonString(object, "title", "");
    auto it = object.find("fixed");
    if (it != object.end() && it->is_array()) {
        for (const json& line : *it) {
            if (line.is_string()) r.fixed.push_back(line.get<std::string>());
        }
    }
    return r;
}

// A lost reply gets a fixed spoken line. Otherwise parseAssistReply reads the body, and the body
// is parsed once more here only to pull out the audio.
AssistReply readAssistReply(const HttpPostResult& reply) {
    if (!reply.received) {
        AssistReply r;
        r.error = "network";
        r.speech = kAssistNetworkSpeech;
        return r;
    }
    AssistReply r = parseAssistReply(reply.body);
    json object = replyObject(reply);
    if (!object.is_discarded()) {
        auto it = object.find("audio_pcm_b64");
        // Audio is kept only when the member is a string.
        if (it != object.end() && it->is_string()) r.audio = toBytes(base64Decode(it->get<std::string>()));
    }
    return r;
}

AgentPlan readAgentReply(const HttpPostResult& reply, bool continuation) {
    if (!reply.received) {
        AgentPlan p;
        p.error = "network";
        // A lost reply gets its own spoken line depending on whether it came at the plan's start
        // or during a continuation.
        p.say = continuation ? kAgentLostSay : kAgentNetworkSay;
        return p;
    }
    return parseAgentReply(reply.body);
}

// The account token goes both in the body and as the request's token.
SessionStartReply assistantStartSession(AssistantClient& client, const std::string& accountToken) {
    return readSessionStartReply(post(client, "/session/start",
                                      sessionStartBody(assistantDeviceId(), accountToken),
                                      accountToken));
}

AssistReply assistantAssist(AssistantClient& client, const std::string& token,
                            std::string_view conversationId, const Bytes& wav, const Bytes& jpeg,
                            int imageW, int imageH, std::string_view text) {
    return readAssistReply(post(client, "/assist",
                                assistBody(assistantDeviceId(), conversationId, view(wav),
                                           view(jpeg), imageW, imageH, text),
                                token));
}

AgentPlan assistantAgentStart(AssistantClient& client, const std::string& token,
                              std::string_view conversationId, const Bytes& wav, const Bytes& jpeg,
                              int imageW, int imageH, const json& tools, std::string_view text) {
    return readAgentReply(post(client, "/agent",
                               agentStartBody(assistantDeviceId(), conversationId, view(wav),
                                              view(jpeg), imageW, imageH, tools, text),
                               token),
                          false);
}

AgentPlan assistantAgentContinue(AssistantClient& client, const std::string& token,
                                 std::string_view conversationId, const json& stepResults,
                                 const Bytes& jpeg, int imageW, int imageH) {
    return readAgentReply(post(client, "/agent",
                               agentContinueBody(assistantDeviceId(), conversationId, stepResults,
                                                 view(jpeg), imageW, imageH),
                               token),
                          true);
}

std::string assistantFetchReminders(AssistantClient& client, const std::string& token,
                                    std::string_view localRemindersJson) {
    return readRemindersReply(post(client, "/reminders", remindersBody(localRemindersJson), token));
}

bool assistantSendDiag(AssistantClient& client, std::string_view reportJsonText) {
    // Posted with an empty token.
    return readDiagReply(post(client, "/diag", diagBody(assistantDeviceId(), reportJsonText), ""));
}

Bytes assistantTts(AssistantClient& client, const std::string& token, std::string_view text,
                   std::string_view voice) {
    // Empty text returns no audio without a request.
    if (text.empty()) return {};
    return toBytes(readAudioReply(post(client, "/tts", ttsBody(text, voice), token)));
}

std::string assistantStt(AssistantClient& client, const std::string& token, const Bytes& wav) {
    if (wav.size() < 100) return {};  // shorter than a WAV header and a breath: nothing said
    return readSttReply(post(client, "/stt", sttBody(view(wav)), token));
}

std::vector<Bytes> assistantFetchAcks(AssistantClient& client, const std::string& token,
                                      std::string_view voice) {
    std::vector<Bytes> clips;
    // Each decoded clip is copied into its own Bytes, in the reply's order.
    for (const std::string& clip : readAcksReply(post(client, "/acks", acksBody(voice), token))) {
        clips.push_back(toBytes(clip));
    }
    return clips;
}

SummaryReply assistantSummarize(AssistantClient& client, const std::string& token,
                                std::string_view conversationId) {
    return readSummaryReply(post(client, "/summarize", summarizeBody(conversationId), token));
}

// Reads the published session anew on every call. callConnector uses the other overload so that
// its check and its call share one snapshot.
ConnectorReply assistantConnector(std::string_view service, std::string_view action,
                                  const json& args) {
    return assistantConnector(publishedAssistantSession(), service, action, args);
}

ConnectorReply assistantConnector(const PublishedSession& session, std::string_view service,
                                  std::string_view action, const json& args) {
    // With no client, nothing is posted; a default-constructed result is read in its place.
    if (!session.client) return readConnectorReply({});
    return readConnectorReply(
        post(*session.client, "/connector", connectorBody(service, action, args), session.token));
}

}  // namespace tamsel
