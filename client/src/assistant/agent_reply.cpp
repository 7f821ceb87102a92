/*
 * Turns the assistant service's reply bodies into an AgentPlan or an AssistReply without throwing.
 * Both parsers first run readHead, which rejects a body that is not a JSON object and stops at an
 * "error" member, filling the error code and a fallback spoken line. Only when readHead returns
 * true do they read the remaining members, each with a default when it is missing or of the wrong
 * type. Pointer marks and plan steps are checked entry by entry, so a malformed entry is skipped
 * and the rest are kept.
 */
#include "assistant/agent_reply.h"

#include "base/json_read.h"
#include "base/text.h"

namespace tamsel {
namespace {

using nlohmann::json;

// The body as a JSON object, or null when it is anything else.
json readObject(std::string_view body) {
    json doc = parseJson(body);
    // Arrays, strings, numbers and whatever parseJson yields for unreadable text all become null,
    // so callers only need to test is_object.
    return doc.is_object() ? doc : json(nullptr);
}

// Leaves out untouched when the key is missing or not a number, which is how numberOr passes its
// default through.
bool numberMember(const json& obj, const char* key, double& out) {
    auto it = obj.find(key);
    if (it == obj.end() || !it->is_number()) return false;
    out = it->get<double>();
    return true;
}

double numberOr(const json& obj, const char* key, double def) {
    double v = def;
    return numberMember(obj, key, v) ? v : def;
}

bool isPointerType(const std::string& t) {
    return t == "arrow" || t == "circle" || t == "box" || t == "drag";
}

std::vector<ReplyPointer> readPointers(const json& reply) {
    std::vector<ReplyPointer> out;
    auto it = reply.find("pointers");
    if (it == reply.end() || !it->is_array()) return out;
    for (const json& e : *it) {
        // The size check bounds how many entries are kept, and the loop ends instead of reading
        // the rest of a long array.
        if (out.size() > kMaxPointersPerReply) break;
        if (!e.is_object()) continue;
        ReplyPointer p;
        p.type = jsonString(e, "type", "");
        // An unknown type drops the entry. x and y are required, w and h default to 0, and only a
        // drag also needs x2 and y2.
        if (!isPointerType(p.type)) continue;
        if (!numberMember(e, "x", p.x) || !numberMember(e, "y", p.y)) continue;
        p.w = numberOr(e, "w", 0);
        p.h = numberOr(e, "h", 0);
        if (p.type == "drag" && (!numberMember(e, "x2", p.x2) || !numberMember(e, "y2", p.y2))) continue;
        p.label = jsonString(e, "label", "");
        out.push_back(std::move(p));
    }
    return out;
}

// Any other word gives 0, including the "safe" default that readPlan passes when risk is missing.
std::int32_t riskFromWord(const std::string& word) {
    if (word == "destructive") return 2;
    if (word == "sensitive") return 1;
    return 0;
}

std::vector<Action> readPlan(const json& reply) {
    std::vector<Action> out;
    auto it = reply.find("plan");
    if (it == reply.end() || !it->is_array()) return out;
    for (const json& e : *it) {
        if (out.size() > kMaxStepsPerReply) break;
        if (!e.is_object()) continue;
        auto tool = e.find("tool");
        // A step without a string tool is skipped, and args are kept only when they are an object.
        if (tool == e.end() || !tool->is_string()) continue;
        Action a;
        a.tool = tool->get<std::string>();
        auto args = e.find("args");
        if (args != e.end() && args->is_object()) a.args = *args;
        a.say = jsonString(e, "say", "");
        a.risk = riskFromWord(jsonString(e, "risk", "safe"));
        a.confirm = jsonString(e, "confirm", "");
        out.push_back(std::move(a));
    }
    return out;
}

bool isBlankText(std::string_view text) {
    // Empty text also counts as blank, since find_first_not_of returns npos when there is nothing
    // to find.
    return text.find_first_not_of(" \t\n\v\f\r") == std::string_view::npos;
}

// An "error" member: its string, or "server_error" for any other value.
std::string errorCode(const json& reply) {
    auto it = reply.find("error");
    return it != reply.end() && it->is_string() ? it->get<std::string>() : std::string("server_error");
}

// What both replies share: an unreadable body or an "error" member fills
// `error` and the spoken line and ends the reading (false); otherwise the
// record is ok and its members are to be read from reply (true).
template <typename Record>
bool readHead(std::string_view body, json& reply, Record& r, std::string Record::*line, const char* lineKey,
              std::string_view glitchLine, std::string_view errorLine) {
    // The member pointer `line` lets this one function fill either AgentPlan::say or
    // AssistReply::speech.
    reply = readObject(body);
    if (!reply.is_object()) {
        r.error = "bad_json";
        r.*line = glitchLine;
        return false;
    }
    if (reply.contains("error")) {
        r.error = errorCode(reply);
        // A failed turn is never answered with silence: a blank line counts
        // as no line.
        r.*line = jsonString(reply, lineKey, "");
        if (isBlankText(r.*line)) r.*line = errorLine;
        return false;
    }
    r.ok = true;
    return true;
}

}  // namespace

AgentPlan parseAgentReply(std::string_view body) {
    AgentPlan plan;
    json reply;
    // On a failed head the plan returns with ok false and keeps its defaults, apart from error and
    // say.
    if (!readHead(body, reply, plan, &AgentPlan::say, "say", kAgentGlitchSay, kAgentErrorSay)) return plan;
    plan.title = jsonString(reply, "title", "");
    plan.say = jsonString(reply, "say", "");
    plan.teach = jsonBool(reply, "teach", false);
    plan.pointers = readPointers(reply);
    plan.done = jsonBool(reply, "done", false);
    // A missing handoff reads as "none", the same value the record starts with.
    plan.handoff = jsonString(reply, "handoff", "none");
    plan.transcript = jsonString(reply, "transcript", "");
    plan.plan = readPlan(reply);
    return plan;
}

AssistReply parseAssistReply(std::string_view body) {
    AssistReply r;
    json reply;
    if (!readHead(body, reply, r, &AssistReply::speech, "speech", kAssistGlitchSpeech, kAssistErrorSpeech)) return r;
    r.speech = jsonString(reply, "speech", "");
    r.transcript = jsonString(reply, "transcript", "");
    r.handoff = jsonString(reply, "handoff", "none");
    r.pointers = readPointers(reply);
    return r;
}

}  // namespace tamsel
