/*
 * Builds the graphics tuning state reply from fixed per-vendor slider ranges, and reports apply
 * and revert results; the main adapter comes from detectPrimaryGpu, and no call here changes any
 * setting. The state is unsupported for every vendor. Its reason names the vendor only when that
 * vendor is one of the three tunable words. Its applied values are fixed at zero offsets and 100
 * percent power.
 */
#include "sysinfo/gpu_tuning.h"

#include "sysinfo/hardware.h"
#include <nlohmann/json.hpp>

#include "base/text.h"

namespace tamsel {
namespace {

bool tunableVendor(std::string_view vendor) { return vendor == "nvidia" || vendor == "amd" || vendor == "intel"; }

nlohmann::ordered_json pair(std::int32_t lo, std::int32_t hi) { return nlohmann::ordered_json::array({lo, hi}); }

}  // namespace

GpuTuningRange gpuTuningRanges(std::string_view vendor) {
    if (vendor == "nvidia") return {-200, 300, -1000, 1500, 50, 120};
    if (vendor == "amd") return {-100, 300, -500, 1500, 50, 120};
    if (vendor == "intel") return {-100, 200, -500, 1000, 50, 110};
    // Any other vendor word, including "unknown" and "other", gets zero-width offset ranges and
    // power pinned at 100, which matches the applied values.
    return {0, 0, 0, 0, 100, 100};
}

std::string gpuTuningStateJson(std::string_view vendor, std::string_view name) {
    const GpuTuningRange r = gpuTuningRanges(vendor);
    std::string reason("no tunable discrete GPU detected");
    if (tunableVendor(vendor)) {
        reason = vendor;
        reason += " GPU detected; this build cannot tune it, the maker's own tool can";
    }
    return dumpOrdered({{"vendor", std::string(vendor)},
                        {"name", std::string(name)},
                        {"supported", false},
                        {"reason", reason},
                        {"range",
                         {{"coreMHz", pair(r.coreMin, r.coreMax)},
                          {"memMHz", pair(r.memMin, r.memMax)},
                          {"powerPct", pair(r.powerMin, r.powerMax)}}},
                        {"applied", {{"coreMHz", 0}, {"memMHz", 0}, {"powerPct", 100}}}});
}

std::string gpuTuningStateJson() {
    std::string vendor, name;
    detectPrimaryGpu(vendor, name);
    return gpuTuningStateJson(vendor, name);
}

int gpuApplyResult(std::string_view vendor) { return tunableVendor(vendor) ? 1 : 2; }

int gpuApply() {
    std::string vendor, name;
    detectPrimaryGpu(vendor, name);
    return gpuApplyResult(vendor);
}

int gpuRevert() {
    std::string vendor, name;
    detectPrimaryGpu(vendor, name);
    // Detection runs but its result is unused, so revert reports 1 whatever adapter is found.
    return 1;
}

}  // namespace tamsel
