#include "app/app_hooks.h"

#include <cstdio>

#include <nlohmann/json.hpp>

#include "app/bridge.h"
#include "assistant/listening.h"
#include "base/json_read.h"
#include "base/settings.h"
#include "base/text.h"

namespace tamsel {
namespace {

nlohmann::json parseQuietly(const std::string& text) {
    return parseJson(text);  // discarded value on bad JSON
}

std::string formatNumber(const char* format, double value) {
    char buffer[64];
    std::snprintf(buffer, sizeof buffer, format, value);
    return buffer;
}

}  // namespace

std::string callForAssistant(const BridgeCall& run, const std::string& name, const std::vector<std::string>& args) {
    // The assistant cannot loosen its own guardrails: "2", as for a key it
    // may not set. Tightening one is what the user would want anyway.
    if (name == "settingSet" && !args.empty() && loosensPermission(args[0], args.size() > 1 ? args[1] : ""))
        return "2";
    std::string reply = run(name, args);
    if (name != "getSettings") return reply;
    // The account token never reaches the assistant or its service.
    nlohmann::json settings = parseQuietly(reply);
    if (!settings.is_object()) return "";
    settings.erase("auth_token");
    return dumpCompact(settings);
}

std::string wordQuickScan(const std::string& reply) {
    if (reply.empty()) return "";
    auto scan = parseQuietly(reply);
    if (!scan.is_object() || scan.contains("error")) return "";
    auto it = scan.find("detections");
    if (it == scan.end() || !it->is_array() || it->empty()) return "no threats found";
    std::size_t n = it->size();
    return std::to_string(n) + " threat" + (n >= 2 ? "s" : "") + " found";
}

std::string wordCleanup(const std::string& reply) {
    if (reply.empty()) return "";
    auto result = parseQuietly(reply);
    double freed = 0;
    if (result.is_object()) {
        auto it = result.find("freedBytes");
        if (it != result.end() && it->is_number()) freed = it->get<double>();
    }
    if (!(freed > 0)) return "nothing left to clear";
    constexpr double kGiB = 1073741824.0, kMiB = 1048576.0;
    std::string amount = freed >= kGiB ? formatNumber("%.1f GB", freed / kGiB) : formatNumber("%.0f MB", freed / kMiB);
    return "freed " + amount + " of junk";
}

std::string wordOptimize(const std::string& reply, bool aggressive) {
    if (reply.empty()) return "";
    if (reply != "0") return "couldn't apply the boost";
    return aggressive ? "applied the aggressive boost" : "applied the performance boost";
}

std::string wordStartupTrim(const std::string& reply) {
    if (reply.empty()) return "";
    auto list = parseQuietly(reply);
    std::size_t n = list.is_array() ? list.size() : 0;
    return std::to_string(n) + " programs start with Windows; open Startup Manager to pick";
}

std::string wordPreset(const std::string& reply, const std::string& name) {
    return reply == "1" ? "applied the " + name + " preset" : "";
}

AppToolHooks makeAppToolHooks(BridgeCall run) {
    AppToolHooks h;
    h.quickScan = [run] { return wordQuickScan(run("securityScan", {})); };
    h.cleanup = [run] { return wordCleanup(run("cleanupRun", {kAllCleanupCategories})); };
    // Both kinds of optimisation switch the boost on: "0" would switch it off
    // and then be reported as applied.
    h.optimize = [run](bool aggressive) { return wordOptimize(run("boost", {"1"}), aggressive); };
    h.startupTrim = [run] { return wordStartupTrim(run("startupList", {})); };
    h.preset = [run](const std::string& name) { return wordPreset(run("tweakSet", {name, "1"}), name); };
    h.diagnose = [run] { return run("pcReport", {}); };
    h.call = [run](const std::string& name, const std::vector<std::string>& args) {
        return callForAssistant(run, name, args);
    };
    return h;
}

void wireAssistantToApp() {
    setAppToolHooks(makeAppToolHooks(callBridgeSync));
    // Whoever changes a setting (the page, or the assistant through the
    // bridge), the assistant follows the switches that govern its listening.
    setSettingChangedHandler(followSettingChange);
}

}  // namespace tamsel
