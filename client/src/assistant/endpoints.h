#pragma once
// The assistant service's endpoints: the exact request bodies, and the reply
// members each caller reads, with their defaults. Every body is compact JSON
// with its keys in ascending order; optional members are left out, never sent
// as null or empty.
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "assistant/agent_reply.h"
#include "assistant/client.h"

namespace tamsel {

using Bytes = std::vector<std::uint8_t>;

// The lines heard when nothing came back from the service.
inline constexpr std::string_view kAssistNetworkSpeech =
    "I can't reach the Tamsel service right now. Check your internet connection and try again.";
inline constexpr std::string_view kAgentNetworkSay = "I can't reach the Tamsel service right now.";
inline constexpr std::string_view kAgentLostSay = "lost the connection halfway through - stopping here.";

struct SessionStartReply {
    bool ok = false;
    std::string error;
    std::string token;
};

struct ConnectorReply {
    bool ok = false;
    std::string error;
    std::string detail;
};

struct SummaryReply {
    bool ok = false;
    std::string title;
    std::vector<std::string> fixed;
};

// Request bodies. Binary arguments (wav, jpeg) are raw bytes; they travel as
// base64 text.
std::string sessionStartBody(std::string_view deviceId, std::string_view accountToken);
std::string assistBody(std::string_view deviceId, std::string_view conversationId,
                       std::string_view wav, std::string_view jpeg, std::int64_t imageW,
                       std::int64_t imageH, std::string_view text);
std::string remindersBody(std::string_view localRemindersJson);
std::string diagBody(std::string_view deviceId, std::string_view reportJsonText);
std::string ttsBody(std::string_view text, std::string_view voice);
std::string sttBody(std::string_view wav);
std::string agentStartBody(std::string_view deviceId, std::string_view conversationId,
                           std::string_view wav, std::string_view jpeg, std::int64_t imageW,
                           std::int64_t imageH, const nlohmann::json& tools, std::string_view text);
std::string agentContinueBody(std::string_view deviceId, std::string_view conversationId,
                              const nlohmann::json& stepResults, std::string_view jpeg,
                              std::int64_t imageW, std::int64_t imageH);
std::string connectorBody(std::string_view service, std::string_view action,
                          const nlohmann::json& args);
std::string acksBody(std::string_view voice);
std::string summarizeBody(std::string_view conversationId);

// Reply readers (the received flag comes from the transport).
SessionStartReply readSessionStartReply(const HttpPostResult& reply);
ConnectorReply readConnectorReply(const HttpPostResult& reply);
std::string readRemindersReply(const HttpPostResult& reply);
bool readDiagReply(const HttpPostResult& reply);
std::string readAudioReply(const HttpPostResult& reply);  // decoded "audio_pcm_b64"
std::string readSttReply(const HttpPostResult& reply);
std::vector<std::string> readAcksReply(const HttpPostResult& reply);
SummaryReply readSummaryReply(const HttpPostResult& reply);
// The rich replies: "network" records when nothing came back, else the
// reply records' own reading; /assist also decodes its "audio_pcm_b64".
AssistReply readAssistReply(const HttpPostResult& reply);
AgentPlan readAgentReply(const HttpPostResult& reply, bool continuation);

// The operations. Each blocks the calling thread for one exchange. The session
// start sends the account token as its Bearer token, the diagnostics upload
// none; the others send the service session token.
SessionStartReply assistantStartSession(AssistantClient& client, const std::string& accountToken);
AssistReply assistantAssist(AssistantClient& client, const std::string& token,
                            std::string_view conversationId, const Bytes& wav, const Bytes& jpeg,
                            int imageW, int imageH, std::string_view text);
AgentPlan assistantAgentStart(AssistantClient& client, const std::string& token,
                              std::string_view conversationId, const Bytes& wav, const Bytes& jpeg,
                              int imageW, int imageH, const nlohmann::json& tools,
                              std::string_view text);
AgentPlan assistantAgentContinue(AssistantClient& client, const std::string& token,
                                 std::string_view conversationId, const nlohmann::json& stepResults,
                                 const Bytes& jpeg, int imageW, int imageH);
std::string assistantFetchReminders(AssistantClient& client, const std::string& token,
                                    std::string_view localRemindersJson);
bool assistantSendDiag(AssistantClient& client, std::string_view reportJsonText);
// Raw PCM (16 kHz mono 16-bit); empty when there is none.
Bytes assistantTts(AssistantClient& client, const std::string& token, std::string_view text,
                   std::string_view voice);
std::string assistantStt(AssistantClient& client, const std::string& token, const Bytes& wav);
std::vector<Bytes> assistantFetchAcks(AssistantClient& client, const std::string& token,
                                      std::string_view voice);
SummaryReply assistantSummarize(AssistantClient& client, const std::string& token,
                                std::string_view conversationId);
// Through the published session's client and token; "network" when no
// session has been published.
ConnectorReply assistantConnector(std::string_view service, std::string_view action,
                                  const nlohmann::json& args);
// The same through a snapshot the caller already took and checked, so the
// check and the call see the same session.
ConnectorReply assistantConnector(const PublishedSession& session, std::string_view service,
                                  std::string_view action, const nlohmann::json& args);

}  // namespace tamsel
