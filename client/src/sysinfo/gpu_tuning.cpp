#include "sysinfo/gpu_tuning.h"

#include "sysinfo/hardware.h"
#include "sysinfo/json_quotes.h"

namespace tamsel {
namespace {

bool tunableVendor(std::string_view vendor) { return vendor == "nvidia" || vendor == "amd" || vendor == "intel"; }

std::string pair(std::int32_t lo, std::int32_t hi) {
    std::string out(1, '[');
    out += std::to_string(lo);
    out += ',';
    out += std::to_string(hi);
    out += ']';
    return out;
}

}  // namespace

GpuTuningRange gpuTuningRanges(std::string_view vendor) {
    if (vendor == "nvidia") return {-200, 300, -1000, 1500, 50, 120};
    if (vendor == "amd") return {-100, 300, -500, 1500, 50, 120};
    if (vendor == "intel") return {-100, 200, -500, 1000, 50, 110};
    return {0, 0, 0, 0, 100, 100};
}

std::string gpuTuningStateJson(std::string_view vendor, std::string_view name) {
    const GpuTuningRange r = gpuTuningRanges(vendor);
    std::string reason("no tunable discrete GPU detected");
    if (tunableVendor(vendor)) {
        reason = vendor;
        reason += " GPU detected - in-app tuning turns on once the vendor SDK is linked (build flag)";
    }
    std::string out = "{\"vendor\":\"";
    out += vendor;
    out += "\",\"name\":\"";
    out += jsonEscapeQuotes(name);
    out += "\",\"supported\":false,\"reason\":\"";
    out += jsonEscapeQuotes(reason);
    out += "\",\"range\":{\"coreMHz\":";
    out += pair(r.coreMin, r.coreMax);
    out += ",\"memMHz\":";
    out += pair(r.memMin, r.memMax);
    out += ",\"powerPct\":";
    out += pair(r.powerMin, r.powerMax);
    out += "},\"applied\":{\"coreMHz\":0,\"memMHz\":0,\"powerPct\":100}}";
    return out;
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
    return 1;
}

}  // namespace tamsel
