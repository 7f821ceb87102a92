/*
 * Records the times of each call's stages and hands them out on request. A call gets its record
 * when it is queued, taking the host-read time kept on that thread. Later marks fill in that
 * record: by id for the worker and reply stages, and by the id parsed from the reply text for the
 * write stages. The shared recorder is guarded by its mutex, and taking the records empties it.
 * When installed, the hook answers the page's take message by sending the records through the
 * interface host.
 */
#include "app/roundtrip_probe.h"

#include <array>
#include <charconv>
#include <chrono>
#include <mutex>
#include <unordered_map>
#include <vector>

#include "app/ui_host.h"

namespace tamsel {
namespace {

struct CallRecord {
    double id = 0;
    // Indexed by CallStage; a stage never marked stays 0.
    std::array<std::int64_t, kCallStageCount> at{};
};

struct Recorder {
    std::mutex m;
    std::vector<CallRecord> records;
    // Maps an id to its record's index, so a second Queued mark for the same id is refused and
    // later marks reach the first record.
    std::unordered_map<double, std::size_t> byId;
};

Recorder& recorder() {
    static Recorder r;
    return r;
}

// A bounded recorder: a benchmark that never takes its records does not
// grow the program without end.
constexpr std::size_t kMaxRecords = 1 << 16;

// The host thread reads the message before the bridge knows its id; the
// bridge runs the parse on that same thread, so the read time waits here.
thread_local std::int64_t tlsHostRead = 0;

void setStage(Recorder& r, double id, CallStage stage, std::int64_t micros) {
    auto it = r.byId.find(id);
    // Marks for an id that was never queued, or was already taken, are dropped.
    if (it == r.byId.end()) return;
    r.records[it->second].at[static_cast<int>(stage)] = micros;
}

std::int64_t nowMicros() {
    // Wall-clock time, so the times can be set beside the page's own.
    return std::chrono::duration_cast<std::chrono::microseconds>(
               std::chrono::system_clock::now().time_since_epoch())
        .count();
}

// Only the take message makes recordCallStage return true. It is then answered at once with every
// record so far.
bool hook(CallStage stage, double id, std::string_view text) {
    if (!recordCallStage(stage, id, text, nowMicros())) return false;
    uiHostSend(takeCallStageRecords());
    return true;
}

}  // namespace

std::optional<double> replyIdOf(std::string_view text) {
    constexpr std::string_view prefix = R"({"__tq":)";
    if (text.substr(0, prefix.size()) != prefix) return std::nullopt;
    text.remove_prefix(prefix.size());
    double id = 0;
    auto [end, ec] = std::from_chars(text.data(), text.data() + text.size(), id);
    // Example: {"__tq":7,"r":1} gives 7, while {"__tq":7} gives nullopt, since the number must be
    // followed by a comma.
    if (ec != std::errc() || end == text.data() + text.size() || *end != ',') return std::nullopt;
    return id;
}

bool recordCallStage(CallStage stage, double id, std::string_view text, std::int64_t micros) {
    auto& r = recorder();
    switch (stage) {
        case CallStage::HostRead:
            // The take message is answered, not timed, so it leaves the thread's last read time
            // untouched.
            if (text == kProbeTakeMessage) return true;
            tlsHostRead = micros;
            return false;
        case CallStage::Queued: {
            std::lock_guard lock(r.m);
            // At the bound, new calls are not recorded until a take empties the recorder.
            if (r.records.size() >= kMaxRecords || r.byId.count(id)) return false;
            CallRecord record;
            record.id = id;
            record.at[static_cast<int>(CallStage::HostRead)] = tlsHostRead;
            record.at[static_cast<int>(CallStage::Queued)] = micros;
            r.byId.emplace(id, r.records.size());
            r.records.push_back(record);
            return false;
        }
        case CallStage::WorkerStart:
        case CallStage::ReplyPosted: {
            std::lock_guard lock(r.m);
            setStage(r, id, stage, micros);
            return false;
        }
        case CallStage::HostWrite:
        case CallStage::Written: {
            auto replyId = replyIdOf(text);
            if (!replyId) return false;
            std::lock_guard lock(r.m);
            setStage(r, *replyId, stage, micros);
            return false;
        }
    }
    return false;
}

std::string takeCallStageRecords() {
    std::vector<CallRecord> taken;
    {
        auto& r = recorder();
        std::lock_guard lock(r.m);
        taken.swap(r.records);
        r.byId.clear();
    }
    std::string out = R"({"__tqprobe":[)";
    for (std::size_t i = 0; i < taken.size(); ++i) {
        if (i) out += ',';
        char buf[32];
        auto [end, ec] = std::to_chars(buf, buf + sizeof buf, taken[i].id);
        out += '[';
        // If to_chars fails, the id is written as nothing.
        out.append(buf, ec == std::errc() ? end : buf);
        for (std::int64_t t : taken[i].at) {
            out += ',';
            out += std::to_string(t);
        }
        out += ']';
    }
    out += "]}";
    return out;
}

void installRoundTripProbe() { callStageHook() = hook; }

}  // namespace tamsel
